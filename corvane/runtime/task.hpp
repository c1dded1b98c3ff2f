#pragma once
// Local tasks: coroutines run side by side on the event-loop thread, each under its own child
// `Context`, with a join handle for their output. A task is started through the loop (never inside
// `spawn_local`), runs to its end even when its handle is released, and is stopped from outside only
// by `task::abort`, which cancels the task's own Context; its join then reports the abort.
//
//   auto h = task::spawn_local(executor, ctx, [&](Context c) -> asio::awaitable<int> { ... });
//   JoinResult<int> r = co_await h.join();          // the output, or a JoinError (exception, abort)
//   auto maybe = co_await h.join(other_ctx);        // nullopt when other_ctx finished first
//   task::abort(h);                                 // the task sees its Context finish and unwinds
//   task::drop_join_handle(std::move(h));           // detach: the task keeps running
//
// The callable is kept alive (moved into the task) until the task ends, so a capturing lambda is safe.
// An exception escaping the task becomes a JoinError of kind Panicked.

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "corvane/runtime/check.hpp"
#include "corvane/runtime/context.hpp"
#include "corvane/runtime/join_error.hpp"
#include "corvane/runtime/waker.hpp"

namespace corvane::task {

namespace detail {

template <typename T>
struct TaskState {
  explicit TaskState(Context c) : ctx(std::move(c)) {}
  Context ctx;
  std::optional<JoinResult<T>> result;
  bool finished = false;
  bool aborted = false;
  Waker joiner;
};

inline JoinError panicked(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return JoinError{JoinError::Kind::Panicked, std::string("task panicked: ") + ex.what()};
  } catch (...) {
    return JoinError{JoinError::Kind::Panicked, "task panicked"};
  }
}

template <typename T, typename F>
boost::asio::awaitable<void> run_task(std::shared_ptr<TaskState<T>> state, F f) {
  if (!state->aborted) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await f(state->ctx);
        state->result.emplace();
      } else {
        state->result.emplace(co_await f(state->ctx));
      }
    } catch (...) {
      state->result.emplace(tl::unexpected(panicked(std::current_exception())));
    }
  }
  if (state->aborted) state->result.emplace(tl::unexpected(JoinError{JoinError::Kind::Aborted, "task aborted"}));
  state->finished = true;
  if (state->joiner) state->joiner->wake();
}

}  // namespace detail

template <typename T>
class JoinHandle {
 public:
  JoinHandle() = default;
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  ~JoinHandle() = default;  // releasing detaches: the task runs on

  // False once joined or released.
  bool valid() const { return state_ != nullptr; }
  bool is_finished() const { return state_ && state_->finished; }
  // The task's own Context.
  const Context& context() const { return state_->ctx; }

  // Stops the task through its Context; no effect once it has finished.
  void abort() const {
    if (!state_ || state_->finished) return;
    state_->aborted = true;
    state_->ctx.cancel();
  }

  // Waits for the task's end; the handle is released afterwards.
  boost::asio::awaitable<JoinResult<T>> join() {
    CORVANE_CHECK(state_ != nullptr, "join of a released task handle");
    auto state = state_;
    auto parker = std::make_shared<Parker>();
    state->joiner = parker;
    while (!state->finished) co_await parker->park();
    state->joiner.reset();
    state_.reset();
    co_return std::move(*state->result);
  }

  // Waits for the task's end or for `ctx` to finish (nullopt; the handle stays valid).
  boost::asio::awaitable<std::optional<JoinResult<T>>> join(Context ctx) {
    CORVANE_CHECK(state_ != nullptr, "join of a released task handle");
    auto state = state_;
    auto parker = std::make_shared<Parker>();
    const Waker waker = parker;
    state->joiner = waker;
    DoneWait done(ctx);
    while (!state->finished) {
      if (done.poll(waker)) {
        state->joiner.reset();
        co_return std::nullopt;
      }
      co_await parker->park();
    }
    state->joiner.reset();
    state_.reset();
    co_return std::move(*state->result);
  }

  // Made by spawn_local.
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

// Starts `f(Context)` (returning asio::awaitable<T>) as a task on `executor` under a new child of
// `parent`. The start is posted: the task first runs after the caller yields to the loop.
template <typename F>
auto spawn_local(const boost::asio::any_io_executor& executor, const Context& parent, F f) {
  using T = typename std::invoke_result_t<F&, Context>::value_type;
  auto state = std::make_shared<detail::TaskState<T>>(Context::child(parent));
  boost::asio::post(executor, [executor, state, f = std::move(f)]() mutable {
    boost::asio::co_spawn(executor, detail::run_task<T>(state, std::move(f)), boost::asio::detached);
  });
  return JoinHandle<T>(std::move(state));
}

template <typename T>
void abort(const JoinHandle<T>& handle) {
  handle.abort();
}

template <typename T>
void drop_join_handle(JoinHandle<T> handle) {
  (void)handle;
}

template <typename T>
void drop_join_handles(std::vector<JoinHandle<T>> handles) {
  (void)handles;
}

}  // namespace corvane::task
