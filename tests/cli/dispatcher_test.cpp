/*
 * Tests how the command dispatcher turns each command into an outcome by calling the matching
 * entry of a CommandOperations table inside a coroutine run to completion on a single-threaded
 * Asio loop. Fake operations return fixed results, so each test checks one mapping: an exit code,
 * a refusal code, a re-exec path, a printed pid line or a JSON line. Other tests watch the SIGINT
 * and SIGTERM handlers the dispatcher installs while an operation runs, and the cancellation of
 * the root context those signals trigger. The seccomp helpers are used only in forked children or
 * before exec, because a filter cannot be removed from a process once it is installed.
 */
#include "cli/dispatcher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdio>
#include <filesystem>

#include "corvane/runtime/run.hpp"
#include "corvane/runtime/waker.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace dravik::cli {
namespace {

namespace asio = boost::asio;

// Queries the current disposition without changing it, since the new action is null; true only
// when a real handler is set, not the default and not ignore.
bool handler_installed(int signal_number) {
  struct sigaction action {};
  return ::sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler != SIG_DFL &&
         action.sa_handler != SIG_IGN;
}

// True when the installed action carries SA_RESTART, so system calls interrupted by the signal
// resume instead of failing with EINTR.
bool restarts(int signal_number) {
  struct sigaction action {};
  return ::sigaction(signal_number, nullptr, &action) == 0 && (action.sa_flags & SA_RESTART) != 0;
}

// Lets other work of the event loop (the listener's start) run.
asio::awaitable<void> yield_until(bool (*ready)()) {
  // Each post suspends the coroutine and requeues it behind the other ready handlers, so the
  // predicate is checked again after every turn of the loop; it never returns if the predicate
  // never holds.
  while (!ready())
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

asio::awaitable<void> wait_until_done(corvane::Context ctx) {
  // One parker is reused across polls; after each wake-up from park() the loop polls again and
  // returns only once poll reports the context done.
  auto parker = std::make_shared<corvane::Parker>();
  corvane::DoneWait done(ctx);
  while (!done.poll(parker))
    co_await parker->park();
}

CommandOutcome dispatch(DispatchInput input, CommandOperations operations) {
  // A fresh loop for each call is driven on this thread until dispatch_command completes, so
  // anything the lambdas wrote by reference is settled when this returns.
  asio::io_context io(1);
  return corvane::run_until_complete(io, dispatch_command(std::move(input), std::move(operations)));
}

// Standard output of this process, redirected into a file while the object lives.
class CapturedStdout {
 public:
  // The original stdout is duplicated first so that restore() can put it back; dir_ is declared
  // before saved_, so it already exists when the body opens the file in it.
  CapturedStdout() : saved_(::dup(STDOUT_FILENO)) {
    // Flushes what stdio has already buffered, so that text reaches the real stdout and not the
    // capture file.
    std::fflush(stdout);
    // After dup2, descriptor 1 refers to the file, so the temporary descriptor is closed;
    // O_CLOEXEC keeps it out of any child process.
    const int fd = ::open((dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  // Restores stdout before dir_ and its file are destroyed, because members are destroyed only
  // after the destructor body runs.
  ~CapturedStdout() { restore(); }
  // Puts stdout back before reading, so output written after this call no longer lands in the
  // file.
  std::string text() {
    restore();
    return test_support::read_file(dir_ / "out");
  }

 private:
  void restore() {
    // saved_ becomes -1 after the first restore, so later calls, such as the destructor running
    // after text(), do nothing.
    if (saved_ < 0) return;
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  test_support::TempDir dir_;
  int saved_;
};

Command capture_command() {
  return CaptureCommand{"out", 1, 0, kDefaultCaptureTimeout, {"true"}};
}

TEST(Dispatcher, EveryCommandWithoutAnOperationFailsAsRun) {
  // One input per command kind; with an empty operations table, every one of them must end as
  // FailedOutcome{kRunError}.
  const std::vector<DispatchInput> inputs = {
      capture_command(),          Command{ArchiveCommand{"in.tar.gz", "out", "root", 1, 1, 0}},
      Command{DownloadCommand{}}, Command{RunCommand{process::RunRequest{{"true"}, {}, {}, {}, false}}},
      Command{InstallCommand{}},  WorkerArgs{"log", "pid", "result", {"true"}},
      Command{VersionCommand{}},
  };
  for (const DispatchInput& input : inputs) {
    // index() names the variant alternative in the failure message.
    EXPECT_EQ(dispatch(input, CommandOperations{}), CommandOutcome{FailedOutcome{kRunError}})
        << input.index();
  }
  EXPECT_EQ(dispatch(capture_command(), built_operations()), CommandOutcome{FailedOutcome{kRunError}});
}

TEST(Dispatcher, OutcomesOfTheOperations) {
  CommandOperations ops;
  ops.capture = [](CaptureCommand, corvane::Context) -> Operation<CommandResult<std::uint8_t>> {
    co_return 7;
  };
  ops.archive_extract = [](ArchiveCommand, corvane::Context) -> Operation<CommandResult<void>> {
    co_return refuse(kIntegrityError);
  };
  ops.install = [](corvane::Context, InstallArgs) -> Operation<CommandOutcome> {
    co_return ReexecOutcome{"/managed/dravik"};
  };
  ops.worker = [](WorkerArgs, corvane::Context) -> Operation<CommandResult<std::uint8_t>> {
    co_return refuse(kCanceledError);
  };
  ops.run = [](corvane::Context, process::RunRequest,
               EnvironmentAdditions env) -> Operation<CommandResult<process::RunOutcome>> {
    // Because this refuses on any environment addition, the 143 outcome below also shows that a
    // default RunCommand passes none.
    if (!env.empty()) co_return refuse(kInvalidOptions);
    co_return process::Exited{143};
  };
  // A capture value becomes its exit code, a refusal becomes FailedOutcome with the same code, and
  // install's outcome is passed through unchanged.
  EXPECT_EQ(dispatch(capture_command(), ops), CommandOutcome{ExitOutcome{7}});
  EXPECT_EQ(dispatch(Command{ArchiveCommand{}}, ops), CommandOutcome{FailedOutcome{kIntegrityError}});
  EXPECT_EQ(dispatch(Command{InstallCommand{}}, ops), CommandOutcome{ReexecOutcome{"/managed/dravik"}});
  EXPECT_EQ(dispatch(WorkerArgs{}, ops), CommandOutcome{FailedOutcome{kCanceledError}});
  // A foreground run that exited prints nothing; only its status, 143, is carried into the
  // outcome.
  CapturedStdout out;
  EXPECT_EQ(dispatch(Command{RunCommand{}}, ops), CommandOutcome{ExitOutcome{143}});
  EXPECT_EQ(out.text(), "");
}

TEST(Dispatcher, BackgroundRunPrintsItsPidLine) {
  CommandOperations ops;
  ops.run = [](corvane::Context, process::RunRequest,
               EnvironmentAdditions) -> Operation<CommandResult<process::RunOutcome>> {
    co_return process::Started{4242};
  };
  CapturedStdout out;
  // A started background process ends the command with exit 0 and a single pid line on stdout.
  EXPECT_EQ(dispatch(Command{RunCommand{}}, ops), CommandOutcome{ExitOutcome{0}});
  EXPECT_EQ(out.text(), "pid=4242\n");
}

TEST(Dispatcher, DownloadResultIsPrintedOnlyWithJson) {
  // The aggregate order is bytes_written, source_tier, winner_index, attempts, sha256, while the
  // JSON uses its own key order: winner_index comes before bytes_written.
  const download::DownloadResult result{1234, "cache", 0, 0, std::string(64, 'a')};
  const std::string line =
      "{\"ok\":true,\"source_tier\":\"cache\",\"winner_index\":0,\"bytes_written\":1234,\"sha256\":\"" +
      std::string(64, 'a') + "\",\"attempts\":0}\n";
  EXPECT_EQ(download_result_json(result), line);
  // The largest values of the unsigned fields are printed as full decimal digits: 2^64-1 for
  // bytes_written and 2^32-1 for winner_index.
  EXPECT_EQ(download_result_json({18446744073709551615u, "fallback", 4294967295u, 8, "x"}),
            "{\"ok\":true,\"source_tier\":\"fallback\",\"winner_index\":4294967295,"
            "\"bytes_written\":18446744073709551615,\"sha256\":\"x\",\"attempts\":8}\n");
  CommandOperations ops;
  ops.download = [result](DownloadArgs,
                          corvane::Context) -> Operation<CommandResult<download::DownloadResult>> {
    co_return result;
  };
  // A new capture on each pass, so each text() sees only the output of that dispatch; without
  // json, a successful download prints nothing.
  for (const bool json : {true, false}) {
    DownloadCommand command;
    command.args.json = json;
    CapturedStdout out;
    EXPECT_EQ(dispatch(Command{command}, ops), CommandOutcome{ExitOutcome{0}});
    EXPECT_EQ(out.text(), json ? line : "") << json;
  }
  ops.download = [](DownloadArgs, corvane::Context) -> Operation<CommandResult<download::DownloadResult>> {
    co_return refuse(kTlsError);
  };
  DownloadCommand command;
  command.args.json = true;
  CapturedStdout out;
  // A refused download prints no JSON even when json is set; the refusal code becomes the outcome.
  EXPECT_EQ(dispatch(Command{command}, ops), CommandOutcome{FailedOutcome{kTlsError}});
  EXPECT_EQ(out.text(), "");
}

TEST(Dispatcher, RootIsCancelledWhenTheOperationEndsAndSignalsAreGivenBack) {
  // Kept in a shared optional so the root context can still be inspected after dispatch has
  // returned.
  auto seen = std::make_shared<std::optional<corvane::Context>>();
  bool restart_flags = false;
  CommandOperations ops;
  ops.capture = [seen, &restart_flags](CaptureCommand,
                                       corvane::Context root) -> Operation<CommandResult<std::uint8_t>> {
    // Waits for the listener, which starts on the same loop, to install its SIGINT handler before
    // the flags are read.
    co_await yield_until([] { return handler_installed(SIGINT); });
    restart_flags = restarts(SIGINT) && restarts(SIGTERM);
    *seen = root;
    // Would return 1 if the root were already cancelled while the operation runs; the expected 0
    // shows that cancellation comes only after it ends.
    co_return root.is_done() ? 1 : 0;
  };
  EXPECT_EQ(dispatch(capture_command(), ops), CommandOutcome{ExitOutcome{0}});
  ASSERT_TRUE(seen->has_value());
  // The kept copy of the root is done once dispatch returns, and both signals are back to the
  // default or ignore.
  EXPECT_TRUE((*seen)->is_done());
  EXPECT_TRUE(restart_flags);
  EXPECT_FALSE(handler_installed(SIGINT));
  EXPECT_FALSE(handler_installed(SIGTERM));
}

// An operation that waits on its context until a signal delivered to the process cancels it.
void expect_signal_cancels(int signal_number) {
  CommandOperations ops;
  ops.capture = [signal_number](CaptureCommand,
                                corvane::Context root) -> Operation<CommandResult<std::uint8_t>> {
    // Both handlers must be in place before kill; otherwise the default action of SIGINT or
    // SIGTERM would end the test process.
    co_await yield_until([] { return handler_installed(SIGINT) && handler_installed(SIGTERM); });
    ::kill(::getpid(), signal_number);
    // Returns only after the signal has cancelled the root; if the listener never cancelled it,
    // the test would hang here.
    co_await wait_until_done(root);
    co_return refuse(kCanceledError);
  };
  EXPECT_EQ(dispatch(capture_command(), ops), CommandOutcome{FailedOutcome{kCanceledError}});
}

TEST(Dispatcher, CtrlCCancelsTheRootContext) {
  expect_signal_cancels(SIGINT);
}
TEST(Dispatcher, CtrlBreakCancelsTheRootContext) {
  expect_signal_cancels(SIGTERM);
}

TEST(Dispatcher, SignalAfterTheOperationFinishedDoesNotChangeTheOutcome) {
  CommandOperations ops;
  ops.capture = [](CaptureCommand, corvane::Context) -> Operation<CommandResult<std::uint8_t>> {
    co_await yield_until([] { return handler_installed(SIGINT); });
    ::kill(::getpid(), SIGINT);
    // The operation ignores its context and returns right after kill; whenever the listener
    // handles the signal, the outcome stays the operation's own exit 0.
    co_return 0;
  };
  EXPECT_EQ(dispatch(capture_command(), ops), CommandOutcome{ExitOutcome{0}});
}

TEST(Dispatcher, SignalsOfTwoCommandsInARowEachCancelTheirOwnRoot) {
  // The second run depends on its own listener installing handlers and cancelling its own root
  // after the first run's listener has been removed.
  expect_signal_cancels(SIGTERM);
  expect_signal_cancels(SIGINT);
}

// Makes every later epoll_create and epoll_create1 of this process fail with EMFILE, as they do when the
// descriptor table is full; nothing else is touched (a full table would also break the sanitizers).
bool refuse_epoll() {
  // Calls made under any architecture other than x86_64 pass unfiltered; on x86_64, epoll_create1
  // and epoll_create return EMFILE, and every other system call is allowed.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_epoll_create1, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_epoll_create, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EMFILE),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // no_new_privs must be set first so that an unprivileged process may install the filter; the
  // filter then stays for the life of the process and is inherited by children and across exec.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Makes every later sigaction call of this process on SIGINT fail with EINVAL: the Ctrl-C handler cannot
// be installed, while every other signal is untouched.
bool refuse_ctrl_c_handler() {
  // Only rt_sigaction whose first argument is SIGINT gets EINVAL, query-only calls included, so
  // code under this filter cannot use handler_installed(SIGINT).
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigaction, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SIGINT, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Without its Ctrl-C handler the listener ends at once, cancels nothing and lets go of Ctrl-Break too:
// SIGTERM is no longer caught (and silently swallowed) while the command runs, it ends the process again.
TEST(Dispatcher, ListenerWithoutCtrlCGivesCtrlBreakBack) {
  // Runs in a child because the filter cannot be removed and would break every later test in this
  // process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Child exit codes: 3 means the filter was not installed, 4 an outcome that is not an exit, 1
    // a cancelled root, 2 SIGTERM still caught, and 0 success; _exit skips the test framework's
    // exit handling in the child.
    if (!refuse_ctrl_c_handler()) ::_exit(3);
    CommandOperations ops;
    ops.capture = [](CaptureCommand, corvane::Context root) -> Operation<CommandResult<std::uint8_t>> {
      // The listener starts and ends within a few turns of the loop; give it many more.
      for (int i = 0; i < 64; ++i)
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      co_return root.is_done() ? 1 : handler_installed(SIGTERM) ? 2 : 0;
    };
    const CommandOutcome outcome = dispatch(capture_command(), ops);
    const auto* exit = std::get_if<ExitOutcome>(&outcome);
    ::_exit(exit != nullptr ? exit->code : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Dispatcher, EventLoopThatCannotBeBuiltIsARunFailure) {
  // In a child that cannot make an epoll instance; the operation would succeed if it ever ran.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With epoll refused, the loop cannot be constructed, so run_dispatcher must report kRunError
    // without running the operation.
    if (!refuse_epoll()) ::_exit(3);
    CommandOperations ops;
    ops.capture = [](CaptureCommand, corvane::Context) -> Operation<CommandResult<std::uint8_t>> {
      co_return 0;
    };
    const CommandOutcome outcome = run_dispatcher(capture_command(), ops);
    ::_exit(outcome == CommandOutcome{FailedOutcome{kRunError}} ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DynamicCommands, ProgramWhoseEventLoopCannotBeBuiltReportsRunFailed) {
  test_support::ProcessOptions options;
  // Installed between fork and exec, so the binary starts already under the filter.
  options.before_exec = refuse_epoll;
  const auto r = test_support::run_process({test_support::dravik_binary(), "run", "--", "true"}, options);
  // Exit status 16, run_failed on stderr and nothing on stdout are the expected report of that
  // failure.
  EXPECT_EQ(r.exit_code, 16);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dravik: run_failed\n");
}

TEST(Dispatcher, RunsTheOperationInItsOwnEventLoop) {
  CommandOperations ops;
  ops.capture = [](CaptureCommand, corvane::Context) -> Operation<CommandResult<std::uint8_t>> {
    co_return 9;
  };
  // run_dispatcher builds its own loop, and the operation's 9 comes back as the exit code.
  EXPECT_EQ(run_dispatcher(capture_command(), ops), CommandOutcome{ExitOutcome{9}});
}

}  // namespace
}  // namespace dravik::cli
