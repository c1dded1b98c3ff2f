#pragma once
// A UDP server on 127.0.0.1 (port 0) that answers each datagram as a test scripts it: the script gets
// the received bytes and returns the datagrams to send back, in order (none: silence). Runs as a
// coroutine on the test's event loop; it stops when the object is destroyed.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

namespace test_support {

class ScriptedUdpServer {
 public:
  using Datagram = std::vector<std::uint8_t>;
  using Script =
      std::function<std::vector<Datagram>(const Datagram& query, const boost::asio::ip::udp::endpoint& from)>;

  ScriptedUdpServer(boost::asio::any_io_executor executor, Script script);
  ~ScriptedUdpServer();
  ScriptedUdpServer(const ScriptedUdpServer&) = delete;
  ScriptedUdpServer& operator=(const ScriptedUdpServer&) = delete;

  boost::asio::ip::udp::endpoint endpoint() const;
  int datagrams_received() const;

  struct State;  // shared with the serving coroutine

 private:
  std::shared_ptr<State> state_;
};

}  // namespace test_support
