/*
 * Table-driven tests of `parse_url` and `authority_host`. The expected values fix several rules:
 * scheme and host are lowercased, each scheme gets its default port, an explicit port is flagged,
 * the target always starts with "/", and the fragment is dropped from it. User information counts
 * only when non-empty. Every refusal is `InvalidInput`, and its message tells the cases apart.
 */
#include "corvane/http/url.hpp"

#include <gtest/gtest.h>

namespace corvane::http {
namespace {

TEST(Url, ParsedParts) {
  struct Case {
    std::string text;
    std::string scheme;
    std::string host;
    std::uint16_t port;
    bool explicit_port;
    std::string target;
  };
  // Path and query keep their case and escapes while the host is lowercased. An empty port counts
  // as not explicit, but "0443" does. "h?q" gains a "/" before its query, and an unknown scheme
  // like ftp gets port 0.
  const Case cases[] = {
      {"https://example.com", "https", "example.com", 443, false, "/"},
      {"https://example.com/a/b?x=1&y=2", "https", "example.com", 443, false, "/a/b?x=1&y=2"},
      {"https://Example.COM:8443/File.TXT", "https", "example.com", 8443, true, "/File.TXT"},
      {"HTTPS://example.com/", "https", "example.com", 443, false, "/"},
      {"http://example.com/", "http", "example.com", 80, false, "/"},
      {"https://h:/x", "https", "h", 443, false, "/x"},  // an empty port is the default port
      {"https://h:0443/", "https", "h", 443, true, "/"},
      {"https://h:1/", "https", "h", 1, true, "/"},
      {"https://h:65535/", "https", "h", 65535, true, "/"},
      {"https://127.0.0.1:8443/x", "https", "127.0.0.1", 8443, true, "/x"},
      {"https://[::1]:8443/x", "https", "::1", 8443, true, "/x"},
      {"https://[FE80::1]/", "https", "fe80::1", 443, false, "/"},
      {"https://h/?", "https", "h", 443, false, "/?"},
      {"https://h?q", "https", "h", 443, false, "/?q"},
      {"https://h/a%20b", "https", "h", 443, false, "/a%20b"},
      {"https://under_score.example/", "https", "under_score.example", 443, false, "/"},
      {"ftp://h/", "ftp", "h", 0, false, "/"},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.text);
    ASSERT_TRUE(url.has_value()) << c.text << ": " << url.error().message;
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->has_explicit_port, c.explicit_port) << c.text;
    EXPECT_EQ(url->target, c.target) << c.text;
  }
}

TEST(Url, UserInformationCountsOnlyWhenNonEmpty) {
  struct Case {
    std::string text;
    bool has_user;
    bool has_password;
    std::string user;
    std::string password;
  };
  // An "@" or ":" with nothing around it sets neither flag. Escapes in user and password are
  // decoded. In the last case everything before "@" is user information, so "good.example" is the
  // user name and not the host.
  const Case cases[] = {
      {"https://h/", false, false, "", ""},
      {"https://@h/", false, false, "", ""},
      {"https://:@h/", false, false, "", ""},
      {"https://u@h/", true, false, "u", ""},
      {"https://u:@h/", true, false, "u", ""},
      {"https://:p@h/", false, true, "", "p"},
      {"https://u:p@h/", true, true, "u", "p"},
      {"https://%75ser:p%40ss@h/", true, true, "user", "p@ss"},
      {"https://good.example:x@evil.example/", true, true, "good.example", "x"},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.text);
    ASSERT_TRUE(url.has_value()) << c.text;
    EXPECT_EQ(url->has_user, c.has_user) << c.text;
    EXPECT_EQ(url->has_password, c.has_password) << c.text;
    EXPECT_EQ(url->user, c.user) << c.text;
    EXPECT_EQ(url->password, c.password) << c.text;
  }
}

// A bare "#" still sets `has_fragment`; the fragment never becomes part of `target`.
TEST(Url, FragmentIsSeenEvenWhenEmpty) {
  EXPECT_FALSE(parse_url("https://h/x").value().has_fragment);
  EXPECT_TRUE(parse_url("https://h/x#").value().has_fragment);
  EXPECT_TRUE(parse_url("https://h/x#frag").value().has_fragment);
  EXPECT_EQ(parse_url("https://h/x?q#frag").value().target, "/x?q");
}

// What this wrapper refuses beyond Boost.URL's own grammar, and what Boost.URL itself refuses.
TEST(Url, Refusals) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      // Boost.URL parses these with an empty or missing host.
      {"https:///x", "URL has no host"},
      {"https://:443/x", "URL has no host"},
      {"https://", "URL has no host"},
      {"https:/x", "URL has no host"},
      {"https:x", "URL has no host"},
      {"mailto:someone@example.com", "URL has no host"},
      // Boost.URL accepts any digits as a port.
      {"https://h:0/", "URL port out of range"},
      {"https://h:65536/", "URL port out of range"},
      {"https://h:99999/", "URL port out of range"},
      {"https://h:184467440737095516160/", "URL port out of range"},
      // Hosts no resolver could use.
      {"https://ex%41mple.com/", "unsupported URL host"},
      {"https://[v1.x]/", "unsupported URL host"},
      // Known refusals of Boost.URL: no IDNA, no spaces, no backslashes, absolute URLs only.
      {"https://bücher.example/",
       "URL has non-ASCII characters (write international host names in their xn-- form)"},
      {"https://h/caf\xc3\xa9",
       "URL has non-ASCII characters (write international host names in their xn-- form)"},
      {"https://h/a b", "invalid URL"},
      {"https://h\\x/", "invalid URL"},
      {"https://h/a\\b", "invalid URL"},
      {"https://h:8x/", "invalid URL"},
      // Boost.URL 1.81 ends the authority early and takes the rest as a relative path; refused here.
      {"https://h:x/", "invalid URL"},
      {"https://h:8x", "invalid URL"},
      {"https://h:80:80/", "invalid URL"},
      {"https://h@i@j/", "invalid URL"},
      {"https://[::1]x/", "invalid URL"},
      {"//h/x", "invalid URL"},
      {"/x", "invalid URL"},
      {"", "invalid URL"},
      {"https://h/\x01", "invalid URL"},
      {std::string("https://h/\0", 11), "invalid URL"},
      {"https://[::1/", "invalid URL"},
      {"https://h/%zz", "invalid URL"},
  };
  // Every refusal has the same kind, so only the message shows which rule refused the URL.
  for (const auto& c : cases) {
    const auto url = parse_url(c.text);
    ASSERT_FALSE(url.has_value()) << c.text;
    EXPECT_EQ(url.error().kind, IoErrorKind::InvalidInput) << c.text;
    EXPECT_EQ(url.error().message, c.message) << c.text;
  }
}

TEST(Url, AuthorityHostBracketsIpv6) {
  // Brackets are dropped from the parsed IPv6 host and restored here, as an authority needs; names
  // come back lowercased.
  EXPECT_EQ(authority_host(parse_url("https://[::1]/").value()), "[::1]");
  EXPECT_EQ(authority_host(parse_url("https://H.example/").value()), "h.example");
}

}  // namespace
}  // namespace corvane::http
