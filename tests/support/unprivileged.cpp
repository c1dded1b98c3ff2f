/*
 * Forks, drops a root child to kUnprivilegedId, runs the body there and returns its exit code.
 */
#include "support/unprivileged.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

int run_unprivileged(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::geteuid() == 0) {
      // Groups and gid go before uid, because once the uid is dropped the child can no longer
      // change them.
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0 ||
          ::setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0) {
        ::_exit(255);
      }
    }
    int result = 255;
    try {
      result = body();
    } catch (...) {
      result = 254;
    }
    ::_exit(result & 0xff);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  // 255 (drop failed) and 254 (body threw) both map to -1, as does a body that returns either
  // value itself.
  return code >= 254 ? -1 : code;
}

}  // namespace test_support
