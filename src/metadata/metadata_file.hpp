#pragma once
// Metadata files: small text files of "KEY = VALUE" lines or checksum-list lines ("DIGEST  NAME"), from
// which `metadata` takes exactly one value. Anything ambiguous (two candidate lines, even equal ones; a
// checksum line with extra words) or malformed is refused rather than guessed at.

#include <optional>
#include <string>
#include <string_view>

#include "cli/command_error.hpp"

namespace dravik::metadata {

// The largest metadata file read.
inline constexpr std::uint64_t kMaxMetadataBytes = 16384;

// The value asked for in a file's content: `kind` is "version" (with an optional key) or "sha256" (with
// the file name as key). The result is the text to print (a digest in lower case); every refusal is
// "integrity".
cli::CommandResult<std::string> metadata_value(std::string_view content, std::string_view kind,
                                               const std::optional<std::string>& key);

// The `metadata` command: reads the file (at most kMaxMetadataBytes) and returns the value followed by a
// line feed. A refused file or value is "integrity" (11), a file that cannot be opened or read
// "filesystem" (12).
cli::CommandResult<std::string> run_metadata(std::string_view kind, std::string_view file,
                                             const std::optional<std::string>& key);

}  // namespace dravik::metadata
