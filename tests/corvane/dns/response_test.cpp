/*
 * Drives udp::parse_response over table-driven cases. Each Case holds an encoded response built
 * with the test_support DNS helpers, the expected answer or error kind, and whether records
 * outside the answer section may be used. run parses every message against the fixed identifier
 * kId and question name kName and compares the result with the expected one. The tests cover
 * header and question checks, alias chains with their length limit and TTL choice, defensive
 * record reading (bad lengths, classes, compression pointers, short data) and record-count limits
 * for the extra sections.
 */
#include "corvane/dns/response.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/dns_response.hpp"

namespace corvane::dns {
namespace {

using test_support::a_record;
using test_support::Bytes;
using test_support::cname_record;
using test_support::dns_pointer;
using test_support::dns_response;
using test_support::DnsRecord;
using test_support::DnsResponse;
using test_support::DnsSection;
using test_support::encode_dns_name;

// Every message is parsed against this identifier; the "other identifier" row uses kId + 1 so that
// the match fails.
constexpr std::uint16_t kId = 0x5A17;
// Mixed case on purpose: the good response names "host.example.test." in lower case with a
// trailing dot and still answers, so the name match ignores case and the trailing dot.
const std::string kName = "Host.Example.test";

// Dereferences the parse result unchecked, so only literals that parse may be passed.
Ipv4Address ip(const char* text) { return *parse_ipv4(text); }

// One table row: what labels failures, message is the raw datagram, expected is either an answer
// or an error kind, and all_sections is passed straight through as parse_response's last argument.
struct Case {
  const char* what;
  Bytes message;
  DnsResult<DnsAnswer> expected;
  bool all_sections = false;
};

DnsResult<DnsAnswer> answer(const char* address, std::uint32_t ttl) { return DnsAnswer{ip(address), ttl}; }
DnsResult<DnsAnswer> error(DnsErrorKind kind) { return dns_fail(kind); }

// Takes the response by value, applies the change to that copy and returns it, so a shared base
// such as good stays untouched for the other rows.
DnsResponse with(DnsResponse r, auto&& change) {
  change(r);
  return r;
}

// Parses each message and compares either the whole answer or only the error kind.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const auto got = udp::parse_response(c.message, kId, kName, c.all_sections);
    if (c.expected) {
      // ASSERT ends run at the first mismatch, which keeps the next line from dereferencing an
      // error result.
      ASSERT_TRUE(got) << c.what << ": " << got.error();
      EXPECT_EQ(*got, *c.expected) << c.what;
    } else {
      // On an unexpected success the message shows the address that came back.
      ASSERT_FALSE(got) << c.what << ": " << got->address;
      EXPECT_EQ(got.error(), c.expected.error()) << c.what;
    }
  }
}

