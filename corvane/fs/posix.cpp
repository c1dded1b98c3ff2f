/*
 * Thin blocking wrappers over POSIX calls that turn errno into Result errors. Descriptor owns one
 * descriptor and gives it up through release, which both the move operations and close use.
 * open_path is where each descriptor here is opened, adding O_CLOEXEC and retrying EINTR, and
 * create_dir_all builds on make_directory by recursing to parents only on ENOENT.
 */
#include "corvane/fs/posix.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace corvane::fs::posix {

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  // Without this check, self-assignment would close the descriptor and then take back its now
  // stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int Descriptor::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<void> Descriptor::close() {
  // Releasing first leaves the object empty whatever close returns, so the destructor never closes
  // the number a second time.
  const int fd = release();
  if (fd < 0) return {};
  // Linux releases the descriptor even when close fails, so a retry could close someone else's.
  if (::close(fd) != 0 && errno != EINTR) return fail_errno(errno);
  return {};
}

namespace {

Result<Descriptor> open_path(const std::filesystem::path& path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return Descriptor(fd);
    if (errno != EINTR) return fail_errno(errno);
  }
}

Result<void> make_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  const int error = errno;
  // mkdir reports EEXIST for any entry at the name; stat follows links, so an existing directory
  // or a link to one counts as made, and anything else returns the EEXIST error.
  if (error == EEXIST) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  }
  return fail_errno(error);
}

}  // namespace

Result<Descriptor> create_new(const std::filesystem::path& path) {
  // O_EXCL alone already refuses a link standing at the name; O_NOFOLLOW says so twice.
  return open_path(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
}

Result<Descriptor> open_read(const std::filesystem::path& path) {
  return open_path(path, O_RDONLY, 0);
}

Result<void> write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    if (n == 0) return fail(IoErrorKind::WriteZero, "failed to write whole buffer");
    // A short write advances the span by what went out: 10 bytes with n = 4 leaves 6 for the next
    // write.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail_errno(errno);
  }
  return {};
}

Result<std::size_t> read(int fd, std::span<std::byte> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail_errno(errno);
  }
}

Result<std::size_t> read_at(int fd, std::uint64_t offset, std::span<std::byte> buffer) {
  // Offsets beyond off_t's maximum are refused before the cast, since off_t cannot represent them.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return fail_errno(EINVAL);
  for (;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail_errno(errno);
  }
}

Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail_errno(errno);
  return {};
}

Result<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return fail_errno(errno);
  return {};
}

Result<void> create_dir_all(const std::filesystem::path& path) {
  auto made = make_directory(path);
  // Only ENOENT (a missing parent) leads up the tree; success and every other error are returned
  // as they are.
  if (made || made.error().os_error != ENOENT) return made;
  const std::filesystem::path parent = path.parent_path();
  // Stops at a path with no parent, or at the root whose parent is itself, returning the ENOENT.
  // For /a/b/c with only /a present, the calls make /a/b and then /a/b/c.
  if (parent.empty() || parent == path) return made;
  if (auto up = create_dir_all(parent); !up) return up;
  return make_directory(path);
}

}  // namespace corvane::fs::posix
