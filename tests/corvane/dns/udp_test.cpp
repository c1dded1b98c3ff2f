/*
 * Tests udp::exchange, which sends one query built by message::build_query to a server endpoint
 * and parses the reply. ScriptedUdpServer stands in for the server: each ScriptCase decides which
 * datagrams to send back from the received query's identifier. This lets the tests show that only
 * the first datagram counts and that nothing is retried. Further tests cover timeouts, socket
 * errors, close-on-exec, cancellation through a Context and, last, answers from a real dnsmasq
 * instance.
 */
#include "corvane/dns/udp.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "corvane/runtime/run.hpp"
#include "support/dns_response.hpp"
#include "support/dnsmasq.hpp"
#include "support/scripted_udp_server.hpp"

namespace corvane::dns {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::a_record;
using test_support::Bytes;
using test_support::cname_record;
using test_support::dns_pointer;
using test_support::dns_response;
using test_support::DnsResponse;
using test_support::ScriptedUdpServer;

constexpr auto kLongTimeout = 30s;

// Builds a query for name and runs one exchange to completion on io; the final false is passed
// through unchanged.
DnsResult<DnsAnswer> exchange_once(asio::io_context& io, asio::ip::udp::endpoint server,
                                   const std::string& name,
                                   std::chrono::steady_clock::duration timeout = kLongTimeout) {
  auto query = message::build_query(name);
  EXPECT_TRUE(query);
  return run_until_complete(io, udp::exchange(timeout, server, *query, false));
}

// The identifier is the query's first two bytes, big-endian: bytes 0x5A and 0x17 give 0x5A17.
std::uint16_t id_of(const Bytes& query) {
  return static_cast<std::uint16_t>((query[0] << 8) | query[1]);
}

// Each case answers the query it receives (echoing its identifier) with the datagrams it builds.
struct ScriptCase {
  const char* what;
  // Gets the query's identifier, so replies can echo it or deliberately miss it.
  std::function<std::vector<Bytes>(std::uint16_t id)> replies;
  DnsResult<DnsAnswer> expected;
};

TEST(UdpExchange, FirstDatagramDecides) {
  const std::string name = "host.test";
  // A valid single-answer reply for name that carries the given identifier.
  auto ok = [&](std::uint16_t id) {
    return dns_response(id, name, {a_record(name, "192.0.2.1", 60)}).encode();
  };
  const ScriptCase cases[] = {
      {"plain answer", [&](std::uint16_t id) { return std::vector<Bytes>{ok(id)}; },
       DnsAnswer{{{192, 0, 2, 1}}, 60}},
      {"wrong identifier first, right one after",
       [&](std::uint16_t id) {
         // A reply with the wrong identifier arrives first; the correct one after it is never
         // used, so the exchange fails with LookupFailed.
         return std::vector<Bytes>{ok(static_cast<std::uint16_t>(id + 1)), ok(id)};
       },
       dns_fail(DnsErrorKind::LookupFailed)},
      {"answer for another question",
       [&](std::uint16_t id) {
         return std::vector<Bytes>{
             dns_response(id, "other.test", {a_record("other.test", "192.0.2.2", 5)}).encode(), ok(id)};
       },
       dns_fail(DnsErrorKind::LookupFailed)},
      {"truncated bit",
       [&](std::uint16_t id) {
         DnsResponse r = dns_response(id, name, {a_record(name, "192.0.2.1", 60)});
         r.flags |= 0x0200;
         return std::vector<Bytes>{r.encode()};
       },
       dns_fail(DnsErrorKind::Truncated)},
      {"compression loop in the answer",
       [&](std::uint16_t id) {
         DnsResponse r = dns_response(id, name, {a_record(name, "192.0.2.1", 60)});
         // Points the answer's owner at its own offset, which follows the 12-byte header, the
         // question name and the question's 4 bytes of type and class.
         r.records[0].owner = dns_pointer(static_cast<std::uint16_t>(12 + r.question.size() + 4));
         return std::vector<Bytes>{r.encode()};
       },
       dns_fail(DnsErrorKind::LookupFailed)},
      {"alias chain",
       [&](std::uint16_t id) {
         // TTLs of 40, 90 and 300 along the chain give 40, the smallest.
         return std::vector<Bytes>{
             dns_response(id, name,
                          {cname_record(name, "mid.test", 40), cname_record("mid.test", "end.test", 90),
                           a_record("end.test", "198.51.100.4", 300)})
                 .encode()};
       },
       DnsAnswer{{{198, 51, 100, 4}}, 40}},
      {"NXDOMAIN",
       [&](std::uint16_t id) {
         DnsResponse r = dns_response(id, name);
         r.flags = 0x8183;
         return std::vector<Bytes>{r.encode()};
       },
       dns_fail(DnsErrorKind::AddressNotFound)},
      {"empty datagram", [&](std::uint16_t) { return std::vector<Bytes>{Bytes{}}; },
       dns_fail(DnsErrorKind::Truncated)},
      {"datagram over 1500 bytes is cut and parsed",
       [&](std::uint16_t id) {
         // A valid reply padded to 2000 bytes; the answer lies in the first part, so cutting it at
         // 1500 bytes still parses.
         Bytes big = ok(id);
         big.resize(2000, 0xEE);
         return std::vector<Bytes>{big};
       },
       DnsAnswer{{{192, 0, 2, 1}}, 60}},
  };
  // Each case gets its own io_context and server, so no leftover datagram from one case reaches
  // the next.
  for (const auto& c : cases) {
    asio::io_context io(1);
    ScriptedUdpServer server(io.get_executor(), [&](const Bytes& query, const asio::ip::udp::endpoint&) {
      return c.replies(id_of(query));
    });
    EXPECT_EQ(exchange_once(io, server.endpoint(), name), c.expected) << c.what;
    // Exactly one query arrives per exchange.
    EXPECT_EQ(server.datagrams_received(), 1) << c.what << ": one question, never a retry";
  }
}

TEST(UdpExchange, SilentServerTimesOutNotEarlier) {
  asio::io_context io(1);
  ScriptedUdpServer server(io.get_executor(),
                           [](const Bytes&, const asio::ip::udp::endpoint&) { return std::vector<Bytes>{}; });
  const auto start = std::chrono::steady_clock::now();
  // The server stays silent, so the exchange ends with Timeout, and not before the 200 ms have
  // passed.
  EXPECT_EQ(exchange_once(io, server.endpoint(), "host.test", 200ms), dns_fail(DnsErrorKind::Timeout));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(server.datagrams_received(), 1);
}

TEST(UdpExchange, SocketFailuresAreLookupFailed) {
  asio::io_context io(1);
  // A port nobody listens on: the ICMP port-unreachable surfaces as a receive error.
  asio::ip::udp::endpoint closed;
  {
    // Binding to port 0 takes a free ephemeral port; leaving the block closes the socket, so
    // nothing listens on that port afterwards.
    asio::ip::udp::socket probe(io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    closed = probe.local_endpoint();
  }
  EXPECT_EQ(exchange_once(io, closed, "host.test"), dns_fail(DnsErrorKind::LookupFailed));
  // An IPv6 server address also fails as LookupFailed.
  const asio::ip::udp::endpoint ipv6(asio::ip::make_address_v6("::1"), 53);
  EXPECT_EQ(exchange_once(io, ipv6, "host.test"), dns_fail(DnsErrorKind::LookupFailed));
}

TEST(UdpExchange, HugeTimeoutMeansNoLimit) {
  asio::io_context io(1);
  ScriptedUdpServer server(io.get_executor(), [](const Bytes& query, const asio::ip::udp::endpoint&) {
    return std::vector<Bytes>{
        dns_response(id_of(query), "h.test", {a_record("h.test", "192.0.2.7", 1)}).encode()};
  });
  // Even the largest duration lets the answer arrive rather than ending the exchange at once.
  EXPECT_EQ(exchange_once(io, server.endpoint(), "h.test", std::chrono::steady_clock::duration::max()),
            (DnsAnswer{{{192, 0, 2, 7}}, 1}));
}

// Asio creates sockets without close-on-exec; the exchange's socket must not leak into children.
TEST(UdpExchange, SocketIsCloseOnExec) {
  asio::io_context io(1);
  int checked = 0;
  // Runs while the exchange's socket is still open and waiting for this reply; that socket is
  // found by matching its local port to the sender's port.
  ScriptedUdpServer server(io.get_executor(), [&](const Bytes& query, const asio::ip::udp::endpoint& from) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      const int fd = std::stoi(entry.path().filename().string());
      sockaddr_storage local{};
      socklen_t length = sizeof local;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.ss_family != AF_INET)
        continue;
      if (ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port) != from.port()) continue;
      ++checked;
      EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }
    return std::vector<Bytes>{
        dns_response(id_of(query), "h.test", {a_record("h.test", "192.0.2.7", 1)}).encode()};
  });
  EXPECT_TRUE(exchange_once(io, server.endpoint(), "h.test"));
  // Exactly one descriptor matched and was checked.
  EXPECT_EQ(checked, 1);
}

