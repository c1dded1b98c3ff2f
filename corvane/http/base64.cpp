/*
 * Encodes each full 3-byte group as four 6-bit digits, then one or two leftover bytes as two or
 * three digits, padded to four with "=" only for the standard alphabet.
 */
#include "corvane/http/base64.hpp"

#include <cstdint>

namespace corvane::http {

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet) {
  static constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const char* digits = alphabet == Base64Alphabet::StandardPadded ? kStandard : kUrlSafe;
  const bool pad = alphabet == Base64Alphabet::StandardPadded;

  std::string out;
  // Room for the padded length: 5 bytes reserve 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16) |
                                (std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8) |
                                std::uint32_t{static_cast<std::uint8_t>(bytes[i + 2])};
    out.push_back(digits[(group >> 18) & 63]);
    out.push_back(digits[(group >> 12) & 63]);
    out.push_back(digits[(group >> 6) & 63]);
    out.push_back(digits[group & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Example: "Ma" gives group 0x4D6100 and digits 19, 22 and 4, so "TWE" and, padded, "TWE=".
    std::uint32_t group = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16;
    if (rest == 2) group |= std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8;
    out.push_back(digits[(group >> 18) & 63]);
    out.push_back(digits[(group >> 12) & 63]);
    if (rest == 2) out.push_back(digits[(group >> 6) & 63]);
    // One leftover byte yields two digits and "==", two yield three digits and "=".
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

}  // namespace corvane::http
