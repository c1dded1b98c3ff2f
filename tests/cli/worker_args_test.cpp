/*
 * Checks parse_worker_args: a line made of the worker flag, three paths, a "--" and at least one
 * command word parses into WorkerArgs. Every malformed line yields the kRunError error.
 */
#include "cli/worker_args.hpp"

#include <gtest/gtest.h>

namespace dravik::cli {
namespace {

TEST(WorkerArgs, ParsesPathsAndCommand) {
  const std::vector<std::string> line = {
      "--dravik-background-worker", "log", "pid", "result", "--", "prog", "--", "-x"};
  const auto worker = parse_worker_args(line);
  ASSERT_TRUE(worker.has_value());
  // The separator must follow the third path directly, and the words after it, a second "--"
  // included, form the command unchanged.
  EXPECT_EQ(*worker, (WorkerArgs{"log", "pid", "result", {"prog", "--", "-x"}}));
}

TEST(WorkerArgs, MalformedLinesAreRunFailures) {
  const std::vector<std::string> lines[] = {
      {"--dravik-background-worker"},
      {"--dravik-background-worker", "log", "pid", "result", "--"},  // no command word
      {"--dravik-background-worker", "log", "pid", "result", "-", "prog"},
      {"--dravik-background-worker", "log", "pid", "--", "result", "prog"},
      {"--dravik-background-worker", "log", "pid", "result", "prog", "--"},
  };
  for (const auto& line : lines) {
    const auto worker = parse_worker_args(line);
    ASSERT_FALSE(worker.has_value()) << line.size();
    EXPECT_EQ(worker.error(), kRunError);
  }
}

}  // namespace
}  // namespace dravik::cli
