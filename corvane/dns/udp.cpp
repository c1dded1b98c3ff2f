/*
 * Sends one DNS query to one server over a fresh IPv4 UDP socket and parses the first datagram
 * that comes back. `exchange` opens and connects the socket, then races a send-then-receive
 * coroutine against a sleep when the time-out fits on the clock, or runs it alone when it does
 * not. When the sleep wins, one non-blocking receive still checks for a datagram that already
 * arrived. A finished context and every socket failure end as LookupFailed; the second overload
 * gives the exchange a fresh root context.
 */
#include "corvane/dns/udp.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <optional>

#include <boost/asio/deferred.hpp>
#include <boost/asio/this_coro.hpp>

#include "corvane/runtime/race.hpp"
#include "corvane/runtime/wait.hpp"

namespace corvane::dns::udp {
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Adding `timeout` to the current time overflows when it is larger than what is left before the
// clock's maximum; `duration::max()`, for example, gives false, which the caller treats as no
// limit.
bool representable_from_now(Clock::duration timeout) {
  return timeout <= Clock::time_point::max() - Clock::now();
}

// Asio creates sockets without close-on-exec; a socket must never leak into a child process.
std::optional<asio::ip::udp::socket> open_socket(const asio::any_io_executor& executor) {
  // SOCK_CLOEXEC is set in the same call that creates the socket, so a child spawned meanwhile
  // cannot inherit it.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  asio::ip::udp::socket socket(executor);
  boost::system::error_code ec;
  socket.assign(asio::ip::udp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return std::nullopt;
  }
  // Port 0 lets the kernel choose an ephemeral port.
  socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  // The descriptor now belongs to `socket`, whose destructor closes it on this return.
  if (ec) return std::nullopt;
  return socket;
}

struct Received {
  boost::system::error_code ec;
  std::size_t size = 0;
};

}  // namespace

asio::awaitable<DnsResult<DnsAnswer>> exchange(Context ctx, Clock::duration timeout,
                                               asio::ip::udp::endpoint server, const DnsQuery& query,
                                               bool all_sections) {
  // A context that is already finished ends the exchange before any socket is made.
  if (ctx.is_done()) co_return dns_fail(DnsErrorKind::LookupFailed);
  const bool bounded = representable_from_now(timeout);
  auto socket = open_socket(co_await asio::this_coro::executor);
  if (!socket) co_return dns_fail(DnsErrorKind::LookupFailed);
  boost::system::error_code ec;
  socket->connect(server, ec);  // an IPv6 server fails here: the socket is IPv4
  if (ec) co_return dns_fail(DnsErrorKind::LookupFailed);

  std::array<std::uint8_t, kReceiveBufferBytes> buffer{};
  // The send and the receive each run under `until_done`, with `cancel` passed so that a finished
  // `c` can stop the pending socket operation.
  auto work = [&](Context c) -> asio::awaitable<Received> {
    const auto cancel = [&] { socket->cancel(); };
    auto [send_ec, sent] =
        co_await until_done(c, socket->async_send(asio::buffer(query.message), asio::deferred), cancel);
    (void)sent;
    // A failed send skips the receive; its error reaches the LookupFailed check below.
    if (send_ec) co_return Received{send_ec, 0};
    auto [receive_ec, n] =
        co_await until_done(c, socket->async_receive(asio::buffer(buffer), asio::deferred), cancel);
    co_return Received{receive_ec, n};
  };

  Received received;
  bool timed_out = false;
  if (bounded) {
    // The work is listed first: when both finish in the same turn, the answer counts.
    auto raced =
        co_await race(ctx, work, [timeout](Context c) { return sleep_or_done(std::move(c), timeout); });
    received = std::get<0>(raced.results);
    // Only a sleep that won and reports it elapsed counts as a time-out; a sleep ended by `ctx`
    // finishing does not.
    timed_out = raced.winner == 1 && std::get<1>(raced.results).elapsed();
  } else {
    // Without a limit, only `ctx` can stop the work.
    received = co_await work(ctx);
  }

  if (received.ec && timed_out && !ctx.is_done()) {
    // The timer's wake-up may have been handled before the socket's in the same turn, cancelling a
    // receive whose datagram is already waiting: that datagram still decides.
    socket->non_blocking(true, received.ec);
    // This receive returns at once: a waiting datagram is taken and parsed, and would_block means
    // nothing had arrived, which is the real time-out.
    if (!received.ec) received.size = socket->receive(asio::buffer(buffer), 0, received.ec);
    if (received.ec == asio::error::would_block) co_return dns_fail(DnsErrorKind::Timeout);
  }
  if (received.ec) co_return dns_fail(DnsErrorKind::LookupFailed);
  // The span covers only the bytes received; the parser checks them against the query's id and
  // name.
  co_return parse_response(std::span<const std::uint8_t>(buffer.data(), received.size), query.id, query.name,
                           all_sections);
}

asio::awaitable<DnsResult<DnsAnswer>> exchange(Clock::duration timeout, asio::ip::udp::endpoint server,
                                               const DnsQuery& query, bool all_sections) {
  co_return co_await exchange(Context::new_root(), timeout, std::move(server), query, all_sections);
}

}  // namespace corvane::dns::udp
