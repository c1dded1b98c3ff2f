#include "cli/standard_output.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli/dispatcher.hpp"

namespace dravik::cli {
namespace {

// A reader that is only slow is not a failed stream: a descriptor in non-blocking mode (a pipe shared
// with a parent that set O_NONBLOCK) reports "try again" while the pipe is full, and the write must wait
// for room instead of giving up. The pipe is shrunk and filled first, so the writer meets a full pipe
// many times over before the reader has taken everything.
TEST(StandardOutput, WriteAllWaitsForRoomOnANonBlockingPipe) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const int read_end = fds[0];
  const int write_end = fds[1];
  ::fcntl(write_end, F_SETPIPE_SZ, 4096);
  ASSERT_EQ(::fcntl(write_end, F_SETFL, ::fcntl(write_end, F_GETFL) | O_NONBLOCK), 0);
  std::size_t filler = 0;
  const std::string chunk(512, 'f');
  for (;;) {
    const ssize_t n = ::write(write_end, chunk.data(), chunk.size());
    if (n < 0) break;
    filler += static_cast<std::size_t>(n);
  }
  ASSERT_GT(filler, 0u);

  const std::string text(1 << 20, 't');
  bool written = false;
  std::thread writer([&] {
    written = write_all(write_end, text);
    ::close(write_end);
  });
  std::string received;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(read_end, buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  writer.join();
  ::close(read_end);
  EXPECT_TRUE(written);
  ASSERT_EQ(received.size(), filler + text.size());
  EXPECT_EQ(received.substr(filler), text);
}

// Runs `body` in a forked child (which may close its own standard descriptors) and gives its exit code.
int in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A process started with a standard descriptor closed (`>&-`) must not let the next descriptor it
// opens take that number: the event loop's wake-up descriptor would then receive the output meant for
// standard output, and an eight-byte "pid=" line would be swallowed by it as a counter value and look
// like a successful write.
TEST(StandardOutput, ClosedStandardOutputStaysUnwritableWhileTheEventLoopRuns) {
  const int code = in_child([] {
    ::close(STDOUT_FILENO);
    reserve_standard_descriptors();
    CommandOperations ops;
    ops.run = [](corvane::Context, process::RunRequest,
                 EnvironmentAdditions) -> Operation<CommandResult<process::RunOutcome>> {
      co_return process::Started{123};
    };
    const CommandOutcome outcome = run_dispatcher(Command{RunCommand{}}, ops);
    return outcome == CommandOutcome{FailedOutcome{kFilesystemError}} ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

TEST(StandardOutput, ReservedDescriptorsAreOpenButRefuseOutput) {
  const int code = in_child([] {
    for (int fd = 0; fd <= 2; ++fd)
      ::close(fd);
    reserve_standard_descriptors();
    int failures = 0;
    for (int fd = 0; fd <= 2; ++fd) {
      if (::fcntl(fd, F_GETFD) == -1) failures |= 1;
    }
    if (::write(STDOUT_FILENO, "x", 1) != -1 || ::write(STDERR_FILENO, "x", 1) != -1) failures |= 2;
    if (write_standard_output("x")) failures |= 4;
    const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (next <= STDERR_FILENO) failures |= 8;
    return failures;
  });
  EXPECT_EQ(code, 0);
}

// Descriptors that are open are left alone.
TEST(StandardOutput, ReservingKeepsOpenDescriptors) {
  const int code = in_child([] {
    int fds[2];
    if (::pipe(fds) != 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) return 1;
    reserve_standard_descriptors();
    if (!write_all(STDOUT_FILENO, "kept")) return 2;
    char buffer[8] = {};
    return ::read(fds[0], buffer, sizeof buffer) == 4 && std::string(buffer) == "kept" ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace dravik::cli
