/*
 * Checks probe_storage and probe_volume_space against the filesystem they describe. Each probe
 * walks up from a path that may not exist to the nearest existing entry. The tests compare that
 * entry's canonical form, mount point, type, flags, owner and free space with temp directories,
 * findmnt output and statvfs. Cases that need their own mounts call rerun_on_private_tmpfs first
 * and return at once when it reports true, so their checks run only against private_tmpfs_path.
 * The permission case runs its checks inside run_unprivileged and reports the first failed step as
 * a nonzero number.
 */
#include "corvane/fs/storage_probe.hpp"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "support/private_tmpfs.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace corvane::fs {
namespace {

using test_support::TempDir;

// canonical resolves symlinks and ".." and throws when the path does not exist, so expected values
// are built only from entries the test has created.
std::filesystem::path real(const std::filesystem::path& p) {
  return std::filesystem::canonical(p);
}

// Changes the working directory for one scope.
class ScopedCwd {
 public:
  // The old directory is read before the change so the destructor can return to it; if
  // current_path(dir) throws, no object exists and nothing is restored.
  explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// findmnt's view of the mount that holds a path: target, type and options, an oracle independent of
// our own mount-table reading.
struct FindmntView {
  std::string target, type, options;
};
FindmntView findmnt(const std::filesystem::path& path) {
  // The path is wrapped in single quotes for the shell. -n drops the header line, so the first
  // line read describes the mount itself.
  const std::string command = "findmnt -n -o TARGET,FSTYPE,OPTIONS --target '" + path.string() + "'";
  // pclose is the deleter, so the pipe is closed on every return path.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  char line[4096] = {};
  // A failed popen or empty output yields an empty view, which callers detect through an empty
  // target.
  if (!pipe || std::fgets(line, sizeof line, pipe.get()) == nullptr) return {};
  std::istringstream in(line);
  FindmntView view;
  in >> view.target >> view.type >> view.options;
  return view;
}

// Wrapping both sides in commas matches whole options only: ",ro," is found in ",rw,ro," but not
// in ",errors=remount-ro,".
bool has_option(const std::string& options, const std::string& name) {
  return ("," + options + ",").find("," + name + ",") != std::string::npos;
}

// Each probe goes through both functions, and both must report the same canonical entry as their
// probed_path.
TEST(StorageProbe, WalksUpToTheNearestExistingEntry) {
  TempDir dir;
  const auto file = dir.write("sub/file", "x");
  std::filesystem::create_directory_symlink(dir / "sub", dir / "sub_link");
  struct Case {
    std::filesystem::path probe;
    std::filesystem::path expected;
  };
  // The trailing "" element adds a trailing separator, and "sub/.." must resolve back to dir
  // before the walk starts.
  const Case cases[] = {
      {dir.path(), real(dir.path())},
      {dir / "missing" / "deeper" / "deepest", real(dir.path())},
      {dir / "sub" / "missing" / "", real(dir / "sub")},
      {dir / "sub_link" / "missing", real(dir / "sub")},  // the canonical form resolves links
      {file, real(file)},                                 // a file reports itself
      {file / "below" / "a" / "file", real(file)},        // ENOTDIR counts as not found
      {dir / "sub" / ".." / "missing", real(dir.path())},
  };
  for (const auto& c : cases) {
    const auto info = probe_storage(c.probe);
    ASSERT_TRUE(info.has_value()) << c.probe << ": " << info.error().message;
    EXPECT_EQ(info->probed_path, c.expected) << c.probe;
    const auto space = probe_volume_space(c.probe);
    ASSERT_TRUE(space.has_value()) << c.probe;
    EXPECT_EQ(space->probed_path, c.expected) << c.probe;
  }
}

// The error cases must fail identically in both functions, so the error from probe_volume_space is
// compared whole against the one from probe_storage.
TEST(StorageProbe, RefusesDanglingLinksAndEmptyPaths) {
  TempDir dir;
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  std::filesystem::create_symlink(dir / "loop_b", dir / "loop_a");
  std::filesystem::create_symlink(dir / "loop_a", dir / "loop_b");
  struct Case {
    std::filesystem::path probe;
    IoErrorKind kind;
  };
  // The dangling link exists as an entry but its target does not, and it still yields NotFound
  // instead of a result for dir.
  const Case cases[] = {
      {dir / "dangling", IoErrorKind::NotFound},
      {dir / "dangling" / "below", IoErrorKind::NotFound},  // the walk stops at the link
      {"", IoErrorKind::InvalidInput},
      {dir / "loop_a", IoErrorKind::InvalidInput},  // ELOOP is an error of the entry, not "missing"
  };
  for (const auto& c : cases) {
    const auto info = probe_storage(c.probe);
    ASSERT_FALSE(info.has_value()) << c.probe;
    EXPECT_EQ(info.error().kind, c.kind) << c.probe << ": " << info.error().message;
    const auto space = probe_volume_space(c.probe);
    ASSERT_FALSE(space.has_value()) << c.probe;
    EXPECT_EQ(space.error(), info.error()) << c.probe;
  }
}

TEST(StorageProbe, RelativePathsStartAtTheWorkingDirectory) {
  TempDir dir;
  std::filesystem::create_directory(dir / "here");
  // ScopedCwd restores the previous directory when the test returns, including the early return of
  // a failed ASSERT.
  ScopedCwd cwd(dir / "here");
  const auto info = probe_storage("not/yet/there");
  ASSERT_TRUE(info.has_value());
  // A relative path is resolved against the working directory, so the walk from "not/yet/there"
  // ends at the canonical "here".
  EXPECT_EQ(info->probed_path, real(dir / "here"));
}

TEST(StorageProbe, StopsAtADirectoryTheCallerMayNotSearch) {
  TempDir dir;
  std::filesystem::create_directories(dir / "locked" / "inside");
  std::filesystem::create_directory(dir / "open");
  // With mode 0700, only the owner may search the directory. The unprivileged child can reach
  // "locked" itself but cannot look up anything inside it, so the walk below it stops with
  // PermissionDenied instead of walking up.
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0700), 0);
  // Each nonzero return names the step that failed, and 0 means every check passed.
  const int result = test_support::run_unprivileged([&] {
    const auto below = probe_storage(dir / "locked" / "inside" / "missing");
    if (below || below.error().kind != IoErrorKind::PermissionDenied) return 1;
    // The directory itself is reachable: only its contents are not.
    const auto itself = probe_storage(dir / "locked");
    if (!itself || itself->probed_path != real(dir / "locked")) return 2;
    // writable is an optional: comparing it with false requires a value that is false, so an empty
    // optional also fails here.
    if (itself->writable != false) return 3;
    const auto open = probe_storage(dir / "open" / "missing");
    // The child is not the owner of "open", so it cannot create entries there; effective_uid must
    // report the identity the child runs as.
    if (!open || open->writable != false) return 4;  // root's 0755 directory
    if (open->effective_uid != test_support::kUnprivilegedId) return 5;
    return 0;
  });
  EXPECT_EQ(result, 0);
}

