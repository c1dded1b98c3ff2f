#include "cli/run_main.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/dynamic_dispatch.hpp"
#include "cli/failure_report.hpp"
#include "cli/standard_output.hpp"
#include "cli/static_commands.hpp"
#include "cli/system_lookup_worker.hpp"
#include "cli/worker_args.hpp"

namespace dravik::cli {

namespace {

struct Report {
  CommandOutcome outcome;
  bool json_errors = false;
};

Report run_command_line(std::span<const std::string> args, bool json_errors) {
  if (!args.empty() && args[0] == kBackgroundWorkerFlag) {
    auto worker = parse_worker_args(args);
    if (!worker) return {FailedOutcome{worker.error()}, json_errors};
    return {run_dynamic_command(DispatchInput{std::move(*worker)}), false};
  }
  auto command = parse_command_line(args);
  if (!command) return {FailedOutcome{command.error()}, json_errors};
  json_errors = reports_json_errors(*command);
  if (is_static_command(*command)) return {run_static_command(*command), json_errors};
  return {run_dynamic_command(DispatchInput{std::move(*command)}), json_errors};
}

// The hand-off runs only after the dispatcher's runtime is gone. A failure to run the managed binary
// is an install failure; anything else (a cancellation) is reported as it is.
CommandOutcome complete_handoff(const ReexecOutcome& reexec, std::span<const std::string> args) {
  CommandOutcome outcome = run_handoff(reexec.program, args);
  if (const auto* failed = std::get_if<FailedOutcome>(&outcome); failed && failed->error.eq(kRunError)) {
    return FailedOutcome{kInstallError};
  }
  if (std::holds_alternative<ReexecOutcome>(outcome)) return FailedOutcome{kInstallError};
  return outcome;
}

int finish(const CommandOutcome& outcome, bool json_errors, std::optional<std::string_view> command_word) {
  // Anything a command left in stdio's buffer must reach its reader; if it cannot, success is a lie.
  const bool flushed = std::fflush(stdout) == 0;
  if (const auto* exit = std::get_if<ExitOutcome>(&outcome)) {
    // Standard output is the broken stream, so the report always goes to standard error.
    if (!flushed || standard_output_failed()) return report_failure(kFilesystemError, false, command_word);
    return exit->code;
  }
  if (const auto* failed = std::get_if<FailedOutcome>(&outcome)) {
    return report_failure(failed->error, json_errors && flushed, command_word);
  }
  return report_failure(kInstallError, false, command_word);
}

}  // namespace

int run_main(std::span<const std::string> args) noexcept {
  reserve_standard_descriptors();
  if (!args.empty() && args[0] == kSystemLookupWorkerFlag) {
    try {
      return run_system_lookup_worker(args);
    } catch (...) {
      return 13;
    }
  }

  const bool any_json = std::find(args.begin(), args.end(), "--json") != args.end();
  std::optional<std::string_view> command_word;
  if (!args.empty()) command_word = args[0];

  bool json_errors = any_json;
  try {
    Report report = run_command_line(args, any_json);
    json_errors = report.json_errors;
    if (const auto* reexec = std::get_if<ReexecOutcome>(&report.outcome)) {
      report.outcome = complete_handoff(*reexec, args);
    }
    return finish(report.outcome, json_errors, command_word);
  } catch (...) {
    // Only resource exhaustion can throw here; it is reported like any failure to run.
  }
  try {
    return report_failure(kRunError, json_errors, command_word);
  } catch (...) {
    return kRunError.code;
  }
}

}  // namespace dravik::cli
