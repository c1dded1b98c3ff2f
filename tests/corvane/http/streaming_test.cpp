#include "corvane/http/streaming.hpp"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "corvane/http/connector.hpp"
#include "corvane/net/root_store.hpp"
#include "corvane/net/tls_config.hpp"
#include "corvane/runtime/run.hpp"
#include "corvane/runtime/wait.hpp"
#include "support/loopback_connector.hpp"
#include "support/test_ca.hpp"
#include "support/tls_server.hpp"

namespace corvane::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A one-shot signal from the test's event loop to a server thread. The wait is bounded so that a
// failing test ends instead of hanging.
class Gate {
 public:
  // The flag is set under the same mutex the predicate reads, so a `wait` that starts after `open`
  // returns at once instead of missing the notification.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Returns false if 20 s pass without `open`; the server handlers then return instead of sending
  // the rest of their reply.
  bool wait() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 20s, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  // Never reset, so each `Gate` carries exactly one signal; tests that need two signals make two
  // gates.
  bool open_ = false;
};

// When the head exchange fails, `status` stays 0 and `framing` stays `None`. `body` keeps every
// byte read before a body error, which lets tests check partial bodies.
struct Fetched {
  std::uint16_t status = 0;
  FramingKind framing = FramingKind::None;
  std::string body;
  std::optional<IoError> error;  // of the head exchange or of a body read
};

class StreamingTest : public ::testing::Test {
 protected:
  StreamingTest() {
    // The loopback server's threads may write to a connection the client already closed.
    std::signal(SIGPIPE, SIG_IGN);
    tls::RootCertStore roots;
    EXPECT_TRUE(roots.add_pem(ca_.pem()));
    auto config = tls::ClientConfig::create(roots);
    EXPECT_TRUE(config);
    config_ = *config;
  }

  // Starts a server whose handler reads the request, keeps it, and then runs `reply`.
  void serve(std::function<void(test_support::ServerConnection&)> reply) {
    test_support::TlsServerOptions options;
    options.certificate = certificate_;
    server_ =
        std::make_unique<test_support::TlsServer>(options, [this, reply](test_support::ServerConnection& c) {
          // The handler runs on a server thread, so `request_` is written under `mutex_`. A failed
          // read stores an empty string instead of leaving the previous request.
          auto request = c.read_until("\r\n\r\n");
          {
            std::lock_guard lock(mutex_);
            request_ = request.value_or("");
          }
          reply(c);
        });
  }

  // Requires `serve` to have run, since the connector dials `server_->port()`. Tests that use
  // `before_read_` set it before calling this.
  HttpClient client(ClientOptions options = {}) {
    options.connector =
        std::make_shared<test_support::LoopbackConnector>(server_->port(), config_, before_read_);
    return HttpClient(std::move(options));
  }

  std::string url(std::string_view path = "/file") const {
    // `mirror.test` is a name the certificate was issued for, so the TLS name check passes against
    // the loopback server.
    return "https://mirror.test:" + std::to_string(server_->port()) + std::string(path);
  }

  // A GET of `url()` read to its end in pieces of `piece` bytes.
  Fetched fetch(HttpClient http, std::size_t piece = 16384, Context ctx = Context::new_root()) {
    return run_until_complete(io_, fetch_on_loop(std::move(http), piece, std::move(ctx), url()));
  }

