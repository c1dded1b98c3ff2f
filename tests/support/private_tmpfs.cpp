/*
 * Reruns one gtest case in a forked child that unshares its mount namespace, mounts a fresh tmpfs
 * on a directory made by the parent, and execs the test binary again with a gtest filter naming
 * only that case. One environment variable carries the mount point to the child. In the child it
 * both makes rerun_on_private_tmpfs return false and gives private_tmpfs_path its answer. The
 * parent builds every string before fork, waits for the child, and turns the child's setup exit
 * codes into readable test failures.
 */
#include "support/private_tmpfs.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

extern char** environ;

namespace test_support {
namespace {

// Set only in the child's environment: its presence means this process is the rerun, and its value
// is the tmpfs mount point.
constexpr const char* kVariable = "DRAVIK_TEST_TMPFS";

// Exit codes of the child before the case runs.
enum SetupFailure { kNoNamespace = 90, kNoPrivateRoot = 91, kNoTmpfs = 92, kNoExec = 93 };

bool write_text(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
  ::close(fd);
  return ok;
}

// Runs in the forked child of a possibly multi-threaded process: only system calls until execve.
bool enter_mount_namespace(const char* uid_map, const char* gid_map) {
  // As root, unsharing the mount namespace alone is enough. Otherwise a new user namespace
  // supplies the right to mount, at the cost of writing the id maps.
  if (::unshare(CLONE_NEWNS) == 0) return true;
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  // The kernel requires setgroups to be denied before an unprivileged process may write gid_map.
  return write_text("/proc/self/setgroups", "deny") && write_text("/proc/self/uid_map", uid_map) &&
         write_text("/proc/self/gid_map", gid_map);
}

}  // namespace

bool rerun_on_private_tmpfs(const TmpfsOptions& options) {
  if (std::getenv(kVariable) != nullptr) return false;

  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  // The directory outlives the child. The tmpfs mount vanishes with the child's namespace, so the
  // parent removes only the empty mount point.
  TempDir dir;
  const std::filesystem::path mount_point = dir / options.directory_name;
  std::filesystem::create_directory(mount_point);

  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    ADD_FAILURE() << "cannot find the test binary";
    return true;
  }
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // The child runs exactly one case: sharding would filter it away.
    if (entry.starts_with("GTEST_SHARD_") || entry.starts_with("GTEST_TOTAL_SHARDS")) continue;
    env_text.emplace_back(entry);
  }
  // Appended after the inherited entries, so the child finds the mount point under kVariable.
  env_text.push_back(std::string(kVariable) + "=" + mount_point.string());
  std::vector<char*> envp;
  for (auto& e : env_text)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self_text = self.string();
  std::string filter_text = filter;
  char* argv[] = {self_text.data(), filter_text.data(), nullptr};
  // Built before fork because the child may only make system calls. For euid 1000 this is "0 1000
  // 1": uid 0 inside the new user namespace maps to 1000 outside, and no other id is mapped.
  const std::string uid_map = "0 " + std::to_string(::geteuid()) + " 1";
  const std::string gid_map = "0 " + std::to_string(::getegid()) + " 1";

  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return true;
  }
  if (pid == 0) {
    if (!enter_mount_namespace(uid_map.c_str(), gid_map.c_str())) ::_exit(kNoNamespace);
    // Makes every mount in the new namespace private, so the tmpfs mount below does not propagate
    // back to the machine's mount tree.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kNoPrivateRoot);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", options.flags, options.mount_options.c_str()) != 0) {
      ::_exit(kNoTmpfs);
    }
    ::execve(self_text.c_str(), argv, envp.data());
    ::_exit(kNoExec);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit code. Codes 90 to 93 come from the setup steps. Any
  // other non-zero code is the case's own failure, whose output went to the inherited standard
  // streams.
  if (!WIFEXITED(status)) {
    ADD_FAILURE() << "the case died in its private mount namespace (status " << status << ")";
  } else if (const int code = WEXITSTATUS(status); code != 0) {
    switch (code) {
      case kNoNamespace:
        ADD_FAILURE() << "no private mount namespace: run as root";
        break;
      case kNoPrivateRoot:
        ADD_FAILURE() << "cannot make / private in the child's namespace";
        break;
      case kNoTmpfs:
        ADD_FAILURE() << "cannot mount tmpfs with \"" << options.mount_options << "\"";
        break;
      case kNoExec:
        ADD_FAILURE() << "cannot run the test binary again";
        break;
      default:
        ADD_FAILURE() << "the case failed in its private mount namespace (see its output above)";
    }
  }
  return true;
}

std::filesystem::path private_tmpfs_path() {
  const char* path = std::getenv(kVariable);
  // Throws in the original test process, where the variable is never set.
  if (path == nullptr) throw std::logic_error("private_tmpfs_path outside rerun_on_private_tmpfs");
  return path;
}

}  // namespace test_support
