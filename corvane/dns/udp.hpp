#pragma once
// One DNS question sent to one server over UDP and one answer taken back, under a time limit. A fresh
// socket per exchange (ephemeral port, connected to the server so only its datagrams arrive); the
// first datagram received decides; no retry, no second datagram, no fall-back to TCP. Dropping the
// exchange closes its socket. A caller that must stop early passes its context: when it finishes,
// the exchange ends at once (LookupFailed, which the caller discards for its own cancellation error).

#include <chrono>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "corvane/dns/error_kind.hpp"
#include "corvane/dns/ipv4.hpp"
#include "corvane/dns/message.hpp"
#include "corvane/dns/response.hpp"
#include "corvane/runtime/context.hpp"

namespace corvane::dns::udp {

// The receive buffer: a larger datagram is cut to this size by the kernel and parsed as it is.
inline constexpr std::size_t kReceiveBufferBytes = 1500;

// `query` must outlive the exchange. Timeout when no answer came within `timeout` (a time-out that
// cannot be added to the current time means no limit), LookupFailed for any socket failure (an IPv6
// server, an ICMP port-unreachable), else the parser's result for the first datagram.
boost::asio::awaitable<DnsResult<DnsAnswer>> exchange(Context ctx,
                                                      std::chrono::steady_clock::duration timeout,
                                                      boost::asio::ip::udp::endpoint server,
                                                      const DnsQuery& query, bool all_sections);
// The same, for a caller without a context of its own.
boost::asio::awaitable<DnsResult<DnsAnswer>> exchange(std::chrono::steady_clock::duration timeout,
                                                      boost::asio::ip::udp::endpoint server,
                                                      const DnsQuery& query, bool all_sections);

}  // namespace corvane::dns::udp