  // Each read returns a count; 0 ends the body and an error stops the loop. On either path the
  // response must report itself closed. A head failure returns with an empty body.
  static asio::awaitable<Fetched> fetch_on_loop(HttpClient http, std::size_t piece, Context ctx,
                                                std::string target) {
    Fetched out;
    Request request("GET", std::move(target));
    auto response = co_await streaming::exchange_head(std::move(http), std::move(request), ctx);
    if (!response) {
      out.error = response.error();
      co_return out;
    }
    out.status = response->status();
    out.framing = response->framing();
    // `piece` caps each read. The chunked test uses 1000 and 65536, so its reads are both smaller
    // and larger than its 7001-byte chunks.
    std::vector<std::uint8_t> buffer(piece);
    for (;;) {
      auto n = co_await response->read(ctx, buffer);
      if (!n) {
        out.error = n.error();
        EXPECT_FALSE(response->is_open());
        co_return out;
      }
      if (*n == 0) break;
      out.body.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
    EXPECT_FALSE(response->is_open());
    co_return out;
  }

  // Reads the first body piece, abandons the next read (the connection's read cancels `waiter` while
  // `*abandon_next` is set), opens the gate and reads the rest; returns the whole body.
  static asio::awaitable<std::string> abandon_and_read_on(HttpClient http, std::string target, Context ctx,
                                                          Context waiter, bool* abandon_next,
                                                          std::shared_ptr<Gate> gate) {
    Request request("GET", std::move(target));
    auto response = co_await streaming::exchange_head(std::move(http), std::move(request), ctx);
    EXPECT_TRUE(response);
    if (!response) co_return "";
    std::string body;
    std::vector<std::uint8_t> buffer(1024);
    auto n = co_await response->read(ctx, buffer);  // "abc", from the bytes that came with the head
    EXPECT_TRUE(n);
    body.append(reinterpret_cast<const char*>(buffer.data()), n ? *n : 0);
    *abandon_next = true;
    auto abandoned = co_await response->read(waiter, buffer);
    *abandon_next = false;
    // The abandoned read must fail as "Canceled" and leave the response open. Only the child
    // `waiter` was canceled, so later reads under `ctx` go on.
    EXPECT_FALSE(abandoned);
    if (!abandoned) {
      EXPECT_EQ(abandoned.error(), IoError::make(IoErrorKind::Interrupted, "Canceled"));
    }
    EXPECT_TRUE(response->is_open());
    // The server sends its second part only after the abandoned read has returned. The full body
    // then shows that the abandoned read consumed none of those bytes.
    gate->open();
    for (;;) {
      auto more = co_await response->read(ctx, buffer);
      EXPECT_TRUE(more) << (more ? "" : more.error().message);
      if (!more || *more == 0) break;
      body.append(reinterpret_cast<const char*>(buffer.data()), *more);
    }
    co_return body;
  }

  // Reads "first", lets a bounded read elapse inside the cut size line "1|0", opens the gate and reads
  // the rest under a generous timer.
  static asio::awaitable<std::string> elapse_then_read_on(HttpClient http, std::string target,
                                                          std::shared_ptr<Gate> gate) {
    const Context ctx = Context::new_root();
    Request request("GET", std::move(target));
    auto response = co_await streaming::exchange_head(std::move(http), std::move(request), ctx);
    EXPECT_TRUE(response);
    if (!response) co_return "";
    std::string body;
    std::vector<std::uint8_t> buffer(64);
    // `read_chunk_with_deadline` nests two results. The outer one is empty when the deadline
    // elapses, and the inner one is the read's own result.
    auto first = co_await response->read_chunk_with_deadline(ctx, buffer, 10s);
    EXPECT_TRUE(first && *first);
    if (first && *first) body.append(reinterpret_cast<const char*>(buffer.data()), **first);
    // The server is holding back the rest of the size line until the gate opens, so this 20 ms
    // deadline elapses and the outer result is empty.
    auto elapsed = co_await response->read_chunk_with_deadline(ctx, buffer, 20ms);
    EXPECT_FALSE(elapsed.has_value());
    EXPECT_TRUE(response->is_open());
    gate->open();
    for (;;) {
      // The largest duration works as a deadline that does not elapse during the test.
      auto more = co_await response->read_chunk_with_deadline(ctx, buffer,
                                                              std::chrono::steady_clock::duration::max());
      EXPECT_TRUE(more && *more);
      // Stops on a zero count, an elapsed deadline or a failed read; the expectations above report
      // the last two.
      if (!more || !*more || **more == 0) break;
      body.append(reinterpret_cast<const char*>(buffer.data()), **more);
    }
    EXPECT_FALSE(response->is_open());
    co_return body;
  }

  // Reads the body 512 bytes at a time, alternating plain and deadline-bounded reads; true when the
  // body matched and the reads added at most one entry to the context's list of children.
  static asio::awaitable<bool> read_in_small_pieces(HttpClient http, std::string target,
                                                    std::string expected) {
    const Context ctx = Context::new_root();
    Request request("GET", std::move(target));
    auto response = co_await streaming::exchange_head(std::move(http), std::move(request), ctx);
    if (!response) co_return false;
    // Counted after the head exchange, so only entries the body reads add are compared.
    const std::size_t entries = ctx.child_entries();
    std::string body;
    std::vector<std::uint8_t> buffer(512);
    // `bounded` flips on each pass, so reads alternate and start with a plain `read`.
    for (bool bounded = false;; bounded = !bounded) {
      // Given a failed value first; each branch then overwrites it with that read's result.
      Result<std::size_t> n = fail(IoErrorKind::Other, "unset");
      if (bounded) {
        auto r = co_await response->read_chunk_with_deadline(ctx, buffer, 10s);
        if (!r) co_return false;
        n = std::move(*r);
      } else {
        n = co_await response->read(ctx, buffer);
      }
      if (!n) co_return false;
      if (*n == 0) break;
      body.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
    // A 200000-byte body read in pieces of at most 512 bytes takes at least 391 reads, so one
    // entry per read would go far past this bound of one.
    EXPECT_LE(ctx.child_entries(), entries + 1);
    co_return body == expected;
  }

  // `stall_waited` and `stall_error` describe only the third read, the one that runs into the
  // stall.
  struct PacedReads {
    std::string body;
    bool second_read_ok = false;
    std::optional<IoError> stall_error;
    std::chrono::steady_clock::duration stall_waited{};
  };

  // Reads the bytes that came with the head, pauses `pause` with no read in progress, opens the gate
  // and reads the piece the server sends `pause` later, then reads into the stall that follows; all
  // reads run under one waiter.
  static asio::awaitable<PacedReads> read_with_pauses(HttpClient http, std::string target,
                                                      std::chrono::milliseconds pause,
                                                      std::shared_ptr<Gate> gate) {
    PacedReads out;
    const Context ctx = Context::new_root();
    const Context waiter = Context::child(ctx);
    auto response =
        co_await streaming::exchange_head(std::move(http), Request("GET", std::move(target)), ctx);
    EXPECT_TRUE(response);
    if (!response) co_return out;
    std::vector<std::uint8_t> buffer(64);
    auto first = co_await response->read(waiter, buffer);
    EXPECT_TRUE(first);
    if (first) out.body.append(reinterpret_cast<const char*>(buffer.data()), *first);
    // No read is in progress during this pause, so any time-out counted outside a read would show
    // up here.
    co_await sleep_or_done(ctx, pause);
    // The server sleeps another `pause` after the gate opens, so the second read waits about
    // `pause` for its bytes.
    gate->open();
    auto second = co_await response->read(waiter, buffer);
    out.second_read_ok = second.has_value();
    if (second) out.body.append(reinterpret_cast<const char*>(buffer.data()), *second);
    const auto stall_start = std::chrono::steady_clock::now();
    // The server never sends more than "first" and "second" of the 100 declared bytes, so this
    // read can end only at the idle time-out.
    auto stalled = co_await response->read(waiter, buffer);
    out.stall_waited = std::chrono::steady_clock::now() - stall_start;
    if (!stalled) out.stall_error = stalled.error();
    EXPECT_FALSE(response->is_open());
    co_return out;
  }

  // Locked because a server handler thread may still be writing `request_`.
  std::string request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

  // One event loop per test; each `run_until_complete` call in a test reuses it.
  asio::io_context io_;
  test_support::TestCa ca_{"streaming test CA"};
  test_support::TestCertificate certificate_ = ca_.issue({{"mirror.test"}, {"127.0.0.1"}, {}});
  std::shared_ptr<const tls::ClientConfig> config_;
  // Handed to each connector that `client()` makes and called before its connection reads. The
  // cancellation test treats the index 0 as the head's read and 1 as the first body read.
  std::function<void(std::size_t)> before_read_;
  std::mutex mutex_;
  std::string request_;
  // Last, so it is destroyed first: its handler threads store into `request_` until it joins them.
  std::unique_ptr<test_support::TlsServer> server_;
};

// The fixed seed gives the same bytes on every call. The server's body and the expected body
// therefore match, and they include zero bytes and CR/LF.
std::string random_bytes(std::size_t n) {
  std::mt19937 random(42);
  std::string bytes(n, '\0');
  for (char& c : bytes)
    c = static_cast<char>(random());
  return bytes;
}

// Each chunk is its hex size, an extension holding its decimal offset, CRLF, the data and CRLF.
// The body ends with a zero-size chunk and one trailer. For 100000 bytes in chunks of 7001: 14
// chunks of size 1b59, then 1986 bytes under 7c2; the first size line is "1b59;ext=0".
std::string chunked(const std::string& body, std::size_t chunk) {
  std::string wire;
  char size[32];
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    const std::size_t n = std::min(chunk, body.size() - at);
    std::snprintf(size, sizeof size, "%zx;ext=%zu\r\n", n, at);
    wire += size + body.substr(at, n) + "\r\n";
  }
  return wire + "0\r\nX-Trailer: yes\r\n\r\n";
}

// The head is cut in the middle of a header name, and the first 1000 body bytes ride with the rest
// of the head. Both splits must be reassembled.
TEST_F(StreamingTest, ContentLengthBodyWithAHeadSplitAcrossWrites) {
  const std::string body = random_bytes(300000);
  serve([&](auto& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Le");
    c.send("ngth: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 1000));
    c.send(body.substr(1000));
    c.close_notify();
  });
  const Fetched got = fetch(client());
  ASSERT_FALSE(got.error) << got.error->message;
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.framing, FramingKind::Length);
  EXPECT_TRUE(got.body == body);
  // The client sends only the request line, a Host with the port, and `Connection: close`.
  EXPECT_EQ(request(), "GET /file HTTP/1.1\r\nHost: mirror.test:" + std::to_string(server_->port()) +
                           "\r\nConnection: close\r\n\r\n");
}

TEST_F(StreamingTest, ChunkedBodyWithExtensionsAndTrailers) {
  const std::string body = random_bytes(100000);
  serve([&](auto& c) {
    c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string wire = chunked(body, 7001);
    // Sending 4093-byte pieces that never line up with the 7001-byte chunks splits size lines and
    // CRLFs across writes.
    for (std::size_t at = 0; at < wire.size(); at += 4093)
      c.send(wire.substr(at, 4093));
    // The connection stays open, so the body must end at the zero-size chunk and not at a close.
    c.wait_for_stop();
  });
  for (std::size_t piece : {1000u, 65536u}) {
    const Fetched got = fetch(client(), piece);
    ASSERT_FALSE(got.error) << got.error->message;
    EXPECT_EQ(got.framing, FramingKind::Chunked);
    EXPECT_TRUE(got.body == body);
  }
}

// The first reply is HTTP/1.0 with bare LF line ends and no framing header, so it runs until
// close. `close_notify` ends it cleanly; the second reply is cut without it.
TEST_F(StreamingTest, CloseDelimitedBodyEndsOnlyAtCloseNotify) {
  serve([](auto& c) {
    c.send("HTTP/1.0 200 OK\nServer: bare-lf\n\nclose-delimited body");
    c.close_notify();
  });
  const Fetched clean = fetch(client());
  ASSERT_FALSE(clean.error) << clean.error->message;
  EXPECT_EQ(clean.framing, FramingKind::UntilClose);
  EXPECT_EQ(clean.body, "close-delimited body");

  serve([](auto& c) {
    c.send("HTTP/1.1 200 OK\r\n\r\ncut short");
    c.close_abruptly();
  });
  const Fetched cut = fetch(client());
  ASSERT_TRUE(cut.error);
  EXPECT_EQ(*cut.error, IoError::make(IoErrorKind::UnexpectedEof, "truncated response"));
  EXPECT_EQ(cut.body, "cut short");
}

TEST_F(StreamingTest, AnyBodyCutWithoutCloseNotifyIsTruncated) {
  // The three cuts fall inside a length body, inside a chunk declared as 0x64 bytes, and after a
  // whole chunk but before the next size line. Each must deliver "part" and then fail.
  for (const std::string reply : {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart",
                                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\npart",
                                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\npart\r\n"}) {
    serve([reply](auto& c) {
      c.send(reply);
      c.close_abruptly();
    });
    const Fetched got = fetch(client());
    ASSERT_TRUE(got.error) << reply;
    EXPECT_EQ(*got.error, IoError::make(IoErrorKind::UnexpectedEof, "truncated response")) << reply;
    EXPECT_EQ(got.body, "part");
  }
}

// The server sends 997-byte pieces, so the client's 512-byte reads seldom line up with the
// arrivals.
TEST_F(StreamingTest, ManyReadsLeaveNoContextsBehind) {
  const std::string body = random_bytes(200000);
  serve([&](auto& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    for (std::size_t at = 0; at < body.size(); at += 997)
      c.send(body.substr(at, 997));
    c.wait_for_stop();
  });
  EXPECT_TRUE(run_until_complete(io_, read_in_small_pieces(client(), url(), body)));
}

TEST_F(StreamingTest, ResponsesThatFail) {
  struct Case {
    std::string reply;
    std::uint32_t header_limit;
    IoError error;
  };
  // `Content-Length` plus `x-h1` to `x-h99` makes 100 header fields. With the default limit these
  // are accepted, and the case with `x-h100` added is refused.
  std::string hundred = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n";
  for (int i = 1; i < 100; ++i)
    hundred += "x-h" + std::to_string(i) + ": v\r\n";
  // Builds a head of exactly `n` bytes: the 28-byte start, filler, then 4 bytes for the blank
  // line. For 8192 the filler is 8160 bytes, so 8192 fits the 8192 limit and 8193 does not.
  const auto head_of_length = [](std::size_t n) {
    const std::string start = "HTTP/1.1 204 No Content\r\nX: ";
    return start + std::string(n - start.size() - 4, 'v') + "\r\n\r\n";
  };
  const auto data = IoErrorKind::InvalidData;
  // An error with an empty message marks a reply that must succeed. The last two cases show that a
  // clean `close_notify` does not excuse a short length body or a cut head.
  const Case cases[] = {
      {hundred + "\r\n", 0, IoError{IoErrorKind::Other, "", 0}},
      {hundred + "x-h100: v\r\n\r\n", 0, IoError::make(data, "invalid response headers")},
      {head_of_length(8192), 8192, IoError{IoErrorKind::Other, "", 0}},
      {head_of_length(8193), 8192, IoError::make(data, "headers too large")},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 0,
       IoError::make(data, "ambiguous response framing")},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 0,
       IoError::make(data, "ambiguous response framing")},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 0,
       IoError::make(data, "unsupported transfer encoding")},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n", 0, IoError::make(data, "invalid content length")},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n", 0,
       IoError::make(data, "invalid chunk terminator")},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", 0,
       IoError::make(IoErrorKind::UnexpectedEof, "truncated response")},
      {"HTTP/1.1 200 OK\r\nContent-Le", 0, IoError::make(IoErrorKind::UnexpectedEof, "truncated response")},
  };
  for (const auto& c : cases) {
    // `c` is captured by reference; each pass replaces the server, and the old one is destroyed
    // only after the new one is built.
    serve([&](auto& connection) {
      connection.send(c.reply);
      connection.close_notify();
    });
    ClientOptions options;
    options.header_limit = c.header_limit;
    const Fetched got = fetch(client(options));
    if (c.error.message.empty()) {
      EXPECT_FALSE(got.error) << c.reply.substr(0, 60) << ": " << got.error->message;
    } else {
      ASSERT_TRUE(got.error) << c.reply.substr(0, 60);
      EXPECT_EQ(*got.error, c.error) << c.reply.substr(0, 60);
    }
  }
}

