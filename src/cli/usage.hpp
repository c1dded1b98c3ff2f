#pragma once
// The two trivial commands: `--version` prints "dravik 0.6.5", `--help` (or `-h`) prints the usage text.
// Both write to standard output and end with 0, or with "filesystem" (12) when it cannot be written.

#include <cstdint>
#include <string_view>

#include "cli/command_error.hpp"

namespace dravik::cli {

extern const std::string_view kUsageText;

CommandResult<std::uint8_t> run_version();
CommandResult<std::uint8_t> run_help();

}  // namespace dravik::cli
