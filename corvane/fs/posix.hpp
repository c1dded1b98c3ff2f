#pragma once
// The file layer's system calls on POSIX as plain blocking functions. The asynchronous layer hands them
// to the blocking pool; the archive extraction and the static commands call them directly. Every
// descriptor is close-on-exec, new entries get the process umask, and EINTR is retried.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "corvane/runtime/io_error.hpp"

namespace corvane::fs::posix {

// An owned file descriptor. Destroying it closes the descriptor and ignores the outcome; `close`
// reports it.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept;
  // Closes the descriptor once (never retried: after EINTR the descriptor is gone on Linux).
  Result<void> close();

 private:
  int fd_ = -1;
};

// A new file opened for writing; fails with AlreadyExists when the name exists (a link included: it is
// never followed). Mode 0666 less the umask.
Result<Descriptor> create_new(const std::filesystem::path& path);
// An existing file opened for reading.
Result<Descriptor> open_read(const std::filesystem::path& path);

// Writes every byte at the current position; a write that makes no progress is WriteZero.
Result<void> write_all(int fd, std::span<const std::byte> bytes);
// File data and metadata to the disk.
Result<void> sync(int fd);
// One read at the current position (0 at the end of the file).
Result<std::size_t> read(int fd, std::span<std::byte> buffer);
// One read at an absolute offset; the file position is left where it was.
Result<std::size_t> read_at(int fd, std::uint64_t offset, std::span<std::byte> buffer);

// rename(2): an existing target file is replaced.
Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to);
Result<void> remove_file(const std::filesystem::path& path);
// The directory and every missing parent, mode 0777 less the umask; existing directories (or links to
// directories) are accepted, anything else in the way is AlreadyExists.
Result<void> create_dir_all(const std::filesystem::path& path);

}  // namespace corvane::fs::posix
