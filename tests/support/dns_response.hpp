#pragma once
// Builds DNS response messages for tests, including malformed ones: names are given as raw encoded
// bytes when a test needs compression pointers or broken labels, and every count can be overridden.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

using Bytes = std::vector<std::uint8_t>;

// "a.b" -> 1 'a' 1 'b' 0 (labels copied as given; no checks).
Bytes encode_dns_name(const std::string& dotted);
// A compression pointer to `offset`.
Bytes dns_pointer(std::uint16_t offset);

enum class DnsSection { Answer, Authority, Additional };

struct DnsRecord {
  Bytes owner;
  std::uint16_t type = 1;
  std::uint16_t klass = 1;
  std::uint32_t ttl = 60;
  Bytes data;
  DnsSection section = DnsSection::Answer;
};

DnsRecord a_record(const std::string& owner, const std::string& dotted_quad, std::uint32_t ttl,
                   DnsSection section = DnsSection::Answer);
DnsRecord cname_record(const std::string& owner, const std::string& target, std::uint32_t ttl);

struct DnsResponse {
  std::uint16_t id = 0;
  std::uint16_t flags = 0x8180;  // response, recursion desired and available, code 0
  Bytes question;
  std::uint16_t question_type = 1;
  std::uint16_t question_class = 1;
  std::vector<DnsRecord> records;  // written grouped by section, in order
  std::optional<std::uint16_t> question_count, answer_count, authority_count, additional_count;

  Bytes encode() const;
};

// The usual answer: the question echoed and the given records.
DnsResponse dns_response(std::uint16_t id, const std::string& question, std::vector<DnsRecord> records = {});

}  // namespace test_support
