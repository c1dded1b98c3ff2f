// The static commands as a user meets them: the built program, its exact output, its messages and exit
// codes, on real files of every kind (links, FIFOs, devices, unreadable entries).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <grp.h>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "checksum/sha256.hpp"
#include "corvane/fs/storage_probe.hpp"
#include "platform/context_command.hpp"
#include "platform/platform_facts.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace dravik {
namespace {

namespace fs = std::filesystem;
using test_support::ProcessOptions;
using test_support::ProcessResult;
using test_support::TempDir;

ProcessResult dravik(std::vector<std::string> args, const ProcessOptions& options = {}) {
  args.insert(args.begin(), test_support::dravik_binary());
  return test_support::run_process(args, options);
}

// Runs the program as the unprivileged uid, so that file modes apply although the suite runs as root.
ProcessResult dravik_unprivileged(std::vector<std::string> args) {
  ProcessOptions options;
  options.before_exec = [] {
    if (::geteuid() != 0) return true;
    const unsigned id = test_support::kUnprivilegedId;
    return ::setgroups(0, nullptr) == 0 && ::setresgid(id, id, id) == 0 && ::setresuid(id, id, id) == 0;
  };
  args.insert(args.begin(), test_support::dravik_binary_for_any_user());
  return test_support::run_process(args, options);
}

std::string hex_of(const std::string& bytes) {
  return checksum::digest_to_hex(checksum::sha256_of(bytes));
}

constexpr const char* kFilesystemMessage =
    "dravik: cannot write the destination; check free space and permissions\n";

void expect_failure(const ProcessResult& r, int code, const std::string& message, const std::string& what) {
  EXPECT_EQ(r.exit_code, code) << what;
  EXPECT_EQ(r.out, "") << what;
  EXPECT_EQ(r.err, message) << what;
}

// Entries of every kind in one directory.
struct Kinds {
  TempDir dir;
  Kinds() {
    dir.write("file", "contents\n");
    dir.write("tree/a-b", "dash");
    dir.write("tree/a/c", "inner");
    fs::create_directory(dir / "empty");
    fs::create_symlink(dir / "file", dir / "file_link");
    fs::create_directory_symlink(dir / "tree", dir / "tree_link");
    ::mkfifo((dir / "fifo").c_str(), 0644);
    dir.write("secret", "hidden");
    ::chmod((dir / "secret").c_str(), 0);
  }
  std::string at(const char* name) const { return (dir / name).string(); }
};

TEST(ChecksumCommand, PrintsTheDigestAndRefusesEverythingElse) {
  Kinds k;
  const ProcessResult ok = dravik({"checksum", k.at("file")});
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out, hex_of("contents\n") + "\n");
  EXPECT_EQ(ok.err, "");
  for (const char* name : {"empty", "file_link", "tree_link", "fifo", "missing"}) {
    expect_failure(dravik({"checksum", k.at(name)}), 12, kFilesystemMessage, name);
  }
  for (const char* device : {"/dev/null", "/dev/zero"}) {
    expect_failure(dravik({"checksum", device}), 12, kFilesystemMessage, device);
  }
  expect_failure(dravik_unprivileged({"checksum", k.at("secret")}), 12, kFilesystemMessage, "unreadable");
}

TEST(ChecksumTreeCommand, PrintsTheTreeDigestAndRefusesLinksAndSpecialFiles) {
  Kinds k;
  const std::string listing = hex_of("dash") + "  a-b\n" + hex_of("inner") + "  a/c\n";
  for (const std::string& root : {k.at("tree"), k.at("tree") + "/", k.at("tree") + "//"}) {
    const ProcessResult ok = dravik({"checksum-tree", root});
    EXPECT_EQ(ok.exit_code, 0) << root;
    EXPECT_EQ(ok.out, "sha256:" + hex_of(listing) + "\n") << root;
  }
  EXPECT_EQ(dravik({"checksum-tree", k.at("empty")}).out, "sha256:" + hex_of("") + "\n");
  for (const char* name : {"file", "tree_link", "fifo", "missing"}) {
    expect_failure(dravik({"checksum-tree", k.at(name)}), 12, kFilesystemMessage, name);
  }
  // The whole directory holds a link, a FIFO and an unreadable file.
  expect_failure(dravik({"checksum-tree", k.dir.path().string()}), 12, kFilesystemMessage, "links inside");
  TempDir locked;
  locked.write("tree/secret", "x");
  ::chmod((locked / "tree/secret").c_str(), 0);
  expect_failure(dravik_unprivileged({"checksum-tree", (locked / "tree").string()}), 12, kFilesystemMessage,
                 "unreadable");
}