// findmnt serves as a separate source for the mount target, type and options of "/".
TEST(StorageProbe, ReportsTheRootFilesystemFacts) {
  const auto info = probe_storage("/");
  ASSERT_TRUE(info.has_value()) << info.error().message;
  const FindmntView view = findmnt("/");
  ASSERT_FALSE(view.target.empty()) << "findmnt found nothing";
  EXPECT_EQ(info->probed_path, "/");
  ASSERT_TRUE(info->mount_point.has_value());
  EXPECT_EQ(*info->mount_point, view.target);
  EXPECT_EQ(info->filesystem_type, view.type);
  EXPECT_EQ(info->read_only, has_option(view.options, "ro"));
  EXPECT_EQ(info->noexec, has_option(view.options, "noexec"));
  EXPECT_EQ(info->memory_backed, view.type == "tmpfs" || view.type == "ramfs");
  EXPECT_EQ(info->effective_uid, ::geteuid());
  EXPECT_TRUE(info->available_inodes.has_value());
  EXPECT_TRUE(info->writable.has_value());
  // For "/", available_inodes and writable must carry values, while private_directory and
  // system_protected must stay empty.
  EXPECT_FALSE(info->private_directory.has_value());
  EXPECT_FALSE(info->system_protected.has_value());

  struct statvfs vfs {};
  ASSERT_EQ(::statvfs("/", &vfs), 0);
  // Other programs write meanwhile: the two readings agree to within a few MiB.
  const double reported = static_cast<double>(info->available_bytes);
  const double direct = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
  // The allowed difference is 64 MiB, that is 67108864 bytes.
  EXPECT_NEAR(reported, direct, 64.0 * 1024 * 1024);
}

