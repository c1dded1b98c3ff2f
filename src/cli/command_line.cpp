/*
 * Turns the argument list into one Command by dispatching on the first word to a per-command
 * parser. capture and archive extract share OptionCursor, which walks options, refuses repeated
 * names and reads each value from the next argument. run and install walk positions by hand, while
 * storage, context, metadata and checksum match fixed shapes by argument count. Each parser fills
 * its payload and checks required values and ranges only after all options are read, so option
 * order does not matter. Every refusal is invalid_options.
 */
#include "cli/command_line.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace dravik::cli {

namespace {

using Args = std::span<const std::string>;

// Searched linearly by is_storage_field_name; matching is exact and case-sensitive.
constexpr std::array<std::string_view, 13> kStorageFields = {
    "schema_version",  "probed_path", "mount_point", "filesystem_type",   "memory_backed",
    "available_bytes", "available_inodes", "read_only", "noexec",        "writable",
    "private_directory", "system_protected", "effective_uid",
};

constexpr std::array<std::string_view, 8> kContextFields = {
    "os", "os_version", "device", "package_manager", "arch", "libc", "init", "memory_total_mb",
};

// Options of `capture` and `archive extract`: each name at most once ("-o"/"-i" count as their long
// names), each value the next argument.
class OptionCursor {
 public:
  explicit OptionCursor(Args args) : args_(args) {}

  bool done() const noexcept { return pos_ >= args_.size(); }
  const std::string& peek() const { return args_[pos_]; }
  Args rest() const { return args_.subspan(pos_); }
  void skip() { ++pos_; }

  // Takes the next argument as an option name, enters it into the seen set; false on a repeat.
  bool take_name(std::string_view long_name) {
    // Moving past the name before any value is read is what lets take_value return the argument
    // right after it.
    ++pos_;
    return seen_.insert(std::string(long_name)).second;
  }

  CommandResult<std::string> take_value() {
    // An option that is the last argument has no value, so "capture --output" alone is refused
    // here.
    if (done()) return refuse(kInvalidOptions);
    return args_[pos_++];
  }

  CommandResult<std::uint64_t> take_u64() {
    const auto value = take_value();
    if (!value) return refuse(value.error());
    const auto number = parse_u64_decimal(*value);
    if (!number) return refuse(kInvalidOptions);
    return *number;
  }

