/*
 * Tests parse_ipv4, which accepts only four dot-separated decimal parts from 0 to 255. Shortened,
 * hexadecimal, leading-zero, out-of-range, padded and NUL-containing forms give no address.
 */
#include "corvane/dns/ipv4.hpp"

#include <string>

#include <gtest/gtest.h>

namespace corvane::dns {
namespace {

TEST(ParseIpv4, AcceptsOnlyStrictDottedQuads) {
  struct Case {
    std::string text;
    std::optional<Ipv4Address> address;
  };
  // The explicit length keeps the bytes after the NUL in the string, so data trailing an embedded
  // NUL is refused.
  const Case cases[] = {
      {"1.2.3.4", Ipv4Address{{1, 2, 3, 4}}},
      {"255.255.255.255", Ipv4Address{{255, 255, 255, 255}}},
      {"0.0.0.0", Ipv4Address{{0, 0, 0, 0}}},
      {"127.1", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"010.0.0.1", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4\n", std::nullopt},
      {std::string("1.2.3.4\0junk", 12), std::nullopt},
      {"", std::nullopt},
      {"::1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_ipv4(c.text), c.address) << c.text;
  }
  // Converts back to dotted decimal without padding.
  EXPECT_EQ(Ipv4Address({{192, 0, 2, 10}}).to_string(), "192.0.2.10");
}

}  // namespace
}  // namespace corvane::dns
