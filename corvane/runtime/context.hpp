#pragma once
// A node of the program's one tree of cancellation contexts. Every asynchronous operation runs under a
// `Context`; it derives children for its sub-operations and either tests its node between steps
// (`is_done`, `check`) or races its waits against the node's done signal (see "corvane/runtime/wait.hpp").
// Cancelling a node finishes it and all its live descendants at once, first cause wins; a child made
// under a finished node is finished at once. Handles are shared and single-threaded (event-loop only).
//
//   Context root = Context::new_root();
//   Context op = Context::child(root);
//   if (auto ok = op.check(); !ok) return tl::unexpected(ok.error());  // Interrupted "context canceled"
//   root.cancel();                                                     // op.is_done() == true

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "corvane/runtime/channel.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane {

// Why a context finished. Every cancellation the program makes is `Canceled`.
struct CancelCause {
  enum class Kind { Canceled, DeadlineExceeded, Cause };
  Kind kind = Kind::Canceled;
  std::string text;  // only for Kind::Cause

  static CancelCause canceled() { return CancelCause{}; }
  static CancelCause deadline_exceeded() { return CancelCause{Kind::DeadlineExceeded, {}}; }
  static CancelCause cause(std::string text) { return CancelCause{Kind::Cause, std::move(text)}; }

  // "Canceled", "DeadlineExceeded", or Cause("text").
  std::string debug_name() const;

  friend bool operator==(const CancelCause&, const CancelCause&) = default;
};

// The given cause, or the fallback when it is absent.
CancelCause cause_or(std::optional<CancelCause> cause, CancelCause fallback);

using DoneChannel = Channel<std::monostate>;

class Context {
 public:
  // A new active root: no parent, no children.
  static Context new_root();
  // A new node under `parent`; finished at once (with the parent's cause) when the parent is.
  static Context child(const Context& parent);

  // Finishes the node and its live descendants with `Canceled`; no-op when already finished.
  void cancel() const;
  void cancel_with(CancelCause cause) const;

  bool is_done() const;
  std::optional<CancelCause> cause() const;

  // Success while active; else `to_io_error()`.
  Result<void> check() const;
  // Canceled -> Interrupted "context canceled"; DeadlineExceeded -> TimedOut "context deadline
  // exceeded"; Cause -> Interrupted with its text. An active node describes itself as Canceled.
  IoError to_io_error() const;
  // Interrupted with the cause's debug name ("Canceled"); the network layer's form.
  IoError interrupted_error() const;
  // Success while active; else `interrupted_error()`. The network layer's `check`.
  Result<void> check_interrupted() const;

  // The done channel: capacity 0, never sent on, closed when the node finishes.
  const DoneChannel& done_channel() const;

  // Entries (live or dead) in the children list; diagnostics for tests.
  std::size_t child_entries() const;

  friend bool operator==(const Context& a, const Context& b) { return a.node_ == b.node_; }

 private:
  struct Node;
  explicit Context(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  static void cancel_node(const std::shared_ptr<Node>& node, const CancelCause& cause);

  std::shared_ptr<Node> node_;
};

// The poll of "wait until this context is done": a small state machine holding a receiver on the done
// channel while it waits; dropping it withdraws the registration.
class DoneWait {
 public:
  explicit DoneWait(Context context) : context_(std::move(context)) {}
  // True once the node is finished; otherwise registers `waker` and returns false.
  bool poll(const Waker& waker);

 private:
  Context context_;
  std::optional<DoneChannel::Receiver> receiver_;
};

}  // namespace corvane
