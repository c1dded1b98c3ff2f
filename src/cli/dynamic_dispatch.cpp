#include "cli/dynamic_dispatch.hpp"

namespace dravik::cli {

namespace {

// A command whose operation is not part of this build fails as "run" (16): it must never look like
// a success to the script that called it.
CommandOutcome operation_missing() { return FailedOutcome{kRunError}; }

// The one place each dynamic command meets its operation. Each branch will await, with the root
// context, the operation named in its comment and turn its result into the outcome.
struct DynamicCommandRunner {
  // capture::run_capture (payload, root context): exit code → Exit, error → Failed.
  CommandOutcome operator()(const CaptureCommand&) const { return operation_missing(); }
  // archive::extract_archive (payload, root context): success → Exit 0, error → Failed.
  CommandOutcome operator()(const ArchiveCommand&) const { return operation_missing(); }
  // download::download_command (args, root context): result → optional JSON line, then Exit 0.
  CommandOutcome operator()(const DownloadCommand&) const { return operation_missing(); }
  // process::run_process_command (root context, request, no environment additions):
  // Exited → Exit with the code; Started → "pid=N" line, then Exit 0.
  CommandOutcome operator()(const RunCommand&) const { return operation_missing(); }
  // install::install_command (root context, args): Exit, Failed or Reexec unchanged.
  CommandOutcome operator()(const InstallCommand&) const { return operation_missing(); }
  // background::run_worker (worker args, root context): exit code → Exit, error → Failed.
  CommandOutcome operator()(const WorkerArgs&) const { return operation_missing(); }

  // Static commands never reach the dispatcher; the entry runs them itself.
  template <typename Static>
  CommandOutcome operator()(const Static&) const {
    return operation_missing();
  }

  CommandOutcome operator()(const Command& command) const { return std::visit(*this, command); }
};

}  // namespace

CommandOutcome run_dynamic_command(const DispatchInput& input) { return std::visit(DynamicCommandRunner{}, input); }

CommandOutcome run_handoff(const std::string&, std::span<const std::string>) { return operation_missing(); }

}  // namespace dravik::cli
