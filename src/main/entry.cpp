// The process entry: ignores SIGPIPE (a reader that went away is a write error to report, not a silent
// death) and hands the arguments, without the program path, to the front end.
#include <csignal>
#include <string>
#include <vector>

#include "cli/run_main.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args;
  try {
    args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  } catch (...) {
    return 16;
  }
  return dravik::cli::run_main(args);
}
