/*
 * Tests a tree of cancellation contexts. Children are made from a parent, and cancelling a node
 * finishes it and its live descendants with one recorded cause. Each node has a done channel that
 * closes on cancel; DoneWait polls it with a waker and registers on it while pending. Other tests
 * cover how a parent's child list drops dead entries and how causes map to IoError values.
 */
#include "corvane/runtime/context.hpp"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Counts wake() calls, so a test can tell exactly how many registered waits were woken.
struct CountingWaker final : WakeTarget {
  int wakes = 0;
  void wake() override { ++wakes; }
};

TEST(Context, CancellingTheRootFinishesEveryLiveDescendant) {
  Context root = Context::new_root();
  Context a = Context::child(root);
  Context b = Context::child(root);
  Context a1 = Context::child(a);
  Context a1x = Context::child(a1);
  std::vector<Context> all = {root, a, b, a1, a1x};

  auto waker = std::make_shared<CountingWaker>();
  std::vector<std::unique_ptr<DoneWait>> waits;
  for (const auto& c : all) {
    waits.push_back(std::make_unique<DoneWait>(c));
    // A pending poll returns false and registers the waker on that node's done channel.
    EXPECT_FALSE(waits.back()->poll(waker));
  }
  root.cancel();
  // Five pending waits were registered, and each is woken exactly once by the single root cancel.
  EXPECT_EQ(waker->wakes, static_cast<int>(all.size()));
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_TRUE(all[i].is_done()) << i;
    // Every descendant records the root's cause, not a cause of its own.
    EXPECT_EQ(all[i].cause(), CancelCause::canceled()) << i;
    EXPECT_TRUE(waits[i]->poll(waker)) << i;
    EXPECT_TRUE(all[i].done_channel().is_closed()) << i;
  }
}

// Cancellation flows only downward: a's child finishes, while a's parent and sibling stay active.
TEST(Context, CancellingAChildLeavesParentAndSiblingsActive) {
  Context root = Context::new_root();
  Context a = Context::child(root);
  Context b = Context::child(root);
  Context a1 = Context::child(a);
  a.cancel();
  EXPECT_TRUE(a.is_done());
  EXPECT_TRUE(a1.is_done());
  EXPECT_FALSE(root.is_done());
  EXPECT_FALSE(b.is_done());
  // check() succeeds while the node is active.
  EXPECT_TRUE(root.check().has_value());
}

// A child made from a finished node is finished at birth with the parent's cause. It is never
// added to the parent's child list, so child_entries stays 0.
TEST(Context, ChildOfAFinishedNodeIsFinishedAtOnceAndNotListed) {
  Context root = Context::new_root();
  root.cancel_with(CancelCause::cause("stop now"));
  Context late = Context::child(root);
  EXPECT_TRUE(late.is_done());
  EXPECT_EQ(late.cause(), CancelCause::cause("stop now"));
  EXPECT_EQ(root.child_entries(), 0u);
  // Its done wait completes on the first poll.
  DoneWait wait(late);
  EXPECT_TRUE(wait.poll(std::make_shared<CountingWaker>()));
}

TEST(Context, SecondCancelChangesNothing) {
  Context root = Context::new_root();
  Context child = Context::child(root);
  auto waker = std::make_shared<CountingWaker>();
  root.cancel_with(CancelCause::deadline_exceeded());
  // child is already finished, so late inherits deadline_exceeded and not the later cancel()
  // below.
  Context late = Context::child(child);  // made after: finished with the first cause
  DoneWait wait(root);
  // Polled after the cancel, the wait completes at once without registering, so nothing can be
  // woken later.
  EXPECT_TRUE(wait.poll(waker));
  root.cancel();
  EXPECT_EQ(root.cause(), CancelCause::deadline_exceeded());
  EXPECT_EQ(child.cause(), CancelCause::deadline_exceeded());
  EXPECT_EQ(late.cause(), CancelCause::deadline_exceeded());
  // The second cancel neither replaced the cause nor woke anyone.
  EXPECT_EQ(waker->wakes, 0);
}

