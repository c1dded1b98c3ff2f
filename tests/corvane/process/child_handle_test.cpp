#include "corvane/process/child_handle.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane/process/spawn.hpp"

namespace corvane::process {
namespace {
namespace asio = boost::asio;

// Runs one test coroutine to its end on a fresh event loop; a failure inside it fails the test.
template <typename Make>
void run_on_loop(Make make) {
  asio::io_context io(1);
  std::exception_ptr failure;
  asio::co_spawn(io, make(io.get_executor()), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<std::string> read_all(asio::posix::stream_descriptor& pipe) {
  std::string text;
  char buffer[256];
  while (true) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    text.append(buffer, n);
    if (ec) co_return text;
  }
}

SpawnedChild start_shell(asio::any_io_executor ex, const std::string& script,
                         SpawnStdio stdio = {StdioMode::Null, StdioMode::Pipe, StdioMode::Null}) {
  auto spawned = spawn(ex, "/bin/sh", {"-c", script}, stdio);
  if (!spawned) throw std::runtime_error(spawned.error().message);
  return std::move(*spawned);
}

bool reaped_already(pid_t pid) {
  return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

TEST(ChildHandle, ReportsExitCodesAndSignals) {
  run_on_loop([](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto exits = start_shell(ex, "exit 7");
    auto status = co_await exits.child.wait();
    EXPECT_EQ(status, (ExitStatus{7, 0}));
    EXPECT_EQ(exits.child.exit_status(), (ExitStatus{7, 0}));
    EXPECT_TRUE(reaped_already(exits.child.pid()));

    auto sleeper = start_shell(ex, "exec sleep 100");
    EXPECT_EQ(sleeper.child.try_wait().value(), std::nullopt);
    EXPECT_TRUE(sleeper.child.kill(SIGTERM));
    EXPECT_EQ(co_await sleeper.child.wait(), (ExitStatus{0, SIGTERM}));
    EXPECT_TRUE(sleeper.child.kill(SIGKILL)) << "killing a reaped child is harmless";
  });
}

TEST(ChildHandle, MissingProgramFailsToStart) {
  asio::io_context io(1);
  auto spawned = spawn(io.get_executor(), "/nonexistent/program", {}, {});
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error().kind, IoErrorKind::NotFound);
}

TEST(Spawn, ChildGetsOnlyItsStandardStreamsAndDefaultSignals) {
  // A descriptor the parent leaks (not close-on-exec, as Asio's sockets are), an ignored SIGPIPE and a
  // blocked SIGUSR1 must all stay behind.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_action);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::sigprocmask(SIG_BLOCK, &usr1, &old_mask);

  run_on_loop([](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto child = start_shell(ex,
                             // Shell builtins only: a pipeline or `ls` would list the shell's own
                             // transient pipe descriptors or the listing's directory descriptor.
                             "n=0; while [ $n -lt 256 ]; do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; "
                             "n=$((n+1)); done; echo; "
                             "grep -E '^Sig(Ign|Blk)' /proc/self/status | cut -f2; "
                             "readlink /proc/self/fd/0 /proc/self/fd/2");
    const std::string output = co_await read_all(*child.output);
    EXPECT_EQ(co_await child.child.wait(), (ExitStatus{0, 0}));
    std::istringstream lines(output);
    std::string fds, blocked, ignored, in, err;
    std::getline(lines, fds);
    lines >> blocked >> ignored >> in >> err;
    EXPECT_EQ(fds, "0 1 2 ");
    EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u);
    // glibc keeps its two internal signals (32, 33) ignored across posix_spawn; they are not ours to set.
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & ~0x180000000ull, 0u) << ignored;
    EXPECT_EQ(in, "/dev/null");
    EXPECT_EQ(err, "/dev/null");
  });

  ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_action, nullptr);
  ::close(leaked);
}

TEST(Spawn, ParentKeepsNoWriteEndOfTheOutputPipe) {
  // The read reaches its end when the child exits only if the parent closed its copy of the write end.
  run_on_loop([](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto child = start_shell(ex, "echo hello");
    EXPECT_EQ(co_await read_all(*child.output), "hello\n");
    EXPECT_EQ(co_await child.child.wait(), (ExitStatus{0, 0}));
    EXPECT_EQ(::fcntl(child.output->native_handle(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  });
}

TEST(ChildHandle, CancelledWaitLeavesTheChildToItsHandle) {
  run_on_loop([](asio::any_io_executor ex) -> asio::awaitable<void> {
    auto child = start_shell(ex, "exec sleep 100");
    asio::post(ex, [&] { child.child.cancel_wait(); });
    auto waited = co_await child.child.wait();
    EXPECT_FALSE(waited);
    EXPECT_TRUE(waited ==
                tl::make_unexpected(IoError::make(IoErrorKind::Interrupted, "child wait canceled")));
    EXPECT_FALSE(child.child.exit_status());
  });
}

TEST(ChildHandle, DroppedHandleKillsAndReapsTheChild) {
  asio::io_context io(1);
  pid_t pid = 0;
  {
    auto child = start_shell(io.get_executor(), "exec sleep 100");
    pid = child.child.pid();
  }
  io.run();  // returns once the detached waiter has reaped the child
  EXPECT_TRUE(reaped_already(pid));
}

TEST(ChildHandle, DroppedHandleIsReapedEvenIfTheLoopNeverRunsAgain) {
  pid_t pid = 0;
  {
    asio::io_context io(1);
    auto child = start_shell(io.get_executor(), "exec sleep 100");
    pid = child.child.pid();
  }
  EXPECT_TRUE(reaped_already(pid));
}

// A child whose exit was being awaited (the pidfd is then non-blocking) and whose loop is destroyed
// before it dies: the handle's destruction still reaps it.
TEST(ChildHandle, AwaitedChildIsReapedWhenItsLoopIsDestroyed) {
  pid_t pid = 0;
  {
    asio::io_context io(1);
    asio::co_spawn(
        io,
        [](asio::any_io_executor ex, pid_t& pid) -> asio::awaitable<void> {
          auto child = start_shell(ex, "exec sleep 100");
          pid = child.child.pid();
          (void)co_await child.child.wait();  // never completes: the loop goes first
        }(io.get_executor(), pid),
        asio::detached);
    io.poll();
    ASSERT_NE(pid, 0);
  }
  EXPECT_TRUE(reaped_already(pid));
}

}  // namespace
}  // namespace corvane::process
