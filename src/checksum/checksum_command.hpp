#pragma once
// `checksum FILE` (the SHA-256 of one regular file) and `checksum-tree DIRECTORY` (one SHA-256 for a whole
// tree: the digest of the sorted "DIGEST  RELATIVE-PATH" lines of every regular file in it). Links are
// refused anywhere, so the result describes exactly the bytes inside the named location; FIFOs, devices
// and sockets are refused too. Every failure is "filesystem", and nothing is returned before the end.

#include <string>
#include <string_view>
#include <vector>

#include "checksum/sha256.hpp"
#include "cli/command_error.hpp"

namespace dravik::checksum {

// One regular file of a tree: its path below the root by path components ("a/b", whatever the spelling
// of the root) and its full path (the root joined with the names on the way down).
struct ChecksumTreeEntry {
  std::string relative;
  std::string full;
};

// The digest of the regular file at `path`, which must not be a link (O_NOFOLLOW: no check-then-open
// race). Reads 32768 bytes at a time.
cli::CommandResult<Digest> hash_regular_file(const std::string& path);

// Appends every regular file below `directory` (`relative` is its path below the root, empty for the
// root itself); a link, a FIFO, a device or a name that is not UTF-8 text is "filesystem".
cli::CommandResult<void> walk_tree(const std::string& directory, const std::string& relative,
                                   std::vector<ChecksumTreeEntry>& entries);

// The command outputs: the 64 hex digits and "\n"; "sha256:", the tree's digest and "\n".
cli::CommandResult<std::string> run_checksum(std::string_view path);
cli::CommandResult<std::string> run_checksum_tree(std::string_view path);

}  // namespace dravik::checksum