// Dropped children keep their entries until the next cancel. The cancel prunes them, leaving the
// two live children still finished in order.
TEST(Context, DroppedChildrenLeaveTheListAtTheNextCancellationInOrder) {
  Context root = Context::new_root();
  Context keep1 = Context::child(root);
  { Context gone = Context::child(root); }
  Context keep2 = Context::child(root);
  { Context gone = Context::child(root); }
  EXPECT_EQ(root.child_entries(), 4u);
  root.cancel();
  EXPECT_EQ(root.child_entries(), 2u);
  EXPECT_TRUE(keep1.is_done());
  EXPECT_TRUE(keep2.is_done());
}

TEST(Context, ChildKeepsItsAncestorsAlive) {
  Context leaf = Context::child(Context::child(Context::new_root()));
  // If the temporary parents had died with their handles, the leaf's chain to the root would be
  // broken.
  EXPECT_FALSE(leaf.is_done());  // the parents live on through the child
}

// check() maps canceled to Interrupted, deadline to TimedOut, and a custom cause to Interrupted
// with the cause's own text as the message. interrupted_error is always Interrupted, named after
// the cause's debug form.
TEST(Context, CausesBecomeErrors) {
  struct Case {
    CancelCause cause;
    IoErrorKind kind;
    std::string message;
    std::string interrupted;
  };
  const Case cases[] = {
      {CancelCause::canceled(), IoErrorKind::Interrupted, "context canceled", "Canceled"},
      {CancelCause::deadline_exceeded(), IoErrorKind::TimedOut, "context deadline exceeded",
       "DeadlineExceeded"},
      {CancelCause::cause("shutting down"), IoErrorKind::Interrupted, "shutting down",
       "Cause(\"shutting down\")"},
  };
  for (const auto& c : cases) {
    Context ctx = Context::new_root();
    // An active node passes both checks and has no cause.
    EXPECT_TRUE(ctx.check().has_value());
    EXPECT_TRUE(ctx.check_interrupted().has_value());
    EXPECT_EQ(ctx.cause(), std::nullopt);
    ctx.cancel_with(c.cause);
    auto checked = ctx.check();
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind, c.kind);
    EXPECT_EQ(checked.error().message, c.message);
    EXPECT_EQ(ctx.to_io_error(), checked.error());
    EXPECT_EQ(ctx.interrupted_error(), IoError::make(IoErrorKind::Interrupted, c.interrupted));
    // check_interrupted fails with exactly the error interrupted_error returns.
    EXPECT_EQ(ctx.check_interrupted(), tl::unexpected(ctx.interrupted_error()));
  }
  // An active node describes itself as canceled.
  Context active = Context::new_root();
  EXPECT_EQ(active.to_io_error().message, "context canceled");
  // cause_or returns the fallback only when the cause is empty; otherwise it returns the cause
  // unchanged.
  EXPECT_EQ(cause_or(std::nullopt, CancelCause::canceled()), CancelCause::canceled());
  EXPECT_EQ(cause_or(CancelCause::deadline_exceeded(), CancelCause::canceled()),
            CancelCause::deadline_exceeded());
}

// Destroying a pending DoneWait removes its registration, so a later cancel wakes nobody.
TEST(Context, AbandonedDoneWaitWithdrawsItsRegistration) {
  Context ctx = Context::new_root();
  auto waker = std::make_shared<CountingWaker>();
  {
    DoneWait wait(ctx);
    EXPECT_FALSE(wait.poll(waker));
    EXPECT_EQ(ctx.done_channel().parked_receivers(), 1u);
  }
  EXPECT_EQ(ctx.done_channel().parked_receivers(), 0u);
  ctx.cancel();
  EXPECT_EQ(waker->wakes, 0);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// A long-lived parent that makes one short-lived child per step (a read, a lookup) must not hold every
// dead child until it is cancelled.
TEST(Context, DeadChildrenOfALongLivedParentDoNotAccumulate) {
  Context root = Context::new_root();
  Context keep = Context::child(root);
  // Each step's child is destroyed at the end of its iteration.
  for (int i = 0; i < 100000; ++i) {
    Context step = Context::child(root);
  }
  // The list holds 100000 dead children plus one live one unless dead entries are pruned while
  // children are being made; the bound of 200 allows for pruning in batches.
  EXPECT_LT(root.child_entries(), 200u);
  Context keep2 = Context::child(root);
  root.cancel();
  // Only the two live children remain after cancel's sweep.
  EXPECT_EQ(root.child_entries(), 2u);
  EXPECT_TRUE(keep.is_done());
  EXPECT_TRUE(keep2.is_done());
}

}  // namespace
}  // namespace corvane
