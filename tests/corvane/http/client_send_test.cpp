/*
 * Drives HttpClient::send end to end against an in-process TLS server reached through a loopback
 * connector, and unit-tests the ConnectionPool the client keeps. The fixture builds a client TLS
 * config that trusts a test CA. Each case starts a server whose handler records every request head
 * under a mutex and answers with a fixed reply, then runs the send on io_ until it completes. The
 * cases cover body framing and limits, keep-alive reuse, refused schemes and cancellation reported
 * to a CancelHook. The pool tests check last-in-first-out take, the per-key cap and the sweep by
 * idle time.
 */
#include <csignal>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "corvane/http/cancel_hook.hpp"
#include "corvane/http/client.hpp"
#include "corvane/net/root_store.hpp"
#include "corvane/net/tls_config.hpp"
#include "corvane/runtime/run.hpp"
#include "support/loopback_connector.hpp"
#include "support/test_ca.hpp"
#include "support/tls_server.hpp"

namespace corvane::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class ClientSendTest : public ::testing::Test {
 protected:
  ClientSendTest() {
    // Writing to a peer that has already closed would otherwise raise SIGPIPE and end the test
    // process; ignoring the signal turns such writes into ordinary errors.
    std::signal(SIGPIPE, SIG_IGN);
    tls::RootCertStore roots;
    EXPECT_TRUE(roots.add_pem(ca_.pem()));
    // Every connector built by client() shares this config, which trusts only the test CA added
    // above.
    config_ = *tls::ClientConfig::create(roots);
  }

  // Answers every request on a connection with `reply` until the client goes, or, with `close`, answers
  // one and closes.
  void serve(std::string reply, bool close = false) {
    test_support::TlsServerOptions options;
    // The certificate names mirror.test, the host that url() and the pool keys use.
    options.certificate = ca_.issue({{"mirror.test"}, {}, {}});
    // The new server is built first, and assigning it destroys the previous case's server, so
    // consecutive serve calls in Bodies never leave two servers alive.
    server_ = std::make_unique<test_support::TlsServer>(
        options, [this, reply, close](test_support::ServerConnection& c) {
          // A request is read only up to the blank line that ends its head, so any request body is
          // not consumed; the loop ends once read_until returns nothing.
          while (auto request = c.read_until("\r\n\r\n")) {
            {
              // The handler runs on the server's threads while requests() reads from the test
              // thread, so both sides take mutex_.
              std::lock_guard lock(mutex_);
              requests_.push_back(*request);
            }
            if (!c.send(reply)) return;
            // With close set, the server sends one reply, then close_notify, and drops the
            // connection, so the client must finish the body by end of stream.
            if (close) {
              c.close_notify();
              return;
            }
          }
        });
  }

  HttpClient client(ClientOptions options = {}) {
    // Any connector already in the options is overwritten with one built from this server's port
    // and the shared config.
    options.connector = std::make_shared<test_support::LoopbackConnector>(server_->port(), config_);
    return HttpClient(std::move(options));
  }

  std::string url() const { return "https://mirror.test:" + std::to_string(server_->port()) + "/q"; }

  Result<BufferedResponse> send(const HttpClient& http, std::string method = "GET") {
    // Each send gets a fresh root context and is run on io_ until it completes.
    return run_until_complete(io_, http.send(Request(std::move(method), url()), Context::new_root()));
  }

  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can inspect it without holding the lock while the server may
    // still append.
    return requests_;
  }

  asio::io_context io_;
  test_support::TestCa ca_{"send test CA"};
  std::shared_ptr<const tls::ClientConfig> config_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  // Last, so it is destroyed first: its handler threads store into `requests_` until it joins them.
  std::unique_ptr<test_support::TlsServer> server_;
};

