#include "cli/dispatcher.hpp"

#include <csignal>
#include <exception>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <boost/asio/this_coro.hpp>

#include "cli/standard_output.hpp"
#include "cli/termination_listener.hpp"
#include "corvane/runtime/run.hpp"
#include "corvane/runtime/task.hpp"
#include "output/json_text.hpp"

namespace dravik::cli {

namespace asio = boost::asio;

namespace {

CommandOutcome failed(const CommandError& error) {
  return FailedOutcome{error};
}

// Without an operation of its own a command fails as "run": it must never look like a success.
CommandOutcome operation_missing() {
  return failed(kRunError);
}

CommandOutcome exit_or_failure(const CommandResult<std::uint8_t>& result) {
  if (!result) return failed(result.error());
  return ExitOutcome{*result};
}

CommandOutcome printed(std::string_view line) {
  if (auto written = write_standard_output(line); !written) return failed(written.error());
  return ExitOutcome{0};
}

asio::awaitable<CommandOutcome> run_operation(DispatchInput input, CommandOperations ops,
                                              corvane::Context root) {
  if (auto* worker = std::get_if<WorkerArgs>(&input)) {
    if (!ops.worker) co_return operation_missing();
    co_return exit_or_failure(co_await ops.worker(std::move(*worker), root));
  }
  Command& command = std::get<Command>(input);
  if (auto* capture = std::get_if<CaptureCommand>(&command)) {
    if (!ops.capture) co_return operation_missing();
    co_return exit_or_failure(co_await ops.capture(std::move(*capture), root));
  }
  if (auto* archive = std::get_if<ArchiveCommand>(&command)) {
    if (!ops.archive_extract) co_return operation_missing();
    const CommandResult<void> extracted = co_await ops.archive_extract(std::move(*archive), root);
    if (!extracted) co_return failed(extracted.error());
    co_return ExitOutcome{0};
  }
  if (auto* download = std::get_if<DownloadCommand>(&command)) {
    if (!ops.download) co_return operation_missing();
    const bool json = download->args.json;
    const CommandResult<download::DownloadResult> result =
        co_await ops.download(std::move(download->args), root);
    if (!result) co_return failed(result.error());
    if (json) co_return printed(download_result_json(*result));
    co_return ExitOutcome{0};
  }
  if (auto* run = std::get_if<RunCommand>(&command)) {
    if (!ops.run) co_return operation_missing();
    const CommandResult<process::RunOutcome> result =
        co_await ops.run(root, std::move(run->request), EnvironmentAdditions{});
    if (!result) co_return failed(result.error());
    if (const auto* started = std::get_if<process::Started>(&*result)) {
      co_return printed("pid=" + std::to_string(started->pid) + "\n");
    }
    co_return ExitOutcome{std::get<process::Exited>(*result).code};
  }
  if (auto* install = std::get_if<InstallCommand>(&command)) {
    if (!ops.install) co_return operation_missing();
    co_return co_await ops.install(root, std::move(install->args));
  }
  // The static commands never reach the dispatcher; the entry runs them itself.
  co_return operation_missing();
}

}  // namespace

CommandOperations built_operations() {
  return CommandOperations{};
}

std::string download_result_json(const download::DownloadResult& result) {
  // Written member by member: the order is fixed, not the sorted order of a JSON map.
  std::string line = "{\"ok\":true,\"source_tier\":";
  line += output::json_quote(result.source_tier);
  line += ",\"winner_index\":" + std::to_string(result.winner_index);
  line += ",\"bytes_written\":" + std::to_string(result.bytes_written);
  line += ",\"sha256\":" + output::json_quote(result.sha256);
  line += ",\"attempts\":" + std::to_string(result.attempts);
  line += "}\n";
  return line;
}

asio::awaitable<CommandOutcome> dispatch_command(DispatchInput input, CommandOperations operations) {
  const auto executor = co_await asio::this_coro::executor;
  const corvane::Context root = corvane::Context::new_root();
  // Ctrl-Break may be missing (its registration failed); the listener then watches Ctrl-C alone. The
  // listener holds the only reference, so the handler is given back as soon as the listener ends.
  auto ctrl_break = register_termination_signal(executor, SIGTERM);
  auto listener = corvane::task::spawn_local(
      executor, root, [ctrl_break = std::move(ctrl_break), root](corvane::Context self) mutable {
        return wait_for_termination(std::move(ctrl_break), root, std::move(self));
      });

  CommandOutcome outcome = co_await run_operation(std::move(input), std::move(operations), root);

  // Whatever the result: everything still attached to the root sees a finished context, and the
  // listener (which never ends by itself while no signal comes) is stopped and awaited.
  root.cancel();
  corvane::task::abort(listener);
  (void)co_await listener.join();
  co_return outcome;
}

CommandOutcome run_dispatcher(const DispatchInput& input, CommandOperations operations) {
  // Building the loop can fail (no descriptor left for its epoll instance, interrupter or timerfd).
  // Asio builds its reactor lazily; a timer makes it build the I/O and timer drivers here and now.
  std::optional<asio::io_context> runtime;
  try {
    runtime.emplace(1);
    const asio::steady_timer drivers(*runtime);
  } catch (const std::exception&) {
    return FailedOutcome{kRunError};
  }
  CommandOutcome outcome =
      corvane::run_until_complete(*runtime, dispatch_command(input, std::move(operations)));
  runtime.reset();
  return outcome;
}

}  // namespace dravik::cli