TEST(MetadataCommand, PrintsTheValueOrFailsWithItsOwnMessages) {
  Kinds k;
  const std::string digest(64, 'a');
  k.dir.write("version", "# built by hand\n\nname = app\r\nversion = 1.2.3\r\n");
  k.dir.write("sums", std::string(64, 'A') + "  *app.tar.gz\n" + std::string(64, 'b') + "  other\n");
  k.dir.write("twice", "1.2.3\n1.2.3\n");
  const auto ok = [](const ProcessResult& r, const std::string& out) {
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
  };
  ok(dravik({"metadata", "version", k.at("version"), "version"}), "1.2.3\n");
  ok(dravik({"metadata", "sha256", k.at("sums"), "app.tar.gz"}), digest + "\n");
  const std::string invalid = "dravik: invalid, missing or duplicate metadata\n";
  const std::string unreadable = "dravik: cannot read metadata file\n";
  expect_failure(dravik({"metadata", "version", k.at("twice")}), 11, invalid, "duplicate");
  expect_failure(dravik({"metadata", "version", k.at("version")}), 11, invalid, "several lines without key");
  expect_failure(dravik({"metadata", "sha256", k.at("sums"), "missing"}), 11, invalid, "no such name");
  for (const char* name : {"tree", "fifo"}) {
    expect_failure(dravik({"metadata", "version", k.at(name)}), 11, invalid, name);
  }
  expect_failure(dravik({"metadata", "version", "/dev/zero"}), 11, invalid, "/dev/zero");
  expect_failure(dravik({"metadata", "version", k.at("tree_link")}), 12, unreadable, "link to a directory");
  expect_failure(dravik({"metadata", "version", k.at("missing")}), 12, unreadable, "missing");
  expect_failure(dravik_unprivileged({"metadata", "version", k.at("secret")}), 12, unreadable, "unreadable");
  k.dir.write("linked", "2.0\n");
  fs::create_symlink(k.dir / "linked", k.dir / "to_linked");
  ok(dravik({"metadata", "version", k.at("to_linked")}), "2.0\n");
}

TEST(StorageCommand, JsonFormHasEveryKeySortedAndGetFormPrintsRawValues) {
  TempDir dir;
  // A backslash and a byte that is not UTF-8 in the name: raw in the get form, escaped or replaced in JSON.
  const fs::path odd = dir / "back\\slash\xff";
  fs::create_directory(odd);
  const ProcessResult json_run = dravik({"storage", (odd / "not/yet").string(), "--json"});
  ASSERT_EQ(json_run.exit_code, 0) << json_run.err;
  EXPECT_EQ(json_run.err, "");
  ASSERT_FALSE(json_run.out.empty());
  EXPECT_EQ(json_run.out.back(), '\n');
  const nlohmann::json object = nlohmann::json::parse(json_run.out);
  std::vector<std::string> keys;
  for (const auto& item : object.items())
    keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"available_bytes", "available_inodes", "effective_uid",
                                            "filesystem_type", "memory_backed", "mount_point", "noexec",
                                            "private_directory", "probed_path", "read_only", "schema_version",
                                            "system_protected", "writable"}));
  const auto probe = corvane::fs::probe_storage(odd);
  ASSERT_TRUE(probe);
  EXPECT_EQ(object["schema_version"], 1);
  EXPECT_EQ(object["probed_path"], (dir / "back\\slash\xEF\xBF\xBD").string());
  EXPECT_NE(json_run.out.find("back\\\\slash"), std::string::npos);
  EXPECT_EQ(object["filesystem_type"], probe->filesystem_type);
  EXPECT_EQ(object["effective_uid"], ::geteuid());
  EXPECT_EQ(object["writable"], true);
  EXPECT_TRUE(object["private_directory"].is_null());
  EXPECT_TRUE(object["system_protected"].is_null());
  EXPECT_TRUE(object["available_bytes"].is_number_unsigned());

  const std::pair<const char*, std::string> fields[] = {
      {"schema_version", "1\n"},
      {"probed_path", odd.string() + "\n"},
      {"mount_point", probe->mount_point ? probe->mount_point->string() + "\n" : "unknown\n"},
      {"filesystem_type", probe->filesystem_type + "\n"},
      {"private_directory", "unknown\n"},
      {"system_protected", "unknown\n"},
      {"effective_uid", std::to_string(::geteuid()) + "\n"},
      {"writable", "true\n"},
      {"read_only", *probe->read_only ? "true\n" : "false\n"},
  };
  for (const auto& [field, text] : fields) {
    const ProcessResult r = dravik({"storage", odd.string(), "get", field});
    EXPECT_EQ(r.exit_code, 0) << field;
    EXPECT_EQ(r.out, text) << field;
  }
  const ProcessResult bytes = dravik({"storage", odd.string(), "get", "available_bytes"});
  EXPECT_FALSE(bytes.out.empty());
  EXPECT_EQ(bytes.out.find_first_not_of("0123456789\n"), std::string::npos);
}