// Descriptors that are not sockets fail getsockname and are skipped; only IPv4 sockets are
// compared.
bool socket_open_on_port(unsigned short port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.ss_family != AF_INET)
      continue;
    if (ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port) == port) return true;
  }
  return false;
}

TEST(UdpExchange, FinishedContextEndsTheExchangeAndClosesItsSocket) {
  asio::io_context io(1);
  Context ctx = Context::new_root();
  unsigned short client_port = 0;
  ScriptedUdpServer server(io.get_executor(), [&](const Bytes&, const asio::ip::udp::endpoint& from) {
    client_port = from.port();
    // Posted, so the cancel runs after the handler has returned without a reply and the exchange
    // is already waiting.
    asio::post(io, [ctx] { ctx.cancel(); });  // cancel while the exchange waits for its answer
    return std::vector<Bytes>{};
  });
  auto query = message::build_query("h.test");
  EXPECT_EQ(run_until_complete(io, udp::exchange(ctx, kLongTimeout, server.endpoint(), *query, false)),
            dns_fail(DnsErrorKind::LookupFailed));
  ASSERT_NE(client_port, 0);
  // The exchange's socket is closed once the cancel ends the exchange.
  EXPECT_FALSE(socket_open_on_port(client_port));
  // An already finished context sends nothing.
  EXPECT_EQ(run_until_complete(io, udp::exchange(ctx, kLongTimeout, server.endpoint(), *query, false)),
            dns_fail(DnsErrorKind::LookupFailed));
  // Still one: the second exchange never sent its query.
  EXPECT_EQ(server.datagrams_received(), 1);
}

TEST(UdpExchangeWithDnsmasq, AnswersFromARealServer) {
  asio::io_context io(1);
  // nx.test is given no address, real.test gets a host record and alias.test a CNAME to it; the
  // a.test rule also covers its subdomains, as the Sub.A.Test row shows.
  test_support::Dnsmasq dnsmasq(io, {"--address=/a.test/1.2.3.4", "--address=/nx.test/",
                                     "--host-record=real.test,5.6.7.8", "--cname=alias.test,real.test"});
  struct Case {
    const char* name;
    DnsResult<DnsAnswer> expected;
  };
  const Case cases[] = {
      {"a.test", DnsAnswer{{{1, 2, 3, 4}}, 0}},  // dnsmasq gives local answers a TTL of 0
      {"Sub.A.Test", DnsAnswer{{{1, 2, 3, 4}}, 0}},
      {"alias.test", DnsAnswer{{{5, 6, 7, 8}}, 0}},
      {"nx.test", dns_fail(DnsErrorKind::AddressNotFound)},
      {"unknown.test", dns_fail(DnsErrorKind::AddressNotFound)},  // refused: no upstream servers
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exchange_once(io, dnsmasq.endpoint(), c.name), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace corvane::dns