TEST(ParseResponse, ChecksHeaderAndQuestion) {
  const DnsResponse good = dns_response(kId, "host.example.test.", {a_record("host.example.test", "10.0.0.7", 30)});
  // Sixty-five copies of a valid answer; the row expects LookupFailed for the count alone, not for
  // their content.
  std::vector<DnsRecord> sixty_five(65, a_record("host.example.test", "10.0.0.7", 30));
  // Each row changes one thing in good through with, or builds a variant. The flag words are whole
  // header flag values named by their rows, and the pointer-loop row points the question name at
  // offset 12, where that name itself starts.
  run({
      {"plain answer, question lower case with trailing dot", good.encode(), answer("10.0.0.7", 30)},
      {"shorter than a header", Bytes(11, 0), error(DnsErrorKind::Truncated)},
      {"other identifier", with(good, [](auto& r) { r.id = kId + 1; }).encode(), error(DnsErrorKind::LookupFailed)},
      {"response bit clear", with(good, [](auto& r) { r.flags = 0x0180; }).encode(),
       error(DnsErrorKind::LookupFailed)},
      {"truncated bit even with answers", with(good, [](auto& r) { r.flags = 0x8380; }).encode(),
       error(DnsErrorKind::Truncated)},
      {"NXDOMAIN", with(good, [](auto& r) { r.flags = 0x8183; }).encode(), error(DnsErrorKind::AddressNotFound)},
      {"SERVFAIL", with(good, [](auto& r) { r.flags = 0x8182; }).encode(), error(DnsErrorKind::AddressNotFound)},
      {"two questions", with(good, [](auto& r) { r.question_count = 2; }).encode(),
       error(DnsErrorKind::LookupFailed)},
      {"65 answers", dns_response(kId, kName, sixty_five).encode(), error(DnsErrorKind::LookupFailed)},
      {"other question", dns_response(kId, "other.example.test", {a_record("other.example.test", "1.1.1.1", 5)})
                             .encode(),
       error(DnsErrorKind::LookupFailed)},
      {"question type AAAA", with(good, [](auto& r) { r.question_type = 28; }).encode(),
       error(DnsErrorKind::LookupFailed)},
      {"question class CH", with(good, [](auto& r) { r.question_class = 3; }).encode(),
       error(DnsErrorKind::LookupFailed)},
      {"question cut after its name", [&] {
         Bytes m = good.encode();
         // The header is 12 bytes, then the encoded name; adding 1 keeps only the first byte of
         // the two-byte type, so the question is cut short.
         m.resize(12 + encode_dns_name(kName).size() + 1);
         return m;
       }(),
       error(DnsErrorKind::Truncated)},
      {"question cut after its type", [&] {
         Bytes m = good.encode();
         // Adding 3 keeps the whole type and one byte of the class.
         m.resize(12 + encode_dns_name(kName).size() + 3);
         return m;
       }(),
       error(DnsErrorKind::Truncated)},
      {"question name is a pointer loop", with(good, [](auto& r) { r.question = dns_pointer(12); }).encode(),
       error(DnsErrorKind::LookupFailed)},
  });
}

TEST(ParseResponse, FollowsAliasChains) {
  std::vector<DnsRecord> long_chain;  // question -> n1 -> ... -> n15 -> address: 17 names
  std::string owner = kName;
  // Builds kName -> n1 -> ... -> n16 as 16 aliases, then an address at n16: 17 names in all,
  // counting the question.
  for (int i = 1; i <= 16; ++i) {
    const std::string target = "n" + std::to_string(i) + ".test";
    long_chain.push_back(cname_record(owner, target, 100));
    owner = target;
  }
  long_chain.push_back(a_record(owner, "9.9.9.9", 100));
  std::vector<DnsRecord> chain_of_16(long_chain.begin() + 1, long_chain.end());  // starts at n1
  // Links the question straight to n2, so the erase below drops the now unreachable n1 -> n2 link.
  chain_of_16.insert(chain_of_16.begin(), cname_record(kName, "n2.test", 100));
  chain_of_16.erase(chain_of_16.begin() + 1);  // question -> n2 -> ... -> n16 -> address: 16 names

  // The answer's TTL is the smallest along the chain: alias 50 and address 300 give 50, and
  // address 20 with alias 50 gives 20. The second row also shows that records may come in any
  // order and that the alias target REAL.test. matches real.test.
  run({
      {"alias then address", dns_response(kId, kName, {cname_record(kName, "real.test", 50),
                                                       a_record("real.test", "192.0.2.1", 300)})
                                 .encode(),
       answer("192.0.2.1", 50)},
      {"address then alias", dns_response(kId, kName, {a_record("real.test", "192.0.2.1", 20),
                                                       cname_record(kName, "REAL.test.", 50)})
                                 .encode(),
       answer("192.0.2.1", 20)},
      {"first of two addresses wins", dns_response(kId, kName, {a_record(kName, "192.0.2.1", 5),
                                                                a_record(kName, "192.0.2.2", 5)})
                                          .encode(),
       answer("192.0.2.1", 5)},
      {"alias cycle", dns_response(kId, kName, {cname_record(kName, "b.test", 5), cname_record("b.test", kName, 5)})
                          .encode(),
       error(DnsErrorKind::LookupFailed)},
      {"alias to a name without records", dns_response(kId, kName, {cname_record(kName, "gone.test", 5)}).encode(),
       error(DnsErrorKind::AddressNotFound)},
      {"no records at all", dns_response(kId, kName).encode(), error(DnsErrorKind::AddressNotFound)},
      {"16 names resolve", dns_response(kId, kName, chain_of_16).encode(), answer("9.9.9.9", 100)},
      {"17 names are too many", dns_response(kId, kName, long_chain).encode(), error(DnsErrorKind::LookupFailed)},
      {"TTL top bit kept", dns_response(kId, kName, {a_record(kName, "192.0.2.9", 0x80000001u)}).encode(),
       answer("192.0.2.9", 0x80000001u)},
  });
}

