/*
 * Validates UTF-8 and trims Unicode white space from both ends of already-valid text.
 * `is_valid_utf8` checks each sequence's lead byte, the narrowed range of its second byte and the
 * continuation bytes after it. `trim_white_space` trusts that check and walks whole code points
 * inward from each end, decoding each one with `sequence_length` and `decode_at`.
 */
#include "corvane/http/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace corvane::http {

namespace {

std::uint8_t byte_at(std::string_view text, std::size_t i) noexcept {
  return static_cast<std::uint8_t>(text[i]);
}

bool is_continuation(std::uint8_t b) noexcept {
  return (b & 0xC0) == 0x80;
}

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the sequence whose lead byte is `b` in valid UTF-8.
std::size_t sequence_length(std::uint8_t b) noexcept {
  // Meant only for lead bytes of valid text; a stray continuation byte (0x80-0xBF) would be taken
  // as the start of a 2-byte sequence.
  if (b < 0x80) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

char32_t decode_at(std::string_view text, std::size_t i, std::size_t length) noexcept {
  const std::uint8_t lead = byte_at(text, i);
  // The mask keeps the payload bits of the lead byte, and each continuation byte adds 6 more: "é"
  // is C3 A9, so 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t k = 1; k < length; ++k)
    c = (c << 6) | (byte_at(text, i + k) & 0x3F);
  return c;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t b = byte_at(bytes, i);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    // Only the second byte needs more than the plain continuation range; these defaults hold for
    // every lead except E0, ED, F0 and F4.
    std::uint8_t min_second = 0x80;
    std::uint8_t max_second = 0xBF;
    // Starting at C2 shuts out C0 and C1, which could only encode ASCII in two bytes; leads above
    // F4 fall to the refusal below.
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) min_second = 0xA0;  // overlong
      if (b == 0xED) max_second = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) min_second = 0x90;  // overlong
      if (b == 0xF4) max_second = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // Refuses a sequence cut off by the end of the text; `i < n` here, so the subtraction cannot
    // wrap.
    if (n - i < length) return false;
    const std::uint8_t second = byte_at(bytes, i + 1);
    if (second < min_second || second > max_second) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (!is_continuation(byte_at(bytes, i + k))) return false;
    }
    i += length;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = sequence_length(byte_at(text, begin));
    if (!is_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes to the lead of the last code point, never past `begin`,
    // so the trailing scan stays out of what the leading scan already removed.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(byte_at(text, start)))
      --start;
    if (!is_white_space(decode_at(text, start, end - start))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace corvane::http
