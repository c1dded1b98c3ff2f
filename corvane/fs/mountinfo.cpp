/*
 * Parses the kernel's mount table into `MountEntry` records and picks the mount that holds a path.
 * `read_mountinfo` reads the whole table, `parse_mountinfo` splits it into lines and keeps those
 * `parse_line` accepts, and a table that cannot be opened or read gives an empty list.
 * `find_mount` takes the longest covering mount point when it is on the given device, otherwise
 * the longest covering one among entries on that device.
 */
#include "corvane/fs/mountinfo.hpp"

#include <array>
#include <charconv>
#include <cstddef>

#include "corvane/fs/posix.hpp"

namespace corvane::fs {
namespace {

bool is_octal(char c) {
  return c >= '0' && c <= '7';
}

// Splits one line at single spaces; the kernel escapes spaces inside fields.
std::vector<std::string_view> split_fields(std::string_view line) {
  // Adjacent spaces and a trailing space give empty fields: "a  b" splits into "a", "", "b", and
  // "a " into "a", "".
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start <= line.size()) {
    const std::size_t end = line.find(' ', start);
    if (end == std::string_view::npos) {
      fields.push_back(line.substr(start));
      break;
    }
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// The whole text must be decimal digits that fit in 32 bits: "8" passes, "8x", "" and values that
// overflow fail.
bool parse_number(std::string_view text, std::uint32_t& out) {
  if (text.empty()) return false;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

std::optional<MountEntry> parse_line(std::string_view line) {
  // id parent major:minor root mount-point options [optional fields...] - type source super-options
  const std::vector<std::string_view> fields = split_fields(line);
  // At least ten fields: six before the optional ones, the "-" and three after it.
  if (fields.size() < 10) return std::nullopt;
  // Optional fields start at index 6; the "-" ends them and the file-system type comes right after
  // it.
  std::size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-")
    ++separator;
  // With no "-" or nothing after it, there is no type to read.
  if (separator + 1 >= fields.size()) return std::nullopt;

  const std::string_view device = fields[2];
  const std::size_t colon = device.find(':');
  MountEntry entry;
  if (colon == std::string_view::npos || !parse_number(device.substr(0, colon), entry.major) ||
      !parse_number(device.substr(colon + 1), entry.minor)) {
    return std::nullopt;
  }
  // Field 4 is the mount point; field 3, the root within the file system, is not kept.
  entry.mount_point = unescape_mount_field(fields[4]);
  entry.filesystem_type = unescape_mount_field(fields[separator + 1]);
  if (entry.mount_point.empty() || entry.mount_point.front() != '/' || entry.filesystem_type.empty()) {
    return std::nullopt;
  }
  return entry;
}

const MountEntry* longest_cover(const std::vector<MountEntry>& entries, std::string_view path,
                                const std::optional<std::pair<std::uint32_t, std::uint32_t>>& device) {
  const MountEntry* best = nullptr;
  for (const MountEntry& e : entries) {
    // With a device given, entries on any other device are skipped.
    if (device && (e.major != device->first || e.minor != device->second)) continue;
    if (!mount_point_covers(e.mount_point, path)) continue;
    // ">=": a later entry on the same point is mounted on top of the earlier one.
    if (best == nullptr || e.mount_point.size() >= best->mount_point.size()) best = &e;
  }
  return best;
}

}  // namespace

std::string unescape_mount_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The three digits must all lie inside the field: "a\040b" gives "a b", while a backslash near
    // the end stays as it is.
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
        is_octal(field[i + 3])) {
      const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      // Three octal digits reach 0777; values above 0xff are not a byte and are kept literally.
      if (value <= 0xff) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> entries;
  std::size_t start = 0;
  // Empty lines, as left by a final newline, reach `parse_line` and are dropped there for having
  // too few fields.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (auto entry = parse_line(text.substr(start, end - start))) entries.push_back(std::move(*entry));
    start = end + 1;
  }
  return entries;
}

bool mount_point_covers(std::string_view mount_point, std::string_view path) {
  // The match must end at a path separator: "/mnt" covers "/mnt" and "/mnt/x" but not "/mntx"; "/"
  // covers every absolute path because it ends in '/'.
  if (mount_point.empty() || path.substr(0, mount_point.size()) != mount_point) return false;
  return path.size() == mount_point.size() || mount_point.back() == '/' || path[mount_point.size()] == '/';
}

std::optional<MountEntry> find_mount(const std::vector<MountEntry>& entries, std::string_view path,
                                     std::uint32_t major, std::uint32_t minor) {
  // First pass over all entries; its result is kept only when it lies on the given device.
  const MountEntry* best = longest_cover(entries, path, std::nullopt);
  if (best != nullptr && best->major == major && best->minor == minor) return *best;
  // Second pass considers only entries on the given device.
  best = longest_cover(entries, path, std::make_pair(major, minor));
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::vector<MountEntry> read_mountinfo() {
  return read_mountinfo("/proc/self/mountinfo");
}

std::vector<MountEntry> read_mountinfo(const std::filesystem::path& table) {
  // Not std::ifstream: its descriptor is not close-on-exec, and a child spawned by another thread
  // meanwhile would inherit it.
  auto opened = posix::open_read(table);
  // A table that cannot be opened or read gives the same empty list as an empty table.
  if (!opened) return {};
  std::string text;
  std::array<std::byte, 8192> chunk;
  for (;;) {
    auto n = posix::read(opened->get(), chunk);
    if (!n) return {};
    // A read of 0 bytes marks the end; shorter reads simply loop again.
    if (*n == 0) break;
    text.append(reinterpret_cast<const char*>(chunk.data()), *n);
  }
  return parse_mountinfo(text);
}

}  // namespace corvane::fs
