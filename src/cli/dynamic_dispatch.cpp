#include "cli/dynamic_dispatch.hpp"

#include <exception>
#include <optional>

#include <boost/asio/io_context.hpp>

#include "cli/dispatcher.hpp"
#include "corvane/runtime/run.hpp"

namespace dravik::cli {

namespace {

CommandOutcome run_in_new_runtime(const DispatchInput& input, const CommandOperations& operations) {
  // One event loop on this thread. Building it can fail (no descriptor left for its epoll and its
  // interrupter): that is a failure to run, reported as "run".
  std::optional<boost::asio::io_context> runtime;
  try {
    runtime.emplace(1);
  } catch (const std::exception&) {
    return FailedOutcome{kRunError};
  }
  CommandOutcome outcome = corvane::run_until_complete(*runtime, dispatch_command(input, operations));
  // The runtime goes (and with it whatever it still held) before the outcome is acted on.
  runtime.reset();
  return outcome;
}

}  // namespace

CommandOutcome run_dynamic_command(const DispatchInput& input) { return run_in_new_runtime(input, built_operations()); }

// The install hand-off comes with the install command; until then it fails like any missing operation.
CommandOutcome run_handoff(const std::string&, std::span<const std::string>) { return FailedOutcome{kRunError}; }

}  // namespace dravik::cli
