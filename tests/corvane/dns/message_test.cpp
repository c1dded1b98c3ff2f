/*
 * Tests the DNS message helpers. These build an A query with a random identifier, decode possibly
 * compressed names with limits on labels, pointers and length, and compare names while ignoring
 * trailing dots and ASCII case.
 */
#include "corvane/dns/message.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/dns_response.hpp"

namespace corvane::dns {
namespace {

using test_support::Bytes;
using test_support::dns_pointer;
using test_support::encode_dns_name;

// Concatenates byte strings in order to build test messages.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(BuildQuery, WritesHeaderQuestionAndKeepsNameUnchanged) {
  auto query = message::build_query("Mirror-1.Example.ORG");
  ASSERT_TRUE(query) << query.error();
  EXPECT_EQ(query->name, "Mirror-1.Example.ORG");
  const Bytes& m = query->message;
  // The header is the identifier with its high byte first, then flags 0x0100 with only recursion
  // desired set, one question, and zero answer, authority and additional counts.
  Bytes expected = {static_cast<std::uint8_t>(query->id >> 8), static_cast<std::uint8_t>(query->id & 0xFF),
                    0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  const Bytes name = encode_dns_name("Mirror-1.Example.ORG");
  expected.insert(expected.end(), name.begin(), name.end());
  // QTYPE 1 and QCLASS 1 ask for an A record in class IN.
  expected.insert(expected.end(), {0, 1, 0, 1});
  EXPECT_EQ(m, expected);
}

TEST(BuildQuery, AcceptsAndRefusesNamesAtTheLimits) {
  const std::string label63(63, 'a');
  const std::string name253 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                              "." + std::string(61, 'd');
  ASSERT_EQ(name253.size(), 253u);
  struct Case {
    std::string name;
    bool accepted;
  };
  // Labels must be 1 to 63 bytes and the name at most 253, so empty labels, including a trailing
  // dot or a lone dot, are refused.
  const Case cases[] = {
      {"a", true},
      {label63 + ".test", true},
      {name253, true},
      {"under_score.and-dash.test", true},
      {"", false},
      {"a.", false},
      {".a", false},
      {"a..b", false},
      {".", false},
      {std::string(64, 'a') + ".test", false},
      {name253 + "e", false},
  };
  for (const auto& c : cases) {
    auto query = message::build_query(c.name);
    EXPECT_EQ(query.has_value(), c.accepted) << c.name;
    if (!c.accepted && !query) {
      EXPECT_EQ(query.error(), DnsErrorKind::InvalidLabel) << c.name;
    }
  }
  // 271 = 12 header bytes + 255 for the encoded 253-byte name (first length byte and root zero
  // included) + 4 for type and class.
  EXPECT_EQ(message::build_query(name253)->message.size(), 271u);
}

// A counter lets an off-path sender guess the next identifier and forge an answer.
TEST(BuildQuery, IdentifiersAreUnpredictableNotACounter) {
  std::set<std::uint16_t> ids;
  int sequential = 0;
  std::uint16_t previous = message::build_query("a.test")->id;
  for (int i = 0; i < 64; ++i) {
    const std::uint16_t id = message::build_query("a.test")->id;
    if (id == static_cast<std::uint16_t>(previous + 1)) ++sequential;
    ids.insert(id);
    previous = id;
  }
  // More than 32 distinct values among 64 and fewer than 4 steps of +1 rule out a counter while
  // still tolerating chance repeats.
  EXPECT_GT(ids.size(), 32u);
  EXPECT_LT(sequential, 4);
}

TEST(DecodeName, DecodesLabelsPointersAndLimits) {
  const Bytes plain = encode_dns_name("WWW.Example.com");
  const std::string long_label(63, 'x');
  Bytes many_labels;  // 128 one-byte labels: 255 bytes of text, over the 253-byte limit
  for (int i = 0; i < 128; ++i) many_labels.insert(many_labels.end(), {1, 'a'});
  many_labels.push_back(0);
  Bytes too_many_labels;
  // 129 one-byte labels make 257 bytes of text, which is also refused.
  for (int i = 0; i < 129; ++i) too_many_labels.insert(too_many_labels.end(), {1, 'a'});
  too_many_labels.push_back(0);
  // 16 chained pointers, each to the next, then a name: followed. One more pointer is too many.
  auto chain = [](int pointers) {
    Bytes m;
    for (int i = 0; i < pointers; ++i) {
      // The pointer at offset 2i targets 2(i + 1), the next pointer, and the last one targets the
      // name after the chain. next is 2 because decoding resumes after the first pointer.
      const Bytes p = dns_pointer(static_cast<std::uint16_t>(2 * (i + 1)));
      m.insert(m.end(), p.begin(), p.end());
    }
    const Bytes end = encode_dns_name("end.test");
    m.insert(m.end(), end.begin(), end.end());
    return m;
  };

  struct Case {
    const char* what;
    Bytes message;
    std::size_t position;
    std::optional<std::string> name;
    std::size_t next;
    DnsErrorKind error;
  };
  const auto ok = [](const char* what, Bytes m, std::size_t pos, std::string name, std::size_t next) {
    // Successful cases never read the error field.
    return Case{what, std::move(m), pos, std::move(name), next, DnsErrorKind::Unsupported};
  };
  const auto bad = [](const char* what, Bytes m, std::size_t pos, DnsErrorKind e) {
    return Case{what, std::move(m), pos, std::nullopt, 0, e};
  };
  // In the backward-pointer case, "foo" is followed by a pointer to offset 4, where "example"
  // begins after the 4-byte WWW label, so next = plain.size() + 4 + 2. Invalid UTF-8 becomes
  // U+FFFD while ASCII still folds to lower case. Length bytes 64 and 191 carry the two reserved
  // top-bit patterns and fail as InvalidLabel. Loops fail as LookupFailed and reads past the end
  // as Truncated.
  const Case cases[] = {
      ok("plain, lower-cased", plain, 0, "www.example.com", plain.size()),
      ok("root", Bytes{0}, 0, "", 1),
      ok("backward pointer", cat({plain, {3, 'f', 'o', 'o'}, dns_pointer(4)}), plain.size(), "foo.example.com",
         plain.size() + 6),
      ok("forward pointer", cat({dns_pointer(2), encode_dns_name("x.test")}), 0, "x.test", 2),
      ok("63-byte label", encode_dns_name(long_label), 0, long_label, 65),
      ok("invalid UTF-8 replaced", Bytes{3, 0xC3, 0x28, 'A', 0}, 0, "\xEF\xBF\xBD(a", 5),
      ok("valid UTF-8 kept", Bytes{2, 0xC3, 0xA9, 0}, 0, "\xC3\xA9", 4),
      ok("16 pointers followed", chain(16), 0, "end.test", 2),
      bad("17 pointers", chain(17), 0, DnsErrorKind::LookupFailed),
      bad("pointer to itself", dns_pointer(0), 0, DnsErrorKind::LookupFailed),
      bad("pointer loop of two", cat({dns_pointer(2), dns_pointer(0)}), 0, DnsErrorKind::LookupFailed),
      bad("pointer past the end", dns_pointer(2), 0, DnsErrorKind::Truncated),
      bad("pointer without second byte", Bytes{0xC0}, 0, DnsErrorKind::Truncated),
      bad("position past the end", plain, plain.size(), DnsErrorKind::Truncated),
      bad("no terminating zero", Bytes{1, 'a'}, 0, DnsErrorKind::Truncated),
      bad("label past the end", Bytes{5, 'a', 'b'}, 0, DnsErrorKind::Truncated),
      bad("label type 64", Bytes{64, 0}, 0, DnsErrorKind::InvalidLabel),
      bad("label type 191", Bytes{191, 0}, 0, DnsErrorKind::InvalidLabel),
      bad("name over 253 bytes", many_labels, 0, DnsErrorKind::InvalidLabel),
      bad("129 labels", too_many_labels, 0, DnsErrorKind::InvalidLabel),
  };
  for (const auto& c : cases) {
    auto decoded = message::decode_name(c.message, c.position);
    if (c.name) {
      ASSERT_TRUE(decoded) << c.what << ": " << decoded.error();
      EXPECT_EQ(decoded->name, *c.name) << c.what;
      EXPECT_EQ(decoded->next, c.next) << c.what;
    } else {
      ASSERT_FALSE(decoded) << c.what;
      EXPECT_EQ(decoded.error(), c.error) << c.what;
    }
  }
}

TEST(NamesEqual, IgnoresTrailingDotsAndAsciiCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"a.test", "A.TEST", true},  {"a.test.", "a.test", true}, {"a.test..", "A.Test", true},
      {"", ".", true},             {"a.test", "a.tes", false},  {"a.test", "b.test", false},
      {"\xC3\xA9", "\xC3\x89", false},  // only ASCII letters fold
  };
  // Each pair is checked in both orders, and the empty name equals the root ".".
  for (const auto& c : cases) {
    EXPECT_EQ(message::names_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(message::names_equal(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace corvane::dns
