/*
 * Encodes the outgoing A/IN question and decodes names in replies. build_query writes a 12-byte
 * header with a random identifier, then length-prefixed labels. decode_name walks labels and
 * compression pointers and turns each label into lower-case text through append_label. names_equal
 * is the comparison that received names are checked with. The constants cap label size, label
 * count and pointer hops, so no reply can make decoding run long.
 */
#include "corvane/dns/message.hpp"

#include <sys/random.h>

#include <cerrno>

#include "corvane/runtime/check.hpp"

namespace corvane::dns::message {
namespace {

constexpr std::size_t kMaxLabelBytes = 63;
constexpr std::size_t kMaxLabels = 128;
// 16 pointers are followed; the 17th ends the decoding, so a pointer loop costs a bounded amount.
constexpr int kMaxPointers = 16;

// Only ASCII letters change; bytes of 0x80 and above pass through, so multibyte UTF-8 is never
// altered.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// Appends label bytes as text: ASCII letters lower-cased, each maximal ill-formed UTF-8 subsequence
// replaced by U+FFFD, well-formed sequences kept.
void append_label(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      out += ascii_lower(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t length = 0;
    // Some leads narrow the second byte's range: after E0 it starts at A0 (no overlong forms),
    // after ED it ends at 9F (no surrogates), after F0 it starts at 90 and after F4 it ends at 8F
    // (nothing above U+10FFFF).
    std::uint8_t second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) second_low = 0xA0;
      if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) second_low = 0x90;
      if (lead == 0xF4) second_high = 0x8F;
    }
    // A lead outside C2..F4, such as a stray continuation byte or C0, gets length 0 and is
    // replaced on its own.
    std::size_t valid = length == 0 ? 0 : 1;
    while (valid != 0 && valid < length && i + valid < bytes.size()) {
      const std::uint8_t b = bytes[i + valid];
      const std::uint8_t low = valid == 1 ? second_low : 0x80;
      const std::uint8_t high = valid == 1 ? second_high : 0xBF;
      if (b < low || b > high) break;
      ++valid;
    }
    if (valid != 0 && valid == length) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), length);
      i += length;
    } else {
      // One U+FFFD covers the whole valid prefix: E0 80 gives two replacements (E0 refuses 80,
      // then 80 stands alone), while E2 82 cut off at the end gives one.
      out += kReplacement;
      i += valid == 0 ? 1 : valid;
    }
  }
}

}  // namespace

std::uint16_t next_query_id() {
  std::uint16_t id = 0;
  ssize_t got = 0;
  do {
    // Retried only when a signal interrupts the call; any other failure or a short read fails the
    // check below.
    got = ::getrandom(&id, sizeof id, 0);
  } while (got < 0 && errno == EINTR);
  CORVANE_CHECK(got == static_cast<ssize_t>(sizeof id), "random query id unavailable");
  return id;
}

DnsResult<DnsQuery> build_query(std::string_view name) {
  DnsQuery query;
  query.id = next_query_id();
  query.message.reserve(512);
  put_u16(query.message, query.id);
  put_u16(query.message, 0x0100);  // recursion desired
  put_u16(query.message, 1);       // one question
  put_u16(query.message, 0);
  put_u16(query.message, 0);
  put_u16(query.message, 0);
  // A name over 253 bytes is refused before any label is written; the header already written goes
  // away with the failed result.
  if (name.size() > kMaxNameBytes) return dns_fail(DnsErrorKind::InvalidLabel);
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string_view label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > kMaxLabelBytes) return dns_fail(DnsErrorKind::InvalidLabel);
    query.message.push_back(static_cast<std::uint8_t>(label.size()));
    query.message.insert(query.message.end(), label.begin(), label.end());
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  query.message.push_back(0);
  put_u16(query.message, 1);  // type A
  put_u16(query.message, 1);  // class IN
  query.name = std::string(name);
  return query;
}

DnsResult<DecodedName> decode_name(std::span<const std::uint8_t> message, std::size_t position) {
  std::string joined;
  std::size_t labels = 0;
  int pointers = 0;
  std::size_t after_first_pointer = 0;
  bool jumped = false;
  while (true) {
    if (position >= message.size()) return dns_fail(DnsErrorKind::Truncated);
    const std::uint8_t b = message[position];
    if (b == 0) {
      if (joined.size() > kMaxNameBytes) return dns_fail(DnsErrorKind::InvalidLabel);
      // Once a pointer has been followed, the caller resumes after that first pointer's two bytes,
      // not after the bytes it led to.
      return DecodedName{std::move(joined), jumped ? after_first_pointer : position + 1};
    }
    if (b <= kMaxLabelBytes) {
      // Written as a subtraction so it cannot overflow; position is below the size here.
      if (b > message.size() - position - 1) return dns_fail(DnsErrorKind::Truncated);
      if (labels == kMaxLabels) return dns_fail(DnsErrorKind::InvalidLabel);
      if (labels != 0) joined += '.';
      append_label(joined, message.subspan(position + 1, b));
      ++labels;
      position += 1 + b;
      continue;
    }
    if (b >= 0xC0) {
      if (position + 1 >= message.size()) return dns_fail(DnsErrorKind::Truncated);
      // The low six bits of the first byte and the whole second byte form a 14-bit offset: C0 0C
      // points to offset 12, the first name after the header.
      const std::size_t target = static_cast<std::size_t>(b & 0x3F) * 256 + message[position + 1];
      if (target >= message.size()) return dns_fail(DnsErrorKind::Truncated);
      if (!jumped) {
        jumped = true;
        after_first_pointer = position + 2;
      }
      if (++pointers > kMaxPointers) return dns_fail(DnsErrorKind::LookupFailed);
      position = target;
      continue;
    }
    return dns_fail(DnsErrorKind::InvalidLabel);  // 64..191: reserved label types
  }
}

bool names_equal(std::string_view a, std::string_view b) {
  while (!a.empty() && a.back() == '.') a.remove_suffix(1);
  while (!b.empty() && b.back() == '.') b.remove_suffix(1);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace corvane::dns::message
