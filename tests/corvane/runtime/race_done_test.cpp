/*
 * Tests context::race_done, which runs an operation under a context and yields either the
 * operation's output or the context's cause. If the context finishes first, the result comes only
 * after the operation has unwound. If the context is already finished, the operation is never
 * started.
 */
#include "corvane/runtime/race_done.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "corvane/runtime/run.hpp"
#include "corvane/runtime/wait.hpp"

namespace corvane {
namespace {

namespace asio = boost::asio;
using Received = Result<std::optional<int>>;

TEST(RaceDone, OperationCompletingFirstGivesItsOutput) {
  asio::io_context io;
  auto ch = Channel<int>::with_capacity(1);
  Context ctx = Context::new_root();
  // The value arrives from a posted handler, after race_done has started waiting.
  asio::post(io, [ch] { ch.try_send(7); });
  // recv(c, ch) is the context-aware receive; its Result fails when c finishes.
  auto receive = [ch](Context c) -> asio::awaitable<Received> { co_return co_await recv(c, ch); };
  auto r = run_until_complete(io, context::race_done(ctx, receive));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, Received(7));
  // The operation winning leaves the context untouched.
  EXPECT_FALSE(ctx.is_done());
}

TEST(RaceDone, ContextFinishingFirstGivesItsCauseOnlyAfterTheOperationUnwound) {
  const CancelCause causes[] = {CancelCause::canceled(), CancelCause::deadline_exceeded(),
                                CancelCause::cause("shutting down")};
  for (const auto& cause : causes) {
    SCOPED_TRACE(cause.debug_name());
    asio::io_context io;
    auto never = Channel<int>::with_capacity(0);
    auto cleanup = Channel<int>::with_capacity(1);
    Context ctx = Context::new_root();
    bool unwound = false;
    // The operation posts the cancel itself so the cancel lands while it is parked. The cleanup
    // value is posted a further turn later, so unwinding must itself wait.
    auto op = [&](Context c) -> asio::awaitable<int> {
      // The context finishes once the operation waits; the unwinding's value comes a turn later.
      asio::post(io, [&] {
        ctx.cancel_with(cause);
        asio::post(io, [&] { cleanup.try_send(1); });
      });
      (void)co_await recv(c, never);
      // Unwinding takes its time: race_done must wait for it.
      auto v = co_await cleanup.recv();
      unwound = true;
      co_return v.value_or(-1);
    };
    auto r = run_until_complete(io, context::race_done(ctx, op));
    // The unwinding ran to completion before race_done returned.
    EXPECT_TRUE(unwound);
    // The cause wins, and the operation's returned value is discarded.
    EXPECT_EQ(r, tl::unexpected(cause));
  }
}

TEST(RaceDone, FinishedContextGivesItsCauseWithoutStartingTheOperation) {
  asio::io_context io;
  Context ctx = Context::new_root();
  ctx.cancel();
  bool started = false;
  auto op = [&](Context) -> asio::awaitable<void> {
    started = true;
    co_return;
  };
  // The context was cancelled before the call, so the operation lambda is never invoked.
  auto r = run_until_complete(io, context::race_done(ctx, op));
  EXPECT_FALSE(started);
  EXPECT_EQ(r, tl::unexpected(CancelCause::canceled()));
}

}  // namespace
}  // namespace corvane
