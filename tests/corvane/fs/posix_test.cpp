/*
 * Tests the synchronous POSIX layer without an event loop. It covers creation modes under several
 * umasks, refusal of existing names, close-on-exec descriptors and sequential against positional
 * I/O on one Descriptor. It also checks the mapping of failed calls to IoErrorKind with a nonzero
 * os_error, and create_dir_all over links, dots and trailing separators. The umask is
 * process-wide, so ScopedUmask puts it back after each case.
 */
#include "corvane/fs/posix.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace corvane::fs {
namespace {

using test_support::read_file;
using test_support::TempDir;

std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span(text));
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits, so the result compares directly with 0644 or 0755.
  return st.st_mode & 07777;
}

// Sets the umask for one scope: the process-wide value must come back for the next case.
class ScopedUmask {
 public:
  // Keeps the mask that umask returns so the destructor can restore it, also when an ASSERT leaves
  // the scope early.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// The umask 0 row shows create_new asks for 0666 and create_dir_all for 0777. Under 027 these
// become 0640 and 0750, and missing parents get the leaf's mode.
TEST(PosixFiles, NewFilesAndDirectoriesTakeTheirModeLessTheUmask) {
  struct Case {
    mode_t umask;
    mode_t file_mode;
    mode_t dir_mode;
  };
  const Case cases[] = {{022, 0644, 0755}, {077, 0600, 0700}, {0, 0666, 0777}, {027, 0640, 0750}};
  TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    ScopedUmask mask(c.umask);
    const auto file = dir / ("file" + std::to_string(n));
    const auto nested = dir / ("dir" + std::to_string(n)) / "a" / "b";
    // Fresh names per case, so create_new never meets an earlier case's file.
    ++n;
    ASSERT_TRUE(posix::create_new(file).has_value());
    ASSERT_TRUE(posix::create_dir_all(nested).has_value());
    EXPECT_EQ(mode_of(file), c.file_mode) << std::oct << c.umask;
    EXPECT_EQ(mode_of(nested), c.dir_mode) << std::oct << c.umask;
    EXPECT_EQ(mode_of(nested.parent_path()), c.dir_mode) << "missing parents get the same mode";
  }
}

// A regular file, a link to a file, a dangling link and a directory must all give AlreadyExists.
// The dangling link must not be followed into creating "nowhere".
TEST(PosixFiles, CreateNewRefusesEveryExistingName) {
  TempDir dir;
  const auto existing = dir.write("existing", "keep me");
  const auto target = dir.write("target", "target stays");
  std::filesystem::create_symlink(target, dir / "link");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  std::filesystem::create_directory(dir / "subdir");

  for (const char* name : {"existing", "link", "dangling", "subdir"}) {
    auto created = posix::create_new(dir / name);
    ASSERT_FALSE(created.has_value()) << name;
    EXPECT_EQ(created.error().kind, IoErrorKind::AlreadyExists) << name;
  }
  EXPECT_EQ(read_file(existing), "keep me");
  EXPECT_EQ(read_file(target), "target stays");
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere")) << "a dangling link must not create its target";
}

TEST(PosixFiles, DescriptorsAreCloseOnExec) {
  TempDir dir;
  auto created = posix::create_new(dir / "f");
  ASSERT_TRUE(created.has_value());
  auto opened = posix::open_read(dir / "f");
  ASSERT_TRUE(opened.has_value());
  for (int fd : {created->get(), opened->get()}) {
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  }
}

