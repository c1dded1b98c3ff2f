/*
 * Tests how a DNS query becomes a DoH GET URL and how DoH endpoint URLs and bootstrap address
 * lists are validated. A local helper undoes the URL-safe base64, so the encoded dns parameter can
 * be compared with the built query bytes.
 */
#include "corvane/dns/doh_query.hpp"

#include <openssl/evp.h>

#include <string>

#include <gtest/gtest.h>

#include "corvane/dns/doh_endpoint.hpp"
#include "corvane/dns/message.hpp"
#include "corvane/http/url.hpp"

namespace corvane::dns {
namespace {

// Decodes unpadded URL-safe base64 through OpenSSL's standard decoder.
std::vector<std::uint8_t> decode_url_safe(std::string text) {
  // Maps the URL-safe alphabet back to the standard one that EVP_DecodeBlock expects.
  for (char& c : text)
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  // Restores the stripped padding: 22 characters need (4 - 2) % 4 = 2 '=' signs, and a multiple of
  // four needs none.
  const std::size_t padding = (4 - text.size() % 4) % 4;
  text.append(padding, '=');
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  EXPECT_GE(n, 0);
  // EVP_DecodeBlock counts padded positions as zero bytes, so 24 characters yield 18 bytes, of
  // which the last 2 are dropped.
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

TEST(DohQuery, AppendsTheEncodedQueryAsTheDnsParameter) {
  for (const std::string name : {"a.example", "mirror-1.downloads.example.org", "x"}) {
    const auto query = message::build_query(name);
    ASSERT_TRUE(query) << name;
    const std::string plain = doh_query_url("https://dns.example/dns-query", query->message);
    const std::string prefix = "https://dns.example/dns-query?dns=";
    ASSERT_EQ(plain.rfind(prefix, 0), 0u) << plain;
    const std::string encoded = plain.substr(prefix.size());
    // The parameter carries no padding and no standard-alphabet characters.
    EXPECT_EQ(encoded.find_first_of("=+/"), std::string::npos) << encoded;
    EXPECT_EQ(decode_url_safe(encoded), query->message) << name;

    const std::string with_query = doh_query_url("https://dns.example/q?ct=x", query->message);
    // An endpoint that already has a query string gets the parameter appended with & instead of ?.
    EXPECT_EQ(with_query, "https://dns.example/q?ct=x&dns=" + encoded);
  }
}

TEST(DohEndpoint, ParsesHttpsEndpointsAndKeepsTheTextUnchanged) {
  const boost::asio::ip::tcp::endpoint address(boost::asio::ip::make_address_v4("127.0.0.1"), 443);
  for (const std::string url : {"https://DNS.Example/dns-query", "https://dns.example:8443/dns-query?x=1",
                                "https://127.0.0.1/dns-query", "https://dns.example"}) {
    // Host case and port are kept as written in endpoint_url, and both two and eight bootstrap
    // addresses are accepted.
    const auto endpoint = parse_doh_endpoint(url, {address, address}, nullptr);
    ASSERT_TRUE(endpoint) << url << ": " << endpoint.error().message;
    EXPECT_EQ(endpoint->endpoint_url, url);
    EXPECT_EQ(endpoint->bootstrap.size(), 2u);
  }
  const std::vector<boost::asio::ip::tcp::endpoint> eight(8, address);
  EXPECT_TRUE(parse_doh_endpoint("https://dns.example/dns-query", eight, nullptr));
}

TEST(DohEndpoint, Refusals) {
  const boost::asio::ip::tcp::endpoint address(boost::asio::ip::make_address_v4("127.0.0.1"), 443);
  const std::vector<boost::asio::ip::tcp::endpoint> one{address};
  struct Case {
    std::string url;
    std::vector<boost::asio::ip::tcp::endpoint> bootstrap;
  };
  // Non-HTTPS schemes, user info, any fragment, host-less URLs and bootstrap lists of zero or nine
  // addresses all fail with one shared error.
  const Case refused[] = {
      {"http://dns.example/dns-query", one},
      {"https://user@dns.example/dns-query", one},
      {"https://user:pw@dns.example/dns-query", one},
      {"https://dns.example/dns-query#frag", one},
      {"https://dns.example/dns-query#", one},
      // URLs that parse but name no host.
      {"mailto:dns@dns.example", one},
      {"https:/dns-query", one},
      {"file:///dns-query", one},
      {"https://dns.example/dns-query", {}},
      {"https://dns.example/dns-query", std::vector<boost::asio::ip::tcp::endpoint>(9, address)},
  };
  for (const auto& c : refused) {
    const auto endpoint = parse_doh_endpoint(c.url, c.bootstrap, nullptr);
    ASSERT_FALSE(endpoint) << c.url;
    EXPECT_EQ(endpoint.error(),
              IoError::make(IoErrorKind::InvalidData, "invalid HTTPS DoH endpoint/bootstrap"))
        << c.url;
  }
  const auto unparsable = parse_doh_endpoint("not a url", one, nullptr);
  ASSERT_FALSE(unparsable);
  EXPECT_EQ(unparsable.error().kind, IoErrorKind::InvalidData);
  // A URL that does not parse passes on parse_url's own message under InvalidData.
  EXPECT_EQ(unparsable.error().message, http::parse_url("not a url").error().message);
}

}  // namespace
}  // namespace corvane::dns
