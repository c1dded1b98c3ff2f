#pragma once
// Waits that end when a `Context` finishes. Cancellation never goes through Asio's own cancellation
// (after it, every later co_await of the coroutine throws); a wait observes its Context instead and
// reports the cancellation as a value.
//
//   co_await wait_done(ctx);                                   // until ctx is finished
//   Result<std::optional<T>> v = co_await recv(ctx, channel);  // error: ctx.to_io_error()
//   SendResult<T> s = co_await send(ctx, channel, value);      // error reason Canceled gives the value back
//   SleepOutcome o = co_await sleep_or_done(ctx, 10ms);        // Elapsed, or Done with the cause
//   auto [ec, n] = co_await until_done(ctx, sock.async_read_some(buf, asio::deferred),
//                                      [&sock] { sock.cancel(); });
//
// `until_done` starts any Asio operation (given with `asio::deferred`) and, when the Context finishes
// first, calls `cancel` (e.g. `timer.cancel()`, `socket.cancel()`) so that the operation completes with
// `operation_aborted`; it returns only after the operation completed, with its completion arguments
// as a tuple (error code first, no exception). A result the operation completed with before the
// cancellation reached it (bytes already read) is returned as it is: check `ec`, then `ctx.is_done()`.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane/runtime/channel.hpp"
#include "corvane/runtime/context.hpp"
#include "corvane/runtime/waker.hpp"

namespace corvane {

// Completes when `ctx` is finished (at once when it already is).
boost::asio::awaitable<void> wait_done(Context ctx);

// The outcome of a sleep raced against a Context.
struct SleepOutcome {
  enum class Kind { Elapsed, Done };
  Kind kind = Kind::Elapsed;
  std::optional<CancelCause> cause;  // with Done: the node's cause (Canceled when it had none)

  bool elapsed() const { return kind == Kind::Elapsed; }
};

// Waits for the timer's expiry or for `ctx` to finish. When both are ready the timer wins (an expired
// timer reports Elapsed even on a finished context). The timer must outlive the wait.
boost::asio::awaitable<SleepOutcome> sleep_or_done(Context ctx, boost::asio::steady_timer& timer);
boost::asio::awaitable<SleepOutcome> sleep_or_done(Context ctx, std::chrono::steady_clock::duration duration);

// While alive, calls `cancel` (posted, once) when `ctx` finishes; the building block of `until_done`.
class CancelOnDone {
 public:
  CancelOnDone(const Context& ctx, const boost::asio::any_io_executor& executor, std::function<void()> cancel);
  ~CancelOnDone();
  CancelOnDone(const CancelOnDone&) = delete;
  CancelOnDone& operator=(const CancelOnDone&) = delete;

 private:
  struct Hook;
  std::shared_ptr<Hook> hook_;
  DoneWait wait_;
};

template <typename Op>
using UntilDoneResult = typename decltype(std::declval<Op>()(
    boost::asio::as_tuple(boost::asio::use_awaitable)))::value_type;

template <typename Op, typename Cancel>
boost::asio::awaitable<UntilDoneResult<Op>> until_done(Context ctx, Op op, Cancel cancel) {
  CancelOnDone watch(ctx, co_await boost::asio::this_coro::executor, std::move(cancel));
  co_return co_await std::move(op)(boost::asio::as_tuple(boost::asio::use_awaitable));
}

// A receive that gives up when `ctx` finishes: a value, nullopt at the channel's end, or the
// context's error. A finished context wins over an available value, which stays in the channel.
template <typename T>
boost::asio::awaitable<Result<std::optional<T>>> recv(Context ctx, Channel<T> channel) {
  auto parker = std::make_shared<Parker>();
  const Waker waker = parker;
  auto receiver = channel.subscribe();
  DoneWait done(ctx);
  for (;;) {
    if (done.poll(waker)) co_return tl::unexpected(ctx.to_io_error());
    RecvPoll<T> polled = receiver.poll_recv(waker);
    if (polled.status == RecvPoll<T>::Status::Value) co_return std::move(polled.value);
    if (polled.status == RecvPoll<T>::Status::End) co_return std::optional<T>{};
    co_await parker->park();
  }
}

// A send that gives up when `ctx` finishes: the value is taken back out of the channel and returned
// with reason Canceled. A value a receiver already took counts as sent.
template <typename T>
boost::asio::awaitable<SendResult<T>> send(Context ctx, Channel<T> channel, T value) {
  using Status = typename Channel<T>::SendOperation::Status;
  auto parker = std::make_shared<Parker>();
  const Waker waker = parker;
  typename Channel<T>::SendOperation op(channel, std::move(value));
  DoneWait done(ctx);
  if (done.poll(waker)) {
    co_return tl::unexpected(SendError<T>{SendFailure::Canceled, std::move(*op.value())});
  }
  for (;;) {
    // A decided send reports its decision first: a value a receiver took is gone, whatever ctx says.
    const Status status = op.poll_send(waker);
    if (status == Status::Accepted) co_return SendResult<T>{};
    if (status == Status::Rejected) {
      co_return tl::unexpected(SendError<T>{SendFailure::Closed, std::move(*op.value())});
    }
    if (done.poll(waker)) {
      op.withdraw();
      co_return tl::unexpected(SendError<T>{SendFailure::Canceled, std::move(*op.value())});
    }
    co_await parker->park();
  }
}

}  // namespace corvane
