#pragma once
// What the run operation is asked to run: the command words (program first; never empty), whether to
// run them through the detached background worker, and for background runs the log, pid and result
// files. The `run` command line, the install command and the hand-off each build one.

#include <optional>
#include <string>
#include <vector>

namespace dravik::process {

struct RunRequest {
  std::vector<std::string> command;
  std::optional<std::string> log;
  std::optional<std::string> pid_file;
  std::optional<std::string> result_file;
  bool background = false;

  friend bool operator==(const RunRequest&, const RunRequest&) = default;
};

}  // namespace dravik::process
