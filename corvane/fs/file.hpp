#pragma once
// An open file of the runtime's file layer. Its system calls run on the blocking pool, one at a time and
// in the order issued, while the event loop goes on: a write hands a copy of its bytes to the pool and
// returns (write-behind); the next operation first completes that write, and a failure of it is reported
// by the next write or by the close. The final close of the descriptor runs on the event-loop thread.
// A `File` belongs to one task; every operation holds the file's lock for its whole duration.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "corvane/fs/posix.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane::fs {

class File {
 public:
  // A step run on the pool thread right after each write, in write order, on the bytes that write was
  // given, whatever the write's outcome (so a step's work never changes which error is reported).
  // The download hashes its chunks here, off the event loop.
  using WriteStep = std::function<void(std::span<const std::byte>)>;

  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  // Dropped without `close`: the descriptor is closed silently once no pool call uses it any more.
  ~File();

  // Replaces the write step; later writes run the new one.
  void set_write_step(WriteStep step);

  // Hands `bytes` (copied) to the pool and returns; fails with the failure of an earlier background
  // write, which is then reported once.
  boost::asio::awaitable<Result<void>> write_all(std::span<const std::byte> bytes);
  // Completes the pending write: its failure (or an earlier unreported one) is returned and stays
  // remembered, so the close reports it too. Writers await it before their next free-space check.
  boost::asio::awaitable<Result<void>> wait_pending_write();
  // Completes the pending write (a failure stays remembered for the close), then fsync: reports only
  // the flush to disk.
  boost::asio::awaitable<Result<void>> sync_all();
  // One read at an absolute offset (0 at the end); the position for the next write is unchanged.
  boost::asio::awaitable<Result<std::size_t>> read_at(std::uint64_t offset, std::span<std::byte> buffer);
  // One read at the current position (0 at the end).
  boost::asio::awaitable<Result<std::size_t>> read(std::span<std::byte> buffer);
  // Completes the pending write and closes the descriptor on this thread. Reports the write's failure
  // (the close's own outcome is then ignored) or the close's error. The file is unusable afterwards.
  boost::asio::awaitable<Result<void>> close();

  struct State;  // the file's shared parts; defined in file.cpp

 private:
  explicit File(std::unique_ptr<State> state);
  friend File make_file(posix::Descriptor descriptor, boost::asio::any_io_executor executor);
  std::unique_ptr<State> state_;
};

// A new file for writing: fails with AlreadyExists when the name exists, nothing truncated and no link
// followed. Mode 0666 less the umask, close-on-exec.
boost::asio::awaitable<Result<File>> create_new(std::filesystem::path path);
// An existing file for reading (for `File::read` and `File::read_at`).
boost::asio::awaitable<Result<File>> open_read(std::filesystem::path path);

}  // namespace corvane::fs
