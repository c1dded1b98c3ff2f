#pragma once
// Starting a child process with posix_spawn: standard streams each inherited, on the null device or
// on a pipe to the parent; every other descriptor closed in the child (sockets and some library
// descriptors are not close-on-exec); signal mask and dispositions reset to the defaults (the program
// ignores SIGPIPE, and exec would hand that on). The child is held by a pidfd from the start.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "corvane/process/child_handle.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane::process {

enum class StdioMode { Inherit, Null, Pipe };

struct SpawnStdio {
  StdioMode input = StdioMode::Inherit;
  StdioMode output = StdioMode::Inherit;
  StdioMode error = StdioMode::Inherit;
};

struct SpawnedChild {
  ChildHandle child;
  // The parent's ends of the pipes asked for (write end for input, read ends for the outputs).
  std::optional<boost::asio::posix::stream_descriptor> input;
  std::optional<boost::asio::posix::stream_descriptor> output;
  std::optional<boost::asio::posix::stream_descriptor> error;
};

// Starts `program` (a path; no search) with `args` (without the program itself as argv[0], which is
// `program`) and the current environment. A failure to start is the operating system's error.
Result<SpawnedChild> spawn(boost::asio::any_io_executor executor, const std::string& program,
                           const std::vector<std::string>& args, SpawnStdio stdio);

}  // namespace corvane::process
