/*
 * Tests the helpers that derive platform facts: os_version_from_release and arch_from_machine map
 * raw system strings, while package_manager_below and init_system_below inspect a root directory,
 * so each test builds a fake root in a TempDir. platform_info is checked against the build machine
 * itself, and context_value turns one fact into text.
 */
#include "platform/platform_facts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"

namespace dravik::platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

TEST(PlatformFacts, OsVersionIsTheLeadingNumbersOfTheRelease) {
  const std::pair<const char*, const char*> cases[] = {
      {"6.1.0-18-amd64", "6.1.0"},
      {"5.15.0", "5.15.0"},
      {"4.19.0.1", "4.19.0"},
      {"5.10", "5.10"},
      {"6", "6"},
      {"6.", "6"},
      {"6.1-rc2", "6.1"},
      {"6..1", "6"},
      {"abc", "unknown"},
      {"", "unknown"},
      {".6.1", "unknown"},
      {"10.0.22631", "10.0.22631"},
  };
  for (const auto& [release, version] : cases)
    EXPECT_EQ(os_version_from_release(release), version) << release;
}

TEST(PlatformFacts, ArchitectureNames) {
  // The match is exact and case-sensitive. i386 to i686 all fold to "i386", and anything else is
  // "unknown".
  const std::pair<const char*, const char*> cases[] = {
      {"x86_64", "x86_64"}, {"aarch64", "aarch64"}, {"i386", "i386"},      {"i486", "i386"},
      {"i586", "i386"},     {"i686", "i386"},       {"armv7l", "unknown"}, {"riscv64", "unknown"},
      {"", "unknown"},      {"X86_64", "unknown"},
  };
  for (const auto& [machine, arch] : cases)
    EXPECT_EQ(arch_from_machine(machine), arch) << machine;
}

// Writes a tiny shell script and sets the given permissions, by default read, write and execute
// for the owner.
void make_program(const fs::path& path, fs::perms perms = fs::perms::owner_all) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  fs::permissions(path, perms);
}

TEST(PlatformFacts, PackageManagerIsTheFirstKnownRegularExecutable) {
  struct Case {
    const char* what;
    std::vector<const char*> programs;  // made executable below the root
    const char* expected;
  };
  // apt (found as apt-get) is preferred over dnf, and dnf over yum. Only bin, sbin, usr/bin and
  // usr/sbin below the root are searched.
  const Case cases[] = {
      {"none at all", {}, "none"},
      {"apt by apt-get", {"usr/bin/apt-get"}, "apt"},
      {"apt comes before dnf", {"usr/bin/dnf", "sbin/apt-get"}, "apt"},
      {"dnf before yum", {"bin/yum", "usr/sbin/dnf"}, "dnf"},
      {"apk in sbin", {"sbin/apk"}, "apk"},
      {"pacman", {"usr/bin/pacman"}, "pacman"},
      {"zypper", {"usr/sbin/zypper"}, "zypper"},
      {"apt alone does not count", {"usr/bin/apt"}, "none"},
      {"other directories do not count", {"usr/local/bin/apt-get", "opt/bin/dnf"}, "none"},
  };
  for (const Case& c : cases) {
    // A fresh root for each case keeps programs from earlier cases out of the search.
    TempDir root;
    for (const char* program : c.programs)
      make_program(root / program);
    EXPECT_EQ(package_manager_below(root.path()), c.expected) << c.what;
  }
}

TEST(PlatformFacts, PackageManagerMustBeARegularExecutableFile) {
  TempDir root;
  make_program(root / "usr/bin/apt-get", fs::perms::owner_read | fs::perms::owner_write);  // not executable
  fs::create_directories(root / "usr/bin/dnf");                                            // a directory
  make_program(root / "usr/libexec/dnf-3");
  fs::create_symlink(root / "usr/libexec/dnf-3", root / "usr/bin/yum");  // a link to a program counts
  // apt-get is not executable and dnf is a directory, so yum, a symlink to a regular executable,
  // is the first that counts.
  EXPECT_EQ(package_manager_below(root.path()), "yum");
}

TEST(PlatformFacts, InitSystem) {
  {
    TempDir root;
    // The run/systemd/system directory marks systemd even though proc/1/comm names something else.
    fs::create_directories(root / "run/systemd/system");
    root.write("proc/1/comm", "init\n");
    EXPECT_EQ(init_system_below(root.path()), "systemd");
  }
  {
    TempDir root;
    // Without that directory, the name comes from proc/1/comm with its trailing line feed removed.
    root.write("proc/1/comm", "runit\n");
    EXPECT_EQ(init_system_below(root.path()), "runit");
  }
  {
    TempDir root;
    root.write("proc/1/comm", "tini");
    EXPECT_EQ(init_system_below(root.path()), "tini");
  }
  {
    TempDir root;
    // With neither the directory nor proc/1/comm, the result is "unknown".
    EXPECT_EQ(init_system_below(root.path()), "unknown");
  }
}

// These expectations hold only on the build machine: Linux on x86_64 with glibc and apt.
TEST(PlatformFacts, ThisMachine) {
  const PlatformFacts facts = platform_info();
  EXPECT_EQ(facts.os, "linux");
  EXPECT_EQ(facts.device, "linux");
  EXPECT_EQ(facts.libc, "glibc");
  EXPECT_EQ(facts.arch, "x86_64");
  EXPECT_EQ(facts.package_manager, "apt");  // the build machine is Debian
  EXPECT_NE(facts.os_version, "unknown");
  ASSERT_TRUE(facts.memory_total_mb.has_value());
  EXPECT_GT(*facts.memory_total_mb, 0u);
  EXPECT_FALSE(facts.init.empty());
}

TEST(ContextValue, TextOfEveryFact) {
  PlatformFacts facts{"linux", "6.1.0", "linux", "apt", "x86_64", "glibc", "systemd", 15890};
  EXPECT_EQ(context_value(facts, "memory_total_mb"), "15890");
  EXPECT_EQ(context_value(facts, "os_version"), "6.1.0");
  // A key that names no fact gives "unknown", the same text as a missing memory total.
  EXPECT_EQ(context_value(facts, "no_such_key"), "unknown");
  facts.memory_total_mb.reset();
  EXPECT_EQ(context_value(facts, "memory_total_mb"), "unknown");
}

}  // namespace
}  // namespace dravik::platform