TEST(ParseResponse, ReadsRecordsDefensively) {
  DnsRecord a16 = a_record(kName, "192.0.2.1", 5);
  // With 16 data bytes instead of four, the A record is skipped, so the next record, or
  // AddressNotFound when there is none, decides the result.
  a16.data.resize(16);
  DnsRecord other_class = a_record(kName, "192.0.2.1", 5);
  // Class 3 instead of the question's class; the record is passed over rather than failing the
  // message.
  other_class.klass = 3;
  DnsRecord compressed = a_record(kName, "192.0.2.3", 7);
  // Offset 12 is where the question name begins, so this owner decompresses to kName.
  compressed.owner = dns_pointer(12);
  DnsRecord alias_with_slack = cname_record(kName, "real.test", 5);
  // One extra byte after the alias name; the row expects Truncated, so alias data must end exactly
  // where its name ends.
  alias_with_slack.data.push_back(0);
  DnsRecord owner_loop = a_record(kName, "192.0.2.3", 7);
  // 12 + name + 4 (type and class) is the offset of the first record, which is this owner itself,
  // so decompression would loop.
  owner_loop.owner = dns_pointer(static_cast<std::uint16_t>(12 + encode_dns_name(kName).size() + 4));

  const Bytes cut_record = [&] {
    Bytes m = dns_response(kId, kName, {a_record(kName, "192.0.2.1", 5)}).encode();
    // Dropping the last byte leaves the A record's data one byte short of its stated length.
    m.pop_back();
    return m;
  }();
  run({
      {"A record with 16 data bytes ignored", dns_response(kId, kName, {a16, a_record(kName, "192.0.2.2", 5)})
                                                  .encode(),
       answer("192.0.2.2", 5)},
      {"only a 16-byte A record", dns_response(kId, kName, {a16}).encode(), error(DnsErrorKind::AddressNotFound)},
      {"other class skipped", dns_response(kId, kName, {other_class}).encode(), error(DnsErrorKind::AddressNotFound)},
      {"owner compressed to the question", dns_response(kId, kName, {compressed}).encode(), answer("192.0.2.3", 7)},
      {"owner is a pointer to itself", dns_response(kId, kName, {owner_loop}).encode(),
       error(DnsErrorKind::LookupFailed)},
      {"record data past the end", cut_record, error(DnsErrorKind::Truncated)},
      {"more answers announced than present",
       with(dns_response(kId, kName, {a_record(kName, "192.0.2.1", 5)}), [](auto& r) { r.answer_count = 2; })
           .encode(),
       error(DnsErrorKind::Truncated)},
      {"alias data longer than its name", dns_response(kId, kName, {alias_with_slack}).encode(),
       error(DnsErrorKind::Truncated)},
  });
}

TEST(ParseResponse, AdditionalSectionsOnlyWhenAsked) {
  // The only address sits in the additional section, so it counts only when all_sections is true.
  const Bytes m = dns_response(kId, kName, {a_record(kName, "192.0.2.5", 9, DnsSection::Additional)}).encode();
  const Bytes many = with(dns_response(kId, kName), [](auto& r) {
                       // 64 + 64 + 65 = 193 announced records with none present; LookupFailed
                       // rather than Truncated shows that the total is refused before any record
                       // is read.
                       r.answer_count = 64;
                       r.authority_count = 64;
                       r.additional_count = 65;
                     }).encode();
  run({
      {"additional ignored", m, error(DnsErrorKind::AddressNotFound), false},
      {"additional used", m, answer("192.0.2.5", 9), true},
      {"over 192 records to read", many, error(DnsErrorKind::LookupFailed), true},
  });
}

}  // namespace
}  // namespace corvane::dns
