#include "cli/usage.hpp"

#include <gtest/gtest.h>

#include "support/run_process.hpp"

namespace dravik::cli {
namespace {

// The usage text, line by line, as users and scripts see it.
const char* const kExpectedLines[] = {
    "Usage: dravik <command> [options]",
    "",
    "Commands:",
    "  dravik download [options] URL [URL ...]",
    "  dravik context [--json|--sh]",
    "  dravik context get FIELD",
    "  dravik storage PATH --json",
    "  dravik storage PATH get FIELD",
    "  dravik capture -o PATH --max-bytes N [--min-free-bytes N] [--timeout DURATION] -- COMMAND [ARG ...]",
    "  dravik archive extract -i ARCHIVE -o DIRECTORY --root NAME --max-bytes N --max-files N "
    "[--min-free-bytes N]",
    "  dravik checksum FILE",
    "  dravik checksum-tree DIRECTORY",
    "  dravik metadata version FILE [KEY]",
    "  dravik metadata sha256 FILE NAME",
    "  dravik run",
    "  dravik install",
    "",
    "Options:",
    "  -o, --output PATH            Final output path",
    "      --sha256 HEX             Expected SHA-256",
    "      --size BYTES             Expected size",
    "      --max-bytes BYTES        Maximum streamed output bytes",
    "      --min-free-bytes BYTES   Preserve free space while writing (Linux)",
    "      --root NAME              Required single archive root directory",
    "      --max-files N            Maximum archive entries",
    "      --max-parallel N         Probe concurrency (1-3)",
    "      --probe-bytes N          Per-Candidate prefix budget",
    "      --probe-timeout DURATION Race timeout",
    "      --connect-timeout DURATION",
    "      --read-idle-timeout DURATION",
    "      --overall-timeout DURATION",
    "      --low-speed-limit BPS",
    "      --low-speed-time DURATION",
    "      --retry-rounds N",
    "      --fallback-url URL       Used only after all primary URLs fail",
    "      --dns IP                 Replace built-in UDP DNS list",
    "      --resolve HOST:IP",
    "      --ca-file PATH",
    "      --quiet",
    "      --json",
    "      --verbose",
    "      --no-cache",
    "  -h, --help",
    "      --version",
    "",
};

std::string expected_usage() {
  static_assert(std::size(kExpectedLines) == 45);
  std::string text;
  for (const char* line : kExpectedLines) {
    text += line;
    text += '\n';
  }
  return text;
}

TEST(Usage, TextIsExact) {
  EXPECT_EQ(std::string(kUsageText), expected_usage());
}

TEST(Usage, HelpAndVersionFromTheProgram) {
  struct Case {
    std::string word;
    std::string out;
  };
  const Case cases[] = {
      {"--help", expected_usage()}, {"-h", expected_usage()}, {"--version", "dravik 0.6.5\n"}};
  for (const auto& c : cases) {
    const auto result = test_support::run_process({test_support::dravik_binary(), c.word});
    EXPECT_EQ(result.exit_code, 0) << c.word;
    EXPECT_EQ(result.out, c.out) << c.word;
    EXPECT_EQ(result.err, "") << c.word;
  }
}

}  // namespace
}  // namespace dravik::cli
