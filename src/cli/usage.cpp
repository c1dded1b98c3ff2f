/*
 * Holds the usage text and the two commands that print it or the program's name and version. Each
 * builds its whole text first and writes it with one write_standard_output call, so a failed write
 * becomes the command's failure instead of exit 0.
 */
#include "cli/usage.hpp"

#include <string>

#include "cli/standard_output.hpp"
#include "cli/version.hpp"

namespace dravik::cli {

// The text ends with an empty line, and run_help writes it exactly as it stands, so any edit here
// is exactly what --help prints.
const std::string_view kUsageText =
    "Usage: dravik <command> [options]\n"
    "\n"
    "Commands:\n"
    "  dravik download [options] URL [URL ...]\n"
    "  dravik context [--json|--sh]\n"
    "  dravik context get FIELD\n"
    "  dravik storage PATH --json\n"
    "  dravik storage PATH get FIELD\n"
    "  dravik capture -o PATH --max-bytes N [--min-free-bytes N] [--timeout DURATION] -- COMMAND [ARG ...]\n"
    "  dravik archive extract -i ARCHIVE -o DIRECTORY --root NAME --max-bytes N --max-files N "
    "[--min-free-bytes N]\n"
    "  dravik checksum FILE\n"
    "  dravik checksum-tree DIRECTORY\n"
    "  dravik metadata version FILE [KEY]\n"
    "  dravik metadata sha256 FILE NAME\n"
    "  dravik run\n"
    "  dravik install\n"
    "\n"
    "Options:\n"
    "  -o, --output PATH            Final output path\n"
    "      --sha256 HEX             Expected SHA-256\n"
    "      --size BYTES             Expected size\n"
    "      --max-bytes BYTES        Maximum streamed output bytes\n"
    "      --min-free-bytes BYTES   Preserve free space while writing (Linux)\n"
    "      --root NAME              Required single archive root directory\n"
    "      --max-files N            Maximum archive entries\n"
    "      --max-parallel N         Probe concurrency (1-3)\n"
    "      --probe-bytes N          Per-Candidate prefix budget\n"
    "      --probe-timeout DURATION Race timeout\n"
    "      --connect-timeout DURATION\n"
    "      --read-idle-timeout DURATION\n"
    "      --overall-timeout DURATION\n"
    "      --low-speed-limit BPS\n"
    "      --low-speed-time DURATION\n"
    "      --retry-rounds N\n"
    "      --fallback-url URL       Used only after all primary URLs fail\n"
    "      --dns IP                 Replace built-in UDP DNS list\n"
    "      --resolve HOST:IP\n"
    "      --ca-file PATH\n"
    "      --quiet\n"
    "      --json\n"
    "      --verbose\n"
    "      --no-cache\n"
    "  -h, --help\n"
    "      --version\n"
    "\n";

CommandResult<std::uint8_t> run_version() {
  // The line is kProgramName, one space, version() and a line feed.
  std::string line(kProgramName);
  line += ' ';
  line += version();
  line += '\n';
  // The write error is passed on unchanged, so a closed or full standard output ends the command
  // with that error rather than 0.
  if (auto written = write_standard_output(line); !written) return refuse(written.error());
  return 0;
}

CommandResult<std::uint8_t> run_help() {
  if (auto written = write_standard_output(kUsageText); !written) return refuse(written.error());
  return 0;
}

}  // namespace dravik::cli
