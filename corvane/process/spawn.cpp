/*
 * Starts a child process with posix_spawn and returns its handle together with the parent's pipe
 * ends. prepare_stream fills one FileActions for each standard stream and keeps any pipe ends in
 * Fd owners inside three Pipe slots. spawn then adds a close-from action and signal attributes,
 * and spawns the child. It closes the child's ends and moves each parent end into an asio stream
 * descriptor.
 */
#include "corvane/process/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace corvane::process {
namespace asio = boost::asio;
namespace {

// Move-only owner of one descriptor, where -1 means empty; release hands the descriptor out
// without closing it.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int release() { return std::exchange(fd, -1); }
};

struct Pipe {
  Fd parent, child;
};

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { ::posix_spawn_file_actions_init(&actions); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions); }
};

struct Attributes {
  posix_spawnattr_t attr;
  Attributes() { ::posix_spawnattr_init(&attr); }
  ~Attributes() { ::posix_spawnattr_destroy(&attr); }
};

// Sets up one standard stream of the child; a pipe's two ends go to `pipe_ends`.
int prepare_stream(FileActions& fa, StdioMode mode, int target, Pipe& pipe_ends) {
  switch (mode) {
    case StdioMode::Inherit: return 0;
    case StdioMode::Null:
      // Standard input (target 0) opens the null device read-only, and the two output streams open
      // it write-only.
      return ::posix_spawn_file_actions_addopen(&fa.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY,
                                                0);
    case StdioMode::Pipe: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
      // For input the child gets the read end fds[0] and the parent gets the write end; for output
      // and error it is the other way round.
      const bool child_reads = target == 0;
      pipe_ends.child = Fd(child_reads ? fds[0] : fds[1]);
      pipe_ends.parent = Fd(child_reads ? fds[1] : fds[0]);
      // dup2 onto the standard slot clears close-on-exec there; the original stays close-on-exec.
      return ::posix_spawn_file_actions_adddup2(&fa.actions, pipe_ends.child.fd, target);
    }
  }
  // Reached only with a mode value outside the three enumerators.
  return EINVAL;
}

}  // namespace

Result<SpawnedChild> spawn(asio::any_io_executor executor, const std::string& program,
                           const std::vector<std::string>& args, SpawnStdio stdio) {
  FileActions fa;
  std::array<Pipe, 3> pipes;
  const StdioMode modes[3] = {stdio.input, stdio.output, stdio.error};
  for (int target = 0; target < 3; ++target) {
    if (int e = prepare_stream(fa, modes[target], target, pipes[static_cast<std::size_t>(target)]); e != 0) {
      return fail_errno(e);
    }
  }
  // File actions run in order, so the dup2 onto 0 to 2 happens first; this then closes every
  // descriptor from 3 up in the child, including the pipes' original numbers.
  if (int e = ::posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3); e != 0) return fail_errno(e);

  Attributes at;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&at.attr, &none);
  ::posix_spawnattr_setsigdefault(&at.attr, &all);
  ::posix_spawnattr_setflags(&at.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // argv holds the program path, each argument and a null terminator, hence the two extra slots;
  // args {"-l", "x"} gives four entries.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns an error number instead of setting errno, and it does not search PATH.
  const int rc = ::posix_spawn(&pid, program.c_str(), &fa.actions, &at.attr, argv.data(), environ);
  for (auto& p : pipes) p.child.reset();  // the child holds its own copies now
  if (rc != 0) return fail_errno(rc);

  auto handle = ChildHandle::open(executor, pid);
  if (!handle) {
    // Still our unreaped child, so the pid cannot have been reused.
    ::kill(pid, SIGKILL);
    // Reaps the killed child so it is not left as a zombie, and retries while waitpid is
    // interrupted.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return tl::unexpected(handle.error());
  }
  SpawnedChild spawned{std::move(*handle), std::nullopt, std::nullopt, std::nullopt};
  std::optional<asio::posix::stream_descriptor>* slots[3] = {&spawned.input, &spawned.output, &spawned.error};
  for (std::size_t i = 0; i < 3; ++i) {
    // Only Pipe modes set a parent end, so the other slots stay empty; release passes ownership to
    // the stream descriptor.
    if (pipes[i].parent.fd >= 0) slots[i]->emplace(executor, pipes[i].parent.release());
  }
  return spawned;
}

}  // namespace corvane::process
