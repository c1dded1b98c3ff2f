#pragma once
// One Asio socket operation (a readiness wait or a connect) bounded by a `Context` and an optional
// deadline. Only that operation is cancelled (Asio per-operation cancellation), so a read's wait can be
// abandoned while a write waits on the same socket, and the coroutine itself stays free of Asio's
// cancellation state.
//
//   const auto start = [&](auto token) { return socket.async_wait(tcp::socket::wait_read, std::move(token));
//   }; auto [end, ec] = co_await bounded_socket_op(ctx, deadline, start);

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane/runtime/context.hpp"
#include "corvane/runtime/wait.hpp"

namespace corvane::net {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

enum class WaitEnd {
  Completed,       // the operation finished (its error code says how)
  ContextDone,     // the context finished first; the operation was withdrawn
  DeadlinePassed,  // the deadline passed first (or had passed already); the operation was withdrawn
};

namespace socket_wait_detail {

struct Canceller {
  boost::asio::cancellation_signal signal;
  bool deadline_passed = false;
  bool finished = false;
  void fire() {
    if (finished) return;
    finished = true;
    signal.emit(boost::asio::cancellation_type::terminal);
  }
};

}  // namespace socket_wait_detail

// `start(token)` starts the operation with the given completion token and returns its awaitable; the
// operation must complete with a single error code.
template <typename Start>
boost::asio::awaitable<std::pair<WaitEnd, boost::system::error_code>> bounded_socket_op(Context ctx,
                                                                                        Deadline deadline,
                                                                                        Start start) {
  if (ctx.is_done()) co_return std::pair{WaitEnd::ContextDone, boost::system::error_code{}};
  if (deadline && *deadline <= std::chrono::steady_clock::now()) {
    co_return std::pair{WaitEnd::DeadlinePassed, boost::system::error_code{}};
  }
  auto executor = co_await boost::asio::this_coro::executor;
  auto canceller = std::make_shared<socket_wait_detail::Canceller>();
  CancelOnDone watch(ctx, executor, [canceller] { canceller->fire(); });
  std::optional<boost::asio::steady_timer> timer;
  if (deadline) {
    timer.emplace(executor, *deadline);
    timer->async_wait([canceller](const boost::system::error_code& ec) {
      if (ec || canceller->finished) return;
      canceller->deadline_passed = true;
      canceller->fire();
    });
  }
  auto [ec] = co_await start(boost::asio::bind_cancellation_slot(
      canceller->signal.slot(), boost::asio::as_tuple(boost::asio::use_awaitable)));
  const bool withdrawn = canceller->finished;
  canceller->finished = true;
  if (timer) timer->cancel();
  if (ec == boost::asio::error::operation_aborted && withdrawn) {
    co_return std::pair{canceller->deadline_passed ? WaitEnd::DeadlinePassed : WaitEnd::ContextDone, ec};
  }
  co_return std::pair{WaitEnd::Completed, ec};
}

}  // namespace corvane::net
