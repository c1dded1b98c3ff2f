#pragma once
// The mount table of /proc/self/mountinfo and the lookup of the mount that holds a directory: the
// longest mount point that is a whole-component prefix of the path (the last one where mounts are
// stacked on the same point), confirmed by the directory's device number.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::fs {

struct MountEntry {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::string mount_point;      // escapes decoded
  std::string filesystem_type;  // escapes decoded
};

// Decodes the kernel's octal escapes ("\040" for a space, "\134" for a backslash); any other
// backslash stays as it is.
std::string unescape_mount_field(std::string_view field);

// One entry per well-formed line, in the file's order; malformed lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// True when `mount_point` equals `path` or is an ancestor of it by whole components.
bool mount_point_covers(std::string_view mount_point, std::string_view path);

// The entry that holds the absolute, canonical directory `path` whose st_dev is major:minor: the
// longest covering mount point, the last such entry when several are stacked. When that entry's device
// differs from the directory's, the longest covering entry of the directory's own device stands in;
// absent when there is none.
std::optional<MountEntry> find_mount(const std::vector<MountEntry>& entries, std::string_view path,
                                     std::uint32_t major, std::uint32_t minor);

// Reads /proc/self/mountinfo; empty when it cannot be read.
std::vector<MountEntry> read_mountinfo();
// Reads a table in the same format from `table`.
std::vector<MountEntry> read_mountinfo(const std::filesystem::path& table);

}  // namespace corvane::fs
