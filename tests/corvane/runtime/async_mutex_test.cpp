/*
 * Checks AsyncMutex with coroutines on one io_context. holder takes the lock under a context, logs
 * the outcome, and yields until its release flag is set, so the tests can step the loop with
 * poll_one and read the order of events from the log. A waiter whose context is cancelled must
 * leave the queue with a Canceled error, and a guard unlocks when destroyed, including after being
 * moved.
 */
#include "corvane/runtime/async_mutex.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "corvane/runtime/run.hpp"

namespace corvane {
namespace {

namespace asio = boost::asio;

// Takes the lock under `ctx`, notes `name` in the log, and holds the lock until `release` is set.
asio::awaitable<void> holder(AsyncMutex mutex, Context ctx, std::string name, std::vector<std::string>& log,
                             const bool& release, asio::io_context& io) {
  auto guard = co_await mutex.lock(ctx);
  if (!guard) {
    log.push_back(name + ": " + guard.error().message);
    co_return;
  }
  log.push_back(name + " locked");
  // Posting back to the loop keeps the holder yielding, so other coroutines run while it holds the
  // lock.
  while (!release)
    co_await asio::post(io, asio::use_awaitable);
  log.push_back(name + " released");
}

TEST(AsyncMutex, OneHolderAtATimeAndAbandonedWaitersLeave) {
  asio::io_context io;
  AsyncMutex mutex;
  Context root = Context::new_root();
  Context abandoned = Context::child(root);
  std::vector<std::string> log;
  bool release_a = false;
  // release_c starts true, so b and c release as soon as they lock; b never locks because its
  // context is cancelled first.
  bool release_c = true;
  asio::co_spawn(io, holder(mutex, root, "a", log, release_a, io), asio::detached);
  asio::co_spawn(io, holder(mutex, abandoned, "b", log, release_c, io), asio::detached);
  asio::co_spawn(io, holder(mutex, root, "c", log, release_c, io), asio::detached);
  for (int i = 0; i < 10; ++i)
    io.poll_one();
  EXPECT_EQ(log, std::vector<std::string>{"a locked"});
  EXPECT_TRUE(mutex.is_locked());

  // Cancelling b while it waits must remove it, so c, queued behind it, gets the lock once a
  // releases.
  abandoned.cancel();
  for (int i = 0; i < 10; ++i)
    io.poll_one();
  EXPECT_EQ(log, (std::vector<std::string>{"a locked", "b: Canceled"}));

  release_a = true;
  io.restart();
  io.run();
  EXPECT_EQ(log,
            (std::vector<std::string>{"a locked", "b: Canceled", "a released", "c locked", "c released"}));
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, FinishedContextGetsNoLockEvenWhenFree) {
  asio::io_context io;
  AsyncMutex mutex;
  Context done = Context::new_root();
  done.cancel();
  auto guard = run_until_complete(io, mutex.lock(done));
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().kind, IoErrorKind::Interrupted);
  EXPECT_FALSE(mutex.is_locked());
  {
    auto held = run_until_complete(io, mutex.lock(Context::new_root()));
    ASSERT_TRUE(held);
    EXPECT_TRUE(mutex.is_locked());
    // The moved-from guard is destroyed at the end of the scope too, and the mutex must end up
    // unlocked.
    AsyncMutex::Guard moved = std::move(*held);
    EXPECT_TRUE(mutex.is_locked());
  }
  EXPECT_FALSE(mutex.is_locked());
}

}  // namespace
}  // namespace corvane
