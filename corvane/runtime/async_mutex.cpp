#include "corvane/runtime/async_mutex.hpp"

#include <utility>

namespace corvane {

void AsyncMutex::Guard::release() {
  if (!state_) return;
  auto state = std::move(state_);
  state->locked = false;
  // Every waiter looks again; the first to run takes the lock, and a waiter that has gone away
  // takes nothing.
  auto waiters = std::move(state->waiters);
  state->waiters.clear();
  for (auto& w : waiters)
    w->wake();
}

boost::asio::awaitable<Result<AsyncMutex::Guard>> AsyncMutex::lock(Context ctx) const {
  auto state = state_;
  auto parker = std::make_shared<Parker>();
  const Waker waker = parker;
  DoneWait done(ctx);
  for (;;) {
    if (done.poll(waker)) co_return tl::unexpected(ctx.interrupted_error());
    if (!state->locked) {
      state->locked = true;
      co_return Guard(state);
    }
    state->waiters.push_back(waker);
    co_await parker->park();
  }
}

}  // namespace corvane
