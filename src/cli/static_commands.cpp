#include "cli/static_commands.hpp"

#include "cli/usage.hpp"
#include "corvane/runtime/check.hpp"

namespace dravik::cli {

namespace {

// A command whose operation is not part of this build fails as "run" (16): it must never look like
// a success to the script that called it.
CommandOutcome operation_missing() { return FailedOutcome{kRunError}; }

struct StaticCommandRunner {
  CommandOutcome operator()(const VersionCommand&) const { return outcome_of(run_version()); }
  CommandOutcome operator()(const HelpCommand&) const { return outcome_of(run_help()); }
  // Operation: run_checksum / run_checksum_tree (path).
  CommandOutcome operator()(const ChecksumCommand&) const { return operation_missing(); }
  // Operation: run_storage (path, JSON form or field).
  CommandOutcome operator()(const StorageCommand&) const { return operation_missing(); }
  // Operation: run_context (mode, field).
  CommandOutcome operator()(const ContextCommand&) const { return operation_missing(); }
  // Operation: run_metadata (kind, file, key).
  CommandOutcome operator()(const MetadataCommand&) const { return operation_missing(); }

  template <typename Dynamic>
  CommandOutcome operator()(const Dynamic&) const {
    CORVANE_CHECK(false, "dynamic command given to the static command runner");
    return operation_missing();
  }
};

}  // namespace

CommandOutcome run_static_command(const Command& command) { return std::visit(StaticCommandRunner{}, command); }

}  // namespace dravik::cli
