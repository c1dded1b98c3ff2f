#pragma once
// The whole life of the process after start-up: recognise the internal process modes, parse the command
// line, run a static command or dispatch a dynamic one, complete an install hand-off, report a failure,
// and give back the 8-bit exit code to end the process with. No exception leaves it.

#include <span>
#include <string>

namespace dravik::cli {

// `args` are the process arguments without the program path.
int run_main(std::span<const std::string> args) noexcept;

}  // namespace dravik::cli
