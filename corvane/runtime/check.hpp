#pragma once
// A fatal check for broken invariants: states the program's own logic can never reach. It stops the
// process with a fixed message in every build type; it is never used for bad input or I/O failures.

namespace corvane {

[[noreturn]] void fatal(const char* message) noexcept;

}  // namespace corvane

#define CORVANE_CHECK(condition, message)   \
  do {                                      \
    if (!(condition)) ::corvane::fatal(message); \
  } while (false)
