#pragma once
// The one way a command fails: a fixed kind word and the process exit code that belongs to it. Every
// kind is one of the program-wide constants below; errors are compared by code, then kind.

#include <cstdint>
#include <string_view>

#include <tl/expected.hpp>

namespace dravik::cli {

struct CommandError {
  std::string_view kind;  // always one of the static kind words below
  std::uint8_t code = 0;

  // Codes first, then the kind words byte for byte.
  bool eq(const CommandError& other) const noexcept { return code == other.code && kind == other.kind; }
  friend bool operator==(const CommandError& a, const CommandError& b) noexcept { return a.eq(b); }
};

inline constexpr CommandError kInvalidOptions{"invalid_options", 2};
inline constexpr CommandError kHttpError{"http", 10};
inline constexpr CommandError kIntegrityError{"integrity", 11};
inline constexpr CommandError kFilesystemError{"filesystem", 12};
inline constexpr CommandError kDnsError{"dns", 13};
inline constexpr CommandError kTlsError{"tls", 14};
inline constexpr CommandError kTimeoutError{"timeout", 15};
inline constexpr CommandError kRunError{"run", 16};
inline constexpr CommandError kInstallError{"install", 17};
inline constexpr CommandError kCanceledError{"canceled", 130};

template <typename T>
using CommandResult = tl::expected<T, CommandError>;

inline tl::unexpected<CommandError> refuse(const CommandError& error) { return tl::unexpected<CommandError>(error); }

}  // namespace dravik::cli
