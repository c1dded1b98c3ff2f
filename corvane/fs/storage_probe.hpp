#pragma once
// The storage probe: for any path, existing or not, the nearest existing entry on the way up, its
// canonical path, and the facts of the volume that holds it (the bytes available to the caller first).
// Plain blocking calls: the `storage` command runs them on the main thread without a runtime, the
// archive extraction and the free-space budget on a blocking thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "corvane/runtime/io_error.hpp"

namespace corvane::fs {

// The facts refer to the directory that was queried: the probed entry when it is a directory, its parent
// when it is a file.
struct StorageInfo {
  std::filesystem::path probed_path;                 // canonical path of the nearest existing entry
  std::optional<std::filesystem::path> mount_point;  // mount that holds the queried directory
  std::string filesystem_type = "unknown";           // that mount's type
  std::optional<bool> memory_backed;                 // tmpfs or ramfs
  std::uint64_t available_bytes = 0;                 // f_bavail * f_frsize
  std::optional<std::uint64_t> available_inodes;     // f_favail
  std::optional<bool> read_only;                     // ST_RDONLY
  std::optional<bool> noexec;                        // ST_NOEXEC
  std::optional<bool> writable;                      // faccessat(W_OK, AT_EACCESS)
  std::optional<bool> private_directory;             // no meaning on Linux: always absent
  std::optional<bool> system_protected;              // no meaning on Linux: always absent
  std::optional<std::uint32_t> effective_uid;        // geteuid()
};

// What the free-space budget needs of a probe: the same walk and the same errors as `probe_storage`,
// without the mount table and the other facts.
struct VolumeSpace {
  std::filesystem::path probed_path;
  std::uint64_t available_bytes = 0;
};

// Fails with InvalidInput for an empty path, NotFound when nothing exists up to the root or when the
// nearest entry is a dangling link, the entry's own error when it exists but cannot be resolved (for
// example a directory on the way that may not be searched), and the error of the free-space query.
Result<StorageInfo> probe_storage(const std::filesystem::path& path);
Result<VolumeSpace> probe_volume_space(const std::filesystem::path& path);

}  // namespace corvane::fs
