/*
 * Tests how a Request is turned into HTTP/1.1 bytes and where it is sent. serialize_request takes
 * the request, its parsed URL, a keep-alive flag and whether to write the absolute-form target. It
 * writes the request line, then Host and Connection unless the request sets them, then the
 * request's own headers lower-cased in set order, then the body framed by Content-Length or
 * chunked encoding. connect_target chooses the pool key and connect URL, either direct or through
 * an http proxy.
 */
#include "corvane/http/request.hpp"

#include <string>

#include <gtest/gtest.h>

#include "corvane/http/origin.hpp"

namespace corvane::http {
namespace {

// A bad URL fails the test, but an empty Url is still returned so the caller goes on and reports
// its own mismatch.
Url parsed(std::string_view text) {
  auto url = parse_url(text);
  EXPECT_TRUE(url) << text;
  return url ? *url : Url{};
}

std::string serialized(const Request& request, bool keep_alive = false, bool absolute_form = false) {
  const Result<std::string> bytes =
      serialize_request(request, parsed(request.url), keep_alive, absolute_form);
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().message);
  return bytes ? *bytes : std::string();
}

TEST(Request, SetHeaderReplacesAnyCaseAndMovesToTheEnd) {
  Request request("GET", "https://h/");
  request.set_header("Accept", "a");
  request.set_header("X-Other", "o");
  request.set_header("accept", "b");
  // Names are stored lower-cased, and setting accept again drops the first entry and appends the
  // new one after x-other.
  const HeaderList expected = {{"x-other", "o"}, {"accept", "b"}};
  EXPECT_EQ(request.headers, expected);
  EXPECT_EQ(find_header(request.headers, "ACCEPT"), "b");
  EXPECT_FALSE(has_header(request.headers, "missing"));
}

TEST(Request, TargetAndHostLine) {
  struct Case {
    std::string url;
    std::string head;
  };
  // Host is lower-cased and drops the scheme's default port (443 for https, 80 for http) but keeps
  // any other port and the IPv6 brackets. The target keeps the query and drops the fragment, and
  // an empty path becomes /.
  const Case cases[] = {
      {"https://Mirror.Example", "GET / HTTP/1.1\r\nHost: mirror.example\r\nConnection: close\r\n\r\n"},
      {"https://h:443/a", "GET /a HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"},
      {"http://h:80/a", "GET /a HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"},
      {"https://h:8443/a?x=1&y#frag", "GET /a?x=1&y HTTP/1.1\r\nHost: h:8443\r\nConnection: close\r\n\r\n"},
      {"https://[::1]/p", "GET /p HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n"},
      {"https://[::1]:8443/p", "GET /p HTTP/1.1\r\nHost: [::1]:8443\r\nConnection: close\r\n\r\n"},
      {"http://127.0.0.1:8080", "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: close\r\n\r\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(serialized(Request("GET", c.url)), c.head) << c.url;
}

TEST(Request, GeneratedLinesComeFirstAndRespectTheRequestsOwn) {
  Request request("GET", "https://h/");
  request.set_header("Accept", "application/dns-message");
  EXPECT_EQ(serialized(request, true),
            "GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\naccept: application/dns-message\r\n\r\n");

  // Once the request sets Connection and Host itself, neither line is generated, and its own
  // values go out among its headers in set order.
  request.set_header("Connection", "upgrade");
  request.set_header("Host", "other");
  EXPECT_EQ(
      serialized(request, true),
      "GET / HTTP/1.1\r\naccept: application/dns-message\r\nconnection: upgrade\r\nhost: other\r\n\r\n");
}

TEST(Request, DownloadHeadersGoOutInLowerCaseInTheOrderSet) {
  Request request("GET", "https://Mirror.Test:8443/pkg.tar?v=1");
  request.set_header("Accept-Encoding", "identity");
  request.set_header("Cache-Control", "no-cache");
  request.set_header("Pragma", "no-cache");
  EXPECT_EQ(serialized(request),
            "GET /pkg.tar?v=1 HTTP/1.1\r\nHost: mirror.test:8443\r\nConnection: close\r\n"
            "accept-encoding: identity\r\ncache-control: no-cache\r\npragma: no-cache\r\n\r\n");
}

TEST(Request, BodyFraming) {
  Request plain("POST", "http://h/");
  plain.body = "hello";
  EXPECT_EQ(serialized(plain),
            "POST / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello");

  Request empty("POST", "http://h/");
  // An empty body writes no Content-Length line at all.
  empty.body = "";
  EXPECT_EQ(serialized(empty), "POST / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");

  Request chunked("POST", "http://h/");
  // chunked is recognised after another coding and in upper case. The 26-byte body goes out as one
  // chunk sized 1a in hex, followed by the zero chunk.
  chunked.set_header("Transfer-Encoding", "gzip , CHUNKED");
  chunked.body = std::string(26, 'z');
  EXPECT_EQ(
      serialized(chunked),
      "POST / HTTP/1.1\r\nHost: h\r\nConnection: close\r\ntransfer-encoding: gzip , CHUNKED\r\n\r\n1a\r\n" +
          std::string(26, 'z') + "\r\n0\r\n\r\n");

  Request no_body("POST", "http://h/");
  // With chunked set and no body, only the terminating zero chunk is written.
  no_body.set_header("transfer-encoding", "chunked");
  EXPECT_EQ(serialized(no_body),
            "POST / HTTP/1.1\r\nHost: h\r\nConnection: close\r\ntransfer-encoding: chunked\r\n\r\n0\r\n\r\n");

  Request prefix_only("POST", "http://h/");
  // chunkedx is not chunked, so the body goes out plainly; its Content-Length line comes before
  // the request's own headers.
  prefix_only.set_header("transfer-encoding", "chunkedx");
  prefix_only.body = "ab";
  EXPECT_EQ(serialized(prefix_only),
            "POST / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 2\r\n"
            "transfer-encoding: chunkedx\r\n\r\nab");
}

TEST(Request, RefusesBadHeadersAndAmbiguousBodies) {
  struct Case {
    std::string name;
    std::string value;
    std::string error;
  };
  // Every case first sets transfer-encoding: chunked, which is why the last case's content-length
  // is refused as a conflict. The others are refused for a line break in the value or a name that
  // is empty, holds a space or colon, or has bytes outside ASCII.
  const Case cases[] = {
      {"x-a", "bad\r\nvalue", "invalid http header"},
      {"x-a", "bad\nvalue", "invalid http header"},
      {"", "v", "invalid http header"},
      {"x a", "v", "invalid http header"},
      {"x:a", "v", "invalid http header"},
      {"x\xc3\xa9", "v", "invalid http header"},
      {"content-length", "3", "content-length cannot be combined with chunked transfer-encoding"},
  };
  for (const auto& c : cases) {
    Request request("GET", "http://h/");
    request.set_header("transfer-encoding", "chunked");
    request.set_header(c.name, c.value);
    const auto bytes = serialize_request(request, parsed(request.url), false, false);
    ASSERT_FALSE(bytes) << c.name;
    EXPECT_EQ(bytes.error(), IoError::make(IoErrorKind::InvalidInput, c.error)) << c.name;
  }
}

TEST(Request, ProxyTargets) {
  const Url proxy = parsed("http://proxy.local:3128");
  // Through an http proxy, the key and the connect URL are the proxy's, and the target goes out in
  // absolute form while Host still names the origin.
  const auto plain = connect_target(proxy, parsed("http://h:8080/a?q"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->key, "http://proxy.local:3128");
  EXPECT_TRUE(plain->absolute_form);
  EXPECT_EQ(plain->url.host, "proxy.local");
  Request request("GET", "http://h:8080/a?q");
  EXPECT_EQ(serialized(request, false, true),
            "GET http://h:8080/a?q HTTP/1.1\r\nHost: h:8080\r\nConnection: close\r\n\r\n");

  // An https origin through a proxy is refused with Unsupported.
  const auto tls = connect_target(proxy, parsed("https://h/"));
  ASSERT_FALSE(tls);
  EXPECT_EQ(tls.error(), IoError::make(IoErrorKind::Unsupported, "https proxy CONNECT is not implemented"));

  // Without a proxy, the key is the origin, lower-cased and without its default port.
  const auto direct = connect_target(std::nullopt, parsed("https://H:443/x"));
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->key, "https://h");
  EXPECT_FALSE(direct->absolute_form);
}

}  // namespace
}  // namespace corvane::http
