#include "cli/termination_listener.hpp"

#include <signal.h>

#include <array>
#include <csignal>
#include <exception>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane/runtime/waker.hpp"

namespace dravik::cli {

namespace asio = boost::asio;

struct TerminationListener::State {
  std::unique_ptr<asio::signal_set> ctrl_c;
  std::unique_ptr<asio::signal_set> ctrl_break;
  bool aborted = false;
  bool finished = false;
  std::shared_ptr<corvane::Parker> joiner;
};

namespace {

// Asio installs its handler without SA_RESTART; add the flag to the handler it installed.
bool add_restart_flag(int signal_number) {
  struct sigaction action {};
  if (::sigaction(signal_number, nullptr, &action) != 0) return false;
  action.sa_flags |= SA_RESTART;
  return ::sigaction(signal_number, &action, nullptr) == 0;
}

bool add_signal(asio::signal_set& set, int signal_number) {
  boost::system::error_code ec;
  set.add(signal_number, ec);
  if (ec) return false;
  if (!add_restart_flag(signal_number)) {
    set.remove(signal_number, ec);
    return false;
  }
  return true;
}

asio::awaitable<void> wait_for_termination(std::shared_ptr<TerminationListener::State> state,
                                           corvane::Context root) {
  state->ctrl_c = register_termination_signal(co_await asio::this_coro::executor, SIGINT);
  if (state->aborted || !state->ctrl_c) co_return;
  bool received = false;
  if (state->ctrl_break) {
    auto [order, c_error, c_signal, break_error, break_signal] =
        co_await asio::experimental::make_parallel_group(state->ctrl_c->async_wait(asio::deferred),
                                                         state->ctrl_break->async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    received = order[0] == 0 ? !c_error : !break_error;
  } else {
    auto [error, signal_number] = co_await state->ctrl_c->async_wait(asio::as_tuple(asio::use_awaitable));
    received = !error;
  }
  if (received && !state->aborted) root.cancel();
}

}  // namespace

std::unique_ptr<asio::signal_set> register_termination_signal(const asio::any_io_executor& executor,
                                                              int signal_number) {
  std::unique_ptr<asio::signal_set> set;
  try {
    // The first signal set of the process opens the pipe that carries signals to the loop; that can fail.
    set = std::make_unique<asio::signal_set>(executor);
  } catch (const std::exception&) {
    return nullptr;
  }
  if (!add_signal(*set, signal_number)) return nullptr;
  return set;
}

TerminationListener TerminationListener::spawn(const asio::any_io_executor& executor,
                                               std::unique_ptr<asio::signal_set> ctrl_break,
                                               corvane::Context root) {
  auto state = std::make_shared<State>();
  state->ctrl_break = std::move(ctrl_break);
  asio::co_spawn(executor, wait_for_termination(state, std::move(root)), [state](std::exception_ptr) {
    // The signal sets go with the listener: their handlers are restored once no set watches them.
    state->ctrl_c.reset();
    state->ctrl_break.reset();
    state->finished = true;
    if (state->joiner) state->joiner->wake();
  });
  return TerminationListener(std::move(state));
}

void TerminationListener::abort() {
  state_->aborted = true;
  boost::system::error_code ignored;
  if (state_->ctrl_c) state_->ctrl_c->cancel(ignored);
  if (state_->ctrl_break) state_->ctrl_break->cancel(ignored);
}

asio::awaitable<void> TerminationListener::join() {
  auto parker = std::make_shared<corvane::Parker>();
  state_->joiner = parker;
  while (!state_->finished)
    co_await parker->park();
  state_->joiner.reset();
}

}  // namespace dravik::cli
