/*
 * Tests a multi-sender, multi-receiver channel at three levels. The Script harness drives single
 * polls with counting wakers. After each Step it checks both the poll's result and exactly which
 * actors were woken. Direct tests check how many receivers stay parked and that an overflowing
 * waiter id kills the process. Coroutine tests on an asio io_context cover handover, wake-ups that
 * are posted, values handed back on close, and the destruction of a parked task's frame.
 */
#include "corvane/runtime/channel.hpp"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "corvane/runtime/run.hpp"

namespace corvane {
namespace {

namespace asio = boost::asio;

// A waker that only counts; the scripts below drive polls by hand.
struct CountingWaker final : WakeTarget {
  // Only the change in this count across one step matters; Script snapshots it before each step
  // and compares afterwards.
  int wakes = 0;
  void wake() override { ++wakes; }
};

// Send makes a fresh SendOperation and polls it, and PollSend polls the existing one again; Recv
// subscribes a fresh receiver and polls it, and PollRecv polls the existing one again.
enum class Op { Send, PollSend, DropSend, Recv, PollRecv, DropRecv, TrySend, Close };
// None is for steps whose only check is the wake set (Close, TrySend, drops); Rejected also checks
// the value handed back.
enum class Expect { None, Pending, Accepted, Rejected, Value, End };

struct Step {
  Op op;
  int actor = 0;   // sender or receiver number
  int value = 0;   // sent value, or expected received / handed-back value
  Expect expect = Expect::None;
  // Compared as an exact set, so an empty set means no actor may be woken by this step.
  std::set<std::string> woken = {};  // actors woken by this step ("s0", "r1")
};

struct Case {
  std::string name;
  std::size_t capacity;
  std::vector<Step> steps;
};

// Senders and receivers are keyed by actor number, but wakers are keyed by name. Sender 0 ("s0")
// and receiver 0 ("r0") therefore have separate counters.
class Script {
 public:
  explicit Script(std::size_t capacity) : ch_(Channel<int>::with_capacity(capacity)) {}

  // The woken set is the names whose count differs from the snapshot taken before the step.
  void run(const Case& c) {
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(c.name + " step " + std::to_string(i));
      const Step& s = c.steps[i];
      const auto before = counts();
      apply(s);
      std::set<std::string> woken;
      for (const auto& [name, n] : counts()) {
        auto it = before.find(name);
        // A waker first made during this step has no snapshot entry, so it is compared with 0.
        // Merely registering it does not count as a wake.
        if (n != (it == before.end() ? 0 : it->second)) woken.insert(name);
      }
      EXPECT_EQ(woken, s.woken);
    }
  }

 private:
  using Send = Channel<int>::SendOperation;
  using Status = Send::Status;

  std::map<std::string, int> counts() const {
    std::map<std::string, int> out;
    for (const auto& [n, w] : waker_) out[n] = w->wakes;
    return out;
  }
  // Returns the same CountingWaker for a name on every call, so repeated polls by one actor
  // register the same target and its count accumulates.
  Waker waker(const std::string& name) {
    auto& w = waker_[name];
    if (!w) w = std::make_shared<CountingWaker>();
    return w;
  }

  // For Rejected, the ASSERTs stop the step before an empty value could be dereferenced. Any other
  // expectation on a send step is a script error.
  void check_send(Status got, const Step& s, Send& op) {
    switch (s.expect) {
      case Expect::Pending: EXPECT_EQ(got, Status::Pending); break;
      case Expect::Accepted: EXPECT_EQ(got, Status::Accepted); break;
      case Expect::Rejected:
        ASSERT_EQ(got, Status::Rejected);
        ASSERT_TRUE(op.value().has_value());
        EXPECT_EQ(*op.value(), s.value);
        break;
      default: FAIL() << "bad script";
    }
  }

