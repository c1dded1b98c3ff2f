/*
 * Checks that metadata follows symbolic links while symlink_metadata describes the link itself. It
 * covers a file, a directory, links to each and a dangling link. A followed link never reports
 * is_symlink, and its size is the target's, 5 bytes. Following the dangling link fails with
 * NotFound, yet its own metadata succeeds and shows a link.
 */
#include "corvane/fs/metadata.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace corvane::fs {
namespace {

TEST(Metadata, FollowsLinksOnlyWhenAsked) {
  test_support::TempDir dir;
  const auto file = dir.write("file", "12345");
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink(file, dir / "file_link");
  std::filesystem::create_directory_symlink(dir / "sub", dir / "dir_link");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");

  struct Case {
    const char* name;
    bool followed_ok;
    bool followed_dir, followed_regular;
    bool own_dir, own_link;
  };
  // Columns in order: followed call succeeds, target is a directory, target is a regular file, the
  // entry itself is a directory, the entry itself is a link.
  const Case cases[] = {
      {"file", true, false, true, false, false},      {"sub", true, true, false, true, false},
      {"file_link", true, false, true, false, true},  {"dir_link", true, true, false, false, true},
      {"dangling", false, false, false, false, true},
  };
  for (const auto& c : cases) {
    const auto followed = metadata(dir / c.name);
    ASSERT_EQ(followed.has_value(), c.followed_ok) << c.name;
    if (followed) {
      EXPECT_EQ(followed->is_directory(), c.followed_dir) << c.name;
      EXPECT_EQ(followed->is_regular_file(), c.followed_regular) << c.name;
      EXPECT_FALSE(followed->is_symlink()) << c.name;
    } else {
      EXPECT_EQ(followed.error().kind, IoErrorKind::NotFound) << c.name;
    }
    const auto own = symlink_metadata(dir / c.name);
    ASSERT_TRUE(own.has_value()) << c.name;
    EXPECT_EQ(own->is_directory(), c.own_dir) << c.name;
    EXPECT_EQ(own->is_symlink(), c.own_link) << c.name;
  }
  EXPECT_EQ(metadata(file)->size, 5u);
  EXPECT_EQ(metadata(dir / "file_link")->size, 5u);
  const auto missing = symlink_metadata(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
}

}  // namespace
}  // namespace corvane::fs
