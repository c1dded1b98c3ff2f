/*
 * Runs the openssl command-line tool in child processes. spawn_openssl starts it through PATH with
 * stdout and stderr merged into one pipe. run_openssl drains that pipe to end of file and then
 * collects the exit code. OpenSslServer starts s_server on a kernel-chosen loopback port, reads
 * output until the ACCEPT line gives the port, and keeps its stdin pipe open until the destructor
 * terminates it.
 */
#include "support/openssl_command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace test_support {
namespace {

// Starts openssl with stdin from `stdin_fd` (/dev/null when negative) and stdout+stderr into a pipe;
// returns the pid and the pipe's read end.
std::pair<pid_t, int> spawn_openssl(const std::vector<std::string>& args, int stdin_fd = -1) {
  int pipe_fds[2];
  // O_CLOEXEC keeps these ends out of other children; the dup2 actions below give openssl its own
  // copies.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  // Closes every other descriptor in the child, including the original pipe ends once they are
  // duplicated.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> words = {"openssl"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("cannot start openssl");
  }
  return {pid, pipe_fds[0]};
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal gives -1, the same as a failed wait.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

OpenSslServer::OpenSslServer(const std::vector<std::string>& args) {
  std::vector<std::string> full = {"s_server", "-accept", "127.0.0.1:0"};
  full.insert(full.end(), args.begin(), args.end());
  // s_server quits at the end of its standard input: give it a pipe that stays open.
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  input_fd_ = input[1];
  // The child gets the read end as its stdin; the parent then closes its copy and keeps only the
  // write end.
  auto [pid, fd] = spawn_openssl(full, input[0]);
  ::close(input[0]);
  pid_ = pid;
  output_fd_ = fd;
  std::string all;
  std::string line;
  char c;
  for (;;) {
    // Reads one byte at a time so nothing past the ACCEPT line is taken from the pipe.
    const ssize_t n = ::read(output_fd_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // Output ending before the ACCEPT line means openssl stopped. It is killed, reaped and both
    // pipes closed before the throw, because the destructor does not run when the constructor
    // throws.
    if (n <= 0) {
      ::kill(pid_, SIGKILL);
      wait_exit(pid_);
      ::close(output_fd_);
      ::close(input_fd_);
      throw std::runtime_error("openssl s_server did not start: " + all);
    }
    all += c;
    if (c != '\n') {
      line += c;
      continue;
    }
    const std::string prefix = "ACCEPT 127.0.0.1:";
    if (line.rfind(prefix, 0) == 0) {
      port_ = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
      return;
    }
    line.clear();
  }
}

OpenSslServer::~OpenSslServer() {
  ::kill(pid_, SIGTERM);
  wait_exit(pid_);
  ::close(output_fd_);
  ::close(input_fd_);
}

CommandResult run_openssl(const std::vector<std::string>& args) {
  auto [pid, fd] = spawn_openssl(args);
  CommandResult result;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file arrives only once every copy of the write end is closed, which happens when
    // openssl exits.
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The wait comes after draining, so openssl never blocks on a full pipe while the parent waits
  // for it.
  result.exit_code = wait_exit(pid);
  return result;
}

}  // namespace test_support