  void apply(const Step& s) {
    const std::string sn = "s" + std::to_string(s.actor);
    const std::string rn = "r" + std::to_string(s.actor);
    switch (s.op) {
      case Op::Send: {
        // A Send step on an actor that already has an operation replaces it, destroying the
        // earlier one.
        auto& op = senders_[s.actor];
        op = std::make_unique<Send>(ch_, s.value);
        check_send(op->poll_send(waker(sn)), s, *op);
        break;
      }
      // at() throws if the actor never started a send, so a script polling an unknown sender fails
      // loudly.
      case Op::PollSend: check_send(senders_.at(s.actor)->poll_send(waker(sn)), s, *senders_.at(s.actor)); break;
      // The scripted cases rely on destroying a parked SendOperation withdrawing its value from
      // the channel.
      case Op::DropSend: senders_.erase(s.actor); break;
      case Op::Recv:
      case Op::PollRecv: {
        if (s.op == Op::Recv) {
          // emplace does not overwrite an existing key, so the old receiver is erased first; it is
          // destroyed before the new subscription is made.
          receivers_.erase(s.actor);
          receivers_.emplace(s.actor, ch_.subscribe());
        }
        auto polled = receivers_.at(s.actor).poll_recv(waker(rn));
        using RS = RecvPoll<int>::Status;
        switch (s.expect) {
          case Expect::Pending: EXPECT_EQ(polled.status, RS::Pending); break;
          case Expect::End: EXPECT_EQ(polled.status, RS::End); break;
          case Expect::Value:
            ASSERT_EQ(polled.status, RS::Value);
            // The ASSERT above guarantees the value is present before it is dereferenced.
            EXPECT_EQ(*polled.value, s.value);
            break;
          default: FAIL() << "bad script";
        }
        break;
      }
      case Op::DropRecv: receivers_.erase(s.actor); break;
      // try_send's outcome is not checked here; its effect shows only in later wakes and receives.
      case Op::TrySend: ch_.try_send(s.value); break;
      case Op::Close: ch_.close(); break;
    }
  }

