/*
 * Encodes DNS wire-format data for tests: names as length-prefixed labels, compression pointers, A
 * and CNAME records, and whole responses. DnsResponse::encode writes the twelve-byte header, then
 * one question, then the records grouped by section. Each section count is taken from the records
 * unless the response overrides it.
 */
#include "support/dns_response.hpp"

#include <arpa/inet.h>

#include <stdexcept>

namespace test_support {
namespace {

// Writes in network (big-endian) order, so 0x1234 becomes 0x12 then 0x34.
void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v));
}

}  // namespace

Bytes encode_dns_name(const std::string& dotted) {
  Bytes out;
  std::size_t start = 0;
  // Each pass emits one label: "a.bc" gives 1 'a', then 2 'b' 'c', then the final 0. An empty
  // string yields only the 0. A trailing dot adds nothing, because start then equals the size.
  // "a..b" gives a zero-length label in the middle.
  while (start < dotted.size()) {
    std::size_t dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    out.push_back(static_cast<std::uint8_t>(dot - start));
    out.insert(out.end(), dotted.begin() + static_cast<std::ptrdiff_t>(start),
               dotted.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  out.push_back(0);
  return out;
}

Bytes dns_pointer(std::uint16_t offset) {
  // The top two bits mark a pointer and the offset fills the low 14 bits, so offset 12 gives 0xC0
  // 0x0C.
  return Bytes{static_cast<std::uint8_t>(0xC0 | (offset >> 8)), static_cast<std::uint8_t>(offset & 0xFF)};
}

DnsRecord a_record(const std::string& owner, const std::string& dotted_quad, std::uint32_t ttl,
                   DnsSection section) {
  in_addr raw{};
  // A string that is not a dotted quad throws instead of being encoded.
  if (::inet_pton(AF_INET, dotted_quad.c_str(), &raw) != 1) throw std::invalid_argument(dotted_quad);
  // s_addr is already in network order, so its four bytes go into the record as they lie in
  // memory.
  const auto* p = reinterpret_cast<const std::uint8_t*>(&raw.s_addr);
  // Type 1 is A and class 1 is IN.
  return DnsRecord{encode_dns_name(owner), 1, 1, ttl, Bytes(p, p + 4), section};
}

DnsRecord cname_record(const std::string& owner, const std::string& target, std::uint32_t ttl) {
  // Type 5 is CNAME, and the record data is the target's encoded name.
  return DnsRecord{encode_dns_name(owner), 5, 1, ttl, encode_dns_name(target), DnsSection::Answer};
}

Bytes DnsResponse::encode() const {
  std::uint16_t counts[3] = {0, 0, 0};
  // The enum's value is used as the index, so slots 0, 1 and 2 match Answer, Authority and
  // Additional below.
  for (const auto& r : records) ++counts[static_cast<int>(r.section)];
  Bytes out;
  put16(out, id);
  put16(out, flags);
  // Defaults to 1 because exactly one question is written below, whatever this count says.
  put16(out, question_count.value_or(1));
  put16(out, answer_count.value_or(counts[0]));
  put16(out, authority_count.value_or(counts[1]));
  put16(out, additional_count.value_or(counts[2]));
  out.insert(out.end(), question.begin(), question.end());
  put16(out, question_type);
  put16(out, question_class);
  for (DnsSection section : {DnsSection::Answer, DnsSection::Authority, DnsSection::Additional}) {
    for (const auto& r : records) {
      if (r.section != section) continue;
      out.insert(out.end(), r.owner.begin(), r.owner.end());
      put16(out, r.type);
      put16(out, r.klass);
      put32(out, r.ttl);
      put16(out, static_cast<std::uint16_t>(r.data.size()));
      out.insert(out.end(), r.data.begin(), r.data.end());
    }
  }
  return out;
}

DnsResponse dns_response(std::uint16_t id, const std::string& question, std::vector<DnsRecord> records) {
  DnsResponse response;
  response.id = id;
  response.question = encode_dns_name(question);
  response.records = std::move(records);
  return response;
}

}  // namespace test_support