// `serve` gets a handler that sends nothing, only so that `client()` and `url()` have a port.
TEST_F(StreamingTest, RefusesWhatItCannotSend) {
  serve([](auto&) {});
  const auto post = run_until_complete(
      io_, streaming::exchange_head(client(), Request("POST", url()), Context::new_root()));
  ASSERT_FALSE(post);
  EXPECT_EQ(post.error(), IoError::make(IoErrorKind::InvalidInput, "streaming requires GET"));
  ClientOptions options;
  // 255 is refused as a header limit, while 8192 is accepted in the failure cases above.
  options.header_limit = 255;
  const Fetched limit = fetch(client(options));
  ASSERT_TRUE(limit.error);
  EXPECT_EQ(*limit.error, IoError::make(IoErrorKind::InvalidData, "invalid header limit"));
  const Context done = Context::new_root();
  done.cancel();
  // A context canceled before the exchange fails as "Canceled". A cancellation during a connection
  // read instead fails as "response context ended", as the next tests show.
  const Fetched canceled = fetch(client(), 16384, done);
  ASSERT_TRUE(canceled.error);
  EXPECT_EQ(*canceled.error, IoError::make(IoErrorKind::Interrupted, "Canceled"));
}

TEST_F(StreamingTest, StalledBodyEndsAtTheIdleTimeout) {
  serve([](auto& c) {
    // Only 4 of the 100 declared bytes arrive, and the server then holds the connection open
    // without sending.
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome");
    c.wait_for_stop();
  });
  ClientOptions options;
  options.read_timeout = 100ms;
  const Fetched got = fetch(client(options));
  ASSERT_TRUE(got.error);
  EXPECT_EQ(*got.error, IoError::make(IoErrorKind::TimedOut, "response read idle timeout"));
  EXPECT_EQ(got.body, "some");
}