// The private tmpfs holds 512 KiB and 64 inodes, is mounted noexec, and sits under a directory
// name containing a space. Mount tables write that space escaped, so matching real(root) shows the
// escape is decoded.
TEST(StorageProbe, ReportsTmpfsFacts) {
  if (test_support::rerun_on_private_tmpfs(
          {.mount_options = "size=512k,nr_inodes=64", .flags = MS_NOEXEC, .directory_name = "with space"})) {
    return;
  }
  const auto root = test_support::private_tmpfs_path();
  std::filesystem::create_directory(root / "sub");
  const auto file = root / "sub" / "file";
  { std::ofstream(file) << "data"; }

  // The probes are a missing path, a directory and a file, and all must report the same mount.
  for (const auto& probe : {root / "missing" / "x", root / "sub", file}) {
    const auto info = probe_storage(probe);
    ASSERT_TRUE(info.has_value()) << probe << ": " << info.error().message;
    ASSERT_TRUE(info->mount_point.has_value()) << probe;
    EXPECT_EQ(*info->mount_point, real(root)) << "the escaped space is decoded";
    EXPECT_EQ(info->filesystem_type, "tmpfs");
    EXPECT_EQ(info->memory_backed, true);
    EXPECT_EQ(info->noexec, true);
    EXPECT_EQ(info->read_only, false);
    EXPECT_EQ(info->writable, true);
    EXPECT_GT(info->available_bytes, 0u);
    // size=512k caps the free space at 524288 bytes.
    EXPECT_LE(info->available_bytes, 512u * 1024);
    ASSERT_TRUE(info->available_inodes.has_value());
    EXPECT_LE(*info->available_inodes, 64u);
  }
}

// "ab" shares a name prefix with the mount at "a", so the mount must be matched by whole path
// components. "stack" holds two mounts on one directory, and "ro" is mounted read-only.
TEST(StorageProbe, PicksTheRightMountAmongNeighboursStacksAndReadOnlyMounts) {
  if (test_support::rerun_on_private_tmpfs({.mount_options = "size=1m"})) return;
  const auto root = real(test_support::private_tmpfs_path());
  for (const char* name : {"a", "ab", "stack", "ro"})
    std::filesystem::create_directory(root / name);
  ASSERT_EQ(::mount("tmpfs", (root / "a").c_str(), "tmpfs", 0, "size=64k"), 0);
  ASSERT_EQ(::mount("tmpfs", (root / "stack").c_str(), "tmpfs", 0, "size=128k"), 0);
  // This ramfs is mounted on top of the tmpfs at the same directory and hides it, so the probe
  // must report ramfs.
  ASSERT_EQ(::mount("ramfs", (root / "stack").c_str(), "ramfs", 0, nullptr), 0);
  ASSERT_EQ(::mount("tmpfs", (root / "ro").c_str(), "tmpfs", MS_RDONLY, "size=64k"), 0);

  struct Case {
    std::filesystem::path probe;
    std::filesystem::path mount_point;
    std::string type;
    bool read_only;
  };
  // A read-only mount must report read_only true and writable false. All four cases report
  // memory_backed, because tmpfs and ramfs are both memory-backed.
  const Case cases[] = {
      {root / "a" / "x", root / "a", "tmpfs", false},
      {root / "ab" / "x", root, "tmpfs", false},  // not under /a
      {root / "stack", root / "stack", "ramfs", false},
      {root / "ro" / "new", root / "ro", "tmpfs", true},
  };
  for (const auto& c : cases) {
    const auto info = probe_storage(c.probe);
    ASSERT_TRUE(info.has_value()) << c.probe;
    EXPECT_EQ(info->mount_point, c.mount_point) << c.probe;
    EXPECT_EQ(info->filesystem_type, c.type) << c.probe;
    EXPECT_EQ(info->read_only, c.read_only) << c.probe;
    EXPECT_EQ(info->writable, !c.read_only) << c.probe;
    EXPECT_EQ(info->memory_backed, true) << c.probe;
  }
}

// An empty 256 KiB tmpfs reports 262144 bytes free. Writing 64 KiB leaves 192 KiB, that is 196608
// bytes, and both probe functions must agree on it.
TEST(StorageProbe, ReportsTheFreeSpaceOfTheVolume) {
  if (test_support::rerun_on_private_tmpfs({.mount_options = "size=256k"})) return;
  const auto root = test_support::private_tmpfs_path();
  const auto before = probe_volume_space(root);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->available_bytes, 256u * 1024);
  { std::ofstream(root / "file") << std::string(64 * 1024, 'x'); }
  const auto after = probe_volume_space(root / "file");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->available_bytes, 192u * 1024);
  EXPECT_EQ(probe_storage(root / "file")->available_bytes, 192u * 1024);
}

}  // namespace
}  // namespace corvane::fs
