// The program as a real process: its internal modes, its reports, and what it does when standard
// output cannot be written.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::ProcessOptions;
using test_support::ProcessResult;
using test_support::StdoutTarget;

const std::string kJsonInvalid =
    "{\"attempts\":0,\"error_kind\":\"invalid_options\",\"exit_code\":2,\"ok\":false}\n";
const std::string kJsonRun = "{\"attempts\":0,\"error_kind\":\"run\",\"exit_code\":16,\"ok\":false}\n";

ProcessResult dravik(std::vector<std::string> args, const ProcessOptions& options = {}) {
  args.insert(args.begin(), test_support::dravik_binary());
  ProcessResult result = test_support::run_process(args, options);
  EXPECT_EQ(result.spawn_error, "");
  return result;
}

std::string describe(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args)
    text += "[" + a + "]";
  return text;
}

struct Expected {
  std::vector<std::string> args;
  int exit_code;
  std::string out;
  std::string err;
};

void expect_all(const std::vector<Expected>& cases, const ProcessOptions& options = {}) {
  for (const auto& c : cases) {
    const auto result = dravik(c.args, options);
    EXPECT_EQ(result.signal, 0) << describe(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << describe(c.args);
    EXPECT_EQ(result.out, c.out) << describe(c.args);
    EXPECT_EQ(result.err, c.err) << describe(c.args);
  }
}

TEST(Entry, EmptyCommandLineIsInvalidOptions) {
  expect_all({{{}, 2, "", "dravik: invalid options; run dravik --help\n"}});
}

// The static commands run on the main thread and report their own failures.
TEST(Entry, StaticCommandsRunWithoutTheRuntime) {
  const std::string filesystem = "dravik: cannot write the destination; check free space and permissions\n";
  expect_all({
      {{"checksum", "/nonexistent/file"}, 12, "", filesystem},
      {{"checksum-tree", "/nonexistent/dir"}, 12, "", filesystem},
      {{"storage", "/tmp", "get", "schema_version"}, 0, "1\n", ""},
      {{"context", "get", "os"}, 0, "linux\n", ""},
      {{"context", "--json", "--sh"}, 2, kJsonInvalid, ""},  // --json only selects context's output form
      {{"metadata", "version", "/nonexistent/F"}, 12, "", "dravik: cannot read metadata file\n"},
      {{"metadata", "version", "/dev/null"}, 11, "", "dravik: invalid, missing or duplicate metadata\n"},
  });
}

// Commands whose operations this build does not contain parse completely, then fail as "run" (16),
// never as success; a malformed line is still "invalid_options" first.
TEST(Entry, CommandsWithoutTheirOperationFailAsRun) {
  const std::string run_failed = "dravik: run_failed\n";
  expect_all({
      {{"download", "-o", "f", "https://h/f"}, 16, "", run_failed},
      {{"download", "-o", "f", "https://h/f", "--json"}, 16, kJsonRun, ""},
      {{"capture", "-o", "o", "--max-bytes", "1", "--", "true"}, 16, "", run_failed},
      {{"archive", "extract", "-i", "a", "-o", "d", "--root", "r", "--max-bytes", "1", "--max-files", "1"},
       16,
       "",
       "dravik: archive extraction failed; the destination was not activated\n"},
      {{"run", "--", "true"}, 16, "", run_failed},
      {{"run", "--", "prog", "--json"}, 16, "", run_failed},  // the word belongs to the child's line
      {{"install", "app"}, 16, "", run_failed},
      {{"--dravik-background-worker", "L", "P", "R", "--", "true"}, 16, "", run_failed},
  });
}

TEST(Entry, BackgroundWorkerLine) {
  expect_all({
      {{"--dravik-background-worker", "L", "P", "R", "--"}, 16, "", "dravik: run_failed\n"},
      {{"--dravik-background-worker", "L", "P", "R", "-", "cmd"}, 16, "", "dravik: run_failed\n"},
      {{"--dravik-background-worker"}, 16, "", "dravik: run_failed\n"},
      // A malformed worker line is reported with the JSON errors of the raw line.
      {{"--dravik-background-worker", "L", "P", "--json", "--"}, 16, kJsonRun, ""},
      // A well-formed one never reports JSON, whatever its command holds.
      {{"--dravik-background-worker", "L", "P", "R", "--", "x", "--json"}, 16, "", "dravik: run_failed\n"},
  });
}

TEST(Entry, ParseRefusalsUseJsonWhenAnyArgumentIsJson) {
  expect_all({
      {{"download", "--json"}, 2, kJsonInvalid, ""},
      {{"run", "--json", "--", "prog"}, 2, kJsonInvalid, ""},
      {{"context", "--json", "--sh"}, 2, kJsonInvalid, ""},
      {{"bogus", "--json"}, 2, kJsonInvalid, ""},
      {{"--json"}, 2, kJsonInvalid, ""},
      {{"download", "--JSON"}, 2, "", "dravik: invalid options; run dravik --help\n"},
  });
}

// Arguments are bytes: text that is not UTF-8 is refused only where a rule refuses it, and never
// crashes the program or turns into an exception.
TEST(Entry, ArgumentsThatAreNotUtf8) {
  expect_all({
      {{"\xff"}, 2, "", "dravik: invalid options; run dravik --help\n"},
      {{"\xc3\x28", "--json"}, 2, kJsonInvalid, ""},
      {{"download", "-o", "\xff\xfe", "https://h/\xff"},
       2,
       "",
       "dravik: invalid options; run dravik --help\n"},
      {{"download", "-o", "\xff\xfe", "https://h/f", "--json"}, 16, kJsonRun, ""},
      {{"checksum", "/nonexistent/\xed\xa0\x80"},
       12,
       "",
       "dravik: cannot write the destination; check free space and permissions\n"},
      {{"run", "--", "\xff", "\xc0\xaf"}, 16, "", "dravik: run_failed\n"},
      {{"--runtime-system-dns-worker", "\xff"}, 2, "", ""},
  });
}

// Output that cannot be written is a failure: "filesystem" (12), reported on standard error, since
// standard output is the broken stream.
TEST(Entry, UnwritableStandardOutputIsNeverSuccess) {
  const std::string message = "dravik: cannot write the destination; check free space and permissions\n";
  for (const auto target : {StdoutTarget::DevFull, StdoutTarget::ClosedPipe}) {
    ProcessOptions options;
    options.stdout_target = target;
    expect_all(
        {
            {{"--version"}, 12, "", message},
            {{"--help"}, 12, "", message},
            {{"-h"}, 12, "", message},
            // The JSON error object cannot be delivered either: the message goes to standard error.
            {{"download", "--json"}, 2, "", "dravik: invalid options; run dravik --help\n"},
            {{"storage", "/tmp", "--json"}, 12, "", message},
            {{"context", "--json"}, 12, "", message},
        },
        options);
  }
}

// Standard input and output closed outright (`<&- >&-`): still a failure, never success or a hang.
TEST(Entry, ClosedStandardOutputIsNeverSuccess) {
  ProcessOptions options;
  options.before_exec = [] { return ::close(STDIN_FILENO) == 0 && ::close(STDOUT_FILENO) == 0; };
  const std::string message = "dravik: cannot write the destination; check free space and permissions\n";
  expect_all(
      {
          {{"--version"}, 12, "", message},
          {{"--help"}, 12, "", message},
          {{"download", "--json"}, 2, "", "dravik: invalid options; run dravik --help\n"},
          {{"storage", "/tmp", "--json"}, 12, "", message},
          {{"context"}, 12, "", message},
          {{"--runtime-system-dns-worker", "127.0.0.1"}, 13, "", ""},
      },
      options);
}

TEST(SystemLookupWorker, ArgumentsAndHostCheck) {
  expect_all({
      {{"--runtime-system-dns-worker"}, 2, "", ""},
      {{"--runtime-system-dns-worker", "localhost", "extra"}, 2, "", ""},
      {{"--runtime-system-dns-worker", ""}, 2, "", ""},
      {{"--runtime-system-dns-worker", "a b"}, 2, "", ""},
      {{"--runtime-system-dns-worker", "::1"}, 2, "", ""},
      {{"--runtime-system-dns-worker", "host:443"}, 2, "", ""},
      {{"--runtime-system-dns-worker", "a/b"}, 2, "", ""},
      {{"--runtime-system-dns-worker", std::string(254, 'a')}, 2, "", ""},
      {{"--runtime-system-dns-worker", "host\n"}, 2, "", ""},
      {{"--runtime-system-dns-worker", "127.0.0.1"}, 0, "127.0.0.1\n", ""},
      {{"--runtime-system-dns-worker", "10.20.30.40"}, 0, "10.20.30.40\n", ""},
  });
}

TEST(SystemLookupWorker, UnwritableOutputEndsWith13AndNothingOnStderr) {
  for (const auto target : {StdoutTarget::DevFull, StdoutTarget::ClosedPipe}) {
    ProcessOptions options;
    options.stdout_target = target;
    expect_all({{{"--runtime-system-dns-worker", "127.0.0.1"}, 13, "", ""}}, options);
  }
}

// Name resolution against a hosts file of the test's own: the child gets a private mount namespace in
// which the file is bind-mounted over /etc/hosts (and a files-only nsswitch.conf over the system's).
class SystemLookupWithHostsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    hosts_ = dir_.write("hosts",
                        "127.0.0.1 localhost\n"
                        "::1 v6only.test\n"
                        "fe80::1 v6only.test\n"
                        "::2 dual.test\n"
                        "192.0.2.7 dual.test\n"
                        "192.0.2.8 dual.test\n"
                        "198.51.100.1 v4.test\n");
    nsswitch_ = dir_.write("nsswitch.conf", "hosts: files\n");
  }

  ProcessResult lookup(const std::string& host) {
    ProcessOptions options;
    const std::string hosts = hosts_.string();
    const std::string nsswitch = nsswitch_.string();
    const bool replace_nsswitch = std::filesystem::exists("/etc/nsswitch.conf");
    options.before_exec = [hosts, nsswitch, replace_nsswitch]() {
      if (::unshare(CLONE_NEWNS) != 0) return false;
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
      if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return false;
      if (replace_nsswitch &&
          ::mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) {
        return false;
      }
      return true;
    };
    return test_support::run_process({test_support::dravik_binary(), "--runtime-system-dns-worker", host},
                                     options);
  }

  test_support::TempDir dir_;
  std::filesystem::path hosts_;
  std::filesystem::path nsswitch_;
};

TEST_F(SystemLookupWithHostsFile, FirstIpv4AddressOrThirteen) {
  struct Case {
    std::string host;
    int exit_code;
    std::string out;
  };
  const Case cases[] = {
      {"v4.test", 0, "198.51.100.1\n"}, {"V4.TEST", 0, "198.51.100.1\n"},
      {"dual.test", 0, "192.0.2.7\n"},  // IPv6 entries are skipped, the first IPv4 one is taken
      {"v6only.test", 13, ""},          // resolves, but only to IPv6 addresses
      {"unknown.test", 13, ""},         // does not resolve at all
  };
  for (const auto& c : cases) {
    const auto result = lookup(c.host);
    if (!result.spawn_error.empty()) {
      GTEST_SKIP() << "cannot give the child a private mount namespace with its own /etc/hosts: "
                   << result.spawn_error;
    }
    EXPECT_EQ(result.exit_code, c.exit_code) << c.host;
    EXPECT_EQ(result.out, c.out) << c.host;
    EXPECT_EQ(result.err, "") << c.host;
  }
}

}  // namespace
