/*
 * Spawns one detached coroutine that receives datagrams on a loopback socket, counts them, and
 * sends each reply the script returns back to the sender, in order. The object and the coroutine
 * share State through a shared_ptr. The socket and script therefore stay alive until the coroutine
 * returns, even after the destructor has run.
 */
#include "support/scripted_udp_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace test_support {
namespace asio = boost::asio;

struct ScriptedUdpServer::State {
  State(asio::any_io_executor executor, Script s)
      : socket(executor, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
        script(std::move(s)) {}
  asio::ip::udp::socket socket;
  Script script;
  int received = 0;
  // Set by the destructor and checked after each receive, so a datagram completing at the same
  // moment is not answered.
  bool stopped = false;
};

namespace {

asio::awaitable<void> serve(std::shared_ptr<ScriptedUdpServer::State> state) {
  std::vector<std::uint8_t> buffer(65536);
  while (!state->stopped) {
    asio::ip::udp::endpoint from;
    auto [ec, n] = co_await state->socket.async_receive_from(asio::buffer(buffer), from,
                                                             asio::as_tuple(asio::use_awaitable));
    // The destructor's cancel arrives here as an error code and ends the coroutine.
    if (ec || state->stopped) co_return;
    ++state->received;
    // Only the n received bytes, not the whole 64 KiB buffer.
    const ScriptedUdpServer::Datagram query(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    for (const auto& reply : state->script(query, from)) {
      auto [send_ec, sent] = co_await state->socket.async_send_to(asio::buffer(reply), from,
                                                                  asio::as_tuple(asio::use_awaitable));
      (void)sent;
      if (send_ec) co_return;
    }
  }
}

}  // namespace

ScriptedUdpServer::ScriptedUdpServer(asio::any_io_executor executor, Script script)
    : state_(std::make_shared<State>(executor, std::move(script))) {
  asio::co_spawn(executor, serve(state_), asio::detached);
}

ScriptedUdpServer::~ScriptedUdpServer() {
  state_->stopped = true;
  boost::system::error_code ignored;
  // Cancel completes the pending receive with an error. The stopped flag covers a receive that had
  // already completed.
  state_->socket.cancel(ignored);
}

asio::ip::udp::endpoint ScriptedUdpServer::endpoint() const {
  return state_->socket.local_endpoint();
}

int ScriptedUdpServer::datagrams_received() const {
  return state_->received;
}

}  // namespace test_support