TEST_F(ClientSendTest, Bodies) {
  struct Case {
    std::string reply;
    bool close;
    std::string method;
    std::uint32_t body_limit;
    std::uint32_t header_limit;
    std::string body;
    std::optional<IoError> error;
  };
  const auto data = IoErrorKind::InvalidData;
  // This head is 17 + 21 + 3 + 240 + 4 = 285 bytes, under the last case's header_limit of 300. It
  // still fails with headers too large because the 100 body bytes that follow it in the same reply
  // count as well, bringing the held bytes to 385.
  const std::string long_head =
      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX: " + std::string(240, 'v') + "\r\n\r\n";
  // Fields are reply, close, method, body_limit, header_limit (0 means the default), the expected
  // body and the expected error. HEAD ignores Content-Length 5 and yields an empty body. The chunk
  // extension ";x" is skipped, so the body is "hello!", while a trailer after the last chunk is
  // refused. With no length, the body runs to the close: 10 bytes fit a limit of 10 and 11 do not.
  // A Content-Length of 9 with only 5 bytes sent ends in body eof.
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, "GET", 0, 0, "hello", {}},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", false, "HEAD", 0, 0, "", {}},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1;x\r\n!\r\n0\r\n\r\n",
       false,
       "GET",
       0,
       0,
       "hello!",
       {}},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX: y\r\n\r\n", false, "GET",
       0, 0, "", IoError::make(data, "bad chunked body")},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", false, "GET", 10, 0, "0123456789", {}},
      {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n0123456789x", false, "GET", 10, 0, "",
       IoError::make(data, "body too large")},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", false, "GET", 0, 0, "",
       IoError::make(IoErrorKind::InvalidInput, "invalid digit found in string")},
      {"HTTP/1.1 200 OK\r\n\r\n0123456789", true, "GET", 10, 0, "0123456789", {}},
      {"HTTP/1.1 200 OK\r\n\r\n0123456789x", true, "GET", 10, 0, "", IoError::make(data, "body too large")},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort", true, "GET", 0, 0, "",
       IoError::make(IoErrorKind::UnexpectedEof, "body eof")},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true, "GET", 0, 0, "",
       IoError::make(IoErrorKind::UnexpectedEof, "body eof")},
      {"HTTP/1.1 200 OK\r\nBad Header: x\r\n\r\n", false, "GET", 0, 0, "",
       IoError::make(data, "bad response")},
      {"HTTP/1.1 200 OK\r\n", true, "GET", 0, 0, "",
       IoError::make(IoErrorKind::UnexpectedEof, "response eof")},
      {long_head + std::string(100, 'b'), false, "GET", 0, 300, "", IoError::make(data, "headers too large")},
  };
  // The server, the client and therefore its pool are rebuilt for every case, so no case can reuse
  // another's connection.
  for (const auto& c : cases) {
    serve(c.reply, c.close);
    ClientOptions options;
    options.body_limit = c.body_limit;
    options.header_limit = c.header_limit;
    const Result<BufferedResponse> response = send(client(options), c.method);
    if (c.error) {
      ASSERT_FALSE(response) << c.reply;
      EXPECT_EQ(response.error(), *c.error) << c.reply;
    } else {
      // gtest evaluates the streamed message only when the assertion fails, so response.error() is
      // read only on the failing path.
      ASSERT_TRUE(response) << c.reply << ": " << response.error().message;
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, c.body) << c.reply;
    }
  }
}

TEST_F(ClientSendTest, KeepAliveReusesTheConnection) {
  // With keep_alive on, three sends through one client must share one accepted connection and
  // leave it idle in the pool.
  serve("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  ClientOptions options;
  options.keep_alive = true;
  const HttpClient http = client(options);
  for (int i = 0; i < 3; ++i) {
    const auto response = send(http);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, "ok");
  }
  EXPECT_EQ(server_->accepted(), 1u);
  // The pool key is scheme, host and port with no path, matching the origin of url().
  EXPECT_EQ(http.pool()->idle("https://mirror.test:" + std::to_string(server_->port())), 1u);
  EXPECT_NE(requests().at(0).find("\r\nConnection: keep-alive\r\n"), std::string::npos);
}

TEST_F(ClientSendTest, ConnectionCloseIsNotPooled) {
  // The server closes after each reply and sends Connection: Close in mixed case, so even with
  // keep_alive the client does not pool. The second send opens a new connection, which gives two
  // accepts and zero idle entries.
  serve("HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 2\r\n\r\nok", true);
  ClientOptions options;
  options.keep_alive = true;
  const HttpClient http = client(options);
  ASSERT_TRUE(send(http));
  ASSERT_TRUE(send(http));
  EXPECT_EQ(server_->accepted(), 2u);
  EXPECT_EQ(http.pool()->idle("https://mirror.test:" + std::to_string(server_->port())), 0u);
}

TEST_F(ClientSendTest, RefusesOtherSchemes) {
  // A server is started only so that client() has a port to build its connector from.
  serve("");
  const auto response =
      run_until_complete(io_, client().send(Request("GET", "ftp://h/x"), Context::new_root()));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), IoError::make(IoErrorKind::Unsupported, "unsupported http client scheme: ftp"));
}

