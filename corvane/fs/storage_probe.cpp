/*
 * Answers storage questions for any path by first locating it: absolute_path anchors a relative
 * path at the working directory, canonical_nearest walks up to the first entry realpath resolves,
 * and locate picks the directory to query (the entry itself or its parent) together with its
 * metadata. probe_volume_space then asks statvfs only for the available bytes, while probe_storage
 * adds the flags, memory backing, writability, effective uid and the mount found in the mount
 * table by the directory's device number.
 */
#include "corvane/fs/storage_probe.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>

#include "corvane/fs/metadata.hpp"
#include "corvane/fs/mountinfo.hpp"

namespace corvane::fs {
namespace {

struct Located {
  std::filesystem::path canonical;  // the nearest existing entry
  std::filesystem::path directory;  // the directory whose volume is queried
  FileMetadata directory_metadata;
};

Result<std::filesystem::path> absolute_path(const std::filesystem::path& path) {
  if (path.is_absolute()) return path;
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return fail_errno(ec.value());
  return cwd / path;
}

// Walks up to the nearest existing entry and resolves it with realpath.
Result<std::filesystem::path> canonical_nearest(const std::filesystem::path& path) {
  std::filesystem::path candidate = path;
  for (;;) {
    // realpath with a null buffer allocates its result; the unique_ptr hands it to free on every
    // return.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(candidate.c_str(), nullptr), &std::free);
    if (resolved) return std::filesystem::path(resolved.get());
    const int error = errno;
    // Only a missing entry or a non-directory on the way leads further up: for /data/new/file.bin
    // with only /data present, the first two candidates fail with ENOENT and /data resolves. Other
    // errors, such as EACCES, are returned.
    if (error != ENOENT && error != ENOTDIR) return fail_errno(error);
    // Something by this name exists but does not resolve (a dangling link): stop here rather than
    // report the volume of a directory the caller did not name.
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) == 0) return fail_errno(ENOENT);
    std::filesystem::path parent = candidate.parent_path();
    // Past the root there is nothing left to try, so the answer is ENOENT.
    if (parent.empty() || parent == candidate) return fail_errno(ENOENT);
    candidate = std::move(parent);
  }
}

Result<Located> locate(const std::filesystem::path& path) {
  if (path.empty()) return fail(IoErrorKind::InvalidInput, "");
  auto absolute = absolute_path(path);
  if (!absolute) return tl::unexpected(absolute.error());
  auto canonical = canonical_nearest(*absolute);
  if (!canonical) return tl::unexpected(canonical.error());
  auto meta = metadata(*canonical);
  if (!meta) return tl::unexpected(meta.error());

  Located located{*canonical, *canonical, *meta};
  // For a file its parent directory is queried; an empty or self parent is refused as
  // InvalidInput.
  if (!meta->is_directory()) {
    located.directory = canonical->parent_path();
    if (located.directory.empty() || located.directory == *canonical) {
      return fail(IoErrorKind::InvalidInput, "");
    }
    auto dir_meta = metadata(located.directory);
    if (!dir_meta) return tl::unexpected(dir_meta.error());
    located.directory_metadata = *dir_meta;
  }
  return located;
}

std::uint64_t available_bytes(const struct statvfs& vfs) {
  std::uint64_t bytes = 0;
  // f_bavail counts blocks of f_frsize bytes; a product beyond 64 bits saturates at the maximum
  // rather than wrapping.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(vfs.f_bavail),
                             static_cast<std::uint64_t>(vfs.f_frsize), &bytes)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return bytes;
}

Result<struct statvfs> query_volume(const std::filesystem::path& directory) {
  struct statvfs vfs {};
  for (;;) {
    if (::statvfs(directory.c_str(), &vfs) == 0) return vfs;
    if (errno != EINTR) return fail_errno(errno);
  }
}

std::optional<bool> is_memory_backed(const std::filesystem::path& directory) {
  struct statfs fs {};
  // Unknown (absent) when statfs fails.
  if (::statfs(directory.c_str(), &fs) != 0) return std::nullopt;
  return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}

std::optional<bool> is_writable(const std::filesystem::path& directory) {
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK, AT_EACCESS) == 0) return true;
  // AT_EACCESS checks with the effective ids; these three errors mean no, and any other failure
  // leaves the answer unknown.
  if (errno == EACCES || errno == EROFS || errno == EPERM) return false;
  return std::nullopt;
}

}  // namespace

Result<VolumeSpace> probe_volume_space(const std::filesystem::path& path) {
  auto located = locate(path);
  if (!located) return tl::unexpected(located.error());
  auto vfs = query_volume(located->directory);
  if (!vfs) return tl::unexpected(vfs.error());
  return VolumeSpace{std::move(located->canonical), available_bytes(*vfs)};
}

Result<StorageInfo> probe_storage(const std::filesystem::path& path) {
  auto located = locate(path);
  if (!located) return tl::unexpected(located.error());
  auto vfs = query_volume(located->directory);
  if (!vfs) return tl::unexpected(vfs.error());

  StorageInfo info;
  info.probed_path = located->canonical;
  info.available_bytes = available_bytes(*vfs);
  info.available_inodes = static_cast<std::uint64_t>(vfs->f_favail);
  info.read_only = (vfs->f_flag & ST_RDONLY) != 0;
  info.noexec = (vfs->f_flag & ST_NOEXEC) != 0;
  info.memory_backed = is_memory_backed(located->directory);
  info.writable = is_writable(located->directory);
  info.effective_uid = static_cast<std::uint32_t>(::geteuid());

  const dev_t device = static_cast<dev_t>(located->directory_metadata.device);
  // Uses the queried directory's device, not the probed file's; when the mount table is unreadable
  // or has no match, mount_point stays absent and filesystem_type keeps "unknown".
  if (auto mount =
          find_mount(read_mountinfo(), located->directory.native(), ::major(device), ::minor(device))) {
    info.mount_point = std::filesystem::path(mount->mount_point);
    info.filesystem_type = mount->filesystem_type;
  }
  return info;
}

}  // namespace corvane::fs
