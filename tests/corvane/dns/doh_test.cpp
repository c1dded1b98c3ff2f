/*
 * Runs DoH lookups against a local TLS server whose certificate comes from a test CA that only the
 * client config trusts. Each served connection records the raw request, decodes the dns parameter
 * to reuse the query's identifier, replies with the configured status, content type and body, and
 * then closes. The tests cover a good answer, the 4096-byte size limit, refused statuses and
 * bodies, a certificate name mismatch, moving past a refusing bootstrap address, a timeout that
 * ends the whole lookup, and cancellation.
 */
#include "corvane/dns/doh.hpp"

#include <openssl/evp.h>

#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "corvane/net/root_store.hpp"
#include "corvane/net/tls_config.hpp"
#include "corvane/runtime/run.hpp"
#include "support/dns_response.hpp"
#include "support/test_ca.hpp"
#include "support/tls_server.hpp"

namespace corvane::dns {
namespace {

namespace asio = boost::asio;
using test_support::Bytes;

// The query a DoH request carries in its "dns" parameter.
Bytes query_of(const std::string& request) {
  const std::size_t start = request.find("dns=");
  if (start == std::string::npos) return {};
  // Takes the text between "dns=" and the space before the HTTP version in the request line.
  std::string text = request.substr(start + 4, request.find(' ', start) - start - 4);
  for (char& c : text)
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  const std::size_t padding = (4 - text.size() % 4) % 4;
  text.append(padding, '=');
  Bytes out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // A failed decode yields an empty query, which the server turns into identifier 0.
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n) - padding);
  return out;
}

// What the endpoint does with a query: the status line, the content type and the answer bytes made
// from the query's identifier.
struct Reply {
  std::string status = "200 OK";
  std::string content_type = "application/dns-message";
  // When empty, the reply has no body.
  std::function<Bytes(std::uint16_t id)> answer;
};

Bytes good_answer(std::uint16_t id) {
  return test_support::dns_response(id, "mirror.test",
                                    {test_support::a_record("mirror.test", "127.0.0.9", 300)})
      .encode();
}

// A good answer padded with an additional record (not read) to exactly `size` bytes.
Bytes answer_of_size(std::uint16_t id, std::size_t size) {
  auto response = test_support::dns_response(id, "mirror.test",
                                             {test_support::a_record("mirror.test", "127.0.0.9", 300)});
  // The padding record adds a one-byte root owner and ten bytes of type, class, TTL and length, so
  // its data is size - base bytes; size must not be below base.
  const std::size_t base = response.encode().size() + 1 + 10;  // root owner, type/class/ttl/length
  test_support::DnsRecord pad{{0}, 16, 1, 60, Bytes(size - base, 'p'), test_support::DnsSection::Additional};
  response.records.push_back(pad);
  return response.encode();
}

class DohTest : public ::testing::Test {
 protected:
  DohTest() {
    // Ignoring SIGPIPE keeps a write to a connection the peer already closed from ending the test
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    tls::RootCertStore roots;
    EXPECT_TRUE(roots.add_pem(ca_.pem()));
    config_ = *tls::ClientConfig::create(roots);
  }

  // Each call replaces the server, destroying the previous one, and issues a fresh certificate for
  // names.
  void serve(Reply reply, std::vector<std::string> names = {"doh.test"}) {
    test_support::TlsServerOptions options;
    options.certificate = ca_.issue({names, {}, {}});
    server_ = std::make_unique<test_support::TlsServer>(options, [this,
                                                                  reply](test_support::ServerConnection& c) {
      // A request is read only through the end of its headers, and a failed read records an empty
      // string.
      const std::string request = c.read_until("\r\n\r\n").value_or("");
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      const Bytes query = query_of(request);
      // The first two query bytes are the identifier in network order, so the answer can echo it.
      const std::uint16_t id = query.size() >= 2 ? static_cast<std::uint16_t>(query[0] << 8 | query[1]) : 0;
      const Bytes body = reply.answer ? reply.answer(id) : Bytes{};
      c.send("HTTP/1.1 " + reply.status + "\r\nContent-Type: " + reply.content_type + "\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + std::string(body.begin(), body.end()));
      c.close_notify();
    });
  }

  asio::ip::tcp::endpoint server_address() const {
    return {asio::ip::make_address_v4("127.0.0.1"), server_->port()};
  }

  // Builds the endpoint with the test CA config and runs a lookup of mirror.test to completion on
  // io_.
  Result<DnsAnswer> lookup(std::vector<asio::ip::tcp::endpoint> bootstrap, Context ctx = Context::new_root(),
                           std::string url = "https://doh.test/dns-query") {
    auto endpoint = parse_doh_endpoint(std::move(url), std::move(bootstrap), config_);
    EXPECT_TRUE(endpoint);
    return run_until_complete(io_, doh::query_endpoint(*endpoint, "mirror.test", std::move(ctx)));
  }

  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  asio::io_context io_;
  test_support::TestCa ca_{"doh test CA"};
  std::shared_ptr<const tls::ClientConfig> config_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  // Last, so it is destroyed first: its handler threads store into `requests_` until it joins them.
  std::unique_ptr<test_support::TlsServer> server_;
};

TEST_F(DohTest, AnswersThroughTheBootstrapAddress) {
  serve({"200 OK", "application/dns-message", good_answer});
  const auto answer = lookup({server_address()});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->address.to_string(), "127.0.0.9");
  EXPECT_EQ(answer->ttl_secs, 300u);
  const std::string request = requests().at(0);
  EXPECT_EQ(request.rfind("GET /dns-query?dns=", 0), 0u) << request;
  // Host comes from the URL, and these three headers are the last ones before the blank line.
  EXPECT_NE(
      request.find("\r\nHost: doh.test\r\nConnection: close\r\naccept: application/dns-message\r\n\r\n"),
      std::string::npos)
      << request;
  // The TLS server name sent is the URL host, not the bootstrap address.
  EXPECT_EQ(server_->server_names(), std::vector<std::string>{"doh.test"});
}

