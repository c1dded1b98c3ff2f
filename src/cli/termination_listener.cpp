#include "cli/termination_listener.hpp"

#include <signal.h>

#include <exception>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include "corvane/runtime/wait.hpp"

namespace dravik::cli {

namespace asio = boost::asio;

namespace {

// Asio installs its handler without SA_RESTART; add the flag to the handler it installed.
bool add_restart_flag(int signal_number) {
  struct sigaction action {};
  if (::sigaction(signal_number, nullptr, &action) != 0) return false;
  action.sa_flags |= SA_RESTART;
  return ::sigaction(signal_number, &action, nullptr) == 0;
}

}  // namespace

std::shared_ptr<asio::signal_set> register_termination_signal(const asio::any_io_executor& executor,
                                                              int signal_number) {
  std::shared_ptr<asio::signal_set> set;
  try {
    // The first signal set of the process opens the pipe that carries signals to the loop; that can fail.
    set = std::make_shared<asio::signal_set>(executor);
  } catch (const std::exception&) {
    return nullptr;
  }
  boost::system::error_code ec;
  set->add(signal_number, ec);
  if (ec) return nullptr;
  if (!add_restart_flag(signal_number)) {
    set->remove(signal_number, ec);
    return nullptr;
  }
  return set;
}

asio::awaitable<void> wait_for_termination(std::shared_ptr<asio::signal_set> ctrl_break,
                                           corvane::Context root, corvane::Context self) {
  const std::shared_ptr<asio::signal_set> ctrl_c =
      register_termination_signal(co_await asio::this_coro::executor, SIGINT);
  if (!ctrl_c) {
    // Ctrl-Break is not watched either: its handler goes back to the default instead of swallowing it.
    ctrl_break.reset();
    co_return;
  }
  const auto stop_waiting = [ctrl_c, ctrl_break] {
    boost::system::error_code ignored;
    ctrl_c->cancel(ignored);
    if (ctrl_break) ctrl_break->cancel(ignored);
  };
  bool received = false;
  if (ctrl_break) {
    auto [order, c_error, c_signal, break_error, break_signal] = co_await corvane::until_done(
        self,
        asio::experimental::make_parallel_group(ctrl_c->async_wait(asio::deferred),
                                                ctrl_break->async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::deferred),
        stop_waiting);
    received = order[0] == 0 ? !c_error : !break_error;
  } else {
    auto [error, signal_number] =
        co_await corvane::until_done(self, ctrl_c->async_wait(asio::deferred), stop_waiting);
    received = !error;
  }
  // A signal that raced the abort belongs to a command that has already finished.
  if (received && !self.is_done()) root.cancel();
}

}  // namespace dravik::cli