TEST_F(StreamingTest, IdleTimeoutBoundsEachReadOnItsOwn) {
  // The second read starts after a pause longer than half the time-out and gets its bytes after
  // another such wait: it outlives the first read's time-out, which must not end it. The stall after
  // it ends at its own time-out, not earlier.
  constexpr auto kIdle = 600ms;
  // 360 ms is more than half of 600 ms. The second read begins about 360 ms after the first and
  // waits about 360 ms more, so it ends about 720 ms after the first read began, past a single 600
  // ms window.
  constexpr auto kPause = 360ms;
  auto gate = std::make_shared<Gate>();
  serve([gate, kPause](auto& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst");
    if (!gate->wait()) return;
    std::this_thread::sleep_for(kPause);  // a slow server, not a wait for an event
    c.send("second");
    c.wait_for_stop();
  });
  ClientOptions options;
  options.read_timeout = kIdle;
  const PacedReads got = run_until_complete(io_, read_with_pauses(client(options), url(), kPause, gate));
  EXPECT_TRUE(got.second_read_ok);
  EXPECT_EQ(got.body, "firstsecond");
  ASSERT_TRUE(got.stall_error);
  EXPECT_EQ(*got.stall_error, IoError::make(IoErrorKind::TimedOut, "response read idle timeout"));
  // Checks that the stall was not cut short by a time-out started before this read.
  EXPECT_GE(got.stall_waited, kIdle);
}

