#include "corvane/fs/mountinfo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace corvane::fs {
namespace {

TEST(Mountinfo, UnescapesOctalSequencesOnly) {
  struct Case {
    const char* field;
    std::string expected;
  };
  const Case cases[] = {
      {"/mnt/with\\040space", "/mnt/with space"},
      {"/a\\011tab\\012newline", "/a\ttab\nnewline"},
      {"/back\\134slash", "/back\\slash"},
      {"/trailing\\04", "/trailing\\04"},    // too short to be an escape
      {"/not\\089octal", "/not\\089octal"},  // 8 and 9 are not octal digits
      {"/\\", "/\\"},
      {"\\101\\102", "AB"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(unescape_mount_field(c.field), c.expected) << c.field;
}

TEST(Mountinfo, ParsesFieldsAroundOptionalTagsAndSkipsMalformedLines) {
  const std::string text =
      "22 1 0:21 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 22 0:40 / /mnt/my\\040disk rw,nosuid master:3 propagate_from:2 - fuse.sshfs host:/x rw\n"
      "31 22 0:41 / /no-separator rw shared:4 tmpfs tmpfs rw\n"
      "garbage\n"
      "32 22 x:41 / /bad-device rw - tmpfs tmpfs rw\n"
      "\n"
      "33 22 0:42 /sub /var/lib/x rw - btrfs /dev/sdb2 rw";  // no final newline
  const auto entries = parse_mountinfo(text);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].mount_point, "/");
  EXPECT_EQ(entries[0].filesystem_type, "ext4");
  EXPECT_EQ(entries[0].major, 0u);
  EXPECT_EQ(entries[0].minor, 21u);
  EXPECT_EQ(entries[1].mount_point, "/mnt/my disk");
  EXPECT_EQ(entries[1].filesystem_type, "fuse.sshfs");
  EXPECT_EQ(entries[1].minor, 40u);
  EXPECT_EQ(entries[2].mount_point, "/var/lib/x");
  EXPECT_EQ(entries[2].filesystem_type, "btrfs");
}

TEST(Mountinfo, MatchesWholeComponentsOnly) {
  struct Case {
    const char* mount_point;
    const char* path;
    bool covers;
  };
  const Case cases[] = {
      {"/", "/", true},
      {"/", "/anything/below", true},
      {"/mnt/a", "/mnt/a", true},
      {"/mnt/a", "/mnt/a/x", true},
      {"/mnt/a", "/mnt/ab", false},
      {"/mnt/a", "/mnt/ab/x", false},
      {"/mnt/a", "/mnt", false},
      {"/mnt/a", "/mnt/", false},
      {"", "/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mount_point_covers(c.mount_point, c.path), c.covers) << c.mount_point << " " << c.path;
  }
}

TEST(Mountinfo, FindsTheMountThatHoldsADirectory) {
  const auto entries = parse_mountinfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 0:30 / /mnt/a rw - tmpfs a rw\n"
      "3 1 0:31 / /mnt/ab rw - xfs /dev/sdb rw\n"
      "4 1 0:32 / /mnt/stack rw - tmpfs lower rw\n"
      "5 1 0:33 / /mnt/stack rw - ramfs upper rw\n"
      "6 1 8:1 /srv /mnt/bind rw - ext4 /dev/sda1 rw\n"
      "7 1 0:34 / /mnt/sp\\040ace rw - tmpfs s rw\n");
  struct Case {
    const char* path;
    std::uint32_t major, minor;
    const char* mount_point;  // nullptr: no entry
    const char* type;
  };
  const Case cases[] = {
      {"/mnt/a/file", 0, 30, "/mnt/a", "tmpfs"},
      {"/mnt/ab", 0, 31, "/mnt/ab", "xfs"},
      {"/mnt/abc", 8, 1, "/", "ext4"},                   // string prefix of /mnt/ab, not under it
      {"/mnt/stack/x", 0, 33, "/mnt/stack", "ramfs"},    // the last mount on a point is on top
      {"/mnt/bind/y", 8, 1, "/mnt/bind", "ext4"},        // a bind mount of the root volume
      {"/mnt/sp ace/z", 0, 34, "/mnt/sp ace", "tmpfs"},  // escaped mount point
      {"/mnt/a/nested", 8, 1, "/", "ext4"},       // device disagrees with /mnt/a: the root volume's entry
      {"/mnt/a/other", 0, 99, nullptr, nullptr},  // no entry of that device covers the path
  };
  for (const auto& c : cases) {
    const auto found = find_mount(entries, c.path, c.major, c.minor);
    if (c.mount_point == nullptr) {
      EXPECT_FALSE(found.has_value()) << c.path;
      continue;
    }
    ASSERT_TRUE(found.has_value()) << c.path;
    EXPECT_EQ(found->mount_point, c.mount_point) << c.path;
    EXPECT_EQ(found->filesystem_type, c.type) << c.path;
  }
}

// The table is read through a descriptor that a concurrently spawned child must not inherit. A FIFO
// holds the reader inside its read, so the open descriptor's flags can be looked at.
TEST(Mountinfo, ReadsTheTableThroughACloseOnExecDescriptor) {
  test_support::TempDir dir;
  const auto fifo = dir / "table";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto reader = std::async(std::launch::async, [&] { return read_mountinfo(fifo); });
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // returns once the reader has it open
  ASSERT_GE(writer, 0);
  // The writer's open returns once the kernel has paired it with the reader's open, which may not have
  // installed its descriptor yet: scan until it shows (the reader stays blocked in its read meanwhile).
  std::optional<bool> reader_cloexec;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!reader_cloexec && std::chrono::steady_clock::now() < give_up) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const auto target = std::filesystem::read_symlink(entry.path(), ec);
      if (ec || target != fifo) continue;
      const int fd = std::stoi(entry.path().filename().string());
      if (fd == writer) continue;
      reader_cloexec = (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
    }
    if (!reader_cloexec) std::this_thread::yield();
  }
  const std::string line = "22 1 0:21 / /srv rw - tmpfs tmpfs rw\n";
  ASSERT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(writer);
  const auto entries = reader.get();
  ASSERT_TRUE(reader_cloexec.has_value()) << "the reader's descriptor was not found";
  EXPECT_TRUE(*reader_cloexec);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].mount_point, "/srv");
}

TEST(Mountinfo, ReadsThisProcessTable) {
  const auto entries = read_mountinfo();
  ASSERT_FALSE(entries.empty());
  bool has_root = false;
  for (const auto& e : entries)
    has_root = has_root || e.mount_point == "/";
  EXPECT_TRUE(has_root);
}

}  // namespace
}  // namespace corvane::fs
