/*
 * Tests for parse_command_line. A table of accepted lines gives the exact Command each must
 * produce. A table of refused lines must each give kInvalidOptions. The same refused lines are
 * then run through the built program to check the exit code and the report text. A last test
 * checks that the storage and context field-name lists share no name.
 */
#include "cli/command_line.hpp"

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "cli/failure_report.hpp"
#include "support/run_process.hpp"

namespace dravik::cli {
namespace {

using Line = std::vector<std::string>;

// Brackets around each word make empty words and spaces visible in failure messages; for example
// {"a", ""} prints [a][].
std::string describe(const Line& line) {
  std::string text;
  for (const auto& word : line)
    text += "[" + word + "]";
  return text;
}

// Starts from the download defaults with the required output and one https URL set, then lets the
// case change only the field it tests.
DownloadCommand download_with(const std::function<void(DownloadArgs&)>& change) {
  DownloadArgs args = default_download_options();
  args.output = "f";
  args.urls = {"https://h/f"};
  change(args);
  return DownloadCommand{args};
}

// Background requests get the fixed file names L, P and R, the same names the accepted background
// run lines pass.
process::RunRequest run_request(std::vector<std::string> command, bool background = false) {
  process::RunRequest request;
  request.command = std::move(command);
  request.background = background;
  if (background) {
    request.log = "L";
    request.pid_file = "P";
    request.result_file = "R";
  }
  return request;
}

class CommandLineTest : public ::testing::Test {
 protected:
  // Every test starts with DRAVIK_CA_FILE unset, so the variable is absent both when the defaults
  // are built and when lines are parsed.
  void SetUp() override { ::unsetenv("DRAVIK_CA_FILE"); }
};

// A value may itself look like an option: storage --json get effective_uid takes --json as the
// path, and capture -o -- takes -- as the output.
TEST_F(CommandLineTest, AcceptedLines) {
  struct Case {
    Line line;
    Command expected;
  };
  // Sixty-four 'a' digits, which the sha256 case expects to parse into thirty-two bytes of 0xaa.
  const std::string sha(64, 'a');
  // CaptureCommand holds output, max bytes, min free bytes, timeout in milliseconds and the
  // command. A missing timeout gives 120000, while 10s, 10m and 600000ms give 10000, 600000 and
  // 600000.
  const Case cases[] = {
      {{"--version"}, VersionCommand{}},
      {{"--help"}, HelpCommand{}},
      {{"-h"}, HelpCommand{}},
      // capture
      {{"capture", "-o", "out", "--max-bytes", "10", "--", "echo", "hi"},
       CaptureCommand{"out", 10, 0, Duration(120000), {"echo", "hi"}}},
      {{"capture", "--output", "out", "--max-bytes", "+1", "--min-free-bytes", "7", "--timeout", "10s", "--",
        "-x", "--", "--json"},
       CaptureCommand{"out", 1, 7, Duration(10000), {"-x", "--", "--json"}}},
      {{"capture", "--timeout", "10m", "-o", "--", "--max-bytes", "1", "--", "c"},
       CaptureCommand{"--", 1, 0, Duration(600000), {"c"}}},
      {{"capture", "-o", "o", "--max-bytes", "1", "--timeout", "600000ms", "--", "c"},
       CaptureCommand{"o", 1, 0, Duration(600000), {"c"}}},
      // archive extract
      {{"archive", "extract", "-i", "a.tgz", "-o", "dir", "--root", "app", "--max-bytes", "100",
        "--max-files", "1000000"},
       ArchiveCommand{"a.tgz", "dir", "app", 100, 1000000, 0}},
      {{"archive", "extract", "--input", "a", "--output", "d", "--root", std::string(255, 'r'), "--max-bytes",
        "1", "--max-files", "1", "--min-free-bytes", "5"},
       ArchiveCommand{"a", "d", std::string(255, 'r'), 1, 1, 5}},
      {{"archive", "extract", "-i", "a", "-o", "d", "--root", "...", "--max-bytes", "1", "--max-files", "1"},
       ArchiveCommand{"a", "d", "...", 1, 1, 0}},
      // checksum, checksum-tree
      {{"checksum", "file.bin"}, ChecksumCommand{false, "file.bin"}},
      {{"checksum-tree", "dir/"}, ChecksumCommand{true, "dir/"}},
      {{"checksum", "\xff\xfe"}, ChecksumCommand{false, "\xff\xfe"}},  // not UTF-8: bytes as they are
      // storage
      {{"storage", "/tmp", "--json"}, StorageCommand{"/tmp", std::nullopt}},
      {{"storage", "/tmp", "get", "available_bytes"}, StorageCommand{"/tmp", "available_bytes"}},
      {{"storage", "--json", "get", "effective_uid"}, StorageCommand{"--json", "effective_uid"}},
      // context
      {{"context"}, ContextCommand{"human", std::nullopt}},
      {{"context", "--json"}, ContextCommand{"json", std::nullopt}},
      {{"context", "--sh"}, ContextCommand{"sh", std::nullopt}},
      {{"context", "get", "memory_total_mb"}, ContextCommand{"field", "memory_total_mb"}},
      {{"context", "get", "os"}, ContextCommand{"field", "os"}},
      // metadata
      {{"metadata", "version", "VERSION"}, MetadataCommand{"version", "VERSION", std::nullopt}},
      {{"metadata", "version", "VERSION", "app"}, MetadataCommand{"version", "VERSION", "app"}},
      {{"metadata", "sha256", "SUMS", "file.tgz"}, MetadataCommand{"sha256", "SUMS", "file.tgz"}},
      // run
      {{"run", "--", "prog", "--json", "-x"}, RunCommand{run_request({"prog", "--json", "-x"})}},
      {{"run", "--background", "--log", "L", "--pid-file", "P", "--result-file", "R", "--", "prog"},
       RunCommand{run_request({"prog"}, true)}},
      {{"run", "--result-file", "R", "--pid-file", "P", "--log", "L", "--background", "--", "prog", "--"},
       RunCommand{run_request({"prog", "--"}, true)}},
      // install
      {{"install", "app"},
       InstallCommand{InstallArgs{{}, "app", std::nullopt, false, InstallMode::Unspecified}}},
      {{"install", "--foreground", "app", "--", "-a", "b"},
       InstallCommand{InstallArgs{{"-a", "b"}, "app", std::nullopt, false, InstallMode::Foreground}}},
      {{"install", "app", "--background", "--index", "idx.json"},
       InstallCommand{InstallArgs{{}, "app", "idx.json", false, InstallMode::Background}}},
      {{"install", "--list"},
       InstallCommand{InstallArgs{{}, std::nullopt, std::nullopt, true, InstallMode::Unspecified}}},
      {{"install", "--list", "--"},
       InstallCommand{InstallArgs{{}, std::nullopt, std::nullopt, true, InstallMode::Unspecified}}},
      {{"install", "--index", "i.json", "--list"},
       InstallCommand{InstallArgs{{}, std::nullopt, "i.json", true, InstallMode::Unspecified}}},
      {{"install", "app", "--"},
       InstallCommand{InstallArgs{{}, "app", std::nullopt, false, InstallMode::Unspecified}}},
      // download
      {{"download", "-o", "f", "https://h/f"}, download_with([](DownloadArgs&) {})},
      {{"download", "https://h/f", "--output", "f", "--json"},
       download_with([](DownloadArgs& d) { d.json = true; })},
      {{"download", "-o", "f", "https://h/f", "--sha256", sha},
       download_with([](DownloadArgs& d) { d.sha256.emplace().fill(0xaa); })},
  };
  // Each case must both parse and equal its Command; run cases compare a whole RunRequest, so
  // foreground runs must leave log, pid and result files empty.
  for (const auto& c : cases) {
    const auto parsed = parse_command_line(c.line);
    ASSERT_TRUE(parsed.has_value()) << describe(c.line);
    // Equality covers every field, so a wrong default filled in by the parser fails the case.
    EXPECT_TRUE(*parsed == c.expected) << describe(c.line);
  }
}

// Refused lines: each differs from an accepted one by the one rule it breaks.
const Line kRefusedLines[] = {
    {},
    {""},
    {"help"},
    {"-help"},
    {"--Version"},
    {"--vers"},
    {"--version", "x"},
    {"--help", "--version"},
    {"-h", "-h"},
    {"Download", "-o", "f", "https://h/f"},
    {"down", "-o", "f", "https://h/f"},
    {"archive"},
    {"archive", "list"},
    {"checksum"},
    // capture
    {"capture"},
    {"capture", "-o", "o", "--max-bytes", "1"},
    {"capture", "-o", "o", "--max-bytes", "1", "--"},
    {"capture", "-o", "o", "--max-bytes", "0", "--", "c"},
    {"capture", "-o", "o", "--", "c"},
    {"capture", "--max-bytes", "1", "--", "c"},
    {"capture", "-o", "", "--max-bytes", "1", "--", "c"},
    {"capture", "-o", "o", "--output", "p", "--max-bytes", "1", "--", "c"},
    {"capture", "-o", "o", "--max-bytes", "1", "--max-bytes", "1", "--", "c"},
    {"capture", "-o", "o", "--max-bytes", "1", "--timeout", "10", "--", "c"},
    {"capture", "-o", "o", "--max-bytes", "1", "--timeout", "11m", "--", "c"},
    {"capture", "-o", "o", "--max-bytes", "1", "--timeout", "0", "--", "c"},
    {"capture", "-o", "o", "--max-bytes", "1", "extra", "--", "c"},
    {"capture", "-o", "o", "--max-bytes", "1", "--json", "--", "c"},
    {"capture", "-o", "o", "--max-bytes=1", "--", "c"},
    {"capture", "-o", "o", "--max-bytes", "-1", "--", "c"},
    {"capture", "-o", "o", "--max-bytes"},
    {"capture", "-o"},
    // archive extract
    {"archive", "extract", "-i", "a", "-o", "d", "--root", "r", "--max-bytes", "1", "--max-files", "1000001"},
    {"archive", "extract", "-i", "a", "-o", "d", "--root", "r", "--max-bytes", "1", "--max-files", "0"},
    {"archive", "extract", "-i", "a", "-o", "d", "--root", "r", "--max-bytes", "0", "--max-files", "1"},
    {"archive", "extract", "-i", "a", "-o", "d", "--root", "..", "--max-bytes", "1", "--max-files", "1"},
    {"archive", "extract", "-i", "a", "-o", "d", "--root", ".", "--max-bytes", "1", "--max-files", "1"},
    {"archive", "extract", "-i", "a", "-o", "d", "--root", "a/b", "--max-bytes", "1", "--max-files", "1"},
    {"archive", "extract", "-i", "a", "-o", "d", "--root", "a\\b", "--max-bytes", "1", "--max-files", "1"},
    {"archive", "extract", "-i", "a", "-o", "d", "--root", std::string("a\0b", 3), "--max-bytes", "1",
     "--max-files", "1"},
    {"archive", "extract", "-i", "a", "-o", "d", "--root", std::string(256, 'r'), "--max-bytes", "1",
     "--max-files", "1"},
    {"archive", "extract", "-i", "a", "-o", "d", "--root", "", "--max-bytes", "1", "--max-files", "1"},
    {"archive", "extract", "-i", "a", "-o", "d", "--max-bytes", "1", "--max-files", "1"},
    {"archive", "extract", "-i", "", "-o", "d", "--root", "r", "--max-bytes", "1", "--max-files", "1"},
    {"archive", "extract", "-i", "a", "-o", "", "--root", "r", "--max-bytes", "1", "--max-files", "1"},
    {"archive", "extract", "-i", "a", "--input", "b", "-o", "d", "--root", "r", "--max-bytes", "1",
     "--max-files", "1"},
    {"archive", "extract", "-i", "a", "-o", "d", "--root", "r", "--max-bytes", "1", "--max-files", "1", "--"},
    {"archive", "extract", "-i", "a", "-o", "d", "--root", "r", "--max-bytes", "1", "--max-files", "1",
     "--timeout", "1s"},
    {"archive", "extract", "-i", "a", "-o", "d", "--root", "r", "--max-bytes", "1", "--max-files", "1",
     "--json"},
    {"archive", "Extract", "-i", "a", "-o", "d", "--root", "r", "--max-bytes", "1", "--max-files", "1"},
    // checksum
    {"checksum", "-file"},
    {"checksum", "a", "b"},
    {"checksum", ""},
    {"checksum-tree"},
    {"checksum-tree", "--json"},
    // storage
    {"storage"},
    {"storage", "/tmp"},
    {"storage", "", "--json"},
    {"storage", "/tmp", "--json", "x"},
    {"storage", "/tmp", "get"},
    {"storage", "/tmp", "get", "Available_Bytes"},
    {"storage", "/tmp", "get", "os"},
    {"storage", "/tmp", "get", "read_only", "x"},
    {"storage", "/tmp", "--sh"},
    // context
    {"context", "--json", "--sh"},
    {"context", "--JSON"},
    {"context", "get"},
    {"context", "get", "OS"},
    {"context", "get", "available_bytes"},
    {"context", "get", "os", "arch"},
    {"context", "json"},
    // metadata
    {"metadata"},
    {"metadata", "version"},
    {"metadata", "sha256", "SUMS"},
    {"metadata", "version", "VERSION", ""},
    {"metadata", "version", ""},
    {"metadata", "size", "F"},
    {"metadata", "version", "F", "k", "extra"},
    // run
    {"run"},
    {"run", "--"},
    {"run", "prog"},
    {"run", "--background", "--", "prog"},
    {"run", "--log", "L", "--", "prog"},
    {"run", "--background", "--background", "--log", "L", "--pid-file", "P", "--result-file", "R", "--", "p"},
    {"run", "--background", "--log", "L", "--log", "M", "--pid-file", "P", "--result-file", "R", "--", "p"},
    {"run", "--background", "--log", "L", "--pid-file", "P", "--", "p"},
    {"run", "--json", "--", "prog"},
    {"run", "--log"},
    // install
    {"install"},
    {"install", "--list", "app"},
    {"install", "app", "--list"},
    {"install", "--list", "--", "x"},
    {"install", "--list", "--foreground"},
    {"install", "--list", "--background"},
    {"install", "--foreground", "--background", "app"},
    {"install", "--foreground", "--foreground", "app"},
    {"install", "app", "other"},
    {"install", "--index", "a", "--index", "b", "app"},
    {"install", "--index"},
    {"install", "--json", "app"},
    {"install", "--", "app"},
    {"install", "--list", "--list"},
    // download
    {"download"},
    {"download", "--json"},
    {"download", "-o", "f"},
    {"download", "https://h/f"},
    {"download", "-o", "f", "https://h/f", "--json", "--json"},
    {"download", "-o", "f", "-o", "g", "https://h/f"},
    {"download", "-o", "f", "http://h/f"},
    {"download", "-o", "f", "https://h/f", "--max-parallel", "4"},
    {"download", "-o", "f", "https://h/f", "--quiet", "--verbose"},
    {"download", "-o", "f", "https://h/f", "\xff"},
    {"download", "-o", "f", "https://h/\xc3\x28"},
    {"download", "-o", "f", "https://h/f", "--sha256", std::string(64, 'g')},
    {"download", "-o", "f", "https://h/f", "--json", "--timeout", "1s"},
};

TEST_F(CommandLineTest, RefusedLinesAreInvalidOptions) {
  for (const auto& line : kRefusedLines) {
    const auto parsed = parse_command_line(line);
    // ASSERT ends the loop at the first line that parses, so later lines go unchecked in that run.
    ASSERT_FALSE(parsed.has_value()) << describe(line);
    // Every refused line gives the same kInvalidOptions, whatever rule it breaks.
    EXPECT_EQ(parsed.error(), kInvalidOptions) << describe(line);
  }
}

// The same lines given to the program itself: exit 2 and the report form the line selects.
TEST_F(CommandLineTest, RefusedLinesAreReportedByTheProgram) {
  // Each line runs the built binary as its own process, checking the program's own argument
  // handling and failure report.
  for (const auto& line : kRefusedLines) {
    // Lines with a NUL word, such as the --root case holding one, are skipped here but still
    // checked by the parser test.
    if (std::any_of(line.begin(), line.end(),
                    [](const std::string& a) { return a.find('\0') != std::string::npos; })) {
      continue;  // a process argument cannot hold a NUL byte
    }
    // The program path comes first, so the table's words become the arguments after it.
    Line argv = {test_support::dravik_binary()};
    argv.insert(argv.end(), line.begin(), line.end());
    const auto result = test_support::run_process(argv);
    // An empty spawn_error means the binary started; only then are the exit code and output
    // meaningful.
    ASSERT_EQ(result.spawn_error, "");
    EXPECT_EQ(result.exit_code, 2) << describe(line);
    // A --json word anywhere selects the JSON report, even when --json is itself what made the
    // line invalid, as in the capture line carrying it.
    const bool json = std::find(line.begin(), line.end(), "--json") != line.end();
    if (json) {
      // The JSON report has a fixed shape: zero attempts, error kind invalid_options, exit code 2
      // and ok false, on standard output with nothing on standard error.
      EXPECT_EQ(result.out,
                "{\"attempts\":0,\"error_kind\":\"invalid_options\",\"exit_code\":2,\"ok\":false}\n")
          << describe(line);
      EXPECT_EQ(result.err, "") << describe(line);
    } else {
      // Lines beginning with archive get their own message, including bare archive and archive
      // list; every other line gets the general one.
      const std::string expected = !line.empty() && line[0] == "archive"
                                       ? "dravik: invalid archive options; run dravik --help\n"
                                       : "dravik: invalid options; run dravik --help\n";
      // Without --json, nothing goes to standard output and the one-line message goes to standard
      // error.
      EXPECT_EQ(result.out, "") << describe(line);
      EXPECT_EQ(result.err, expected) << describe(line);
    }
  }
}

TEST_F(CommandLineTest, FieldNameLists) {
  // These thirteen names are kStorageFields in its order.
  for (const char* name : {"schema_version", "probed_path", "mount_point", "filesystem_type", "memory_backed",
                           "available_bytes", "available_inodes", "read_only", "noexec", "writable",
                           "private_directory", "system_protected", "effective_uid"}) {
    // Each storage field is accepted by is_storage_field_name and refused by
    // is_context_field_name.
    EXPECT_TRUE(is_storage_field_name(name)) << name;
    EXPECT_FALSE(is_context_field_name(name)) << name;
  }
  // These eight names are kFactKeys in its order, checked the other way round, so no name belongs
  // to both lists.
  for (const char* name :
       {"os", "os_version", "device", "package_manager", "arch", "libc", "init", "memory_total_mb"}) {
    EXPECT_TRUE(is_context_field_name(name)) << name;
    EXPECT_FALSE(is_storage_field_name(name)) << name;
  }
}

}  // namespace
}  // namespace dravik::cli
