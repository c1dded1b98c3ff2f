#pragma once
// The termination listener of a dynamic command: a local task that cancels the root `Context` when the
// user interrupts the program. SIGINT stands for Ctrl-C and SIGTERM for Ctrl-Break, each in its own
// signal set. Both are installed with SA_RESTART, so a signal never turns a blocking system call
// elsewhere in the program into a failure.
//
//   auto ctrl_break = register_termination_signal(executor, SIGTERM);   // absent when it cannot be
//   auto listener = corvane::task::spawn_local(executor, root,           //   installed
//       [ctrl_break, root](corvane::Context self) { return wait_for_termination(ctrl_break, root, self); });
//   ... the command runs ...
//   corvane::task::abort(listener);
//   (void)co_await listener.join();

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

#include "corvane/runtime/context.hpp"

namespace dravik::cli {

// A signal set watching `signal_number` with SA_RESTART, or nothing when the handler cannot be installed.
std::shared_ptr<boost::asio::signal_set> register_termination_signal(
    const boost::asio::any_io_executor& executor, int signal_number);

// Installs the Ctrl-C (SIGINT) set, then waits for Ctrl-C or for `ctrl_break` (when present) and cancels
// `root` on either. A Ctrl-C set that cannot be installed ends the listener at once without cancelling
// anything (Ctrl-Break is then not watched either). It ends without cancelling anything when `self`,
// the task's own context, finishes (the abort).
boost::asio::awaitable<void> wait_for_termination(std::shared_ptr<boost::asio::signal_set> ctrl_break,
                                                  corvane::Context root, corvane::Context self);

}  // namespace dravik::cli