class CountingHook final : public CancelHook {
 public:
  void connection_aborted(const net::SharedConnection& connection) override {
    // Only calls that carry a connection are counted, so the expectation of exactly one call also
    // requires a non-null connection.
    if (connection) ++calls;
  }
  int calls = 0;
};

TEST_F(ClientSendTest, CancelledRequestAbortsTheConnectionAndTellsTheHook) {
  test_support::TlsServerOptions server_options;
  server_options.certificate = ca_.issue({{"mirror.test"}, {}, {}});
  // The server promises 100 body bytes but sends 4, then holds the connection until it is stopped,
  // so the client stays waiting for the rest of the body.
  server_ = std::make_unique<test_support::TlsServer>(server_options, [](test_support::ServerConnection& c) {
    (void)c.read_until("\r\n\r\n");
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome");
    c.wait_for_stop();
  });
  const Context ctx = Context::new_root();
  ClientOptions options;
  options.connector =
      std::make_shared<test_support::LoopbackConnector>(server_->port(), config_, [ctx](std::size_t n) {
        if (n == 1) ctx.cancel();  // while the body is awaited
      });
  auto hook = std::make_shared<CountingHook>();
  options.cancel_hook = hook;
  // The client is built directly instead of through client(), so the connector with the callback
  // and the hook are kept rather than replaced.
  const HttpClient http(options);
  const auto response = run_until_complete(io_, http.send(Request("GET", url()), ctx));
  ASSERT_FALSE(response);
  // Cancellation surfaces as Interrupted with the message Canceled, and the hook hears of the
  // aborted connection exactly once.
  EXPECT_EQ(response.error(), IoError::make(IoErrorKind::Interrupted, "Canceled"));
  EXPECT_EQ(hook->calls, 1);
}

// A connection that only counts: the pool never touches a pooled connection's state.
class IdleConnection final : public net::Connection {
 public:
  // Reads report end of stream at once and writes claim every byte, so instances carry no state
  // for the pool tests to depend on.
  asio::awaitable<Result<std::size_t>> read(Context, std::span<std::uint8_t>) override { co_return 0; }
  asio::awaitable<Result<std::size_t>> write(Context, std::span<const std::uint8_t> b) override {
    co_return b.size();
  }
  Result<void> shutdown() override { return {}; }
};

// Five connections are put under one key; only four stay idle. take then returns connections[3]
// before connections[2], so the fifth put was not kept and the kept ones leave last-in-first-out.
// An unknown key yields nullptr.
TEST(ConnectionPool, LastInFirstOutAndAtMostFourPerKey) {
  ConnectionPool pool;
  const auto now = std::chrono::steady_clock::now();
  std::vector<net::SharedConnection> connections;
  for (int i = 0; i < 5; ++i) {
    connections.push_back(std::make_shared<IdleConnection>());
    pool.put("https://a", connections.back(), now);
  }
  EXPECT_EQ(pool.idle("https://a"), 4u);
  EXPECT_EQ(pool.take("https://a", now), connections[3]);
  EXPECT_EQ(pool.take("https://a", now), connections[2]);
  EXPECT_EQ(pool.take("https://b", now), nullptr);
}

TEST(ConnectionPool, SweepDropsOnlyEntriesIdleLongerThanTheTimeOut) {
  const auto now = std::chrono::steady_clock::now();
  const auto c = std::make_shared<IdleConnection>();
  // The entries have been idle for 10 s, 5 s, -5 s and 11 s. A zero timeout removes nothing, not
  // even the 11 s entry. With 10 s only the 11 s entry goes, because one exactly 10 s old stays.
  // The rest keep their order, so index 2 is the future entry.
  std::vector<PoolEntry> entries = {{c, now - 10s}, {c, now - 5s}, {c, now + 5s}, {c, now - 11s}};
  std::vector<PoolEntry> untouched = entries;
  EXPECT_EQ(pool::sweep(std::chrono::steady_clock::duration::zero(), untouched, now), 0u);
  EXPECT_EQ(pool::sweep(10s, entries, now), 1u);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].returned_at, now - 10s);
  EXPECT_EQ(entries[2].returned_at, now + 5s);
}

}  // namespace
}  // namespace corvane::http
