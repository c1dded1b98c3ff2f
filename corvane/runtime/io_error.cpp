/*
 * Translates between error kinds, their printable names and operating-system error numbers.
 * from_errno builds a full error by combining kind_from_errno's mapping with strerror's text and
 * the raw number.
 */
#include "corvane/runtime/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace corvane {

// Each enumerator maps to its own spelling. The return after the switch covers a value outside the
// enum, which is reported as Other.
std::string_view to_string(IoErrorKind kind) noexcept {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::WouldBlock: return "WouldBlock";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::TimedOut: return "TimedOut";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::OutOfMemory: return "OutOfMemory";
    case IoErrorKind::ConnectionRefused: return "ConnectionRefused";
    case IoErrorKind::ConnectionReset: return "ConnectionReset";
    case IoErrorKind::ConnectionAborted: return "ConnectionAborted";
    case IoErrorKind::NotConnected: return "NotConnected";
    case IoErrorKind::AddrInUse: return "AddrInUse";
    case IoErrorKind::AddrNotAvailable: return "AddrNotAvailable";
    case IoErrorKind::BrokenPipe: return "BrokenPipe";
    case IoErrorKind::StorageFull: return "StorageFull";
    case IoErrorKind::NotADirectory: return "NotADirectory";
    case IoErrorKind::IsADirectory: return "IsADirectory";
    case IoErrorKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case IoErrorKind::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
    case IoErrorKind::Other: return "Other";
  }
  return "Other";
}

// Several numbers share a kind: EACCES and EPERM give PermissionDenied, ENOSPC and EDQUOT give
// StorageFull, and EINVAL, ENAMETOOLONG and ELOOP give InvalidInput. Any unlisted number,
// including 0, gives Other. InvalidData, WriteZero and UnexpectedEof are never produced here.
IoErrorKind kind_from_errno(int e) noexcept {
  switch (e) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EAGAIN: return IoErrorKind::WouldBlock;
    case EINVAL:
    case ENAMETOOLONG:
    case ELOOP: return IoErrorKind::InvalidInput;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case EINTR: return IoErrorKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP: return IoErrorKind::Unsupported;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    case ECONNREFUSED: return IoErrorKind::ConnectionRefused;
    case ECONNRESET: return IoErrorKind::ConnectionReset;
    case ECONNABORTED: return IoErrorKind::ConnectionAborted;
    case ENOTCONN: return IoErrorKind::NotConnected;
    case EADDRINUSE: return IoErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return IoErrorKind::AddrNotAvailable;
    case EPIPE: return IoErrorKind::BrokenPipe;
    case ENOSPC:
    case EDQUOT: return IoErrorKind::StorageFull;
    case ENOTDIR: return IoErrorKind::NotADirectory;
    case EISDIR: return IoErrorKind::IsADirectory;
    case ENOTEMPTY: return IoErrorKind::DirectoryNotEmpty;
    case EROFS: return IoErrorKind::ReadOnlyFilesystem;
    default: return IoErrorKind::Other;
  }
}

// The raw number is kept in os_error, so callers can still tell failures apart when the kind is
// Other. For error number 13, the message is strerror(13)'s text followed by " (os error 13)".
IoError IoError::from_errno(int error_number) {
  // strerror's buffer belongs to the C library and a later call may overwrite it, so the text is
  // copied into a std::string at once.
  std::string text = std::strerror(error_number);
  text += " (os error ";
  text += std::to_string(error_number);
  text += ")";
  return IoError{kind_from_errno(error_number), std::move(text), error_number};
}

}  // namespace corvane
