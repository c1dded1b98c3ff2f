#include "cli/dynamic_dispatch.hpp"

#include "cli/dispatcher.hpp"

namespace dravik::cli {

CommandOutcome run_dynamic_command(const DispatchInput& input) {
  return run_dispatcher(input, built_operations());
}

// The install hand-off comes with the install command; until then it fails like any missing operation.
CommandOutcome run_handoff(const std::string&, std::span<const std::string>) {
  return FailedOutcome{kRunError};
}

}  // namespace dravik::cli