TEST_F(StreamingTest, CancellationDuringTheHeadAndDuringTheBody) {
  serve([](auto& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome");
    c.wait_for_stop();
  });
  for (const std::size_t cancel_at_read : {0u, 1u}) {
    const Context ctx = Context::new_root();
    // Index 0 cancels during the head exchange and 1 during the first body read; both must end
    // with the same error.
    before_read_ = [ctx, cancel_at_read](std::size_t n) {
      if (n == cancel_at_read) ctx.cancel();
    };
    Fetched got = fetch(client(), 16384, ctx);
    ASSERT_TRUE(got.error);
    EXPECT_EQ(*got.error, IoError::make(IoErrorKind::Interrupted, "response context ended"))
        << cancel_at_read;
  }
}

TEST_F(StreamingTest, AbandonedReadsTakeNothingAndTheBodyReadsOn) {
  // A length body and a chunked body whose size line "1a" is cut after "1"; each time the server
  // stops at the cut until an abandoned read has returned.
  const std::string tail(26, 't');
  struct Case {
    std::string first;   // sent before the cut
    std::string second;  // sent after it
    std::string body;
  };
  // `Content-Length` 29 is "abc" plus the 26-byte tail. In the chunked case "1" and the later "a"
  // join into the size 1a, which is 26 bytes.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 29\r\n\r\nabc", tail, "abc" + tail},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n1", "a\r\n" + tail + "\r\n0\r\n\r\n",
       "abc" + tail},
  };
  for (const auto& c : cases) {
    auto gate = std::make_shared<Gate>();
    serve([&c, gate](auto& connection) {
      connection.send(c.first);
      if (!gate->wait()) return;
      connection.send(c.second);
      connection.wait_for_stop();
    });
    const Context ctx = Context::new_root();
    const Context waiter = Context::child(ctx);
    bool abandon_next = false;
    // Fires at any connection read while `abandon_next` is set, so only the abandoned read is
    // canceled.
    before_read_ = [&](std::size_t) {
      if (abandon_next) waiter.cancel();
    };
    EXPECT_EQ(run_until_complete(io_, abandon_and_read_on(client(), url(), ctx, waiter, &abandon_next, gate)),
              c.body);
  }
}

