/*
 * Tests for the wait helpers that tie a wait to a Context: wait_done, sleep_or_done, until_done,
 * and Context-aware recv and send on channels. Each helper is driven by run_until_complete on one
 * io_context. Cancellation is usually posted to the loop with asio::post, so it lands while the
 * wait is in progress. The tests also check what is left behind afterwards: buffered values,
 * parked senders and how many times a cancel callback ran.
 */
#include "corvane/runtime/wait.hpp"

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "corvane/runtime/run.hpp"

namespace corvane {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(Wait, WaitDoneCompletesOnCancelAndAtOnceWhenAlreadyDone) {
  asio::io_context io;
  Context ctx = Context::new_root();
  bool done = false;
  asio::co_spawn(
      io,
      [](Context c, bool& flag) -> asio::awaitable<void> {
        co_await wait_done(c);
        flag = true;
      }(ctx, done),
      asio::detached);
  io.poll();
  EXPECT_FALSE(done);
  ctx.cancel();
  // cancel only posts the wake-up, so the coroutine stays suspended until the loop is polled
  // again.
  EXPECT_FALSE(done);  // the wake-up is posted
  io.poll();
  EXPECT_TRUE(done);
  // A wait_done on a context that is already done completes at once, so this call returns without
  // anything else queued.
  run_until_complete(io, wait_done(ctx));
}

TEST(Wait, SleepOrDoneOutcomes) {
  asio::io_context io;
  // An expired timer wins over a finished context.
  Context canceled = Context::new_root();
  canceled.cancel();
  // The deadline is one second in the past, so this timer is already expired when the wait starts.
  asio::steady_timer expired(io, asio::steady_timer::clock_type::now() - 1s);
  // The context is cancelled as well, but the expired timer is checked first and the outcome is
  // elapsed.
  EXPECT_TRUE(run_until_complete(io, sleep_or_done(canceled, expired)).elapsed());
  // A short sleep on an active context elapses.
  EXPECT_TRUE(run_until_complete(io, sleep_or_done(Context::new_root(), 1ms)).elapsed());
  // A long sleep ends with the cause when the context is cancelled meanwhile.
  Context ctx = Context::new_root();
  // The one-hour sleep cannot elapse during the test, so the outcome comes from this cancellation
  // and carries the cause given to cancel_with.
  asio::post(io, [ctx] { ctx.cancel_with(CancelCause::cause("bye")); });
  SleepOutcome o = run_until_complete(io, sleep_or_done(ctx, 1h));
  EXPECT_EQ(o.kind, SleepOutcome::Kind::Done);
  EXPECT_EQ(o.cause, CancelCause::cause("bye"));
  // Already finished and the timer not expired: Done at once.
  EXPECT_EQ(run_until_complete(io, sleep_or_done(canceled, 1h)).kind, SleepOutcome::Kind::Done);
}

TEST(Wait, UntilDoneCancelsTheObjectAndReportsAnErrorCode) {
  asio::io_context io;
  // Port 0 lets the system choose a free port. Nothing connects, so the accept ends only through
  // cancellation.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  Context ctx = Context::new_root();
  int cancels = 0;
  asio::post(io, [ctx] { ctx.cancel(); });
  // When ctx finishes, until_done runs the cancel callback. acceptor.cancel then completes the
  // accept with operation_aborted, and the handler arguments come back as a structured tuple.
  auto [ec, peer] = run_until_complete(io, until_done(ctx, acceptor.async_accept(asio::deferred), [&] {
                                         ++cancels;
                                         acceptor.cancel();
                                       }));
  EXPECT_EQ(ec, asio::error::operation_aborted);
  // The callback ran exactly once for the single cancellation.
  EXPECT_EQ(cancels, 1);
  // Later waits of the same thread are unaffected: no coroutine cancellation state lingers.
  asio::steady_timer timer(io, 0ms);
  // A timer set to 0ms completes with no error under a fresh context.
  auto [ec2] = run_until_complete(io, until_done(Context::new_root(), timer.async_wait(asio::deferred), [] {}));
  EXPECT_FALSE(ec2);
}

TEST(Wait, UntilDoneAfterCompletionNeverCancels) {
  asio::io_context io;
  Context ctx = Context::new_root();
  int cancels = 0;
  asio::steady_timer timer(io, 0ms);
  auto [ec] = run_until_complete(
      io, until_done(ctx, timer.async_wait(asio::deferred), [&] { ++cancels; }));
  EXPECT_FALSE(ec);
  // The wait already completed, so cancelling ctx now must not reach the callback, and the poll
  // gives any posted work a chance to run.
  ctx.cancel();
  io.poll();
  EXPECT_EQ(cancels, 0);
}

TEST(Wait, RecvUnderAFinishedContextLeavesTheValue) {
  asio::io_context io;
  auto ch = Channel<int>::with_capacity(1);
  ch.try_send(3);
  Context ctx = Context::new_root();
  ctx.cancel();
  // The context is already finished, so recv fails with Interrupted before it takes anything from
  // the channel.
  auto got = run_until_complete(io, recv(ctx, ch));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, IoErrorKind::Interrupted);
  // The buffered 3 is still in the channel.
  EXPECT_EQ(ch.buffered(), 1u);
  auto later = run_until_complete(io, recv(Context::new_root(), ch));
  ASSERT_TRUE(later.has_value());
  // A later receive under a live context gets the value that was left in place.
  EXPECT_EQ(*later, std::optional<int>(3));
}

TEST(Wait, SendUnderCancelledContextGivesTheValueBackAndLeavesNothingParked) {
  asio::io_context io;
  // With capacity 0 a send waits for a receiver. None exists, so only the posted cancel can end
  // it.
  auto ch = Channel<std::string>::with_capacity(0);
  Context ctx = Context::new_root();
  asio::post(io, [ctx] { ctx.cancel(); });
  auto sent = run_until_complete(io, send(ctx, ch, std::string("v")));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().reason, SendFailure::Canceled);
  // The failed send hands the unsent value back in its error.
  EXPECT_EQ(sent.error().value, "v");
  // No parked sender remains, so the cancelled send removed its own waiter.
  EXPECT_EQ(ch.parked_senders(), 0u);
  // A closed channel reports Closed, not Canceled.
  ch.close();
  auto closed = run_until_complete(io, send(Context::new_root(), ch, std::string("w")));
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().reason, SendFailure::Closed);
}

}  // namespace
}  // namespace corvane
