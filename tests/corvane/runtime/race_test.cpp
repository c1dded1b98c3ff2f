/*
 * Tests race, which runs several branches, each under its own context. The first branch to
 * complete wins, and the losers are stopped through their contexts. Race returns only once every
 * branch has finished, and it keeps each branch's result. Ties within one loop turn go to the
 * lowest index, a throwing branch counts as completing, and race_list does the same for a vector
 * of branches.
 */
#include "corvane/runtime/race.hpp"

#include <chrono>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "corvane/runtime/run.hpp"
#include "corvane/runtime/wait.hpp"

namespace corvane {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Received = Result<std::optional<int>>;

// A branch receiving from `ch` under its own context.
auto receiver(Channel<int> ch) {
  // The channel is copied into the lambda; the branch's receive fails if its context finishes
  // first.
  return [ch](Context c) -> asio::awaitable<Received> { co_return co_await recv(c, ch); };
}

// Both values are sent in one handler, so the tie goes to branch 0 whatever the send order. The
// loser had already received its value, so that value is kept in its result.
TEST(Race, BranchesCompletingInTheSameTurnGoToTheFirstListedAndLosersKeepTheirValues) {
  struct Case {
    std::string name;
    bool send_b_first;
  };
  const Case cases[] = {{"a sent first", false}, {"b sent first", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto a = Channel<int>::with_capacity(1);
    auto b = Channel<int>::with_capacity(1);
    // Both values arrive in one handler, so both branches wake for the same turn of the loop.
    asio::post(io, [&] {
      if (c.send_b_first) b.try_send(2);
      a.try_send(1);
      if (!c.send_b_first) b.try_send(2);
    });
    auto r = run_until_complete(io, race(Context::new_root(), receiver(a), receiver(b)));
    EXPECT_EQ(r.winner, 0u);
    EXPECT_EQ(std::get<0>(r.results), Received(1));
    EXPECT_EQ(std::get<1>(r.results), Received(2));  // handed over to the loser: kept, not lost
    // Neither value was left buffered in its channel.
    EXPECT_EQ(a.buffered() + b.buffered(), 0u);
  }
}

// Both branches finish without waiting, so branch 0 wins and branch 1's output is still kept.
TEST(Race, BranchesReadyAtStartGoToTheFirstListed) {
  asio::io_context io;
  auto r = run_until_complete(
      io, race(
              Context::new_root(), [](Context) -> asio::awaitable<int> { co_return 1; },
              [](Context) -> asio::awaitable<std::string> { co_return "two"; }));
  EXPECT_EQ(r.winner, 0u);
  EXPECT_EQ(std::get<1>(r.results), "two");
}

// The sleeping branch wins after 1ms. The receiver's context is then finished, so its receive
// fails with "context canceled", while the parent context stays active.
TEST(Race, LoserIsStoppedThroughItsContextAndItsChannelKeepsLaterValues) {
  asio::io_context io;
  auto ch = Channel<int>::with_capacity(1);
  Context parent = Context::new_root();
  auto r = run_until_complete(
      io, race(parent, receiver(ch), [](Context c) -> asio::awaitable<void> {
        auto slept = co_await sleep_or_done(c, 1ms);
        // The winner's sleep ran its full time rather than being cut short by its context.
        EXPECT_TRUE(slept.elapsed());
      }));
  EXPECT_EQ(r.winner, 1u);
  ASSERT_FALSE(std::get<0>(r.results).has_value());
  EXPECT_EQ(std::get<0>(r.results).error().message, "context canceled");
  EXPECT_FALSE(parent.is_done());
  // The cancelled receive withdrew its registration, so the later value stays buffered instead of
  // going to a dead branch.
  EXPECT_EQ(ch.parked_receivers(), 0u);
  ch.try_send(5);
  EXPECT_EQ(ch.buffered(), 1u);
}

TEST(Race, ReturnsOnlyAfterEveryBranchFinished) {
  asio::io_context io;
  auto cleanup = Channel<int>::with_capacity(1);
  bool finished = false;
  std::size_t winner = 99;
  asio::co_spawn(
      io,
      [](Channel<int> cleanup, bool& finished, std::size_t& winner) -> asio::awaitable<void> {
        // Named first: g++ 12 destroys a capturing lambda made inside a co_await expression twice.
        auto slow_loser = [cleanup](Context c) -> asio::awaitable<int> {
          co_await wait_done(c);
          // Unwinding takes its time: the race must wait for it.
          auto v = co_await cleanup.recv();
          co_return v.value_or(-1);
        };
        auto r = co_await race(
            Context::new_root(), [](Context) -> asio::awaitable<int> { co_return 0; }, slow_loser);
        winner = r.winner;
        EXPECT_EQ(std::get<1>(r.results), 42);
        finished = true;
      }(cleanup, finished, winner),
      asio::detached);
  // Branch 0 has already won, but the loser is still waiting on cleanup, so race has not returned.
  io.poll();
  EXPECT_FALSE(finished);
  // The loser gets 42, returns it, and only then does race complete.
  cleanup.try_send(42);
  io.poll();
  EXPECT_TRUE(finished);
  EXPECT_EQ(winner, 0u);
}

TEST(Race, CancellingTheParentFinishesEveryBranch) {
  asio::io_context io;
  Context parent = Context::new_root();
  asio::post(io, [parent] { parent.cancel(); });
  auto never = Channel<int>::with_capacity(0);
  auto r = run_until_complete(io, race(parent, receiver(never), receiver(never)));
  // Both branches fail from the parent's cancel, and the test expects branch 0 to be reported as
  // the winner.
  EXPECT_EQ(r.winner, 0u);
  EXPECT_FALSE(std::get<0>(r.results).has_value());
  EXPECT_FALSE(std::get<1>(r.results).has_value());
}

TEST(Race, FailureCountsAsCompletionAndIsRethrownAfterTheOthersStopped) {
  asio::io_context io;
  auto never = Channel<int>::with_capacity(0);
  bool other_finished = false;
  // The throwing branch wins. The other branch is stopped, finishes its body, and only then is the
  // exception rethrown.
  EXPECT_THROW(run_until_complete(io, race(
                                          Context::new_root(),
                                          [&](Context c) -> asio::awaitable<int> {
                                            (void)co_await recv(c, never);
                                            other_finished = true;
                                            co_return 0;
                                          },
                                          [](Context) -> asio::awaitable<int> {
                                            throw std::runtime_error("branch failed");
                                            co_return 1;
                                          })),
               std::runtime_error);
  EXPECT_TRUE(other_finished);
}

TEST(Race, ListOfBranchesPicksTheLowestIndexAmongSameTurnCompletions) {
  asio::io_context io;
  std::vector<Channel<int>> chans;
  for (int i = 0; i < 5; ++i) chans.push_back(Channel<int>::with_capacity(1));
  // Sent in the order 4, 2, 3 within one handler; the winner is still the lowest index, 2.
  asio::post(io, [&] {
    chans[4].try_send(40);
    chans[2].try_send(20);
    chans[3].try_send(30);
  });
  // Every branch has the one lambda type that receiver returns, so they fit in one vector.
  std::vector<decltype(receiver(chans[0]))> branches;
  for (auto& ch : chans) branches.push_back(receiver(ch));
  auto r = run_until_complete(io, race_list(Context::new_root(), std::move(branches)));
  EXPECT_EQ(r.winner, 2u);
  ASSERT_EQ(r.results.size(), 5u);
  EXPECT_EQ(r.results[2], Received(20));
  EXPECT_EQ(r.results[3], Received(30));
  EXPECT_EQ(r.results[4], Received(40));
  EXPECT_FALSE(r.results[0].has_value());
  // Branches 0 and 1 never got a value and were stopped, so their results are errors.
  EXPECT_FALSE(r.results[1].has_value());
}

TEST(Race, TimeoutRaceAgainstAParkedSendTakesTheValueBack) {
  asio::io_context io;
  auto ch = Channel<std::string>::with_capacity(0);
  auto r = run_until_complete(
      io, race(
              Context::new_root(),
              [ch](Context c) -> asio::awaitable<SendResult<std::string>> {
                // With capacity 0 and no receiver, this send parks.
                co_return co_await send(c, ch, std::string("kept"));
              },
              [](Context c) -> asio::awaitable<SleepOutcome> { co_return co_await sleep_or_done(c, 1ms); }));
  // The sleep wins after 1ms. The cancelled send returns "kept" in its error and leaves no sender
  // parked.
  EXPECT_EQ(r.winner, 1u);
  ASSERT_FALSE(std::get<0>(r.results).has_value());
  EXPECT_EQ(std::get<0>(r.results).error().value, "kept");
  EXPECT_EQ(ch.parked_senders(), 0u);
}

}  // namespace
}  // namespace corvane
