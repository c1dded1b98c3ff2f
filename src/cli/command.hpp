#pragma once
// The parsed command line: exactly one command with its complete, checked payload. Static commands
// (version, help, checksum, checksum-tree, storage, context, metadata) run without the runtime; the
// others are dispatched to their operations inside it.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/download_args.hpp"
#include "cli/value_parsers.hpp"
#include "process/run_request.hpp"

namespace dravik::cli {

struct VersionCommand {
  friend bool operator==(const VersionCommand&, const VersionCommand&) = default;
};

struct HelpCommand {
  friend bool operator==(const HelpCommand&, const HelpCommand&) = default;
};

inline constexpr Duration kDefaultCaptureTimeout{120000};

struct CaptureCommand {
  std::string output;
  std::uint64_t max_bytes = 0;       // never 0 once parsed
  std::uint64_t min_free_bytes = 0;  // 0: no reserve
  Duration timeout = kDefaultCaptureTimeout;
  std::vector<std::string> command;  // at least one word

  friend bool operator==(const CaptureCommand&, const CaptureCommand&) = default;
};

inline constexpr std::uint64_t kMaxArchiveFiles = 1000000;
inline constexpr std::size_t kMaxArchiveRootLength = 255;

struct ArchiveCommand {
  std::string input;
  std::string output;
  std::string root;
  std::uint64_t max_bytes = 0;
  std::uint64_t max_files = 0;
  std::uint64_t min_free_bytes = 0;

  friend bool operator==(const ArchiveCommand&, const ArchiveCommand&) = default;
};

struct ChecksumCommand {
  bool tree = false;  // false: `checksum`, true: `checksum-tree`
  std::string path;

  friend bool operator==(const ChecksumCommand&, const ChecksumCommand&) = default;
};

struct StorageCommand {
  std::string path;
  std::optional<std::string> field;  // absent: the "--json" form; present: `get FIELD`

  bool json() const noexcept { return !field.has_value(); }
  friend bool operator==(const StorageCommand&, const StorageCommand&) = default;
};

struct DownloadCommand {
  DownloadArgs args;

  friend bool operator==(const DownloadCommand&, const DownloadCommand&) = default;
};

struct ContextCommand {
  std::string mode;                  // "human", "json", "sh" or "field"
  std::optional<std::string> field;  // present exactly for "field"

  friend bool operator==(const ContextCommand&, const ContextCommand&) = default;
};

struct MetadataCommand {
  std::string kind;  // "version" or "sha256"
  std::string file;
  std::optional<std::string> key;  // the KEY of `version`, the NAME of `sha256` (always present there)

  friend bool operator==(const MetadataCommand&, const MetadataCommand&) = default;
};

struct RunCommand {
  process::RunRequest request;

  friend bool operator==(const RunCommand&, const RunCommand&) = default;
};

enum class InstallMode { Unspecified, Foreground, Background };

struct InstallArgs {
  std::vector<std::string> args;  // the words after "--", possibly none
  std::optional<std::string> name;
  std::optional<std::string> index;
  bool list = false;
  InstallMode mode = InstallMode::Unspecified;

  friend bool operator==(const InstallArgs&, const InstallArgs&) = default;
};

struct InstallCommand {
  InstallArgs args;

  friend bool operator==(const InstallCommand&, const InstallCommand&) = default;
};

using Command = std::variant<VersionCommand, HelpCommand, CaptureCommand, ArchiveCommand, ChecksumCommand,
                             StorageCommand, DownloadCommand, ContextCommand, MetadataCommand, RunCommand,
                             InstallCommand>;

// True for the commands that run to completion without the asynchronous runtime.
bool is_static_command(const Command& command) noexcept;

// Whether a failure of this parsed command is reported as a JSON object: `download --json` and the
// "--json" form of `storage` only.
bool reports_json_errors(const Command& command) noexcept;

}  // namespace dravik::cli
