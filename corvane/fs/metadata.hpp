#pragma once
// The attribute record of a file-system entry, read with stat (links followed) or lstat (the entry
// itself). Plain blocking calls: the static commands use them directly, the async layer on the pool.

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "corvane/runtime/io_error.hpp"

namespace corvane::fs {

struct FileMetadata {
  std::uint32_t mode = 0;    // st_mode: the entry's type and permission bits
  std::uint64_t size = 0;    // bytes
  std::uint64_t device = 0;  // st_dev of the volume that holds the entry
  std::chrono::system_clock::time_point accessed;
  std::chrono::system_clock::time_point modified;
  std::chrono::system_clock::time_point status_changed;

  bool is_directory() const noexcept;
  bool is_symlink() const noexcept;
  bool is_regular_file() const noexcept;
};

Result<FileMetadata> metadata(const std::filesystem::path& path);
Result<FileMetadata> symlink_metadata(const std::filesystem::path& path);

}  // namespace corvane::fs
