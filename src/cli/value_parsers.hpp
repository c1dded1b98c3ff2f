#pragma once
// The parsers for option values that several commands and documents share: unsigned decimal numbers,
// durations with a unit, SHA-256 digests in hexadecimal and dotted-decimal IPv4 addresses. They are
// hand-written and strict: no locale, no whitespace, no base prefixes, no silent wrap-around.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/command_error.hpp"

namespace dravik::cli {

// Durations the command line produces are whole milliseconds.
using Duration = std::chrono::milliseconds;
using Sha256Digest = std::array<std::uint8_t, 32>;
using Ipv4Octets = std::array<unsigned char, 4>;  // the byte order of asio's address_v4::bytes_type

// An optional single leading '+', then one or more decimal digits (leading zeros allowed), with the value
// in range. Anything else (empty text, a lone '+', a '-', any other byte, an overflow) is nothing.
std::optional<std::uint64_t> parse_u64_decimal(std::string_view text) noexcept;
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) noexcept;

// Digits followed by "ms", "s" or "m"; when `zero_allowed`, the text "0" alone is the zero duration.
// The value must be at least 1 ms and at most `ceiling_ms`; else "invalid_options".
CommandResult<Duration> parse_duration_option(std::string_view text, bool zero_allowed, std::uint64_t ceiling_ms);

// A time-out option: zero refused, at most 600000 ms.
inline constexpr std::uint64_t kTimeoutCeilingMs = 600000;
CommandResult<Duration> parse_timeout_option(std::string_view text);

// Exactly 64 hexadecimal digits (either case) → 32 bytes, high nibble first; else "invalid_options".
CommandResult<Sha256Digest> parse_sha256_hex(std::string_view text);

// Four decimal numbers 0-255 joined by '.', none with a leading zero ("0" itself is fine).
std::optional<Ipv4Octets> parse_ipv4_address(std::string_view text) noexcept;

}  // namespace dravik::cli
