#include "cli/worker_args.hpp"

namespace dravik::cli {

CommandResult<WorkerArgs> parse_worker_args(std::span<const std::string> args) {
  // flag, LOG, PID, RESULT, "--", then at least one command word.
  if (args.size() <= 5 || args[0] != kBackgroundWorkerFlag || args[4] != "--") return refuse(kRunError);
  WorkerArgs worker{args[1], args[2], args[3], {}};
  worker.command.assign(args.begin() + 5, args.end());
  return worker;
}

}  // namespace dravik::cli