  Channel<int> ch_;
  std::map<std::string, std::shared_ptr<CountingWaker>> waker_;
  // Erasing an entry destroys its operation, which is what DropSend relies on.
  std::map<int, std::unique_ptr<Send>> senders_;
  std::map<int, Channel<int>::Receiver> receivers_;
};

TEST(Channel, ScriptedCases) {
  using E = Expect;
  // Each Step reads {op, actor, value, expect, woken}, and omitted trailing fields default to 0,
  // None and no wakes. For example, {Op::Close} closes the channel and expects nobody woken.
  const Case cases[] = {
      {"capacity 0: a send parks until a receiver takes its value",
       0,
       {{Op::Send, 0, 1, E::Pending},
        {Op::Recv, 0, 1, E::Value, {"s0"}},
        {Op::PollSend, 0, 0, E::Accepted}}},
      {"capacity 0: a receiver that comes first parks until a sender parks",
       0,
       {{Op::Recv, 0, 0, E::Pending},
        {Op::Send, 0, 5, E::Pending, {"r0"}},
        {Op::PollRecv, 0, 5, E::Value, {"s0"}},
        {Op::PollSend, 0, 0, E::Accepted}}},
      {"capacity 1: the receive that pops moves the parked value into the buffer",
       1,
       {{Op::Send, 0, 1, E::Accepted},
        {Op::Send, 1, 2, E::Pending},
        {Op::Recv, 0, 1, E::Value, {"s1"}},
        {Op::PollSend, 1, 0, E::Accepted},
        {Op::Recv, 1, 2, E::Value}}},
      {"capacity 1 full: close rejects both parked senders, then the buffer drains, then end",
       1,
       {{Op::Send, 0, 1, E::Accepted},
        {Op::Send, 1, 2, E::Pending},
        {Op::Send, 2, 3, E::Pending},
        {Op::Close, 0, 0, E::None, {"s1", "s2"}},
        {Op::PollSend, 1, 2, E::Rejected},
        {Op::PollSend, 2, 3, E::Rejected},
        {Op::Recv, 0, 1, E::Value},
        {Op::Recv, 1, 0, E::End}}},
      {"close with buffered values: receivers get them in order, then end",
       3,
       {{Op::Send, 0, 1, E::Accepted},
        {Op::Send, 1, 2, E::Accepted},
        {Op::Close},
        {Op::Send, 2, 9, E::Rejected},
        {Op::Recv, 0, 1, E::Value},
        {Op::Recv, 1, 2, E::Value},
        {Op::Recv, 2, 0, E::End},
        {Op::Recv, 3, 0, E::End}}},
      {"close wakes parked receivers; a second close wakes nobody",
       2,
       {{Op::Recv, 0, 0, E::Pending},
        {Op::Recv, 1, 0, E::Pending},
        {Op::Close, 0, 0, E::None, {"r0", "r1"}},
        {Op::Close},
        {Op::PollRecv, 0, 0, E::End}}},
      {"try_send on a full, a closed or a capacity-0 channel drops and wakes nobody",
       1,
       {{Op::Recv, 0, 0, E::Pending},
        {Op::TrySend, 0, 1, E::None, {"r0"}},
        {Op::TrySend, 0, 2},
        {Op::PollRecv, 0, 1, E::Value},
        {Op::Recv, 1, 0, E::Pending},
        {Op::Close, 0, 0, E::None, {"r1"}},
        {Op::TrySend, 0, 3},
        {Op::PollRecv, 1, 0, E::End}}},
      {"try_send on capacity 0 drops even with a receiver parked",
       0,
       {{Op::Recv, 0, 0, E::Pending}, {Op::TrySend, 0, 1}, {Op::PollRecv, 0, 0, E::Pending}}},
      {"a parked send that is dropped is never delivered",
       0,
       {{Op::Send, 0, 1, E::Pending},
        {Op::DropSend, 0},
        {Op::Recv, 0, 0, E::Pending},
        {Op::Send, 1, 2, E::Pending, {"r0"}},
        {Op::PollRecv, 0, 2, E::Value, {"s1"}}}},
      {"an abandoned receive leaves the value in the channel for the next receiver",
       1,
       {{Op::Recv, 0, 0, E::Pending},
        {Op::Recv, 1, 0, E::Pending},
        {Op::TrySend, 0, 7, E::None, {"r0", "r1"}},
        {Op::DropRecv, 0},
        {Op::PollRecv, 1, 7, E::Value}}},
      {"every send wakes all parked receivers; each re-examines the channel",
       2,
       {{Op::Recv, 0, 0, E::Pending},
        {Op::Recv, 1, 0, E::Pending},
        {Op::Send, 0, 1, E::Accepted, {"r0", "r1"}},
        {Op::PollRecv, 1, 1, E::Value},
        {Op::PollRecv, 0, 0, E::Pending}}},
      {"a receive polled again is refreshed, not queued twice",
       1,
       {{Op::Recv, 0, 0, E::Pending},
        {Op::PollRecv, 0, 0, E::Pending},
        {Op::PollRecv, 0, 0, E::Pending},
        {Op::Send, 0, 4, E::Accepted, {"r0"}},
        {Op::PollRecv, 0, 4, E::Value}}},
      {"capacity 0: parked senders hand over oldest first",
       0,
       {{Op::Send, 0, 1, E::Pending},
        {Op::Send, 1, 2, E::Pending},
        {Op::Recv, 0, 1, E::Value, {"s0"}},
        {Op::Recv, 1, 2, E::Value, {"s1"}},
        {Op::Recv, 2, 0, E::Pending}}},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh Script, so no channel, waker or operation state carries between
    // cases.
    Script script(c.capacity);
    script.run(c);
  }
}

// Polling the same receiver twice leaves one registration, not two. A receive that gets a value
// removes it, and destroying a pending receiver removes it too.
TEST(Channel, ReceiverRegistrationIsRefreshedAndRemoved) {
  auto ch = Channel<int>::with_capacity(1);
  auto w = std::make_shared<CountingWaker>();
  auto rx = ch.subscribe();
  EXPECT_EQ(rx.poll_recv(w).status, RecvPoll<int>::Status::Pending);
  EXPECT_EQ(rx.poll_recv(w).status, RecvPoll<int>::Status::Pending);
  EXPECT_EQ(ch.parked_receivers(), 1u);
  ch.try_send(1);
  EXPECT_EQ(rx.poll_recv(w).status, RecvPoll<int>::Status::Value);
  EXPECT_EQ(ch.parked_receivers(), 0u);
  {
    auto dropped = ch.subscribe();
    EXPECT_EQ(dropped.poll_recv(w).status, RecvPoll<int>::Status::Pending);
    EXPECT_EQ(ch.parked_receivers(), 1u);
  }
  // The inner receiver was destroyed at the end of the scope above, taking its registration with
  // it.
  EXPECT_EQ(ch.parked_receivers(), 0u);
}

TEST(ChannelDeathTest, WaiterIdOverflowStopsTheProcess) {
  auto ch = Channel<int>::with_capacity(0);
  // The first pending poll takes UINT64_MAX - 1, so the next registration is the one that must
  // stop the process.
  ch.set_next_waiter_id_for_test(UINT64_MAX - 1);
  auto w = std::make_shared<CountingWaker>();
  auto last = ch.subscribe();
  EXPECT_EQ(last.poll_recv(w).status, RecvPoll<int>::Status::Pending);  // takes UINT64_MAX - 1
  auto over = ch.subscribe();
  // EXPECT_DEATH runs the statement in a child process and matches the message against its error
  // output.
  EXPECT_DEATH(over.poll_recv(w), "channel waiter id overflowed");
}

// Coroutine level: values cross tasks, and wake-ups are posted, never run inside the waking call.
TEST(Channel, CoroutinesHandOverAndWakeUpsArePosted) {
  asio::io_context io;
  auto ch = Channel<int>::with_capacity(0);
  std::vector<int> got;
  bool receiver_done = false;
  // The channel is passed by value; the copies refer to the same channel, as the handover to `got`
  // shows. The loop ends when recv yields an empty result, which happens once the channel is
  // closed and nothing is buffered.
  asio::co_spawn(
      io,
      [](Channel<int> c, std::vector<int>& out, bool& done) -> asio::awaitable<void> {
        while (auto v = co_await c.recv()) out.push_back(*v);
        done = true;
      }(ch, got, receiver_done),
      asio::detached);
  // run_until_complete drives io until this sending coroutine finishes. The receiver's remaining
  // work is left for the io.run() below.
  run_until_complete(io, [](Channel<int> c, const bool& done) -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      // With capacity 0, each send completes only once the receiver has taken the value.
      auto sent = co_await c.send(i);
      EXPECT_TRUE(sent.has_value());
    }
    c.close();
    EXPECT_FALSE(done);  // the woken receiver has not run inside close()
    // A send after close fails with Closed and carries the unsent value, 9, back in the error.
    auto late = co_await c.send(9);
    EXPECT_FALSE(late.has_value());
    EXPECT_EQ(late.error().reason, SendFailure::Closed);
    EXPECT_EQ(late.error().value, 9);
  }(ch, receiver_done));
  // Runs the posted wake-up so the receiver sees the end of the channel and sets done.
  io.run();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(receiver_done);
}

