#include "support/dnsmasq.hpp"

#include <poll.h>
#include <unistd.h>

#include <stdexcept>

#include "corvane/process/spawn.hpp"

namespace test_support {
namespace asio = boost::asio;
namespace {

constexpr const char* kProgram = "/usr/sbin/dnsmasq";

unsigned short free_udp_port(asio::io_context& io) {
  asio::ip::udp::socket probe(io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

// Reads dnsmasq's log from `fd` until it says it has started (true) or the log ends (false).
bool wait_until_started(int fd) {
  std::string log;
  char buffer[512];
  while (log.find("started, version") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) throw std::runtime_error("dnsmasq did not start in time: " + log);
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    log.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Dnsmasq::Dnsmasq(asio::io_context& io, const std::vector<std::string>& extra_args) {
  // The port is found free and then handed over, so another process may take it in between: retry.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const unsigned short port = free_udp_port(io);
    std::vector<std::string> args = {"--keep-in-foreground",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--conf-file=/dev/null",
                                     "--listen-address=127.0.0.1",
                                     "--bind-interfaces",
                                     "--port=" + std::to_string(port),
                                     "--pid-file",
                                     "--log-facility=-"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    using corvane::process::StdioMode;
    auto spawned = corvane::process::spawn(io.get_executor(), kProgram, args,
                                           {StdioMode::Null, StdioMode::Null, StdioMode::Pipe});
    if (!spawned)
      throw std::runtime_error("cannot start " + std::string(kProgram) + ": " + spawned.error().message);
    const bool started = wait_until_started(spawned->error->native_handle());
    if (!started) continue;  // it exited, most likely because the port was taken
    log_ = std::move(spawned->error);
    child_.emplace(std::move(spawned->child));
    endpoint_ = asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    return;
  }
  throw std::runtime_error("dnsmasq could not be started on a free port");
}

Dnsmasq::~Dnsmasq() = default;  // dropping the child handle kills and reaps dnsmasq

}  // namespace test_support