TEST_F(StreamingTest, AReadAbandonedAfterEarlierReadsUnderTheSameWaiterTakesNothing) {
  // The waiter's registration made for the first connection read still serves the second one.
  const std::string tail(26, 't');
  auto more = std::make_shared<Gate>();
  auto rest = std::make_shared<Gate>();
  serve([&tail, more, rest](auto& c) {
    // 32 bytes are "abc", "def" and the 26-byte tail, each sent only after the gate before it
    // opens.
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 32\r\n\r\nabc");
    if (!more->wait()) return;
    c.send("def");
    if (!rest->wait()) return;
    c.send(tail);
    c.wait_for_stop();
  });
  const Context ctx = Context::new_root();
  const Context waiter = Context::child(ctx);
  bool abandon_next = false;
  before_read_ = [&](std::size_t) {
    if (abandon_next) waiter.cancel();
  };
  auto read_all = [&]() -> asio::awaitable<std::string> {
    auto response = co_await streaming::exchange_head(client(), Request("GET", url()), ctx);
    EXPECT_TRUE(response);
    if (!response) co_return "";
    std::string body;
    std::vector<std::uint8_t> buffer(1024);
    // Two reads under `waiter`: the first returns "abc" and then opens `more`, and the second
    // waits for "def".
    for (const auto& gate : {more, std::shared_ptr<Gate>()}) {
      auto n = co_await response->read(waiter, buffer);  // "abc" held with the head, then "def"
      EXPECT_TRUE(n);
      if (n) body.append(reinterpret_cast<const char*>(buffer.data()), *n);
      if (gate) gate->open();
    }
    abandon_next = true;
    auto abandoned = co_await response->read(waiter, buffer);
    abandon_next = false;
    EXPECT_FALSE(abandoned);
    if (!abandoned) {
      EXPECT_EQ(abandoned.error(), IoError::make(IoErrorKind::Interrupted, "Canceled"));
    }
    EXPECT_TRUE(response->is_open());
    // Opened only after the abandoned read has returned, so the tail cannot have reached that
    // read.
    rest->open();
    for (;;) {
      auto n = co_await response->read(ctx, buffer);
      EXPECT_TRUE(n);
      if (!n || *n == 0) break;
      body.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
    co_return body;
  };
  EXPECT_EQ(run_until_complete(io_, read_all()), "abcdef" + tail);
}

TEST_F(StreamingTest, ReadUnderTheCallersTimerElapsesWithoutLosingBytes) {
  auto gate = std::make_shared<Gate>();
  serve([gate](auto& c) {
    // The first chunk is "first". The next size line stops after "1" and finishes as "10", that is
    // 16 bytes of 's', once the gate opens.
    c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n1");
    if (!gate->wait()) return;
    c.send("0\r\n" + std::string(16, 's') + "\r\n0\r\n\r\n");
    c.wait_for_stop();
  });
  EXPECT_EQ(run_until_complete(io_, elapse_then_read_on(client(), url(), gate)),
            "first" + std::string(16, 's'));
}

}  // namespace
}  // namespace corvane::http