TEST(Channel, ParkedSenderGetsItsValueBackOnClose) {
  asio::io_context io;
  auto ch = Channel<std::string>::with_capacity(0);
  std::optional<SendResult<std::string>> outcome;
  asio::co_spawn(
      io,
      [](Channel<std::string> c, std::optional<SendResult<std::string>>& out) -> asio::awaitable<void> {
        out.emplace(co_await c.send(std::string("payload")));
      }(ch, outcome),
      asio::detached);
  // poll runs only the handlers that are ready, without blocking, so the send parks with no
  // receiver present.
  io.poll();
  EXPECT_EQ(ch.parked_senders(), 1u);
  ch.close();
  io.run();
  ASSERT_TRUE(outcome.has_value());
  // The outer optional shows the coroutine finished; the inner SendResult holds the error carrying
  // the string back.
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().value, "payload");
}

TEST(Channel, TaskParkedForeverIsDestroyedWithTheIoContext) {
  auto ch = Channel<std::shared_ptr<int>>::with_capacity(0);
  auto token = std::make_shared<int>(1);
  {
    asio::io_context io;
    asio::co_spawn(
        io,
        [](Channel<std::shared_ptr<int>> c, std::shared_ptr<int> held) -> asio::awaitable<void> {
          (void)co_await c.recv();
          (void)held;
        }(ch, token),
        asio::detached);
    io.poll();
    EXPECT_EQ(ch.parked_receivers(), 1u);
    // Two owners: the test's token and the copy held in the suspended coroutine frame.
    EXPECT_EQ(token.use_count(), 2);
  }
  // The frame was destroyed: its registration and its copy of the token are gone.
  EXPECT_EQ(ch.parked_receivers(), 0u);
  // Destroying the io_context destroyed the parked frame. Its receive registration was withdrawn
  // and its copy of the token released.
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace corvane
