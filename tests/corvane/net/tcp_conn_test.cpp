/*
 * Tests TcpConn against a loopback helper server run as plain TCP. A fixture runs each coroutine
 * to completion on one io_context. The cases cover connect, write and read, and zero-length reads.
 * They also cover a pending read ended by peer close or by shutdown through a copy, and races that
 * abandon reads without losing bytes. The rest are refused and timed-out connects, and a connect
 * ended when its Context finishes.
 */
#include "corvane/net/tcp_conn.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "corvane/runtime/race.hpp"
#include "corvane/runtime/run.hpp"
#include "corvane/runtime/wait.hpp"
#include "support/full_backlog_listener.hpp"
#include "support/tls_server.hpp"

namespace corvane::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::ServerConnection;
using test_support::TlsServer;
using test_support::TlsServerOptions;

Endpoint loopback(std::uint16_t port) {
  return {asio::ip::make_address_v4("127.0.0.1"), port};
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Counts this process's open file descriptors by listing /proc/self/fd, which ties the leak check
// to Linux.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

TlsServerOptions plain_tcp() {
  TlsServerOptions options;
  options.tls = false;
  return options;
}

struct TcpConnTest : ::testing::Test {
  asio::io_context io;
  Context ctx = Context::new_root();

  TcpConn connect(std::uint16_t port) {
    auto conn = run_until_complete(io, TcpConn::connect(ctx, loopback(port)));
    EXPECT_TRUE(conn) << (conn ? "" : conn.error().message);
    return std::move(*conn);
  }
  // Reads once into a buffer of `size` bytes: the text read, "<0>" at the end, or the error message.
  std::string read_once(const TcpConn& conn, std::size_t size = 4096) {
    std::string buffer(size, '\0');
    auto got = run_until_complete(
        io, conn.read(ctx, {reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()}));
    if (!got) return "error: " + got.error().message;
    if (*got == 0) return "<0>";
    return buffer.substr(0, *got);
  }
  // Runs one handler at a time until the predicate holds; restart is needed because run_one
  // returns at once on an io_context that stopped after running out of work.
  void drive_until(const std::function<bool()>& done) {
    while (!done()) {
      io.restart();
      io.run_one();
    }
  }
};

TEST_F(TcpConnTest, ConnectsWritesReadsAndKnowsBothAddresses) {
  TlsServer server(plain_tcp(), [](ServerConnection& c) {
    // Echoes every chunk back until read_some yields an empty string.
    for (std::string in = c.read_some(); !in.empty(); in = c.read_some())
      c.send(in);
  });
  TcpConn conn = connect(server.port());
  EXPECT_EQ(conn.peer_addr(), loopback(server.port()));
  EXPECT_EQ(conn.local_addr().address(), asio::ip::make_address_v4("127.0.0.1"));
  EXPECT_NE(conn.local_addr().port(), 0);
  // Never inherited by a child process.
  EXPECT_NE(::fcntl(conn.native_handle(), F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_EQ(run_until_complete(io, conn.write(ctx, bytes_of("ping"))).value(), 4u);
  EXPECT_EQ(read_once(conn), "ping");
}

TEST_F(TcpConnTest, EmptyBufferReadCompletesWithZeroOnceReadable) {
  TlsServer server(plain_tcp(), [](ServerConnection& c) {
    c.send("x");
    c.wait_for_stop();
  });
  TcpConn conn = connect(server.port());
  // A zero-byte buffer completes with 0 once the "x" is there; the next read still gets that byte,
  // so the empty read consumed nothing.
  EXPECT_EQ(read_once(conn, 0), "<0>");
  EXPECT_EQ(read_once(conn), "x");
}

TEST_F(TcpConnTest, PeerCloseEndsAPendingRead) {
  TlsServer server(plain_tcp(), [](ServerConnection& c) {
    // The server closes only after the client's two bytes arrive, so the close follows the write;
    // the client's next read reports the end as 0.
    if (c.read_exact(2)) c.close_abruptly();
  });
  TcpConn conn = connect(server.port());
  ASSERT_TRUE(run_until_complete(io, conn.write(ctx, bytes_of("go"))));
  EXPECT_EQ(read_once(conn), "<0>");
}

TEST_F(TcpConnTest, ShutdownFromAnotherCopyEndsAPendingRead) {
  TlsServer server(plain_tcp(), [](ServerConnection& c) { c.wait_for_stop(); });
  TcpConn conn = connect(server.port());
  // A copy of conn; its shutdown must wake the read that is pending on conn itself.
  const TcpConn other = conn;
  std::optional<Result<std::size_t>> got;
  asio::co_spawn(
      io,
      [](TcpConn c, Context ctx, std::optional<Result<std::size_t>>& out) -> asio::awaitable<void> {
        std::array<std::uint8_t, 16> buffer{};
        out = co_await c.read(ctx, buffer);
      }(conn, ctx, got),
      asio::detached);
  io.restart();
  // poll runs the spawned coroutine until it blocks in read, without waiting; an empty got then
  // proves the read is still pending.
  io.poll();
  ASSERT_FALSE(got.has_value());
  ASSERT_TRUE(other.shutdown());
  drive_until([&] { return got.has_value(); });
  if (*got) {
    EXPECT_EQ(**got, 0u);
  }
}

TEST_F(TcpConnTest, AbandonedReadsTakeNoByte) {
  std::string pattern;
  for (int i = 0; i < 20000; ++i)
    pattern += std::to_string(i) + ",";
  TlsServer server(plain_tcp(), [&pattern](ServerConnection& c) {
    if (!c.read_exact(1)) return;
    // Sent in 777-byte pieces, a size that does not line up with the client's 1000-byte buffers,
    // and only after the client's "g" arrives.
    for (std::size_t at = 0; at < pattern.size(); at += 777) {
      if (!c.send(std::string_view(pattern).substr(at, 777))) return;
    }
    c.close_abruptly();
  });
  TcpConn conn = connect(server.port());

  // Each round races a read against a branch that finishes at once (or after a short sleep while the
  // peer is still silent), then reads once for real. Whatever a read returns is kept, whichever
  // branch won; an abandoned read must have taken nothing.
  std::string received;
  bool ended = false;
  int abandoned = 0;
  const auto race_once = [&](bool sleep_first) {
    std::array<std::uint8_t, 1000> buffer{};
    auto r = run_until_complete(io, race(
                                        ctx,
                                        [&](Context c) -> asio::awaitable<Result<std::size_t>> {
                                          co_return co_await conn.read(c, buffer);
                                        },
                                        [sleep_first](Context c) -> asio::awaitable<void> {
                                          // With sleep_first, the second branch waits 2 ms, giving
                                          // the read time to run; without it the branch ends at
                                          // once, and the read may lose or win the race.
                                          if (sleep_first) co_await sleep_or_done(c, 2ms);
                                        }));
    auto& read = std::get<0>(r.results);
    if (read) {
      if (*read == 0) ended = true;
      received.append(reinterpret_cast<const char*>(buffer.data()), *read);
    } else {
      EXPECT_EQ(read.error().kind, IoErrorKind::Interrupted);
      EXPECT_EQ(read.error().message, "Canceled");
      ++abandoned;
    }
  };
  // Before "g" is written the server sends nothing, so all three reads are cancelled when the
  // sleeping branch finishes.
  for (int i = 0; i < 3; ++i)
    race_once(true);  // the peer says nothing yet
  EXPECT_EQ(abandoned, 3);
  ASSERT_TRUE(run_until_complete(io, conn.write(ctx, bytes_of("g"))));
  while (!ended) {
    race_once(false);
    const std::string more = read_once(conn, 1000);
    ASSERT_EQ(more.rfind("error", 0), std::string::npos) << more;
    if (more == "<0>") break;
    received += more;
  }
  // At least one race after data began flowing must also have cancelled a read, so the
  // no-lost-byte check covers cancellation mid-stream.
  EXPECT_GT(abandoned, 3);
  EXPECT_EQ(received.size(), pattern.size());
  EXPECT_TRUE(received == pattern);
}

TEST_F(TcpConnTest, ConnectRefusedIsTheSocketError) {
  // The port comes from a server that has already been destroyed, and the connect to it is
  // expected to be refused.
  std::uint16_t port = 0;
  {
    TlsServer server(plain_tcp(), [](ServerConnection&) {});
    port = server.port();
  }
  auto conn = run_until_complete(io, TcpConn::connect(ctx, loopback(port)));
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().kind, IoErrorKind::ConnectionRefused);
}

TEST_F(TcpConnTest, ConnectTimesOutAgainstAFullBacklogAndLeaksNoDescriptor) {
  test_support::FullBacklogListener listener;
  std::size_t before = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The first attempt also makes the event loop's own descriptors; count from the second.
    if (attempt == 1) before = open_descriptors();
    // A 30 ms limit against a listener whose backlog is full, so the connect does not complete
    // before the timer ends it.
    auto conn = run_until_complete(io, TcpConn::connect_timeout(ctx, loopback(listener.port()), 30ms));
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().kind, IoErrorKind::TimedOut);
    EXPECT_EQ(conn.error().message, "connect timed out");
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(TcpConnTest, PendingConnectEndsWhenItsContextFinishes) {
  test_support::FullBacklogListener listener;
  auto r = run_until_complete(
      io, race(
              ctx,
              [&](Context c) -> asio::awaitable<Result<TcpConn>> {
                co_return co_await TcpConn::connect(c, loopback(listener.port()));
              },
              [](Context c) -> asio::awaitable<void> { co_await sleep_or_done(c, 20ms); }));
  // Winner 1 is the sleeping branch: once it ends after 20 ms, the race finishes the shared
  // Context, and the pending connect returns Interrupted with "Canceled".
  EXPECT_EQ(r.winner, 1u);
  auto& conn = std::get<0>(r.results);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().kind, IoErrorKind::Interrupted);
  EXPECT_EQ(conn.error().message, "Canceled");
}

TEST_F(TcpConnTest, TimeoutTooLargeForTheClockMeansNoTimer) {
  TlsServer server(plain_tcp(), [](ServerConnection& c) { c.wait_for_stop(); });
  // steady_clock's largest duration cannot be added to the current time without overflow; the
  // connect still succeeds as if no limit were given.
  auto conn = run_until_complete(
      io, TcpConn::connect_timeout(ctx, loopback(server.port()), std::chrono::steady_clock::duration::max()));
  EXPECT_TRUE(conn);
}

}  // namespace
}  // namespace corvane::net
