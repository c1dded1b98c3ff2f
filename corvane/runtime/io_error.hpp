#pragma once
// The runtime library's failure value: a standard kind, a fixed message and, when the failure came
// from the operating system, its error number. Every fallible runtime operation returns
// `Result<T>`; the program maps kinds to its own command errors in one place per command.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace corvane {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  BrokenPipe,
  StorageFull,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  Other,
};

std::string_view to_string(IoErrorKind kind) noexcept;

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;
  int os_error = 0;  // errno value, 0 when the failure did not come from a system call

  // An error made by the runtime itself, with a fixed message.
  static IoError make(IoErrorKind kind, std::string message) {
    return IoError{kind, std::move(message), 0};
  }
  // An error from a system call: the kind follows the errno value, the message is strerror's text
  // followed by " (os error N)".
  static IoError from_errno(int error_number);

  // The text a user sees: the message alone.
  const std::string& what() const noexcept { return message; }

  friend bool operator==(const IoError&, const IoError&) = default;
};

IoErrorKind kind_from_errno(int error_number) noexcept;

template <typename T>
using Result = tl::expected<T, IoError>;

inline tl::unexpected<IoError> fail(IoErrorKind kind, std::string message) {
  return tl::unexpected<IoError>(IoError::make(kind, std::move(message)));
}
inline tl::unexpected<IoError> fail_errno(int error_number) {
  return tl::unexpected<IoError>(IoError::from_errno(error_number));
}

}  // namespace corvane
