#pragma once
// An asynchronous lock with one permit, held as an RAII guard: the TLS stream serialises its readers
// and its writers with two of them. Waiting for it watches a `Context`, so an abandoned waiter leaves
// at once and takes nothing. Single-threaded (event loop only); copies share one lock.
//
//   auto guard = co_await mutex.lock(ctx);   // Result<AsyncMutex::Guard>
//   if (!guard) co_return tl::unexpected(guard.error());   // ctx finished first
//   ...                                       // released when `guard` goes

#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "corvane/runtime/context.hpp"
#include "corvane/runtime/io_error.hpp"
#include "corvane/runtime/waker.hpp"

namespace corvane {

class AsyncMutex {
  struct State {
    bool locked = false;
    std::vector<Waker> waiters;
  };

 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}
    Guard& operator=(Guard&& other) noexcept {
      release();
      state_ = std::move(other.state_);
      return *this;
    }
    ~Guard() { release(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void release();
    std::shared_ptr<State> state_;
  };

  AsyncMutex() : state_(std::make_shared<State>()) {}

  // The lock, once free; Interrupted (`ctx.interrupted_error()`) when `ctx` is or becomes finished
  // first.
  boost::asio::awaitable<Result<Guard>> lock(Context ctx) const;

  bool is_locked() const { return state_->locked; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvane
