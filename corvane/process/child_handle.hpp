#pragma once
// A started child process held through a pidfd: signals go to exactly that process (never to a
// reused pid), its exit can be awaited on the event loop, and it is reaped with waitid(P_PIDFD), so
// nothing ever reaps with waitpid(-1) or sets SIGCHLD to SIG_IGN. Dropping a handle whose child has
// not been reaped kills the child and leaves a detached waiter to reap it: no zombie, no blocked loop.

#include <sys/types.h>

#include <csignal>

#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "corvane/runtime/io_error.hpp"

namespace corvane::process {

struct ExitStatus {
  int code = 0;    // the exit code when the child exited
  int signal = 0;  // the terminating signal, 0 when the child exited normally

  bool exited() const { return signal == 0; }
  bool success() const { return signal == 0 && code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

class ChildHandle {
 public:
  // Opens a pidfd for `pid`, a child of this process that has not been reaped yet.
  static Result<ChildHandle> open(boost::asio::any_io_executor executor, pid_t pid);

  ChildHandle(ChildHandle&&) noexcept = default;
  ChildHandle& operator=(ChildHandle&&) = delete;
  ChildHandle(const ChildHandle&) = delete;
  ChildHandle& operator=(const ChildHandle&) = delete;
  ~ChildHandle();

  pid_t pid() const { return pid_; }
  // The exit status once the child has been reaped through this handle.
  const std::optional<ExitStatus>& exit_status() const { return status_; }

  // Sends `signal` through the pidfd. A child that has already exited (reaped or not) is not an error.
  Result<void> kill(int signal = SIGKILL);

  // Reaps the child if it has exited, without waiting.
  Result<std::optional<ExitStatus>> try_wait();

  // Waits on the event loop until the child exits, then reaps it. `cancel_wait` ends a pending wait
  // with Interrupted "child wait canceled"; the child is left as it is.
  boost::asio::awaitable<Result<ExitStatus>> wait();
  void cancel_wait();

 private:
  ChildHandle(pid_t pid, boost::asio::posix::stream_descriptor pidfd);
  Result<std::optional<ExitStatus>> reap(bool block);

  pid_t pid_;
  boost::asio::posix::stream_descriptor pidfd_;
  std::optional<ExitStatus> status_;
};

}  // namespace corvane::process
