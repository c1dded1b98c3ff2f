/*
 * Every TcpConn copy, and the Connection adapter made from one, share one State, so they all reach
 * the same socket and addresses. Connecting opens a non-blocking, close-on-exec descriptor, bounds
 * the connect with bounded_socket_op, and hands the socket to from_socket, which records both
 * endpoints. Reads and writes loop: wait for readiness, check the context again, then make one
 * recv or send on the raw descriptor. When that call would block, they wait again.
 */
#include "corvane/net/tcp_conn.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane/net/socket_error.hpp"

namespace corvane::net {

namespace asio = boost::asio;
using asio::ip::tcp;

// Held through shared_ptr by every copy; the two addresses are set only in from_socket.
struct TcpConn::State {
  explicit State(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  Endpoint local;
  Endpoint peer;
};

namespace {

// A socket that is close-on-exec from the start: Asio's own open() is not, and a socket inherited by a
// child process would keep the connection alive after we close it.
Result<tcp::socket> open_socket(const asio::any_io_executor& executor, const Endpoint& address) {
  const tcp protocol = address.protocol();
  // SOCK_NONBLOCK makes each later recv and send return EAGAIN instead of blocking the event
  // loop's thread.
  const int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return fail_errno(errno);
  tcp::socket socket(executor);
  boost::system::error_code ec;
  socket.assign(protocol, fd, ec);
  // The failed assign left the descriptor unowned by the socket, so it is closed here by hand.
  if (ec) {
    ::close(fd);
    return tl::unexpected(io_error_from(ec));
  }
  return socket;
}

// Whether a socket whose connect may have finished is connected by now, without waiting.
bool connected_now(tcp::socket& socket) {
  // A zero timeout only samples the current state; POLLOUT means the connect attempt is no longer
  // pending.
  pollfd p{socket.native_handle(), POLLOUT, 0};
  if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return false;
  int error = 0;
  socklen_t len = sizeof error;
  // SO_ERROR holds the connect's own outcome; any nonzero value is a failed connect.
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
    return false;
  boost::system::error_code ec;
  // remote_endpoint succeeds only on a connected socket, which confirms the connection.
  socket.remote_endpoint(ec);
  return !ec;
}

}  // namespace

Result<TcpConn> TcpConn::from_socket(tcp::socket socket) {
  boost::system::error_code ec;
  const Endpoint local = socket.local_endpoint(ec);
  if (ec) return tl::unexpected(io_error_from(ec));
  const Endpoint peer = socket.remote_endpoint(ec);
  if (ec) return tl::unexpected(io_error_from(ec));
  // Only IPv4 and IPv6 are accepted; any other family is refused, and the socket closes as the
  // by-value parameter is destroyed.
  for (const Endpoint* e : {&local, &peer}) {
    const int family = e->protocol().family();
    if (family != AF_INET && family != AF_INET6) return fail(IoErrorKind::InvalidInput, "invalid argument");
  }
  // Asio's own flag as well as the descriptor's: Asio must report would-block instead of waiting.
  socket.non_blocking(true, ec);
  if (ec) return tl::unexpected(io_error_from(ec));
  auto state = std::make_shared<State>(std::move(socket));
  state->local = local;
  state->peer = peer;
  return TcpConn(std::move(state));
}

asio::awaitable<Result<TcpConn>> TcpConn::connect(Context ctx, Endpoint address) {
  co_return co_await connect_until(std::move(ctx), address, Deadline{});
}

asio::awaitable<Result<TcpConn>> TcpConn::connect_timeout(Context ctx, Endpoint address,
                                                          std::chrono::steady_clock::duration timeout) {
  const auto now = std::chrono::steady_clock::now();
  Deadline deadline;
  // With timeout = duration::max(), now + timeout would overflow, so this test fails and the
  // deadline stays empty: no timer.
  if (timeout <= std::chrono::steady_clock::time_point::max() - now) deadline = now + timeout;
  co_return co_await connect_until(std::move(ctx), address, deadline);
}

asio::awaitable<Result<TcpConn>> TcpConn::connect_until(Context ctx, Endpoint address, Deadline deadline) {
  // A finished context is refused before any socket is opened.
  if (ctx.is_done()) co_return tl::unexpected(ctx.interrupted_error());
  auto socket = open_socket(co_await asio::this_coro::executor, address);
  if (!socket) co_return tl::unexpected(socket.error());
  // Named first: g++ 12 destroys a lambda made inside a co_await expression twice.
  const auto start = [&](auto token) { return socket->async_connect(address, std::move(token)); };
  // The socket lives in this coroutine frame, so start's by-reference capture stays valid across
  // the suspension.
  auto [end, ec] = co_await bounded_socket_op(ctx, deadline, start);
  switch (end) {
    case WaitEnd::Completed:
      if (ec) co_return tl::unexpected(io_error_from(ec));
      co_return from_socket(std::move(*socket));
    case WaitEnd::ContextDone:
      co_return tl::unexpected(ctx.interrupted_error());
    case WaitEnd::DeadlinePassed:
      // A connect that finished at the same moment as the timer still counts.
      if (connected_now(*socket)) co_return from_socket(std::move(*socket));
      co_return fail(IoErrorKind::TimedOut, "connect timed out");
  }
  co_return fail(IoErrorKind::Other, "unreachable");
}

int TcpConn::native_handle() const {
  return state_->socket.native_handle();
}

const Endpoint& TcpConn::local_addr() const {
  return state_->local;
}
const Endpoint& TcpConn::peer_addr() const {
  return state_->peer;
}

asio::awaitable<Result<void>> TcpConn::wait_for(Context ctx, Deadline deadline, bool readable) const {
  // This copy of state_ keeps the socket alive while the coroutine is suspended, even if the
  // calling TcpConn goes away.
  auto state = state_;
  const auto type = readable ? tcp::socket::wait_read : tcp::socket::wait_write;
  const auto start = [&](auto token) { return state->socket.async_wait(type, std::move(token)); };
  auto [end, ec] = co_await bounded_socket_op(ctx, deadline, start);
  switch (end) {
    case WaitEnd::Completed:
      if (ec) co_return tl::unexpected(io_error_from(ec));
      co_return Result<void>{};
    case WaitEnd::ContextDone:
      co_return tl::unexpected(ctx.interrupted_error());
    case WaitEnd::DeadlinePassed:
      co_return fail(IoErrorKind::TimedOut, "deadline exceeded");
  }
  co_return fail(IoErrorKind::Other, "unreachable");
}

asio::awaitable<Result<void>> TcpConn::wait_readable(Context ctx, Deadline deadline) const {
  return wait_for(std::move(ctx), deadline, true);
}

asio::awaitable<Result<void>> TcpConn::wait_writable(Context ctx, Deadline deadline) const {
  return wait_for(std::move(ctx), deadline, false);
}

Result<std::optional<std::size_t>> TcpConn::try_read(std::span<std::uint8_t> buffer) const {
  for (;;) {
    // A return of 0 is the end of the stream and passes up as a count, not as none.
    const ssize_t n = ::recv(state_->socket.native_handle(), buffer.data(), buffer.size(), 0);
    if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
    // The signal came before any data moved, so retrying loses nothing.
    if (errno == EINTR) continue;
    // Would block: none tells the caller to wait for readiness again.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
    return fail_errno(errno);
  }
}

Result<std::optional<std::size_t>> TcpConn::try_write(std::span<const std::uint8_t> bytes) const {
  for (;;) {
    // MSG_NOSIGNAL: a peer that went away is an EPIPE error here, never a SIGPIPE for the process.
    const ssize_t n = ::send(state_->socket.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
    return fail_errno(errno);
  }
}

asio::awaitable<Result<std::size_t>> TcpConn::read(Context ctx, std::span<std::uint8_t> buffer) const {
  const TcpConn self = *this;  // the socket lives as long as this read
  for (;;) {
    if (auto ready = co_await self.wait_readable(ctx); !ready) co_return tl::unexpected(ready.error());
    // Readiness and cancellation can arrive together; an abandoned read takes nothing.
    if (ctx.is_done()) co_return tl::unexpected(ctx.interrupted_error());
    auto got = self.try_read(buffer);
    if (!got) co_return tl::unexpected(got.error());
    // got is a Result holding an optional: errors return above, a count returns here, and none
    // loops back.
    if (*got) co_return **got;
    // Readiness was stale: wait again.
  }
}

asio::awaitable<Result<std::size_t>> TcpConn::write(Context ctx, std::span<const std::uint8_t> bytes) const {
  const TcpConn self = *this;
  for (;;) {
    if (auto ready = co_await self.wait_writable(ctx); !ready) co_return tl::unexpected(ready.error());
    // Checked after readiness, as in read, so an interrupted write sends nothing.
    if (ctx.is_done()) co_return tl::unexpected(ctx.interrupted_error());
    auto put = self.try_write(bytes);
    if (!put) co_return tl::unexpected(put.error());
    // A short count is returned as it is, with no loop to send the rest.
    if (*put) co_return **put;
  }
}

Result<void> TcpConn::shutdown() const {
  if (::shutdown(state_->socket.native_handle(), SHUT_RDWR) != 0) return fail_errno(errno);
  return {};
}

Result<void> TcpConn::shutdown_send() const {
  if (::shutdown(state_->socket.native_handle(), SHUT_WR) != 0) return fail_errno(errno);
  return {};
}

namespace {

// Adapts TcpConn to Connection by forwarding each call; the TcpConn it holds keeps the shared
// State alive.
class TcpConnection final : public Connection {
 public:
  explicit TcpConnection(TcpConn conn) : conn_(std::move(conn)) {}
  asio::awaitable<Result<std::size_t>> read(Context ctx, std::span<std::uint8_t> buffer) override {
    return conn_.read(std::move(ctx), buffer);
  }
  asio::awaitable<Result<std::size_t>> write(Context ctx, std::span<const std::uint8_t> bytes) override {
    return conn_.write(std::move(ctx), bytes);
  }
  Result<void> shutdown() override { return conn_.shutdown(); }

 private:
  TcpConn conn_;
};

}  // namespace

SharedConnection TcpConn::into_connection() && {
  // Consumes this TcpConn; copies made earlier still share the same socket.
  return std::make_shared<TcpConnection>(std::move(*this));
}

}  // namespace corvane::net
