/*
 * Answers two questions about a parsed command by testing which alternative the variant holds.
 */
#include "cli/command.hpp"

namespace dravik::cli {

bool is_static_command(const Command& command) noexcept {
  return std::holds_alternative<VersionCommand>(command) || std::holds_alternative<HelpCommand>(command) ||
         std::holds_alternative<ChecksumCommand>(command) || std::holds_alternative<StorageCommand>(command) ||
         std::holds_alternative<ContextCommand>(command) || std::holds_alternative<MetadataCommand>(command);
}

bool reports_json_errors(const Command& command) noexcept {
  // Only these two payloads carry a JSON choice; every other alternative answers false.
  if (const auto* download = std::get_if<DownloadCommand>(&command)) return download->args.json;
  if (const auto* storage = std::get_if<StorageCommand>(&command)) return storage->json();
  return false;
}

}  // namespace dravik::cli
