/*
 * Fills a `FileMetadata` from stat, which follows links, or lstat, which reads the entry itself,
 * turning each timespec into a system-clock time point.
 */
#include "corvane/fs/metadata.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace corvane::fs {
namespace {

// Seconds and nanoseconds are summed, then cast to the clock's tick; `tv_sec` 10 with `tv_nsec`
// 500 is 10,000,000,500 ns, cut toward zero if the tick is coarser.
std::chrono::system_clock::time_point to_time_point(const struct timespec& ts) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                      std::chrono::nanoseconds(ts.tv_nsec)));
}

FileMetadata from_stat(const struct stat& st) {
  FileMetadata m;
  m.mode = st.st_mode;
  m.size = static_cast<std::uint64_t>(st.st_size);
  m.device = st.st_dev;
  m.accessed = to_time_point(st.st_atim);
  m.modified = to_time_point(st.st_mtim);
  m.status_changed = to_time_point(st.st_ctim);
  return m;
}

}  // namespace

bool FileMetadata::is_directory() const noexcept {
  return S_ISDIR(mode);
}
bool FileMetadata::is_symlink() const noexcept {
  return S_ISLNK(mode);
}
bool FileMetadata::is_regular_file() const noexcept {
  return S_ISREG(mode);
}

Result<FileMetadata> metadata(const std::filesystem::path& path) {
  struct stat st {};
  // A failed call is reported through `errno`, read right after it.
  if (::stat(path.c_str(), &st) != 0) return fail_errno(errno);
  return from_stat(st);
}

Result<FileMetadata> symlink_metadata(const std::filesystem::path& path) {
  struct stat st {};
  // For a symbolic link, the record describes the link itself, not its target.
  if (::lstat(path.c_str(), &st) != 0) return fail_errno(errno);
  return from_stat(st);
}

}  // namespace corvane::fs
