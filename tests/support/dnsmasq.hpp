#pragma once
// A real DNS server for tests: dnsmasq on 127.0.0.1 at a free port, configured entirely from its
// command line (no configuration file, no hosts file, no upstream servers). Ready once it reports
// that it has started; stopped and reaped when the object is destroyed.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "corvane/process/child_handle.hpp"

namespace test_support {

class Dnsmasq {
 public:
  // Starts dnsmasq with `extra_args` (such as "--address=/a.test/1.2.3.4") added to the fixed ones.
  // Waits (blocking, at most a few seconds) until it serves; throws when it cannot be started.
  Dnsmasq(boost::asio::io_context& io, const std::vector<std::string>& extra_args);
  ~Dnsmasq();

  boost::asio::ip::udp::endpoint endpoint() const { return endpoint_; }

 private:
  boost::asio::ip::udp::endpoint endpoint_;
  // Kept open while dnsmasq runs: it logs to it, and a closed pipe would end it with SIGPIPE.
  std::optional<boost::asio::posix::stream_descriptor> log_;
  std::optional<corvane::process::ChildHandle> child_;
};

}  // namespace test_support
