#include "cli/source_url.hpp"

#include <gtest/gtest.h>

namespace dravik::cli {
namespace {

TEST(SourceUrl, ValidateHttpsUrl) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::string path_8192 = "https://h/" + std::string(8192 - 10, 'a');
  const Case cases[] = {
      {"https://example.com/file.tar.gz", true},
      {"https://example.com:8443/file?x=1&y=2", true},  // a port and a query
      {"https://h", true},
      {"https://h:/x", true},   // empty port: the default
      {"https://:@h/x", true},  // empty user information is none
      {"https://@h/x", true},
      {"https://[::1]:8443/x", true},
      {"https://Example.com/x", true},
      {path_8192, true},
      {path_8192 + "a", false},          // 8193 bytes
      {"HTTPS://example.com/x", false},  // scheme in upper case
      {"Https://example.com/x", false},
      {"http://example.com/x", false},
      {"ftp://example.com/x", false},
      {" https://example.com/x", false},
      {"https:example.com/x", false},
      {"https://user@example.com/x", false},
      {"https://user:pass@example.com/x", false},
      {"https://:pass@example.com/x", false},
      {"https://example.com/x#", false},  // even an empty fragment
      {"https://example.com/x#part", false},
      {"https:///x", false},
      {"https://:443/x", false},
      {"https://h:99999/x", false},
      {"https://h:0/x", false},
      {"https://bücher.example/x", false},
      {"https://h/a b", false},
      {"https://h\\x", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto result = validate_https_url(c.text);
    EXPECT_EQ(result.has_value(), c.accepted) << c.text.substr(0, 80);
    if (!result) {
      EXPECT_EQ(result.error(), kInvalidOptions);
    }
  }
}

TEST(SourceUrl, ParseUrlDelegatesToTheWrapper) {
  const auto url = parse_url("https://Mirror.Example:444/a?b");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url_scheme(*url), "https");
  EXPECT_EQ(url->host, "mirror.example");
  EXPECT_EQ(url->port, 444);
  EXPECT_EQ(url->target, "/a?b");
  EXPECT_EQ(parse_url("not a url").error(), kInvalidOptions);
}

}  // namespace
}  // namespace dravik::cli
