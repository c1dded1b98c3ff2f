#pragma once
// The dynamic commands (`capture`, `archive extract`, `download`, `run`, `install`) and the
// background-worker mode run inside the asynchronous runtime: one current-thread runtime is built, the
// dispatcher runs the command's operation under a root cancellation context, and the runtime is gone
// again before the outcome is acted on. The install hand-off runs in a second runtime of its own.

#include <span>
#include <string>
#include <variant>

#include "cli/command.hpp"
#include "cli/command_outcome.hpp"
#include "cli/worker_args.hpp"

namespace dravik::cli {

// A parsed dynamic command, or the background worker's line.
using DispatchInput = std::variant<Command, WorkerArgs>;

// Builds the runtime, runs the command's operation in it and returns the outcome.
CommandOutcome run_dynamic_command(const DispatchInput& input);

// Starts the managed program binary with the process's complete argument list and returns its exit
// code, or a failure; "run" (16) from here is reported by the entry as "install" (17).
CommandOutcome run_handoff(const std::string& program, std::span<const std::string> args);

}  // namespace dravik::cli
