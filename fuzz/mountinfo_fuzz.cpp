// The mount table parser and the mount lookup on arbitrary bytes: no crash, and every entry it keeps
// has an absolute mount point and a type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "corvane/fs/mountinfo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entries = corvane::fs::parse_mountinfo(text);
  for (const auto& e : entries) {
    if (e.mount_point.empty() || e.mount_point.front() != '/' || e.filesystem_type.empty()) std::abort();
    const auto found = corvane::fs::find_mount(entries, e.mount_point, e.major, e.minor);
    if (!found || !corvane::fs::mount_point_covers(found->mount_point, e.mount_point)) std::abort();
  }
  (void)corvane::fs::unescape_mount_field(text);
  return 0;
}