TEST_F(DohTest, ContentTypeIsNotChecked) {
  serve({"200 OK", "text/plain", good_answer});
  EXPECT_TRUE(lookup({server_address()}));
}

TEST_F(DohTest, AnswerSizeLimitIsInclusive) {
  serve({"200 OK", "application/dns-message", [](std::uint16_t id) { return answer_of_size(id, 4096); }});
  const auto exact = lookup({server_address()});
  EXPECT_TRUE(exact) << exact.error().message;
  // One byte over the inclusive 4096-byte limit is refused.
  serve({"200 OK", "application/dns-message", [](std::uint16_t id) { return answer_of_size(id, 4097); }});
  const auto over = lookup({server_address()});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), IoError::make(IoErrorKind::InvalidData, "DoH response too large"));
}

TEST_F(DohTest, RefusedAnswers) {
  struct Case {
    Reply reply;
    IoError error;
  };
  const auto data = IoErrorKind::InvalidData;
  // A 204 without a body and a redirect both fail on status; an answer for another identifier and
  // three bytes of garbage fail as DNS messages.
  const Case cases[] = {
      {{"204 No Content", "application/dns-message", nullptr}, IoError::make(data, "DoH HTTP status")},
      {{"301 Moved", "application/dns-message", good_answer}, IoError::make(data, "DoH HTTP status")},
      {{"200 OK", "application/dns-message", [](std::uint16_t id) { return good_answer(id + 1); }},
       IoError::make(data, "invalid DNS-message response")},
      {{"200 OK", "application/dns-message",
        [](std::uint16_t) {
          return Bytes{1, 2, 3};
        }},
       IoError::make(data, "invalid DNS-message response")},
  };
  for (const auto& c : cases) {
    serve(c.reply);
    const auto answer = lookup({server_address()});
    ASSERT_FALSE(answer) << c.reply.status;
    EXPECT_EQ(answer.error(), c.error) << c.reply.status;
  }
}

TEST_F(DohTest, WrongCertificateNameIsRefused) {
  serve({"200 OK", "application/dns-message", good_answer}, {"other.test"});
  const auto answer = lookup({server_address()});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, IoErrorKind::InvalidData);
  // The handshake fails before any request is sent.
  EXPECT_TRUE(requests().empty());
}

TEST_F(DohTest, NextBootstrapAddressAfterARefusedConnect) {
  serve({"200 OK", "application/dns-message", good_answer});
  // A port that was just free on loopback refuses connections.
  asio::io_context probe;
  asio::ip::tcp::acceptor closed(probe, {asio::ip::make_address_v4("127.0.0.1"), 0});
  const asio::ip::tcp::endpoint refusing = closed.local_endpoint();
  // Closing the bound acceptor frees the port without listening on it, so a connect to it is
  // refused.
  closed.close();
  const auto answer = lookup({refusing, server_address()});
  ASSERT_TRUE(answer) << answer.error().message;
  // The lookup moved on to the server and sent exactly one request there.
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(DohTest, SilentEndpointTimesOutAfterThreeSeconds) {
  test_support::TlsServerOptions options;
  options.tls = false;  // accepts TCP and never answers the TLS hello
  server_ = std::make_unique<test_support::TlsServer>(options, [](auto& c) { c.wait_for_stop(); });
  // Only one of the three addresses is dialled, because the timeout ends the lookup rather than
  // moving on.
  const auto answer = lookup({server_address(), server_address(), server_address()});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), IoError::make(IoErrorKind::TimedOut, "DoH timeout"));
  EXPECT_EQ(server_->accepted(), 1u);
}

TEST_F(DohTest, CanceledLookupStopsAtOnce) {
  serve({"200 OK", "application/dns-message", good_answer});
  const Context done = Context::new_root();
  // The context is canceled before the lookup starts, so no address is dialled and the error is
  // Interrupted.
  done.cancel();
  const auto answer = lookup({server_address(), server_address()}, done);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), IoError::make(IoErrorKind::Interrupted, "Canceled"));
  EXPECT_EQ(server_->accepted(), 0u);
}

TEST_F(DohTest, DialUnderAFinishedContextIsCanceled) {
  serve({"200 OK", "application/dns-message", good_answer});
  const Context done = Context::new_root();
  done.cancel();
  auto url = http::parse_url("https://doh.test/dns-query");
  ASSERT_TRUE(url);
  const auto connection =
      run_until_complete(io_, doh::connect_bootstrap(server_address(), config_, *url, done));
  ASSERT_FALSE(connection);
  // Dialling directly reports its own message, distinct from the lookup's Canceled.
  EXPECT_EQ(connection.error(), IoError::make(IoErrorKind::Interrupted, "DoH canceled"));
}

TEST_F(DohTest, RefusesNamesTheQueryCannotCarry) {
  serve({"200 OK", "application/dns-message", good_answer});
  auto endpoint = parse_doh_endpoint("https://doh.test/dns-query", {server_address()}, config_);
  ASSERT_TRUE(endpoint);
  const auto answer = run_until_complete(
      io_, doh::query_endpoint(*endpoint, std::string(70, 'a') + ".test", Context::new_root()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), IoError::make(IoErrorKind::InvalidData, "invalid DNS question"));
}

}  // namespace
}  // namespace corvane::dns
