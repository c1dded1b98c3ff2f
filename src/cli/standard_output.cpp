#include "cli/standard_output.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace dravik::cli {

namespace {

std::atomic<bool> g_standard_output_failed{false};

}  // namespace

bool write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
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

bool standard_output_failed() noexcept { return g_standard_output_failed.load(); }

void write_standard_error(std::string_view text) noexcept { (void)write_all(STDERR_FILENO, text); }

}  // namespace dravik::cli
