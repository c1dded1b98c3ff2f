#include "cli/standard_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace dravik::cli {

namespace {

std::atomic<bool> g_standard_output_failed{false};

bool wait_writable(int fd) noexcept {
  pollfd entry{fd, POLLOUT, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, -1);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

void reserve_standard_descriptors() noexcept {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower numbers are open, so the lowest free one, which open() returns, is `fd` itself. Left
    // inheritable so that children find the number taken as well.
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

bool write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A descriptor in non-blocking mode (shared with a parent that set it) reports a full pipe as
      // "try again": the reader is slow, not gone. Wait for room; a closed reader then fails the write.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable(fd)) continue;
      return false;
    }
    if (n == 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

CommandResult<void> write_standard_output(std::string_view text) {
  if (g_standard_output_failed.load() || !write_all(STDOUT_FILENO, text)) {
    g_standard_output_failed.store(true);
    return refuse(kFilesystemError);
  }
  return {};
}

bool standard_output_failed() noexcept {
  return g_standard_output_failed.load();
}

void write_standard_error(std::string_view text) noexcept {
  (void)write_all(STDERR_FILENO, text);
}

}  // namespace dravik::cli
