#pragma once
// A connected TCP socket of the event loop. Reads and writes wait for readiness under a `Context` and
// then make one non-blocking system call, so a read abandoned while it waits (its context finished)
// has taken no byte from the socket and the next read goes on exactly where the stream stands. Copies
// share the socket; any copy can shut it down while another reads or writes. Sockets are close-on-exec
// from birth.
//
//   auto conn = co_await net::TcpConn::connect_timeout(ctx, endpoint, std::chrono::seconds(5));
//   auto n = co_await conn->read(ctx, buffer);   // 0 at the end of the stream

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "corvane/net/connection.hpp"
#include "corvane/net/socket_wait.hpp"
#include "corvane/runtime/context.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane::net {

using Endpoint = boost::asio::ip::tcp::endpoint;

class TcpConn {
 public:
  // Opens a socket and connects it to `address`: the connect's own error on failure, Interrupted
  // (`ctx.interrupted_error()`) when `ctx` finishes first (the socket is then closed).
  static boost::asio::awaitable<Result<TcpConn>> connect(Context ctx, Endpoint address);
  // As `connect`, or TimedOut "connect timed out" when `timeout` passes first; a connect that completes
  // at the same moment still counts. A timeout too large to add to the current time means no timer.
  static boost::asio::awaitable<Result<TcpConn>> connect_timeout(Context ctx, Endpoint address,
                                                                 std::chrono::steady_clock::duration timeout);
  // Takes over a connected socket (made non-blocking here); reads both addresses once. On failure the
  // socket is closed.
  static Result<TcpConn> from_socket(boost::asio::ip::tcp::socket socket);

  const Endpoint& local_addr() const;
  const Endpoint& peer_addr() const;

  // Bytes read (0 at the end of the stream) after waiting for readability; Interrupted
  // (`ctx.interrupted_error()`) with nothing taken when `ctx` finishes first. One read and one write may
  // be pending at the same time.
  boost::asio::awaitable<Result<std::size_t>> read(Context ctx, std::span<std::uint8_t> buffer) const;
  // Bytes written (possibly fewer than given) after waiting for writability; Interrupted as for read.
  boost::asio::awaitable<Result<std::size_t>> write(Context ctx, std::span<const std::uint8_t> bytes) const;
  // Shuts the socket down in both directions; pending waits then complete.
  Result<void> shutdown() const;
  // Shuts down the sending direction only.
  Result<void> shutdown_send() const;

  // The parts `read` and `write` are made of, for layers that bound their waits: a wait takes nothing
  // from the socket and ends with Interrupted (`ctx.interrupted_error()`) when `ctx` finishes, TimedOut
  // "deadline exceeded" when the deadline passes (equal counts as passed); a try never waits (no
  // value: the socket would block).
  boost::asio::awaitable<Result<void>> wait_readable(Context ctx, Deadline deadline = {}) const;
  boost::asio::awaitable<Result<void>> wait_writable(Context ctx, Deadline deadline = {}) const;
  Result<std::optional<std::size_t>> try_read(std::span<std::uint8_t> buffer) const;
  Result<std::optional<std::size_t>> try_write(std::span<const std::uint8_t> bytes) const;

  // The socket's descriptor, for diagnostics and tests; it stays owned by the connection.
  int native_handle() const;

  // A shared `Connection` reading and writing this socket.
  SharedConnection into_connection() &&;

 private:
  struct State;
  explicit TcpConn(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static boost::asio::awaitable<Result<TcpConn>> connect_until(Context ctx, Endpoint address,
                                                               Deadline deadline);
  boost::asio::awaitable<Result<void>> wait_for(Context ctx, Deadline deadline, bool readable) const;
  std::shared_ptr<State> state_;
};

}  // namespace corvane::net