 private:
  Args args_;
  std::size_t pos_ = 0;
  std::set<std::string> seen_;
};

std::string_view long_name(std::string_view arg) noexcept {
  // Short forms are mapped before take_name, so "-o x --output y" counts as a repeat.
  if (arg == "-o") return "--output";
  if (arg == "-i") return "--input";
  return arg;
}

// Assigns an option's parsed value or passes the refusal on.
template <typename T, typename Field>
CommandResult<void> assign(CommandResult<T> value, Field& field) {
  if (!value) return refuse(value.error());
  field = std::move(*value);
  return {};
}

CommandResult<Command> parse_capture(Args args) {
  CaptureCommand capture;
  OptionCursor cursor(args);
  bool saw_separator = false;
  while (!cursor.done()) {
    const std::string_view name = long_name(cursor.peek());
    // The separator is checked before take_name, so it is never recorded; everything after it is
    // the command, even words that look like options.
    if (name == "--") {
      cursor.skip();
      saw_separator = true;
      break;
    }
    if (!cursor.take_name(name)) return refuse(kInvalidOptions);
    // Starts as a refusal, so a name matching none of the branches below ends parsing with
    // invalid_options.
    CommandResult<void> applied = refuse(kInvalidOptions);
    if (name == "--output") {
      applied = assign(cursor.take_value(), capture.output);
    } else if (name == "--max-bytes") {
      applied = assign(cursor.take_u64(), capture.max_bytes);
    } else if (name == "--min-free-bytes") {
      applied = assign(cursor.take_u64(), capture.min_free_bytes);
    } else if (name == "--timeout") {
      const auto value = cursor.take_value();
      // The timeout text goes through parse_timeout_option rather than the plain number parser.
      applied = value ? assign(parse_timeout_option(*value), capture.timeout) : refuse(value.error());
    }
    if (!applied) return refuse(applied.error());
  }
  if (saw_separator) {
    const Args command = cursor.rest();
    capture.command.assign(command.begin(), command.end());
  }
  // Required fields are checked last: an output, a non-zero max-bytes and at least one command
  // word, while min-free-bytes and timeout keep their defaults. "--output f --max-bytes 5 -- ls"
  // passes; leaving out "--" leaves the command empty and is refused.
  if (capture.output.empty() || capture.max_bytes == 0 || capture.command.empty()) return refuse(kInvalidOptions);
  return capture;
}

bool is_valid_archive_root(std::string_view root) noexcept {
  // Refuses a root that is empty, too long, "." or "..", or holds a slash, a backslash or NUL, so
  // the root stays a single path component.
  return !root.empty() && root.size() <= kMaxArchiveRootLength && root != "." && root != ".." &&
         root.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

CommandResult<Command> parse_archive(Args args) {
  // Only the extract subcommand exists; its options start at the second argument.
  if (args.empty() || args[0] != "extract") return refuse(kInvalidOptions);
  ArchiveCommand archive;
  OptionCursor cursor(args.subspan(1));
  while (!cursor.done()) {
    const std::string_view name = long_name(cursor.peek());
    if (!cursor.take_name(name)) return refuse(kInvalidOptions);
    CommandResult<void> applied = refuse(kInvalidOptions);
    if (name == "--input") {
      applied = assign(cursor.take_value(), archive.input);
    } else if (name == "--output") {
      applied = assign(cursor.take_value(), archive.output);
    } else if (name == "--root") {
      applied = assign(cursor.take_value(), archive.root);
    } else if (name == "--max-bytes") {
      applied = assign(cursor.take_u64(), archive.max_bytes);
    } else if (name == "--max-files") {
      applied = assign(cursor.take_u64(), archive.max_files);
    } else if (name == "--min-free-bytes") {
      applied = assign(cursor.take_u64(), archive.min_free_bytes);
    }
    if (!applied) return refuse(applied.error());
  }
  // max-files must lie in 1..kMaxArchiveFiles, and the root is required because an empty root
  // fails is_valid_archive_root.
  if (archive.input.empty() || archive.output.empty() || archive.max_bytes == 0 || archive.max_files < 1 ||
      archive.max_files > kMaxArchiveFiles || !is_valid_archive_root(archive.root)) {
    return refuse(kInvalidOptions);
  }
  return archive;
}

CommandResult<Command> parse_checksum(Args args, bool tree) {
  // Exactly one path. A leading '-' is refused so an option cannot pass as a path, and a file
  // named that way has to be written with a prefix such as "./".
  if (args.size() != 1 || args[0].empty() || args[0].starts_with("-")) return refuse(kInvalidOptions);
  return ChecksumCommand{tree, args[0]};
}

CommandResult<Command> parse_storage(Args args) {
  if (args.empty() || args[0].empty()) return refuse(kInvalidOptions);
  // Only two shapes are accepted: "PATH --json", and "PATH get FIELD" with a known field name.
  if (args.size() == 2 && args[1] == "--json") return StorageCommand{args[0], std::nullopt};
  if (args.size() == 3 && args[1] == "get" && is_storage_field_name(args[2])) return StorageCommand{args[0], args[2]};
  return refuse(kInvalidOptions);
}

CommandResult<Command> parse_context(Args args) {
  if (args.empty()) return ContextCommand{"human", std::nullopt};
  if (args.size() == 1 && (args[0] == "--json" || args[0] == "--sh")) {
    // Drops the two dashes: "--json" becomes mode "json" and "--sh" becomes "sh".
    return ContextCommand{args[0].substr(2), std::nullopt};
  }
  if (args.size() == 2 && args[0] == "get" && is_context_field_name(args[1])) {
    return ContextCommand{"field", args[1]};
  }
  return refuse(kInvalidOptions);
}

CommandResult<Command> parse_metadata(Args args) {
  // Takes two or three words, KIND FILE [KEY]; sha256 requires the third, while version makes it
  // optional.
  if (args.size() < 2 || args.size() > 3) return refuse(kInvalidOptions);
  if (args[0] != "version" && args[0] != "sha256") return refuse(kInvalidOptions);
  if (args[1].empty()) return refuse(kInvalidOptions);
  MetadataCommand metadata{args[0], args[1], std::nullopt};
  if (args.size() == 3) {
    if (args[2].empty()) return refuse(kInvalidOptions);
    metadata.key = args[2];
  } else if (metadata.kind == "sha256") {
    return refuse(kInvalidOptions);
  }
  return metadata;
}

CommandResult<Command> parse_run(Args args) {
  process::RunRequest request;
  std::size_t pos = 0;
  bool saw_separator = false;
  // Takes the next argument as the path of an option not set yet; a repeat or a missing value
  // returns false.
  auto take_path = [&](std::optional<std::string>& field) -> bool {
    if (field || pos >= args.size()) return false;
    field = args[pos++];
    return true;
  };
  while (pos < args.size()) {
    const std::string& arg = args[pos++];
    if (arg == "--") {
      saw_separator = true;
      break;
    }
    bool ok = false;
    if (arg == "--background") {
      // ok reflects the flag before it is set, so a second --background is refused.
      ok = !request.background;
      request.background = true;
    } else if (arg == "--log") {
      ok = take_path(request.log);
    } else if (arg == "--pid-file") {
      ok = take_path(request.pid_file);
    } else if (arg == "--result-file") {
      ok = take_path(request.result_file);
    }
    if (!ok) return refuse(kInvalidOptions);
  }
  // A command after "--" is mandatory, so "run --" alone fails.
  if (!saw_separator || pos >= args.size()) return refuse(kInvalidOptions);
  request.command.assign(args.begin() + static_cast<std::ptrdiff_t>(pos), args.end());
  const bool has_all_paths = request.log && request.pid_file && request.result_file;
  const bool has_any_path = request.log || request.pid_file || request.result_file;
  // Background needs all three paths and foreground needs none: "--log f -- cmd" without
  // --background is refused.
  if (request.background ? !has_all_paths : has_any_path) return refuse(kInvalidOptions);
  return RunCommand{std::move(request)};
}

CommandResult<Command> parse_install(Args args) {
  InstallArgs install;
  std::size_t pos = 0;
  while (pos < args.size()) {
    const std::string& arg = args[pos++];
    if (arg == "--") {
      // Everything after "--" becomes the program's arguments, options included, and parsing stops
      // there.
      install.args.assign(args.begin() + static_cast<std::ptrdiff_t>(pos), args.end());
      break;
    }
    if (arg == "--list") {
      // --list and a name exclude each other, whichever comes first.
      if (install.list || install.name) return refuse(kInvalidOptions);
      install.list = true;
    } else if (arg == "--index") {
      if (install.index || pos >= args.size()) return refuse(kInvalidOptions);
      install.index = args[pos++];
    } else if (arg == "--foreground" || arg == "--background") {
      if (install.mode != InstallMode::Unspecified) return refuse(kInvalidOptions);
      install.mode = arg == "--foreground" ? InstallMode::Foreground : InstallMode::Background;
    } else if (arg.starts_with("-")) {
      return refuse(kInvalidOptions);
    } else {
      if (install.name || install.list) return refuse(kInvalidOptions);
      install.name = arg;
    }
  }
  if (install.list) {
    // A listing takes no mode and no arguments; any other install needs a name.
    if (install.mode != InstallMode::Unspecified || !install.args.empty()) return refuse(kInvalidOptions);
  } else if (!install.name) {
    return refuse(kInvalidOptions);
  }
  return InstallCommand{std::move(install)};
}

CommandResult<Command> parse_download(Args args) {
  auto options = parse_download_options(args);
  if (!options) return refuse(options.error());
  return DownloadCommand{std::move(*options)};
}

}  // namespace

bool is_storage_field_name(std::string_view name) noexcept {
  return std::find(kStorageFields.begin(), kStorageFields.end(), name) != kStorageFields.end();
}

bool is_context_field_name(std::string_view name) noexcept {
  return std::find(kContextFields.begin(), kContextFields.end(), name) != kContextFields.end();
}

CommandResult<Command> parse_command_line(Args args) {
  if (args.empty()) return refuse(kInvalidOptions);
  const std::string& word = args[0];
  const Args rest = args.subspan(1);
  // These words take nothing after them, so "--help x" is refused.
  if (word == "--version" || word == "--help" || word == "-h") {
    if (!rest.empty()) return refuse(kInvalidOptions);
    if (word == "--version") return VersionCommand{};
    return HelpCommand{};
  }
  if (word == "capture") return parse_capture(rest);
  if (word == "archive") return parse_archive(rest);
  if (word == "checksum") return parse_checksum(rest, false);
  if (word == "checksum-tree") return parse_checksum(rest, true);
  if (word == "storage") return parse_storage(rest);
  if (word == "context") return parse_context(rest);
  if (word == "metadata") return parse_metadata(rest);
  if (word == "run") return parse_run(rest);
  if (word == "install") return parse_install(rest);
  if (word == "download") return parse_download(rest);
  return refuse(kInvalidOptions);
}

}  // namespace dravik::cli
