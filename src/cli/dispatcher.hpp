#pragma once
// The dispatcher of the dynamic commands: inside the event loop it creates the root `Context`, starts
// the termination listener, runs exactly one command operation under the root, prints what belongs to
// the front end (the download result as JSON, the process id of a background run) and returns the
// outcome. The operations come from a table, so each is plugged in when it exists (and tests inject
// their own); a command whose operation is missing fails as "run" (16), never as a success.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli/command.hpp"
#include "cli/command_outcome.hpp"
#include "cli/worker_args.hpp"
#include "corvane/runtime/context.hpp"
#include "download/download_result.hpp"
#include "process/run_outcome.hpp"
#include "process/run_request.hpp"

namespace dravik::cli {

// A parsed dynamic command, or the background worker's line.
using DispatchInput = std::variant<Command, WorkerArgs>;

// Environment additions of a run, in order: name and value.
using EnvironmentAdditions = std::vector<std::pair<std::string, std::string>>;

template <typename T>
using Operation = boost::asio::awaitable<T>;

struct CommandOperations {
  std::function<Operation<CommandResult<std::uint8_t>>(CaptureCommand, corvane::Context)> capture;
  std::function<Operation<CommandResult<void>>(ArchiveCommand, corvane::Context)> archive_extract;
  std::function<Operation<CommandResult<download::DownloadResult>>(DownloadArgs, corvane::Context)> download;
  std::function<Operation<CommandResult<process::RunOutcome>>(corvane::Context, process::RunRequest,
                                                              EnvironmentAdditions)>
      run;
  std::function<Operation<CommandOutcome>(corvane::Context, InstallArgs)> install;
  std::function<Operation<CommandResult<std::uint8_t>>(WorkerArgs, corvane::Context)> worker;
};

// The operations this build has.
CommandOperations built_operations();

// The download result line: "ok", source_tier, winner_index, bytes_written, sha256, attempts, in that
// order, compact, and a line feed.
std::string download_result_json(const download::DownloadResult& result);

// Runs inside the event loop; see the header comment.
boost::asio::awaitable<CommandOutcome> dispatch_command(DispatchInput input, CommandOperations operations);

// Builds one current-thread event loop, runs `dispatch_command` in it to the end and destroys the loop
// (and whatever it still held) before returning the outcome. A loop that cannot be built is "run" (16).
CommandOutcome run_dispatcher(const DispatchInput& input, CommandOperations operations);

}  // namespace dravik::cli
