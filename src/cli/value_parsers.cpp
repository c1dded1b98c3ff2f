/*
 * Implements the strict option-value parsers. One digit loop, given its own upper bound, serves
 * both integer widths; the duration parser strips a unit suffix and reuses that loop; the digest
 * and address parsers check length first and then convert. Integer and address parsers refuse with
 * an empty optional, duration and digest parsers with invalid_options.
 */
#include "cli/value_parsers.hpp"

#include <arpa/inet.h>

#include <cstring>
#include <limits>

namespace dravik::cli {

namespace {

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying, so value * 10 + digit never exceeds max: with max 4294967295 and
    // value 429496729, digit 6 meets the bound 428 999... no, (4294967295 - 6) / 10 = 429496728,
    // which is exceeded, so it is refused; digit 5 meets the bound 429496729 and is accepted as
    // 4294967295.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::uint64_t> parse_u64_decimal(std::string_view text) noexcept {
  return parse_unsigned(text, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) noexcept {
  const auto value = parse_unsigned(text, std::numeric_limits<std::uint32_t>::max());
  if (!value) return std::nullopt;
  // The cast loses no bits, because parse_unsigned already bounded the value by the 32-bit
  // maximum.
  return static_cast<std::uint32_t>(*value);
}

CommandResult<Duration> parse_duration_option(std::string_view text, bool zero_allowed, std::uint64_t ceiling_ms) {
  if (zero_allowed && text == "0") return Duration::zero();
  std::uint64_t factor = 0;
  // "ms" is tested before "s", because every text ending in "ms" also ends in "s"; "10h" has no
  // unit and "1.5s" fails the digit parse, so both are refused.
  if (text.ends_with("ms")) {
    factor = 1;
    text.remove_suffix(2);
  } else if (text.ends_with("s")) {
    factor = 1000;
    text.remove_suffix(1);
  } else if (text.ends_with("m")) {
    factor = 60000;
    text.remove_suffix(1);
  } else {
    return refuse(kInvalidOptions);
  }
  const auto count = parse_u64_decimal(text);
  if (!count) return refuse(kInvalidOptions);
  // Refuses any count whose product would wrap, such as a minutes count above the 64-bit maximum
  // divided by 60000.
  if (*count > std::numeric_limits<std::uint64_t>::max() / factor) return refuse(kInvalidOptions);
  const std::uint64_t ms = *count * factor;
  // A zero count with a unit, such as "0s", is refused here even when zero_allowed, since only the
  // bare text "0" means zero.
  if (ms < 1 || ms > ceiling_ms) return refuse(kInvalidOptions);
  // Every ceiling the program uses is far below the range of the representation.
  if (ms > static_cast<std::uint64_t>(std::numeric_limits<Duration::rep>::max())) return refuse(kInvalidOptions);
  return Duration(static_cast<Duration::rep>(ms));
}

CommandResult<Duration> parse_timeout_option(std::string_view text) {
  return parse_duration_option(text, false, kTimeoutCeilingMs);
}

CommandResult<Sha256Digest> parse_sha256_hex(std::string_view text) {
  Sha256Digest digest{};
  // 64 characters make the 32 bytes; for example a text starting "ab" gives digest[0] = 10 * 16 +
  // 11 = 171.
  if (text.size() != digest.size() * 2) return refuse(kInvalidOptions);
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return refuse(kInvalidOptions);
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return digest;
}

std::optional<Ipv4Octets> parse_ipv4_address(std::string_view text) noexcept {
  // glibc's inet_pton takes exactly four dotted decimal parts and refuses leading zeros; it reads a C
  // string, so an embedded NUL must not cut the text short.
  if (text.empty() || text.size() > 15 || text.find('\0') != std::string_view::npos) return std::nullopt;
  // Sized 16, so the at most 15 copied characters are always followed by a NUL from the zero
  // initialiser.
  char buffer[16] = {};
  text.copy(buffer, text.size());
  in_addr address{};
  if (::inet_pton(AF_INET, buffer, &address) != 1) return std::nullopt;
  Ipv4Octets octets{};
  std::memcpy(octets.data(), &address.s_addr, octets.size());
  return octets;
}

}  // namespace dravik::cli
