/*
 * Implements the waits that end with a Context. `wait_done` parks until a `DoneWait` on the
 * Context reports it finished. `sleep_or_done` races a steady_timer against the Context through
 * `until_done`, looping while the timer's expiry still lies ahead. `CancelOnDone` makes a shared
 * `Hook` the waker of its `DoneWait`, so a finishing Context posts the cancel callback at most
 * once, and only while the guard is alive.
 */
#include "corvane/runtime/wait.hpp"

#include <boost/asio/post.hpp>

namespace corvane {

namespace asio = boost::asio;

asio::awaitable<void> wait_done(Context ctx) {
  DoneWait done(ctx);
  auto parker = std::make_shared<Parker>();
  const Waker waker = parker;
  while (!done.poll(waker)) co_await parker->park();
}

asio::awaitable<SleepOutcome> sleep_or_done(Context ctx, asio::steady_timer& timer) {
  for (;;) {
    if (timer.expiry() <= asio::steady_timer::clock_type::now()) co_return SleepOutcome{};
    // When ctx finishes first, the timer is cancelled and `ec` comes back as operation_aborted.
    auto [ec] = co_await until_done(ctx, timer.async_wait(asio::deferred), [&timer] { timer.cancel(); });
    // A cancelled timer whose expiry has already passed still counts as Elapsed, so the timer wins
    // ties.
    if (!ec || timer.expiry() <= asio::steady_timer::clock_type::now()) co_return SleepOutcome{};
    if (ctx.is_done()) {
      co_return SleepOutcome{SleepOutcome::Kind::Done, cause_or(ctx.cause(), CancelCause::canceled())};
    }
    // Someone else cancelled the timer; its expiry still stands.
  }
}

asio::awaitable<SleepOutcome> sleep_or_done(Context ctx, std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_return co_await sleep_or_done(std::move(ctx), timer);
}

// Held by shared_ptr so the posted lambda keeps the hook alive even after its CancelOnDone is
// destroyed.
struct CancelOnDone::Hook final : WakeTarget, std::enable_shared_from_this<Hook> {
  Hook(asio::any_io_executor ex, std::function<void()> fn) : executor(std::move(ex)), cancel(std::move(fn)) {}

  void wake() override {
    // Posted: the cancel runs after the operation that finished the context has returned, and after
    // the guarded operation was started.
    asio::post(executor, [self = shared_from_this()] {
      // Cleared by the destructor or by an earlier run, so a second wake or a late post does
      // nothing.
      if (!self->active) return;
      self->active = false;
      self->cancel();
    });
  }

  asio::any_io_executor executor;
  std::function<void()> cancel;
  bool active = true;
};

CancelOnDone::CancelOnDone(const Context& ctx, const asio::any_io_executor& executor,
                           std::function<void()> cancel)
    : hook_(std::make_shared<Hook>(executor, std::move(cancel))), wait_(ctx) {
  // A Context that is already finished is reported by poll directly, so the wake is made by hand.
  if (wait_.poll(hook_)) hook_->wake();
}

CancelOnDone::~CancelOnDone() { hook_->active = false; }

}  // namespace corvane
