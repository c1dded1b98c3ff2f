#include "storage/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "corvane/fs/metadata.hpp"
#include "corvane/fs/posix.hpp"

namespace dravik::storage {

namespace {

using corvane::fs::posix::Descriptor;

using corvane::IoError;
using corvane::IoErrorKind;

// A refusal of the file itself, as opposed to a failure of the system to open or read it.
struct BoundedReadFailure {
  bool refused = false;
  IoError error;
};

tl::unexpected<BoundedReadFailure> refused(IoErrorKind kind, const char* message) {
  return tl::unexpected(BoundedReadFailure{true, IoError::make(kind, message)});
}
tl::unexpected<BoundedReadFailure> failed(int error_number) {
  return tl::unexpected(BoundedReadFailure{false, IoError::from_errno(error_number)});
}

tl::expected<std::string, BoundedReadFailure> read_bounded(std::string_view path, std::uint64_t limit) {
  if (path.starts_with("\\\\.\\") || path.starts_with("\\\\?\\")) {
    return refused(IoErrorKind::InvalidInput, "device namespace");
  }
  // A path with an embedded NUL names no file the system could open.
  if (path.find('\0') != std::string_view::npos) return failed(EINVAL);
  const std::string name(path);

  // The path's own attributes: a directory named directly is refused; a link goes on to the open, which
  // follows it. A failure here is left for the open to report.
  if (const auto own = corvane::fs::symlink_metadata(name); own && own->is_directory()) {
    return refused(IoErrorKind::InvalidData, "not a regular file");
  }

  // O_NONBLOCK: opening a FIFO without a writer must not wait; the type check below refuses it anyway.
  const Descriptor file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    const int open_error = errno;
    // A socket (or a device without its driver) cannot be opened at all; it is still a file that is not
    // a disk file, refused like a FIFO rather than reported as a failure to read.
    struct stat named {};
    if (open_error == ENXIO && ::stat(name.c_str(), &named) == 0 && !S_ISREG(named.st_mode) &&
        !S_ISDIR(named.st_mode)) {
      return refused(IoErrorKind::InvalidData, "not a disk file");
    }
    return failed(open_error);
  }

  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return failed(errno);
  // A directory reached through a link: the open of a file for reading cannot take a directory.
  if (S_ISDIR(opened.st_mode)) return failed(EISDIR);
  if (!S_ISREG(opened.st_mode)) return refused(IoErrorKind::InvalidData, "not a disk file");

  std::string bytes;
  const std::uint64_t expected = static_cast<std::uint64_t>(std::max<off_t>(opened.st_size, 0));
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({expected + 1, limit, 1u << 20})));
  char buffer[16384];
  while (bytes.size() < limit) {
    const std::uint64_t room = limit - bytes.size();
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, room));
    const ssize_t got = ::read(file.get(), buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return refused(IoErrorKind::InvalidData, "file exceeds bound");
}

cli::CommandResult<std::string> read_with_refusal(std::string_view path, std::uint64_t maximum,
                                                  const cli::CommandError& refusal) {
  const std::uint64_t limit = maximum == std::numeric_limits<std::uint64_t>::max() ? maximum : maximum + 1;
  auto bytes = read_bounded(path, limit);
  if (!bytes) return cli::refuse(bytes.error().refused ? refusal : cli::kFilesystemError);
  return std::move(*bytes);
}

}  // namespace

cli::CommandResult<std::string> read_bounded_file(std::string_view path, std::uint64_t maximum,
                                                  const cli::CommandError& refusal) {
  return read_with_refusal(path, maximum, refusal);
}

cli::CommandResult<std::string> read_limited_file(std::string_view path, std::uint64_t maximum) {
  return read_with_refusal(path, maximum, cli::kFilesystemError);
}

corvane::Result<std::string> read_bounded_file_blocking(std::string_view path, std::uint64_t limit) {
  auto bytes = read_bounded(path, limit);
  if (!bytes) return tl::unexpected(std::move(bytes.error().error));
  return std::move(*bytes);
}

}  // namespace dravik::storage
