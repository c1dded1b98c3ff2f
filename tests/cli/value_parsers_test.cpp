#include "cli/value_parsers.hpp"

#include <gtest/gtest.h>

namespace dravik::cli {
namespace {

TEST(ValueParsers, UnsignedDecimalBoundaries) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> u64;
    std::optional<std::uint32_t> u32;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"5", 5, 5},
      {"+5", 5, 5},
      {"007", 7, 7},
      {"+0", 0, 0},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", 4294967296u, std::nullopt},
      {"18446744073709551615", 18446744073709551615u, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt, std::nullopt},
      {"000000000000000000000000000001", 1, 1},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"-0", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"1_000", std::nullopt, std::nullopt},
      {std::string("1\0", 2), std::nullopt, std::nullopt},
      {"\xd9\xa3", std::nullopt, std::nullopt},  // ARABIC-INDIC DIGIT THREE is not a decimal digit here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_u64_decimal(c.text), c.u64) << '"' << c.text << '"';
    EXPECT_EQ(parse_u32_decimal(c.text), c.u32) << '"' << c.text << '"';
  }
}

TEST(ValueParsers, DurationOption) {
  struct Case {
    std::string text;
    bool zero_allowed;
    std::uint64_t ceiling_ms;
    std::optional<std::int64_t> ms;
  };
  constexpr std::uint64_t kDay = 86400000;
  const Case cases[] = {
      {"10s", false, 600000, 10000},
      {"10m", false, 600000, 600000},
      {"600000ms", false, 600000, 600000},
      {"600001ms", false, 600000, std::nullopt},
      {"11m", false, 600000, std::nullopt},
      {"601s", false, 600000, std::nullopt},
      {"1ms", false, 600000, 1},
      {"+1ms", false, 600000, 1},
      {"010s", false, 600000, 10000},
      {"10", false, 600000, std::nullopt},  // a bare number has no unit
      {"0", false, 600000, std::nullopt},
      {"0ms", false, 600000, std::nullopt},
      {"0s", false, 600000, std::nullopt},
      {"0", true, kDay, 0},
      {"0s", true, kDay, std::nullopt},
      {"0ms", true, kDay, std::nullopt},
      {"00", true, kDay, std::nullopt},
      {"86400000ms", true, kDay, 86400000},
      {"86400000ms", false, kDay, 86400000},
      {"86400001ms", true, kDay, std::nullopt},
      {"86400s", true, kDay, 86400000},
      {"86401s", true, kDay, std::nullopt},
      {"1440m", true, kDay, 86400000},
      {"1441m", true, kDay, std::nullopt},
      {"ms", false, 600000, std::nullopt},
      {"s", false, 600000, std::nullopt},
      {"m", false, 600000, std::nullopt},
      {"+s", false, 600000, std::nullopt},
      {"1h", false, 600000, std::nullopt},
      {"1 s", false, 600000, std::nullopt},
      {"1S", false, 600000, std::nullopt},
      {"1MS", false, 600000, std::nullopt},
      {"-1s", false, 600000, std::nullopt},
      {"1.5s", false, 600000, std::nullopt},
      {"1sm", false, 600000, std::nullopt},
      {"1mss", false, 600000, std::nullopt},
      // products that overflow 64 bits are refused, never wrapped into range
      {"18446744073709551615m", false, UINT64_MAX, std::nullopt},
      {"307445734561825861m", false, UINT64_MAX, std::nullopt},
      {"18446744073709551616ms", false, UINT64_MAX, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = parse_duration_option(c.text, c.zero_allowed, c.ceiling_ms);
    if (c.ms) {
      ASSERT_TRUE(result.has_value()) << c.text;
      EXPECT_EQ(result->count(), *c.ms) << c.text;
    } else {
      ASSERT_FALSE(result.has_value()) << c.text;
      EXPECT_EQ(result.error(), kInvalidOptions) << c.text;
    }
  }
}

TEST(ValueParsers, TimeoutOptionIsDurationWithoutZeroUpToTenMinutes) {
  EXPECT_EQ(parse_timeout_option("10m").value(), Duration(600000));
  EXPECT_FALSE(parse_timeout_option("0").has_value());
  EXPECT_FALSE(parse_timeout_option("600001ms").has_value());
  EXPECT_EQ(parse_timeout_option("1ms").value(), Duration(1));
}

TEST(ValueParsers, Sha256Hex) {
  const std::string lower = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  const std::string upper = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
  const auto digest = parse_sha256_hex(lower);
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ((*digest)[0], 0x00);
  EXPECT_EQ((*digest)[1], 0x11);
  EXPECT_EQ((*digest)[5], 0x55);
  EXPECT_EQ((*digest)[10], 0xaa);
  EXPECT_EQ((*digest)[15], 0xff);
  EXPECT_EQ(parse_sha256_hex(upper), digest);

  std::string with_plus = lower;
  with_plus[10] = '+';
  std::string with_space = lower;
  with_space[63] = ' ';
  std::string with_g = lower;
  with_g[0] = 'g';
  std::string with_nul = lower;
  with_nul[31] = '\0';
  const std::string refused[] = {lower.substr(0, 63),  lower + "0", "",       with_plus,
                                 with_space,           with_g,      with_nul, "+" + lower.substr(1),
                                 " " + lower.substr(1)};
  for (const auto& text : refused) {
    const auto result = parse_sha256_hex(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error(), kInvalidOptions);
  }
}

TEST(ValueParsers, Ipv4DottedDecimal) {
  struct Case {
    std::string text;
    std::optional<Ipv4Octets> octets;
  };
  const Case cases[] = {
      {"1.2.3.4", Ipv4Octets{1, 2, 3, 4}},
      {"0.0.0.0", Ipv4Octets{0, 0, 0, 0}},
      {"255.255.255.255", Ipv4Octets{255, 255, 255, 255}},
      {"127.0.0.1", Ipv4Octets{127, 0, 0, 1}},
      {"256.0.0.1", std::nullopt},
      {"01.2.3.4", std::nullopt},  // leading zero
      {"1.2.3.04", std::nullopt},
      {"1.2.3.00", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1..3.4", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"0x1.2.3.4", std::nullopt},
      {"16909060", std::nullopt},
      {"::1", std::nullopt},
      {"1.2.3.4:53", std::nullopt},
      {"+1.2.3.4", std::nullopt},
      {std::string("1.2.3.4\0junk", 12), std::nullopt},
      {"", std::nullopt},
      {"1111.2.3.4", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_ipv4_address(c.text), c.octets) << c.text;
}

}  // namespace
}  // namespace dravik::cli