TEST(StorageCommand, ProbeFailuresAreFilesystemInBothForms) {
  TempDir dir;
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fs::create_directories(dir / "locked/inner");
  ::chmod((dir / "locked").c_str(), 0);
  expect_failure(dravik({"storage", (dir / "dangling").string(), "get", "probed_path"}), 12,
                 kFilesystemMessage, "dangling");
  const ProcessResult json = dravik({"storage", (dir / "dangling").string(), "--json"});
  EXPECT_EQ(json.exit_code, 12);
  EXPECT_EQ(json.out, "{\"attempts\":0,\"error_kind\":\"filesystem\",\"exit_code\":12,\"ok\":false}\n");
  EXPECT_EQ(json.err, "");
  expect_failure(dravik_unprivileged({"storage", (dir / "locked/inner").string(), "get", "probed_path"}), 12,
                 kFilesystemMessage, "unsearchable");
}

TEST(ContextCommand, EveryFormShowsThisMachinesFacts) {
  const platform::PlatformFacts facts = platform::platform_info();
  const ProcessResult human = dravik({"context"});
  EXPECT_EQ(human.exit_code, 0);
  EXPECT_EQ(human.out, platform::context_output(facts, "human", {}, ""));
  EXPECT_TRUE(human.out.starts_with("os=linux\nos_version="));
  EXPECT_NE(human.out.find("\narch=x86_64\n"), std::string::npos);

  const ProcessResult json = dravik({"context", "--json"});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.out, platform::context_output(facts, "json", {}, ""));
  EXPECT_TRUE(json.out.starts_with("{\"os\":\"linux\",\"os_version\":"));

  for (const std::string_view key : platform::kFactKeys) {
    const ProcessResult field = dravik({"context", "get", std::string(key)});
    EXPECT_EQ(field.exit_code, 0) << key;
    EXPECT_EQ(field.out, platform::context_value(facts, key) + "\n") << key;
  }
}

TEST(ContextCommand, ShFormEvaluatesBackToTheSameValuesEvenWithAQuoteInTheProgramPath) {
  TempDir dir;
  fs::create_directories(dir / "it's \"here\" $x");
  const fs::path program = dir / "it's \"here\" $x" / "dravik";
  fs::create_symlink(test_support::dravik_binary(), program);

  const ProcessResult listed = test_support::run_process({program.string(), "context", "--sh"});
  ASSERT_EQ(listed.exit_code, 0);
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 10);

  // sh evaluates what the program printed, then prints every variable back, one per line.
  const std::string script =
      "eval \"$(\"$0\" context --sh)\" || exit 1; for v in \"$DRAVIK_OS\" \"$DRAVIK_OS_VERSION\" "
      "\"$DRAVIK_DEVICE\" "
      "\"$DRAVIK_PACKAGE_MANAGER\" \"$DRAVIK_ARCH\" \"$DRAVIK_LIBC\" \"$DRAVIK_INIT\" "
      "\"$DRAVIK_MEMORY_TOTAL_MB\" "
      "\"$DRAVIK_BIN\" \"$DRAVIK_APP\"; do printf '%s\\n' \"$v\"; done";
  const ProcessResult evaluated = test_support::run_process({"/bin/sh", "-c", script, program.string()});
  ASSERT_EQ(evaluated.exit_code, 0) << evaluated.err;
  const platform::PlatformFacts facts = platform::platform_info();
  std::string expected;
  for (const std::string_view key : platform::kFactKeys)
    expected += platform::context_value(facts, key) + "\n";
  expected += program.string() + "\n\n";
  EXPECT_EQ(evaluated.out, expected);
}

TEST(StaticCommands, OutputThatCannotBeWrittenIsAFailure) {
  Kinds k;
  ProcessOptions full;
  full.stdout_target = test_support::StdoutTarget::DevFull;
  const std::vector<std::vector<std::string>> commands = {{"checksum", k.at("file")},
                                                          {"checksum-tree", k.at("tree")},
                                                          {"context"},
                                                          {"context", "--json"},
                                                          {"storage", k.at("tree"), "--json"},
                                                          {"metadata", "version", "/etc/debian_version"}};
  for (const auto& command : commands) {
    const ProcessResult r = dravik(command, full);
    EXPECT_EQ(r.exit_code, 12) << command[0];
  }
}

}  // namespace
}  // namespace dravik
