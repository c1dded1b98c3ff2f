#pragma once
// The background-worker process mode: a copy of the program started by a background run with
// "--dravik-background-worker" LOG PID RESULT "--" COMMAND [ARG ...]. The line is parsed here, without
// the command-line grammar; a malformed line is "run" (16).

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_error.hpp"

namespace dravik::cli {

inline constexpr std::string_view kBackgroundWorkerFlag = "--dravik-background-worker";

struct WorkerArgs {
  std::string log;
  std::string pid_file;
  std::string result_file;
  std::vector<std::string> command;  // at least one word: the program and its arguments

  friend bool operator==(const WorkerArgs&, const WorkerArgs&) = default;
};

// `args` is the whole argument list, starting with the worker flag.
CommandResult<WorkerArgs> parse_worker_args(std::span<const std::string> args);

}  // namespace dravik::cli
