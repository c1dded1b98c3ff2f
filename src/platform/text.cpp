/*
 * Text helpers over string views. trim_blanks narrows a view past spaces and tabs at both ends
 * without copying. is_valid_utf8 walks the bytes one encoded character at a time and rejects the
 * first malformed sequence.
 */
#include "platform/text.hpp"

#include <cstdint>

namespace dravik::platform {

std::string_view trim_blanks(std::string_view text) noexcept {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  return text;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  const auto continuation = [&](std::size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
  // Each pass consumes one whole encoded character, so i always sits on a lead byte.
  while (i < n) {
    const std::uint8_t lead = at(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;   // bounds of the second byte, which rule out overlong forms,
    std::uint8_t high = 0xBF;  // surrogates and code points above U+10FFFF
    // Leads 0xC0 and 0xC1 fall to the final else, since they could only begin overlong two-byte
    // forms; 0xF5 and above go there too.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Only the second byte gets the narrowed range; for example lead 0xE0 followed by 0x9F fails
    // because 0x9F is below 0xA0.
    if (i + 1 >= n || at(i + 1) < low || at(i + 1) > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (!continuation(i + k)) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace dravik::platform
