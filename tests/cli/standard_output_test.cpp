#include "cli/standard_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace dravik::cli
