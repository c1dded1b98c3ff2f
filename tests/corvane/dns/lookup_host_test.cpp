/*
 * Tests is_valid_lookup_host, which checks only the character set and a 253-byte limit. The
 * allowed characters are ASCII letters, digits, hyphen, dot and underscore.
 */
#include "corvane/dns/lookup_host.hpp"

#include <string>

#include <gtest/gtest.h>

namespace corvane::dns::system_worker {
namespace {

TEST(LookupHost, AcceptsLettersDigitsHyphenDotUnderscoreUpTo253Bytes) {
  // Structure is not checked, so "." and "-" alone and a dotted quad all pass.
  const std::string accepted[] = {"a",    "localhost", "Example.COM", "my-host_1.internal", "1.2.3.4",
                                  "_srv", ".",         "-",           std::string(253, 'a')};
  for (const auto& host : accepted)
    EXPECT_TRUE(is_valid_lookup_host(host)) << host;
}

TEST(LookupHost, RefusesEverythingElse) {
  // Spaces, separators, control characters, non-ASCII bytes and an embedded NUL all fail, as do
  // empty and 254-byte names.
  const std::string refused[] = {"",
                                 std::string(254, 'a'),
                                 "a b",
                                 "a/b",
                                 "a:b",
                                 "::1",
                                 "[::1]",
                                 "a\tb",
                                 "a\nb",
                                 "a%b",
                                 "ä",
                                 "host\xff",
                                 "a@b",
                                 "a,b",
                                 std::string("a\0b", 3)};
  for (const auto& host : refused)
    EXPECT_FALSE(is_valid_lookup_host(host)) << host;
}

}  // namespace
}  // namespace corvane::dns::system_worker
