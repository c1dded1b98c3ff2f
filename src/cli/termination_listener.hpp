#pragma once
// The termination listener of a dynamic command: a task on the event loop that cancels the root
// `Context` when the user interrupts the program. SIGINT stands for Ctrl-C and SIGTERM for Ctrl-Break,
// each in its own signal set. Both are installed with SA_RESTART, so a signal never turns a blocking
// system call elsewhere in the program into a failure.
//
//   auto brk = register_termination_signal(executor, SIGTERM);     // absent when it cannot be installed
//   TerminationListener listener = TerminationListener::spawn(executor, std::move(brk), root);
//   ... the command runs ...
//   listener.abort();
//   co_await listener.join();

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

#include "corvane/runtime/context.hpp"

namespace dravik::cli {

// A signal set watching `signal_number` with SA_RESTART, or nothing when the handler cannot be installed.
std::unique_ptr<boost::asio::signal_set> register_termination_signal(
    const boost::asio::any_io_executor& executor, int signal_number);

class TerminationListener {
 public:
  // Starts `wait_for_termination`: it installs the Ctrl-C (SIGINT) set itself and then waits for that or
  // for `ctrl_break` (when present). A received signal cancels `root`; a Ctrl-C set that cannot be
  // installed ends the listener at once without cancelling anything (Ctrl-Break is then not watched).
  static TerminationListener spawn(const boost::asio::any_io_executor& executor,
                                   std::unique_ptr<boost::asio::signal_set> ctrl_break,
                                   corvane::Context root);

  // Stops the listener without cancelling anything; it ends at its next turn.
  void abort();
  // Completes when the listener has ended.
  boost::asio::awaitable<void> join();

  struct State;

 private:
  explicit TerminationListener(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace dravik::cli
