#include "corvane/process/child_handle.hpp"

#include <poll.h>
#include <sys/wait.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane/process/pidfd.hpp"

namespace corvane::process {
namespace asio = boost::asio;
namespace {

ExitStatus status_from(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus{info.si_status, 0};
  return ExitStatus{0, info.si_status};
}

// A killed child whose handle was dropped, owned by the detached waiter that reaps it. Should the
// event loop go away before the child's exit is seen (even before the waiter first ran), destroying
// the waiter's frame reaps it in place: the child was sent SIGKILL, so that wait is short, and no
// zombie outlives the loop (a later loop in the same process may follow).
struct KilledChild {
  asio::posix::stream_descriptor pidfd;

  KilledChild(KilledChild&&) noexcept = default;
  explicit KilledChild(asio::posix::stream_descriptor fd) : pidfd(std::move(fd)) {}
  ~KilledChild() { reap(); }
  void reap() {
    if (!pidfd.is_open()) return;
    // Once its exit was awaited, Asio has made the pidfd non-blocking, and waitid on it then fails with
    // EAGAIN while the child is still dying: wait for the pidfd to become readable (the exit) first.
    pollfd exit_event{pidfd.native_handle(), POLLIN, 0};
    while (::poll(&exit_event, 1, -1) < 0 && errno == EINTR) {
    }
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.native_handle()), &info,
                    WEXITED) != 0 &&
           errno == EINTR) {
    }
    boost::system::error_code ignored;
    pidfd.close(ignored);
  }
};

asio::awaitable<void> reap_when_exited(KilledChild child) {
  (void)co_await child.pidfd.async_wait(asio::posix::descriptor_base::wait_read,
                                        asio::as_tuple(asio::use_awaitable));
  child.reap();
}

}  // namespace

Result<ChildHandle> ChildHandle::open(asio::any_io_executor executor, pid_t pid) {
  const int fd = ::pidfd_open(pid, 0);  // close-on-exec
  if (fd < 0) return fail_errno(errno);
  return ChildHandle(pid, asio::posix::stream_descriptor(executor, fd));
}

ChildHandle::ChildHandle(pid_t pid, asio::posix::stream_descriptor pidfd)
    : pid_(pid), pidfd_(std::move(pidfd)) {}

ChildHandle::~ChildHandle() {
  if (!pidfd_.is_open() || status_) return;
  (void)kill(SIGKILL);
  if (auto reaped = reap(false); reaped && *reaped) return;
  const auto executor = pidfd_.get_executor();
  asio::co_spawn(executor, reap_when_exited(KilledChild(std::move(pidfd_))), asio::detached);
}

Result<void> ChildHandle::kill(int signal) {
  if (status_) return {};
  if (::pidfd_send_signal(pidfd_.native_handle(), signal, nullptr, 0) != 0 && errno != ESRCH) {
    return fail_errno(errno);
  }
  return {};
}

Result<std::optional<ExitStatus>> ChildHandle::reap(bool block) {
  if (status_) return status_;
  siginfo_t info{};
  const int options = WEXITED | (block ? 0 : WNOHANG);
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.native_handle()), &info,
                  options) != 0) {
    if (errno != EINTR) return fail_errno(errno);
  }
  if (info.si_pid == 0) return std::optional<ExitStatus>();  // still running
  status_ = status_from(info);
  return status_;
}

Result<std::optional<ExitStatus>> ChildHandle::try_wait() {
  return reap(false);
}

asio::awaitable<Result<ExitStatus>> ChildHandle::wait() {
  while (true) {
    auto reaped = reap(false);
    if (!reaped) co_return tl::unexpected(reaped.error());
    if (*reaped) co_return **reaped;
    auto [ec] = co_await pidfd_.async_wait(asio::posix::descriptor_base::wait_read,
                                           asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) co_return fail(IoErrorKind::Interrupted, "child wait canceled");
    if (ec) co_return fail_errno(ec.value());
  }
}

void ChildHandle::cancel_wait() {
  if (pidfd_.is_open()) pidfd_.cancel();
}

}  // namespace corvane::process
