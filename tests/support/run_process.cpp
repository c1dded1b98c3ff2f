/*
 * Forks and execs a program with its standard streams wired to pipes, /dev/null or /dev/full, then
 * feeds standard input and drains standard output and error in one poll loop until all three pipes
 * are closed. A fourth pipe, closed on exec, carries a report from the child only when it fails
 * before exec; a successful exec leaves it empty. After the loop the parent reads that report,
 * reaps the child and records its exit code or signal.
 */
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace test_support {

namespace {

// Both ends are close-on-exec, so after dup2 onto 0, 1 and 2 the exec'd program keeps only those
// copies. Destruction closes whichever ends are still open.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

// The pointers point into `strings`, which must outlive them and stay unresized. The trailing null
// is the terminator execve expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings)
    result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// In the child: reports the failing stage and errno through the status pipe, then ends.
[[noreturn]] void child_fail(int status_fd, int stage) {
  // Stage 1 is dup2, 2 is before_exec, 3 is execve; the parent maps these numbers to texts and
  // builds spawn_error from them.
  const int report[2] = {stage, errno};
  (void)!::write(status_fd, report, sizeof report);
  ::_exit(127);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  // A child that exits before reading all of its input must show up as EPIPE here, not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  // Copied because execve takes non-const char pointers.
  std::vector<std::string> args = argv;
  std::vector<std::string> env_strings;
  if (options.env) env_strings = *options.env;
  auto arg_ptrs = pointers(args);
  auto env_ptrs = pointers(env_strings);
  char** envp = options.env ? env_ptrs.data() : environ;

  Pipe in, out, err, status;
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int full_fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0 || full_fd < 0) throw std::runtime_error("cannot open /dev/null or /dev/full");
  // The read end is closed before fork, so the child never inherits a reader either, and its first
  // write to standard output gets EPIPE.
  if (options.stdout_target == StdoutTarget::ClosedPipe) out.close_read();

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // In the child, SIGPIPE goes back to its default first, because an ignored signal stays ignored
  // across exec. Then each chosen descriptor is duplicated onto 0, 1 and 2.
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    const int stdin_fd = options.stdin_data ? in.read : null_fd;
    const int stdout_fd = options.stdout_target == StdoutTarget::DevFull ? full_fd : out.write;
    if (::dup2(stdin_fd, 0) < 0 || ::dup2(stdout_fd, 1) < 0 || ::dup2(err.write, 2) < 0)
      child_fail(status.write, 1);
    if (options.before_exec && !options.before_exec()) child_fail(status.write, 2);
    ::execve(arg_ptrs[0], arg_ptrs.data(), envp);
    child_fail(status.write, 3);
  }

  ::close(null_fd);
  ::close(full_fd);
  // The parent drops the child's ends so that reading out and err reaches end of file once every
  // holder of the write ends has closed them.
  in.close_read();
  out.close_write();
  err.close_write();
  // Without this, the read of the status pipe after the loop would block forever after a
  // successful exec.
  status.close_write();
  if (!options.stdin_data) in.close_write();

  ProcessResult result;
  std::string_view to_send = options.stdin_data ? std::string_view(*options.stdin_data) : std::string_view();
  // With empty input, the child sees end of file at once instead of the loop polling a write end
  // with nothing to send.
  if (to_send.empty()) in.close_write();
  // Feed stdin and drain stdout and stderr together, so no pipe can fill up and stall the child.
  while (out.read >= 0 || err.read >= 0 || in.write >= 0) {
    // A closed pipe has descriptor -1, which poll ignores.
    pollfd fds[3] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {in.write, POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      Pipe& pipe = i == 0 ? out : err;
      const ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // End of file or a real error closes that pipe; EINTR leaves it open for the next round.
        pipe.close_read();
      }
    }
    if (fds[2].revents != 0) {
      const ssize_t n = ::write(in.write, to_send.data(), to_send.size());
      if (n > 0) to_send.remove_prefix(static_cast<std::size_t>(n));
      // A hard error such as EPIPE, after the child stopped reading, or having sent all the input,
      // closes the write end so the child sees end of file.
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || to_send.empty()) in.close_write();
    }
  }

  int report[2] = {0, 0};
  // Only a complete report counts. A read of zero bytes means the exec succeeded.
  if (::read(status.read, report, sizeof report) == static_cast<ssize_t>(sizeof report)) {
    static const char* const stages[] = {"", "redirecting standard streams", "preparing the child", "exec"};
    result.spawn_error = std::string(stages[report[0]]) + ": " + std::strerror(report[1]);
  }

  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  if (WIFEXITED(wait_status)) {
    result.exit_code = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.signal = WTERMSIG(wait_status);
  }
  return result;
}

std::string dravik_binary() {
  return DRAVIK_BINARY;
}

std::string dravik_binary_for_any_user() {
  // Static, so the copy is made on the first call and the TempDir removes it at process exit. Mode
  // 0755 lets any uid execute it.
  static const TempDir dir;
  static const std::string copy = [] {
    const std::filesystem::path target = dir / "dravik";
    std::filesystem::copy_file(DRAVIK_BINARY, target);
    std::filesystem::permissions(target, std::filesystem::perms(0755));
    return target.string();
  }();
  return copy;
}

}  // namespace test_support
