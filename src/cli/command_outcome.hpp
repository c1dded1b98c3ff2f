#pragma once
// What a command hands back to the process entry: an exit code to end with silently, a failure to
// report, or (install only) the path of the managed program binary to hand the process over to.

#include <cstdint>
#include <string>
#include <variant>

#include "cli/command_error.hpp"

namespace dravik::cli {

struct ExitOutcome {
  std::uint8_t code = 0;
  friend bool operator==(const ExitOutcome&, const ExitOutcome&) = default;
};

struct FailedOutcome {
  CommandError error;
  friend bool operator==(const FailedOutcome&, const FailedOutcome&) = default;
};

struct ReexecOutcome {
  std::string program;  // the managed program binary
  friend bool operator==(const ReexecOutcome&, const ReexecOutcome&) = default;
};

using CommandOutcome = std::variant<ExitOutcome, FailedOutcome, ReexecOutcome>;

// An exit code, or the failure as an outcome.
inline CommandOutcome outcome_of(const CommandResult<std::uint8_t>& result) {
  if (result) return ExitOutcome{*result};
  return FailedOutcome{result.error()};
}

}  // namespace dravik::cli
