/*
 * Exercises SystemWorkerOwner, which runs a lookup by starting a worker program with a mode flag
 * and the host, then checking its output and exit status within a timeout and a cancelable
 * Context. Most tests replace the worker with shell scripts written by FakeWorkers. These scripts
 * report their pid or host through a Fifo that the test reads on the event loop, and gated scripts
 * wait on per-host FIFOs until the test writes their answer. reaped_already then checks that
 * timed-out, canceled, shut-down or dropped lookups leave no unreaped child. Two tests run the
 * real program, one of them inside a forked child with a private /etc/hosts.
 */
#include "corvane/dns/system_worker.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane/runtime/run.hpp"
#include "corvane/runtime/task.hpp"
#include "support/temp_dir.hpp"

namespace corvane::dns {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;
using LookupResult = Result<Ipv4Address>;

// Long enough that only cancellation, shutdown or a gate decides these lookups, never the timeout.
constexpr auto kLongTimeout = 30s;

// Expected failures carry both a kind and a message, and the comparisons check both.
LookupResult error(IoErrorKind kind, const char* message) {
  return tl::unexpected(IoError::make(kind, message));
}
LookupResult address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return Ipv4Address{{a, b, c, d}};
}

// waitpid fails with ECHILD only once the pid is no longer a child of this process, that is, once
// it has already been reaped. A child that is still running returns 0, and a zombie would be
// reaped here and return its pid, so both give false.
bool reaped_already(pid_t pid) {
  return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

// A fake worker: a shell script standing in for the program's worker mode ($1 is the mode flag, $2
// the host), for the cases a real worker answers too fast or too well to show.
class FakeWorkers {
 public:
  // Writes an executable /bin/sh script into the temporary directory and returns its path; each
  // new name gives a separate program.
  std::string script(const std::string& name, const std::string& body) const {
    const auto path = dir_.write(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
  // Path of a file in the same temporary directory, used for the markers and FIFOs the scripts
  // touch.
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  test_support::TempDir dir_;
};

// A FIFO the test holds open for reading and writing, so that neither side's open ever blocks: a fake
// worker announces itself on one ("ready") and waits on another ("gate") until the test lets it go.
class Fifo {
 public:
  // Opening read-write means the FIFO always has both a reader and a writer, so the scripts'
  // writes never block. Because the test holds it open, lines stay in its buffer until read_line
  // takes them.
  explicit Fifo(const std::filesystem::path& path) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open the FIFO");
  }
  ~Fifo() { ::close(fd_); }
  // Writes the whole line in one call; with O_NONBLOCK a full FIFO gives a short write, which
  // throws.
  void write_line(const std::string& line) const {
    const std::string text = line + "\n";
    if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("write");
  }
  // The next line written into the FIFO, waiting for it on the event loop.
  asio::awaitable<std::string> read_line() {
    // The stream_descriptor closes the descriptor it owns when it goes out of scope, so it gets a
    // duplicate and fd_ stays open for writes and later reads.
    asio::posix::stream_descriptor in(co_await asio::this_coro::executor, ::dup(fd_));
    // pending_ keeps any bytes after the first line feed for the next call, since one read can
    // return several lines, for example three workers' hosts.
    while (pending_.find('\n') == std::string::npos) {
      char buffer[64];
      auto [ec, n] = co_await in.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      if (ec) throw std::runtime_error("FIFO read failed");
      pending_.append(buffer, n);
    }
    const auto end = pending_.find('\n');
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    co_return line;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::string pending_;
};

// Turns a failed create into an exception, so the tests need no unwrapping.
std::shared_ptr<SystemWorkerOwner> make_owner(const std::string& program) {
  auto owner = SystemWorkerOwner::create(program);
  if (!owner) throw std::runtime_error(owner.error().message);
  return *owner;
}

// Uses a fresh single-threaded io_context and owner for each call, so no slot, worker or other
// state carries from one lookup to the next.
LookupResult lookup_once(const std::string& program, const std::string& host,
                         std::chrono::milliseconds timeout = 30s) {
  asio::io_context io(1);
  auto owner = make_owner(program);
  return run_until_complete(io, owner->lookup(host, timeout, Context::new_root()));
}

TEST(SystemWorkerOwner, RefusesAnEmptyProgramPath) {
  auto owner = SystemWorkerOwner::create("");
  ASSERT_FALSE(owner);
  EXPECT_EQ(owner.error(), IoError::make(IoErrorKind::InvalidInput, "invalid DNS worker owner"));
}

TEST(SystemWorkerOwner, RefusesBadHostsWithoutStartingAWorker) {
  FakeWorkers fake;
  // The worker leaves a started marker, so the marker's absence proves that a refused host never
  // spawned a process.
  const std::string worker =
      fake.script("worker", "touch \"" + (fake / "started").string() + "\"; echo 10.0.0.1");
  // Rejected hosts: 254 characters, empty, with a space, with a slash, and with a port suffix. The
  // underscore host after the loop shows that underscores pass.
  for (const std::string& host :
       {std::string(254, 'a'), std::string(), std::string("a b"), std::string("a/b"), std::string("a:53")}) {
    EXPECT_EQ(lookup_once(worker, host), error(IoErrorKind::InvalidInput, "invalid lookup host")) << host;
  }
  EXPECT_FALSE(std::filesystem::exists(fake / "started"));
  EXPECT_EQ(lookup_once(worker, "under_score.example.test"), address(10, 0, 0, 1));
  EXPECT_TRUE(std::filesystem::exists(fake / "started"));
}

TEST(SystemWorkerOwner, ChecksTheWorkersOutputAndExit) {
  FakeWorkers fake;
  struct Case {
    const char* what;
    std::string body;
    LookupResult expected;
  };
  const Case cases[] = {
      {"longest address with its line feed", "printf '255.255.255.255\\n'", address(255, 255, 255, 255)},
      {"17 bytes", "printf '255.255.255.255\\n\\n'",
       error(IoErrorKind::InvalidData, "invalid lookup response")},
      {"two line feeds", "printf '10.0.0.1\\n\\n'", address(10, 0, 0, 1)},
      {"no line feed", "printf '10.0.0.1'", address(10, 0, 0, 1)},
      {"carriage return", "printf '10.0.0.1\\r\\n'",
       error(IoErrorKind::InvalidData, "invalid lookup address")},
      {"nothing", "exit 0", error(IoErrorKind::InvalidData, "invalid lookup address")},
      {"shortened form", "printf '127.1\\n'", error(IoErrorKind::InvalidData, "invalid lookup address")},
      {"leading zero", "printf '010.0.0.1\\n'", error(IoErrorKind::InvalidData, "invalid lookup address")},
      {"not UTF-8", "printf '\\377\\376\\n'", error(IoErrorKind::InvalidData, "invalid lookup address")},
      {"45 bytes, of which 32 are read", "printf '10.0.0.1\\n%.0s' 1 2 3 4 5",
       error(IoErrorKind::InvalidData, "invalid lookup response")},
      {"exit 13", "exit 13", error(IoErrorKind::AddrNotAvailable, "system lookup failed")},
      {"address but exit 1", "echo 10.0.0.1; exit 1",
       error(IoErrorKind::AddrNotAvailable, "system lookup failed")},
      {"killed by a signal", "kill -9 $$", error(IoErrorKind::AddrNotAvailable, "system lookup failed")},
      {"arguments as the protocol says",
       "[ \"$#\" = 2 ] && [ \"$1\" = --runtime-system-dns-worker ] && [ \"$2\" = Host.Test ] && echo "
       "10.9.8.7",
       address(10, 9, 8, 7)},
      {"stdin and stderr on the null device",
       "[ \"$(readlink /proc/self/fd/0)\" = /dev/null ] && [ \"$(readlink /proc/self/fd/2)\" = /dev/null ] "
       "&& "
       "echo 10.0.0.2",
       address(10, 0, 0, 2)},
  };
  // Each case gets its own script file, so no case runs another case's body.
  int n = 0;
  for (const auto& c : cases) {
    const std::string worker = fake.script("worker" + std::to_string(n++), c.body);
    EXPECT_EQ(lookup_once(worker, "Host.Test"), c.expected) << c.what;
  }
}

TEST(SystemWorkerOwner, MissingProgramIsTheStartError) {
  // The path does not exist, so the failure comes from starting the process and keeps its NotFound
  // kind.
  auto result = lookup_once("/nonexistent/dravik", "a.test");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, IoErrorKind::NotFound);
}

TEST(SystemWorkerOwner, RealWorkerAnswers) {
  // The real program in worker mode must answer localhost with 127.0.0.1.
  EXPECT_EQ(lookup_once(DRAVIK_BINARY, "localhost"), address(127, 0, 0, 1));
}

TEST(SystemWorkerOwner, TimeoutOnlyAfterTheWorkerIsGone) {
  FakeWorkers fake;
  Fifo ready(fake / "ready");
  // exec replaces the shell with sleep, so the pid written to ready is the process the owner must
  // kill.
  const std::string worker =
      fake.script("worker", "echo $$ > \"" + (fake / "ready").string() + "\"; exec sleep 1000");
  asio::io_context io(1);
  auto owner = make_owner(worker);
  const auto start = std::chrono::steady_clock::now();
  // The worker never answers, so the 200 ms deadline ends the lookup.
  EXPECT_EQ(run_until_complete(io, owner->lookup("slow.test", 200ms, Context::new_root())),
            error(IoErrorKind::TimedOut, "system lookup timeout"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  // The pid is read only after the lookup returns, and the line waits in the FIFO until then. The
  // worker must already be reaped when the timeout is reported.
  const pid_t pid = std::stoi(run_until_complete(io, ready.read_line()));
  EXPECT_TRUE(reaped_already(pid));
}

// Another process holding the output pipe's write end must not hang the lookup after the worker exits.
TEST(SystemWorkerOwner, OutputReadEndsAtTheDeadlineWhenThePipeStaysOpen) {
  FakeWorkers fake;
  const std::string holder_pid = (fake / "holder").string();
  // The backgrounded sleep has stdin and stderr redirected but keeps stdout, which is the output
  // pipe's write end. It outlives the worker, which prints an address and exits.
  const std::string worker = fake.script(
      "worker", "sleep 1000 </dev/null 2>/dev/null & echo $! > \"" + holder_pid + "\"; echo 10.0.0.1");
  const auto start = std::chrono::steady_clock::now();
  // Even with an address printed, the pipe held open yields a timeout, so the output read lasts
  // only until the deadline. The 20 s bound shows the lookup did not wait out the 30 s default.
  EXPECT_EQ(lookup_once(worker, "held.test", 300ms), error(IoErrorKind::TimedOut, "system lookup timeout"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  ::kill(std::stoi(test_support::read_file(holder_pid)), SIGKILL);
}

TEST(SystemWorkerOwner, CancelEndsTheCallerAtOnceAndTheWorkerIsKilled) {
  FakeWorkers fake;
  Fifo ready(fake / "ready");
  const std::string worker =
      fake.script("worker", "echo $$ > \"" + (fake / "ready").string() + "\"; exec sleep 1000");
  asio::io_context io(1);
  auto owner = make_owner(worker);
  // The lookup runs in a spawned task, so the test can cancel it while the worker is known to be
  // running.
  run_until_complete(io, [](std::shared_ptr<SystemWorkerOwner> owner, Fifo& ready) -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    Context ctx = Context::new_root();
    // The task gets its own root context; cancellation reaches the lookup only through ctx, the
    // context passed to lookup.
    auto lookup = task::spawn_local(executor, Context::new_root(), [owner, ctx](Context) {
      return owner->lookup("slow.test", kLongTimeout, ctx);
    });
    const pid_t pid = std::stoi(co_await ready.read_line());  // the worker runs
    // Canceling after the pid arrives ensures a worker is actually running when the lookup is
    // interrupted.
    ctx.cancel();
    EXPECT_EQ(co_await lookup.join(),
              JoinResult<LookupResult>(error(IoErrorKind::Interrupted, "system lookup canceled")));
    co_await owner->shutdown();  // the task's end: its worker is killed and reaped by then
    EXPECT_TRUE(reaped_already(pid));
    // A finished context refuses before anything starts.
    EXPECT_EQ(co_await owner->lookup("a.test", kLongTimeout, ctx),
              error(IoErrorKind::Interrupted, "system lookup canceled"));
  }(owner, ready));
}

TEST(SystemWorkerOwner, ThreeSlotsThenWouldBlockUntilOneCompletes) {
  FakeWorkers fake;
  Fifo ready(fake / "ready");
  std::vector<std::unique_ptr<Fifo>> gates;
  for (const char* host : {"h1", "h2", "h3"})
    gates.push_back(std::make_unique<Fifo>(fake / (std::string("gate-") + host)));
  // Each fake worker reports its host ($2) on ready, then reads one line from gate-<host> and
  // prints it as the address, so the test decides when each worker answers and what it says.
  const std::string worker =
      fake.script("worker", "echo $2 > \"" + (fake / "ready").string() + "\"; read line < \"" +
                                (fake / "gate-").string() + "$2\"; echo \"$line\"");
  asio::io_context io(1);
  auto owner = make_owner(worker);
  run_until_complete(
      io,
      [](std::shared_ptr<SystemWorkerOwner> owner, Fifo& ready,
         std::vector<std::unique_ptr<Fifo>>& gates) -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        auto start = [&](const char* host) {
          return task::spawn_local(executor, Context::new_root(), [owner, host = std::string(host)](Context) {
            return owner->lookup(host, kLongTimeout, Context::new_root());
          });
        };
        auto first = start("h1");
        auto second = start("h2");
        auto third = start("h3");
        // Waiting for all three ready lines ensures every slot is taken before the fourth lookup
        // starts.
        for (int i = 0; i < 3; ++i)
          (void)co_await ready.read_line();  // three workers running

        // A fourth lookup is refused at once with WouldBlock instead of waiting for a slot.
        EXPECT_EQ(co_await owner->lookup("h4", kLongTimeout, Context::new_root()),
                  error(IoErrorKind::WouldBlock, "system lookup slots full"));

        // Releasing h1's worker frees one slot; joining first makes sure that slot is free before
        // the next lookup.
        gates[0]->write_line("10.0.0.1");
        EXPECT_EQ(co_await first.join(), JoinResult<LookupResult>(address(10, 0, 0, 1)));
        gates[0]->write_line("10.0.0.11");  // for the next lookup of h1, which now gets the freed slot
        EXPECT_EQ(co_await owner->lookup("h1", kLongTimeout, Context::new_root()), address(10, 0, 0, 11));

        gates[1]->write_line("10.0.0.2");
        gates[2]->write_line("10.0.0.3");
        EXPECT_EQ(co_await second.join(), JoinResult<LookupResult>(address(10, 0, 0, 2)));
        EXPECT_EQ(co_await third.join(), JoinResult<LookupResult>(address(10, 0, 0, 3)));
        co_await owner->shutdown();
      }(owner, ready, gates));
}

TEST(SystemWorkerOwner, ShutdownKillsAndReapsRunningWorkers) {
  FakeWorkers fake;
  Fifo ready(fake / "ready");
  const std::string worker =
      fake.script("worker", "echo $$ > \"" + (fake / "ready").string() + "\"; exec sleep 1000");
  asio::io_context io(1);
  auto owner = make_owner(worker);
  run_until_complete(io, [](std::shared_ptr<SystemWorkerOwner> owner, Fifo& ready) -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    // Two lookups, each with its own fresh root context, so only shutdown can end them.
    std::vector<task::JoinHandle<LookupResult>> lookups;
    for (const char* host : {"a.test", "b.test"}) {
      lookups.push_back(
          task::spawn_local(executor, Context::new_root(), [owner, host = std::string(host)](Context) {
            return owner->lookup(host, kLongTimeout, Context::new_root());
          }));
    }
    const pid_t first = std::stoi(co_await ready.read_line());
    const pid_t second = std::stoi(co_await ready.read_line());
    // shutdown returns only after both workers are killed and reaped, as the checks that follow
    // require.
    co_await owner->shutdown();
    EXPECT_TRUE(reaped_already(first));
    EXPECT_TRUE(reaped_already(second));
    // Each spawned lookup ends as canceled, not as a worker failure.
    for (auto& l : lookups) {
      EXPECT_EQ(co_await l.join(),
                JoinResult<LookupResult>(error(IoErrorKind::Interrupted, "system lookup canceled")));
    }
    // After shutdown the owner refuses new lookups with the same canceled error.
    EXPECT_EQ(co_await owner->lookup("c.test", kLongTimeout, Context::new_root()),
              error(IoErrorKind::Interrupted, "system lookup canceled"));
  }(owner, ready));
}

// The runtime going away mid-lookup drops the task: its guard kills the worker, which is reaped before
// the loop is gone, not left a zombie for the rest of the process (a hand-off may follow for long).
TEST(SystemWorkerOwner, WorkerOfALookupDroppedWithTheLoopIsKilledAndReaped) {
  FakeWorkers fake;
  Fifo ready(fake / "ready");
  const std::string worker =
      fake.script("worker", "echo $$ > \"" + (fake / "ready").string() + "\"; exec sleep 1000");
  // Declared outside the block so it can be checked after the io_context and the owner are
  // destroyed.
  pid_t pid = 0;
  {
    asio::io_context io(1);
    auto owner = make_owner(worker);
    pid = run_until_complete(
        io, [](std::shared_ptr<SystemWorkerOwner> owner, Fifo& ready) -> asio::awaitable<pid_t> {
          const auto executor = co_await asio::this_coro::executor;
          // The join handle is dropped, so the lookup stays pending, unjoined, until it is
          // destroyed with the io_context at the end of the block.
          task::drop_join_handle(task::spawn_local(executor, Context::new_root(), [owner](Context) {
            return owner->lookup("slow.test", kLongTimeout, Context::new_root());
          }));
          // Returns as soon as the worker reports, leaving the lookup suspended when
          // run_until_complete ends.
          co_return std::stoi(co_await ready.read_line());
        }(owner, ready));
  }
  // Checked after both the loop and the owner are gone.
  EXPECT_TRUE(reaped_already(pid));
}

// The real worker with a hosts file of the test's own, bind-mounted over /etc/hosts in a private
// mount namespace of a forked child (never touching the machine's file).
TEST(SystemWorkerOwner, RealWorkerWithAnIpv6OnlyHostFails) {
  test_support::TempDir dir;
  // ::1 gives v6only.test only an IPv6 address, while v4.test has an IPv4 one for contrast.
  const auto hosts = dir.write("hosts", "::1 v6only.test\n192.0.2.55 v4.test\n");
  // The namespace change happens in a child, so the test process itself never gets the bind mount.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Making / recursively private keeps the bind mount from propagating to the machine's mounts.
    // Any failure exits with 77, which the parent turns into a skip.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(77);
    }
    // _exit reports the outcome through the exit status without running the child's copy of
    // gtest's or the process's exit handlers.
    bool ok = lookup_once(DRAVIK_BINARY, "v6only.test") ==
                  error(IoErrorKind::AddrNotAvailable, "system lookup failed") &&
              lookup_once(DRAVIK_BINARY, "v4.test") == address(192, 0, 2, 55);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  // The parent learns the result only from the exit status: 0 passes, 77 skips and anything else
  // fails.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "v6only.test must fail and v4.test answer 192.0.2.55";
}

}  // namespace
}  // namespace corvane::dns
