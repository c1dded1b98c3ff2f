#pragma once
// The static commands run to completion on the main thread, without the asynchronous runtime:
// `--version`, `--help`, `checksum`, `checksum-tree`, `storage`, `context` and `metadata`.

#include "cli/command.hpp"
#include "cli/command_outcome.hpp"

namespace dravik::cli {

// Runs a command for which `is_static_command` holds; any other command is a broken invariant.
CommandOutcome run_static_command(const Command& command);

}  // namespace dravik::cli
