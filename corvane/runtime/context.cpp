/*
 * Implements the cancellation tree. Each Context handle shares a Node holding a strong link to its
 * parent, weak links to its children, its first cause and a done channel. child links a new node
 * under its parent and sweeps expired child entries as the list grows. cancel_node records the
 * cause, collects the live children, closes the done channel, then recurses into each child. Two
 * borrow flags guard the state and the children list, so a reentrant access during an update stops
 * the process.
 */
#include "corvane/runtime/context.hpp"

#include <algorithm>
#include <vector>

#include "corvane/runtime/check.hpp"

namespace corvane {

namespace {

// Marks a field as in use for one scope. Constructing it on a flag that is already marked is a
// fatal check, and the destructor clears the mark, so an early return still releases it.
class BorrowFlag {
 public:
  explicit BorrowFlag(bool& flag) : flag_(flag) {
    CORVANE_CHECK(!flag_, "context already borrowed");
    flag_ = true;
  }
  ~BorrowFlag() { flag_ = false; }
  BorrowFlag(const BorrowFlag&) = delete;
  BorrowFlag& operator=(const BorrowFlag&) = delete;

 private:
  bool& flag_;
};

constexpr std::size_t kFirstSweep = 64;

}  // namespace

struct Context::Node {
  std::vector<std::weak_ptr<Node>> children;
  // The list size at which dead entries are swept before the next append. A long-lived parent that keeps
  // making short-lived children (one per read, per lookup) would otherwise hold every dead child's memory
  // until it is cancelled: make_shared keeps a node's storage while a weak reference remains.
  std::size_t sweep_at = kFirstSweep;
  bool children_borrowed = false;
  DoneChannel done = DoneChannel::with_capacity(0);
  // The strong link upward keeps ancestors alive while any descendant handle exists, and the weak
  // links downward mean no ownership cycle forms.
  std::shared_ptr<Node> parent;
  std::optional<CancelCause> state;
  bool state_borrowed = false;
};

std::string CancelCause::debug_name() const {
  switch (kind) {
    case Kind::Canceled:
      return "Canceled";
    case Kind::DeadlineExceeded:
      return "DeadlineExceeded";
    case Kind::Cause: {
      std::string out = "Cause(\"";
      // Quotes and backslashes are escaped, so the text a"b gives Cause("a\"b").
      for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += "\")";
      return out;
    }
  }
  return "Canceled";
}

CancelCause cause_or(std::optional<CancelCause> cause, CancelCause fallback) {
  if (cause) return std::move(*cause);
  return fallback;
}

Context Context::new_root() {
  return Context(std::make_shared<Node>());
}

Context Context::child(const Context& parent) {
  auto node = std::make_shared<Node>();
  node->parent = parent.node_;
  // A child of a finished parent is finished with the same cause and never enters the parent's
  // list, since no later cancel of the parent would reach it.
  if (auto cause = parent.cause()) {
    cancel_node(node, *cause);
    return Context(std::move(node));
  }
  Node& p = *parent.node_;
  BorrowFlag borrow(p.children_borrowed);
  // With sweep_at 64, the 65th append finds 64 entries and sweeps. If 10 survive, sweep_at becomes
  // max(64, 20) = 64; if 40 survive, it becomes 80.
  if (p.children.size() >= p.sweep_at) {
    // Order of the survivors is kept; sweeping again only after the list doubles keeps appends amortised
    // O(1).
    std::erase_if(p.children, [](const std::weak_ptr<Node>& w) { return w.expired(); });
    p.sweep_at = std::max(kFirstSweep, 2 * p.children.size());
  }
  p.children.push_back(node);
  return Context(std::move(node));
}

void Context::cancel() const {
  cancel_node(node_, CancelCause::canceled());
}

void Context::cancel_with(CancelCause cause) const {
  cancel_node(node_, cause);
}

void Context::cancel_node(const std::shared_ptr<Node>& node, const CancelCause& cause) {
  std::vector<std::shared_ptr<Node>> live;
  {
    // The state borrow is held through the whole update, so is_done or cause called on this node
    // from within it hits the fatal check. A second cancel, even with a different cause, returns
    // here and leaves the children untouched.
    BorrowFlag state_borrow(node->state_borrowed);
    if (node->state) return;  // the first cause wins
    node->state = cause;
    BorrowFlag children_borrow(node->children_borrowed);
    auto& children = node->children;
    // Compacts the list in place, keeping live entries in order and dropping expired ones. It also
    // collects strong references, so no child can be freed during the recursion.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (auto strong = children[i].lock()) {
        live.push_back(std::move(strong));
        if (kept != i) children[kept] = std::move(children[i]);
        ++kept;
      }
    }
    children.resize(kept);
  }
  // No borrow is held from here on: closing wakes waiters (posted) and children are visited depth first.
  node->done.close();
  // Each child gets the same cause, and a child already finished returns at its own first-cause
  // check. reset drops the strong reference as soon as that subtree is done.
  for (auto& child : live) {
    cancel_node(child, cause);
    child.reset();
  }
}

bool Context::is_done() const {
  CORVANE_CHECK(!node_->state_borrowed, "context already borrowed");
  return node_->state.has_value();
}

std::optional<CancelCause> Context::cause() const {
  CORVANE_CHECK(!node_->state_borrowed, "context already borrowed");
  return node_->state;
}

Result<void> Context::check() const {
  if (!is_done()) return {};
  return tl::unexpected(to_io_error());
}

IoError Context::to_io_error() const {
  const CancelCause cause = cause_or(this->cause(), CancelCause::canceled());
  switch (cause.kind) {
    case CancelCause::Kind::Canceled:
      return IoError::make(IoErrorKind::Interrupted, "context canceled");
    case CancelCause::Kind::DeadlineExceeded:
      return IoError::make(IoErrorKind::TimedOut, "context deadline exceeded");
    case CancelCause::Kind::Cause:
      return IoError::make(IoErrorKind::Interrupted, cause.text);
  }
  return IoError::make(IoErrorKind::Interrupted, "context canceled");
}

IoError Context::interrupted_error() const {
  return IoError::make(IoErrorKind::Interrupted, cause_or(cause(), CancelCause::canceled()).debug_name());
}

Result<void> Context::check_interrupted() const {
  if (!is_done()) return {};
  return tl::unexpected(interrupted_error());
}

const DoneChannel& Context::done_channel() const {
  return node_->done;
}

std::size_t Context::child_entries() const {
  // Expired entries count until swept: after 64 short-lived children die the count stays 64 until
  // the next append sweeps them.
  return node_->children.size();
}

// A finished node returns true without subscribing. Otherwise the receiver is made once and kept
// across polls. Any status other than Pending ends the wait, and the receiver is then dropped to
// withdraw its registration.
bool DoneWait::poll(const Waker& waker) {
  if (!receiver_) {
    if (context_.is_done()) return true;
    receiver_.emplace(context_.done_channel().subscribe());
  }
  if (receiver_->poll_recv(waker).status == RecvPoll<std::monostate>::Status::Pending) return false;
  receiver_.reset();
  return true;
}

}  // namespace corvane
