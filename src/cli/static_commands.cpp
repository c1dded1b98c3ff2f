#include "cli/static_commands.hpp"

#include <cerrno>

#include "checksum/checksum_command.hpp"
#include "cli/standard_output.hpp"
#include "cli/usage.hpp"
#include "corvane/runtime/check.hpp"
#include "metadata/metadata_file.hpp"
#include "platform/context_command.hpp"
#include "storage/storage_command.hpp"

namespace dravik::cli {

namespace {

// A static command computes its whole output before anything is written, so a failure leaves standard
// output empty; the one write then decides between success and "filesystem".
CommandOutcome print_result(const CommandResult<std::string>& text) {
  if (!text) return FailedOutcome{text.error()};
  if (auto written = write_standard_output(*text); !written) return FailedOutcome{written.error()};
  return ExitOutcome{0};
}

// The program as invoked: the first element of the process's argument list (empty when there is none).
std::string_view program_path() {
  return program_invocation_name != nullptr ? std::string_view(program_invocation_name) : std::string_view();
}

struct StaticCommandRunner {
  CommandOutcome operator()(const VersionCommand&) const { return outcome_of(run_version()); }
  CommandOutcome operator()(const HelpCommand&) const { return outcome_of(run_help()); }
  CommandOutcome operator()(const ChecksumCommand& command) const {
    return print_result(command.tree ? checksum::run_checksum_tree(command.path)
                                     : checksum::run_checksum(command.path));
  }
  CommandOutcome operator()(const StorageCommand& command) const {
    return print_result(storage::run_storage(command.path, command.field));
  }
  CommandOutcome operator()(const ContextCommand& command) const {
    return print_result(platform::run_context(command.mode, command.field, program_path()));
  }
  CommandOutcome operator()(const MetadataCommand& command) const {
    return print_result(metadata::run_metadata(command.kind, command.file, command.key));
  }

  template <typename Dynamic>
  CommandOutcome operator()(const Dynamic&) const {
    CORVANE_CHECK(false, "dynamic command given to the static command runner");
    return FailedOutcome{kRunError};
  }
};

}  // namespace

CommandOutcome run_static_command(const Command& command) {
  return std::visit(StaticCommandRunner{}, command);
}

}  // namespace dravik::cli
