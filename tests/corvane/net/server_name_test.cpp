/*
 * Checks parse_server_name against a table of host strings. Each row says whether the string is
 * accepted, whether it becomes a DNS name or an IP address, and what normalized text is kept, such
 * as a dropped trailing dot or stripped IPv6 brackets.
 */
#include "corvane/net/server_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::tls {
namespace {

TEST(ServerName, ParsesAddressesAndDnsNames) {
  using K = ServerName::Kind;
  struct Case {
    std::string host;
    bool ok;
    K kind;
    std::string text;
  };
  // A 63-byte label is accepted, while the 64-byte label further down the table is refused.
  const std::string label63(63, 'a');
  // Three 63-byte labels, three dots and a 61-byte label make 189 + 3 + 61 = 253 bytes, the
  // longest name accepted; adding "c" makes 254, which is refused.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  const Case cases[] = {
      {"example.com", true, K::Dns, "example.com"},
      {"Mirror-1.Example.org", true, K::Dns, "Mirror-1.Example.org"},
      {"example.com.", true, K::Dns, "example.com"},  // one trailing dot is dropped
      {"_acme.example", true, K::Dns, "_acme.example"},
      {"localhost", true, K::Dns, "localhost"},
      {label63 + ".test", true, K::Dns, label63 + ".test"},
      {name253, true, K::Dns, name253},
      {name253 + ".", true, K::Dns, name253},
      {"127.0.0.1", true, K::Ip, "127.0.0.1"},
      {"::1", true, K::Ip, "::1"},
      {"[::1]", true, K::Ip, "::1"},
      {"[2001:db8::7]", true, K::Ip, "2001:db8::7"},
      {"", false, K::Dns, ""},
      {".", false, K::Dns, ""},
      {"example.com..", false, K::Dns, ""},
      {"a..b", false, K::Dns, ""},
      {".example.com", false, K::Dns, ""},
      {"-example.com", false, K::Dns, ""},
      {"example-.com", false, K::Dns, ""},
      {"exa mple.com", false, K::Dns, ""},
      {"example.com:443", false, K::Dns, ""},
      {"ex*ample.com", false, K::Dns, ""},
      {std::string(64, 'a') + ".test", false, K::Dns, ""},
      {name253 + "c", false, K::Dns, ""},
      {"[127.0.0.1]", false, K::Dns, ""},
      {"10.72.0.1.", false, K::Dns, ""},  // an address with a trailing dot is no host name either
      {"[::1", false, K::Dns, ""},
      {"fe80::1%eth0", false, K::Dns, ""},
      {std::string("exa\0mple.com", 12), false, K::Dns, ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_server_name(c.host);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.host;
    // Rejected rows only check has_value; their kind and text fields are never compared.
    if (!c.ok) continue;
    EXPECT_EQ(parsed->kind, c.kind) << c.host;
    EXPECT_EQ(parsed->text, c.text) << c.host;
  }
}

}  // namespace
}  // namespace corvane::tls
