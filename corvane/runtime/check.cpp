#include "corvane/runtime/check.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace corvane {

void fatal(const char* message) noexcept {
  // write(2) rather than stdio: the invariant may have broken while stdio was mid-flush.
  const char prefix[] = "fatal: ";
  (void)!::write(STDERR_FILENO, prefix, sizeof prefix - 1);
  (void)!::write(STDERR_FILENO, message, std::strlen(message));
  (void)!::write(STDERR_FILENO, "\n", 1);
  std::abort();
}

}  // namespace corvane
