/*
 * Tests for tasks spawned on an io_context under a Context and awaited through their join handle.
 * spawn_local only queues the coroutine, so nothing runs until the loop is driven, and
 * run_until_complete drives the loop until a join finishes. Aborting cancels the task's own child
 * Context, so a task parked in a context-aware wait unwinds, while the parent Context stays live.
 * A join bound to a waiter Context can be given up and tried again with the same handle. Dropped
 * handles detach their tasks, which then run to the end on their own.
 */
#include "corvane/runtime/task.hpp"

#include <stdexcept>
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "corvane/runtime/run.hpp"
#include "corvane/runtime/wait.hpp"

namespace corvane {
namespace {

namespace asio = boost::asio;

TEST(Task, StartsThroughTheLoopAndJoinsItsOutput) {
  asio::io_context io;
  bool started = false;
  auto h = task::spawn_local(io.get_executor(), Context::new_root(),
                             [&started](Context) -> asio::awaitable<std::string> {
                               started = true;
                               co_return "out";
                             });
  // The body has not run yet because spawn_local queues it and the loop has not been driven.
  EXPECT_FALSE(started);  // not run inside spawn_local
  auto r = run_until_complete(io, h.join());
  EXPECT_EQ(r, JoinResult<std::string>("out"));
  // A finished join consumes the handle, so it is no longer valid afterwards.
  EXPECT_FALSE(h.valid());
}

TEST(Task, AbortStopsTheTaskThroughItsContextAndTheJoinReportsIt) {
  asio::io_context io;
  Context parent = Context::new_root();
  auto never = Channel<int>::with_capacity(0);
  bool unwound = false;
  auto h = task::spawn_local(io.get_executor(), parent, [&](Context c) -> asio::awaitable<int> {
    auto got = co_await recv(c, never);
    unwound = !got.has_value();
    co_return 7;  // the output is dropped: the task was aborted
  });
  // One poll lets the task start and park in recv on a zero-capacity channel that nothing sends
  // to, so the abort reaches a suspended task.
  io.poll();
  task::abort(h);
  // Abort cancels only the task's child Context and leaves the parent untouched.
  EXPECT_FALSE(parent.is_done());
  auto r = run_until_complete(io, h.join());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, JoinError::Kind::Aborted);
  // When an Aborted join error is turned into an IoError, its kind is Other.
  EXPECT_EQ(r.error().to_io_error().kind, IoErrorKind::Other);
  // The recv returned an empty result, so the coroutine resumed and ran to its co_return instead
  // of being dropped while suspended.
  EXPECT_TRUE(unwound);
}

TEST(Task, AbortBeforeTheTaskStartsNeverRunsIt) {
  asio::io_context io;
  bool ran = false;
  auto h = task::spawn_local(io.get_executor(), Context::new_root(), [&](Context) -> asio::awaitable<void> {
    ran = true;
    co_return;
  });
  // The loop has not run yet, so the abort lands before the body starts. The join still reports
  // Aborted.
  h.abort();
  auto r = run_until_complete(io, h.join());
  EXPECT_FALSE(ran);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, JoinError::Kind::Aborted);
}

TEST(Task, AbortAfterTheEndChangesNothing) {
  asio::io_context io;
  auto h = task::spawn_local(io.get_executor(), Context::new_root(),
                             [](Context) -> asio::awaitable<int> { co_return 3; });
  // The body has no suspension point, so one poll runs it to the end and its output 3 is stored.
  io.poll();
  EXPECT_TRUE(h.is_finished());
  h.abort();
  // The late abort leaves the stored output in place.
  EXPECT_EQ(run_until_complete(io, h.join()), JoinResult<int>(3));
}

TEST(Task, ReleasedHandleLeavesTheTaskRunning) {
  asio::io_context io;
  auto go = Channel<int>::with_capacity(1);
  int seen = 0;
  {
    auto h = task::spawn_local(io.get_executor(), Context::new_root(), [&](Context) -> asio::awaitable<void> {
      seen = (co_await go.recv()).value_or(-1);
    });
    // The handle is given up inside this scope, but the task stays parked on go.
    task::drop_join_handle(std::move(h));
  }
  io.poll();
  // The capacity is 1, so try_send succeeds at once. The second poll resumes the waiting task with
  // 5, whereas -1 would mean the channel was closed.
  go.try_send(5);
  io.poll();
  EXPECT_EQ(seen, 5);
}

TEST(Task, ExceptionBecomesAJoinFailure) {
  asio::io_context io;
  auto h = task::spawn_local(io.get_executor(), Context::new_root(), [](Context) -> asio::awaitable<int> {
    throw std::runtime_error("boom");
    co_return 0;
  });
  auto r = run_until_complete(io, h.join());
  ASSERT_FALSE(r.has_value());
  // The exception text is kept behind the prefix "task panicked: ".
  EXPECT_EQ(r.error(), (JoinError{JoinError::Kind::Panicked, "task panicked: boom"}));
}

TEST(Task, JoinUnderAContextCanBeAbandonedAndRetried) {
  asio::io_context io;
  auto go = Channel<int>::with_capacity(1);
  auto h = task::spawn_local(io.get_executor(), Context::new_root(), [go](Context c) -> asio::awaitable<int> {
    // value_or(std::nullopt) turns a failed recv into an empty optional, and the outer value_or
    // maps that to -1. The receive path gives 9.
    co_return (co_await recv(c, go)).value_or(std::nullopt).value_or(-1);
  });
  Context waiter = Context::new_root();
  // The waiter is cancelled before the join, so this join gives up at once with an empty optional
  // and the task keeps running.
  waiter.cancel();
  auto abandoned = run_until_complete(io, h.join(waiter));
  EXPECT_FALSE(abandoned.has_value());
  // Abandoning a join leaves the handle usable for a later join.
  EXPECT_TRUE(h.valid());
  go.try_send(9);
  // The retried join under a live Context gets the 9 wrapped in the optional.
  EXPECT_EQ(run_until_complete(io, h.join(Context::new_root())), std::optional<JoinResult<int>>(9));
}

TEST(Task, TheTaskContextIsAChildOfTheParent) {
  asio::io_context io;
  Context parent = Context::new_root();
  auto h = task::spawn_local(io.get_executor(), parent, [](Context c) -> asio::awaitable<bool> {
    co_await wait_done(c);
    co_return true;
  });
  // Cancelling the parent marks the child Context done straight away, before the loop runs, so the
  // task's wait_done can finish.
  parent.cancel();
  EXPECT_TRUE(h.context().is_done());
  EXPECT_EQ(run_until_complete(io, h.join()), JoinResult<bool>(true));
}

TEST(Task, ManyHandlesReleasedAtOnce) {
  asio::io_context io;
  int done = 0;
  std::vector<task::JoinHandle<void>> handles;
  for (int i = 0; i < 10; ++i) {
    handles.push_back(task::spawn_local(io.get_executor(), Context::new_root(),
                                        [&done](Context) -> asio::awaitable<void> {
                                          ++done;
                                          co_return;
                                        }));
  }
  // All ten handles are dropped together, and io.run returns only after every detached task has
  // incremented done.
  task::drop_join_handles(std::move(handles));
  io.run();
  EXPECT_EQ(done, 10);
}

}  // namespace
}  // namespace corvane
