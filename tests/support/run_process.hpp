#pragma once
// Runs a program as a real child process and collects what it did: its standard output and error, and
// how it ended. Standard input can be fed; standard output can instead be a full device or a pipe whose
// reader has already gone, to test how a program deals with output it cannot write.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

enum class StdoutTarget {
  Capture,     // a pipe read by the parent
  DevFull,     // /dev/full: every write fails with ENOSPC
  ClosedPipe,  // a pipe whose read end is closed before the child starts: writes fail with EPIPE
};

struct ProcessOptions {
  std::optional<std::string> stdin_data;        // absent: /dev/null
  std::optional<std::vector<std::string>> env;  // absent: the test's own environment
  StdoutTarget stdout_target = StdoutTarget::Capture;
  // Runs in the child after fork and before exec; returning false ends the child (spawn_error is set).
  std::function<bool()> before_exec;
};

struct ProcessResult {
  int exit_code = -1;  // the exit status, or -1 when the child was killed by a signal
  int signal = 0;      // the terminating signal, 0 when the child exited
  std::string out;
  std::string err;
  std::string spawn_error;  // non-empty when the child never reached the program
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The built dravik program.
std::string dravik_binary();

// A copy of the built program that any uid can execute: the build tree may lie under a directory only its
// owner can search (a clone in a 0700 temp or home directory), which an unprivileged child cannot reach.
// Made once per test process, removed at exit.
std::string dravik_binary_for_any_user();

}  // namespace test_support
