#include "corvane/dns/udp.hpp"

#include <sys/socket.h>

#include <array>
#include <optional>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::dns::udp {
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

std::optional<Clock::time_point> deadline_after(Clock::duration timeout) {
  const Clock::time_point now = Clock::now();
  if (timeout > Clock::time_point::max() - now) return std::nullopt;  // unbounded
  return now + timeout;
}

// Asio creates sockets without close-on-exec; a socket must never leak into a child process.
std::optional<asio::ip::udp::socket> open_socket(const asio::any_io_executor& executor) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  asio::ip::udp::socket socket(executor);
  boost::system::error_code ec;
  socket.assign(asio::ip::udp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return std::nullopt;
  }
  socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (ec) return std::nullopt;
  return socket;
}

}  // namespace

asio::awaitable<DnsResult<DnsAnswer>> exchange(Clock::duration timeout, asio::ip::udp::endpoint server,
                                               const DnsQuery& query, bool all_sections) {
  const auto executor = co_await asio::this_coro::executor;
  const std::optional<Clock::time_point> deadline = deadline_after(timeout);
  asio::steady_timer timer(executor, deadline.value_or(Clock::time_point::max()));

  auto socket = open_socket(executor);
  if (!socket) co_return dns_fail(DnsErrorKind::LookupFailed);
  boost::system::error_code ec;
  socket->connect(server, ec);  // an IPv6 server fails here: the socket is IPv4
  if (ec) co_return dns_fail(DnsErrorKind::LookupFailed);

  // Each wait is raced against the one deadline. The operation's own outcome is looked at first: when
  // both completed in the same turn, the operation's result stands, so an answer that arrived as the
  // timer expired still counts.
  {
    auto [order, send_ec, sent, timer_ec] =
        co_await asio::experimental::make_parallel_group(socket->async_send(asio::buffer(query.message), asio::deferred),
                                                         timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)order;
    (void)sent;
    if (send_ec == asio::error::operation_aborted && !timer_ec) co_return dns_fail(DnsErrorKind::Timeout);
    if (send_ec) co_return dns_fail(DnsErrorKind::LookupFailed);
  }

  std::array<std::uint8_t, kReceiveBufferBytes> buffer{};
  timer.expires_at(deadline.value_or(Clock::time_point::max()));
  auto [order, receive_ec, received, timer_ec] =
      co_await asio::experimental::make_parallel_group(socket->async_receive(asio::buffer(buffer), asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order;
  if (receive_ec == asio::error::operation_aborted && !timer_ec) {
    // The timer's wake-up may have been handled before the socket's in the same turn, cancelling a
    // receive whose datagram is already waiting: that datagram still decides.
    socket->non_blocking(true, receive_ec);
    if (!receive_ec) received = socket->receive(asio::buffer(buffer), 0, receive_ec);
    if (receive_ec == asio::error::would_block) co_return dns_fail(DnsErrorKind::Timeout);
  }
  if (receive_ec) co_return dns_fail(DnsErrorKind::LookupFailed);
  co_return parse_response(std::span<const std::uint8_t>(buffer.data(), received), query.id, query.name,
                           all_sections);
}

}  // namespace corvane::dns::udp