TEST(PosixFiles, WritesReadsAndPositionalReads) {
  TempDir dir;
  const auto path = dir / "data";
  auto file = posix::create_new(path);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(posix::write_all(file->get(), bytes_of("hello world")).has_value());
  ASSERT_TRUE(posix::sync(file->get()).has_value());
  ASSERT_TRUE(file->close().has_value());
  EXPECT_FALSE(file->valid());
  EXPECT_EQ(read_file(path), "hello world");

  auto reader = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // Wrapping the read-write descriptor lets read, read_at and write_all share one file position,
  // left at 5 by the first read.
  posix::Descriptor rw(reader);
  std::vector<std::byte> buffer(5);
  auto first = posix::read(rw.get(), buffer);
  ASSERT_EQ(first.value(), 5u);  // position now 5

  struct Case {
    std::uint64_t offset;
    std::string expected;
  };
  // The file holds 11 bytes, "hello world". Offset 9 yields "ld", offsets 11 and 1000 yield zero
  // bytes without error, and the 5-byte buffer caps the rest.
  const Case cases[] = {{6, "world"}, {0, "hello"}, {9, "ld"}, {11, ""}, {1000, ""}};
  for (const auto& c : cases) {
    std::vector<std::byte> out(5);
    auto n = posix::read_at(rw.get(), c.offset, out);
    ASSERT_TRUE(n.has_value()) << c.offset;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), *n), c.expected) << c.offset;
    EXPECT_EQ(::lseek(rw.get(), 0, SEEK_CUR), 5) << "a positional read leaves the position";
  }
  // A write after positional reads lands at the position the sequential read left.
  ASSERT_TRUE(posix::write_all(rw.get(), bytes_of("_")).has_value());
  // The write lands at position 5, replacing the space.
  EXPECT_EQ(read_file(path), "hello_world");

  std::vector<std::byte> out(1);
  // 2^64 - 1 exceeds the largest value a signed file offset can hold, and read_at is expected to
  // fail with InvalidInput.
  auto huge = posix::read_at(rw.get(), ~std::uint64_t{0}, out);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().kind, IoErrorKind::InvalidInput);
}

TEST(PosixFiles, FailedCallsReportTheSystemError) {
  TempDir dir;
  const auto file = dir.write("file", "x");
  auto read_only = posix::open_read(file);
  ASSERT_TRUE(read_only.has_value());

  struct Case {
    const char* what;
    Result<void> result;
    IoErrorKind kind;
  };
  // Every call runs while the table is built, and each keeps its Result for the loop to check kind
  // and os_error.
  const Case cases[] = {
      {"write to a read-only descriptor", posix::write_all(read_only->get(), bytes_of("y")),
       IoErrorKind::Other},
      {"sync of a closed descriptor", posix::sync(-1), IoErrorKind::Other},
      {"rename of a missing file", posix::rename(dir / "missing", dir / "other"), IoErrorKind::NotFound},
      {"remove of a missing file", posix::remove_file(dir / "missing"), IoErrorKind::NotFound},
      {"remove of a directory", posix::remove_file(dir.path()), IoErrorKind::IsADirectory},
      {"directory where a file is", posix::create_dir_all(file), IoErrorKind::AlreadyExists},
      {"directory below a file", posix::create_dir_all(file / "sub" / "deeper"), IoErrorKind::NotADirectory},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.what;
    EXPECT_EQ(c.result.error().kind, c.kind) << c.what << ": " << c.result.error().message;
    EXPECT_NE(c.result.error().os_error, 0) << c.what;
  }
  auto missing = posix::open_read(dir / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
}

TEST(PosixFiles, RenameReplacesAnExistingTarget) {
  TempDir dir;
  const auto from = dir.write("from", "new");
  const auto to = dir.write("to", "old");
  ASSERT_TRUE(posix::rename(from, to).has_value());
  EXPECT_EQ(read_file(to), "new");
  EXPECT_FALSE(std::filesystem::exists(from));
  ASSERT_TRUE(posix::remove_file(to).has_value());
  EXPECT_FALSE(std::filesystem::exists(to));
}

TEST(PosixFiles, CreateDirAllAcceptsExistingDirectoriesAndLinksToThem) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a" / "b");
  std::filesystem::create_directory_symlink(dir / "a", dir / "link");
  // Covers an existing chain, a trailing separator, a link to a directory, new directories through
  // that link, and "." and ".." components. is_directory on e/./f/../g can only hold if e/f exists
  // too.
  for (const auto& path : {dir / "a" / "b", dir / "a" / "b" / "", dir / "link", dir / "link" / "c" / "d",
                           dir / "e" / "." / "f" / ".." / "g"}) {
    auto made = posix::create_dir_all(path);
    EXPECT_TRUE(made.has_value()) << path << ": " << (made ? "" : made.error().message);
    EXPECT_TRUE(std::filesystem::is_directory(path)) << path;
  }
  // Directories made through dir/link land inside the real dir/a, so the link is followed, not
  // replaced.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "c" / "d"));
}

}  // namespace
}  // namespace corvane::fs
