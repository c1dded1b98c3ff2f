/*
 * Tests for the checksum and checksum-tree commands against files built in a temporary directory.
 * Single-file digests are compared with sha256_of. Tree digests are compared with tree_digest, a
 * local restatement of the sorted-listing rule. Every refusal case expects the filesystem error.
 * The unreadable-file tests run their check through run_unprivileged after chmod 0.
 */
#include "checksum/checksum_command.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace dravik::checksum {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// The digest of zero bytes; both an empty file and a tree that holds no files must produce it.
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string hex_of(const std::string& bytes) {
  return digest_to_hex(sha256_of(bytes));
}

// The tree digest as its definition states it: sorted "DIGEST  PATH\n" lines, hashed.
std::string tree_digest(const std::vector<std::pair<std::string, std::string>>& sorted_files) {
  // Each line is the hex digest, two spaces and the relative path; nothing here sorts, so callers
  // must pass the paths already in byte order.
  std::string listing;
  for (const auto& [path, contents] : sorted_files)
    listing += hex_of(contents) + "  " + path + "\n";
  return "sha256:" + hex_of(listing) + "\n";
}

// True only for a refusal carrying the filesystem error; a success or any other error gives false.
bool is_filesystem_failure(const cli::CommandResult<std::string>& result) {
  return !result && result.error() == cli::kFilesystemError;
}

TEST(Checksum, PrintsTheDigestOfRegularFiles) {
  TempDir dir;
  std::string large;
  // Byte i is i*31 truncated to a char; 31 is odd, so the values cycle through all 256 bytes
  // rather than repeating one.
  for (int i = 0; i < 100000; ++i)
    large.push_back(static_cast<char>(i * 31));
  const std::pair<std::string, std::string> files[] = {{"empty", ""}, {"abc", "abc"}, {"large", large}};
  for (const auto& [name, contents] : files) {
    const auto result = run_checksum(dir.write(name, contents).string());
    ASSERT_TRUE(result) << name;
    EXPECT_EQ(*result, hex_of(contents) + "\n") << name;
  }
  EXPECT_EQ(*run_checksum((dir / "empty").string()), kEmptyDigest + "\n");
}

TEST(Checksum, RefusesEverythingButARegularFile) {
  TempDir dir;
  const fs::path file = dir.write("file", "data");
  fs::create_directory(dir / "sub");
  fs::create_symlink(file, dir / "link");
  fs::create_directory_symlink(dir / "sub", dir / "dirlink");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  // Every path below must be refused: a link even to a regular file, a directory link with or
  // without a trailing slash, a FIFO, two character devices, a missing name and a file named with
  // a trailing slash.
  const std::string refused[] = {
      (dir / "sub").string(),
      (dir / "link").string(),
      (dir / "dirlink").string(),
      (dir / "dirlink/").string(),
      (dir / "fifo").string(),
      "/dev/null",
      "/dev/zero",
      (dir / "missing").string(),
      (dir / "file/").string(),
  };
  for (const std::string& path : refused)
    EXPECT_TRUE(is_filesystem_failure(run_checksum(path))) << path;
}

TEST(Checksum, UnreadableFileFails) {
  TempDir dir;
  const fs::path file = dir.write("secret", "data");
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  // The lambda returns 0 only when checksum fails with the filesystem error, and the test expects
  // 0 back from run_unprivileged.
  const int code = test_support::run_unprivileged(
      [&] { return is_filesystem_failure(run_checksum(file.string())) ? 0 : 1; });
  EXPECT_EQ(code, 0);
}

TEST(ChecksumTree, EmptyTreesHashTheEmptyListing) {
  TempDir dir;
  // Directories holding only empty directories contribute no lines, so the listing is empty and
  // the tree digest equals the zero-byte digest.
  fs::create_directories(dir / "only/empty/dirs");
  fs::create_directories(dir / "only/more");
  fs::create_directory(dir / "nothing");
  EXPECT_EQ(*run_checksum_tree((dir / "nothing").string()), "sha256:" + kEmptyDigest + "\n");
  EXPECT_EQ(*run_checksum_tree((dir / "only").string()), "sha256:" + kEmptyDigest + "\n");
}

TEST(ChecksumTree, ListingIsSortedBytewiseByRelativePath) {
  TempDir dir;
  dir.write("t/a/c", "in a");
  dir.write("t/a-b", "dash");
  dir.write("t/B", "upper");
  dir.write("t/z/y/x", "deep");
  // "-" (0x2d) sorts before "/" (0x2f), and upper case before lower case.
  EXPECT_EQ(*run_checksum_tree((dir / "t").string()),
            tree_digest({{"B", "upper"}, {"a-b", "dash"}, {"a/c", "in a"}, {"z/y/x", "deep"}}));
}

TEST(ChecksumTree, EverySpellingOfTheRootGivesOneDigest) {
  TempDir dir;
  dir.write("tree/one", "1");
  dir.write("tree/sub/two", "2");
  const std::string expected = tree_digest({{"one", "1"}, {"sub/two", "2"}});
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  // Relative spellings, trailing and doubled slashes and the absolute path must all give one
  // digest, so listed paths are relative to the root however it is written.
  const std::string spellings[] = {"tree", "tree/", "tree//", "./tree", "./tree/", (dir / "tree").string()};
  for (const std::string& root : spellings) {
    const auto result = run_checksum_tree(root);
    ASSERT_TRUE(result) << root;
    EXPECT_EQ(*result, expected) << root;
  }
  fs::current_path(previous);
}

TEST(ChecksumTree, NamesAndPlacesChangeTheDigest) {
  TempDir dir;
  dir.write("a/x/f", "same");
  dir.write("b/y/f", "same");
  dir.write("c/x/g", "same");
  // A backslash is an ordinary byte of a Linux name: "x\f" is not the directory x with f in it.
  dir.write("d/x\\f", "same");
  // The contents are the same everywhere; only a directory name, a file name or the backslash
  // differs, and all six pairs must still digest differently.
  const std::string digests[] = {
      *run_checksum_tree((dir / "a").string()), *run_checksum_tree((dir / "b").string()),
      *run_checksum_tree((dir / "c").string()), *run_checksum_tree((dir / "d").string())};
  for (std::size_t i = 0; i < std::size(digests); ++i) {
    for (std::size_t j = i + 1; j < std::size(digests); ++j)
      EXPECT_NE(digests[i], digests[j]) << i << j;
  }
  EXPECT_EQ(digests[3], tree_digest({{"x\\f", "same"}}));
}

TEST(ChecksumTree, RefusesLinksSpecialFilesAndUnlistableNames) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& root);
  };
  // Links of any kind, a FIFO, and names holding a line feed, a carriage return or bytes that are
  // not UTF-8 must each make the whole tree fail.
  const Case cases[] = {
      {"link to a file inside", [](const fs::path& r) { fs::create_symlink(r / "plain", r / "sub/link"); }},
      {"dangling link", [](const fs::path& r) { fs::create_symlink(r / "nowhere", r / "link"); }},
      {"link to a directory inside",
       [](const fs::path& r) { fs::create_directory_symlink(r / "sub", r / "dirlink"); }},
      {"fifo", [](const fs::path& r) { ASSERT_EQ(::mkfifo((r / "sub/fifo").c_str(), 0644), 0); }},
      {"line feed in a name", [](const fs::path& r) { std::ofstream(r / "bad\nname") << "x"; }},
      {"carriage return in a name", [](const fs::path& r) { std::ofstream(r / "bad\rname") << "x"; }},
      {"name that is not UTF-8", [](const fs::path& r) { std::ofstream(r / "sub/\xff\xfe") << "x"; }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("root/plain", "p");
    dir.write("root/sub/inner", "i");
    // Each case starts from a fresh tree that must succeed first, so the later failure can only
    // come from the one entry the case adds.
    ASSERT_TRUE(run_checksum_tree((dir / "root").string())) << c.name;
    c.make(dir / "root");
    EXPECT_TRUE(is_filesystem_failure(run_checksum_tree((dir / "root").string()))) << c.name;
  }
}

TEST(ChecksumTree, RefusesARootThatIsNotADirectory) {
  TempDir dir;
  const fs::path file = dir.write("file", "x");
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // A link to a directory is refused as the root even with a trailing slash, as are a regular
  // file, a missing name and a device.
  const std::string refused[] = {file.string(), (dir / "link").string(), (dir / "link/").string(),
                                 (dir / "missing").string(), "/dev/null"};
  for (const std::string& root : refused)
    EXPECT_TRUE(is_filesystem_failure(run_checksum_tree(root))) << root;
}

TEST(ChecksumTree, UnreadableFileOrDirectoryFails) {
  // One run locks the file and one locks its directory; either must make the whole tree fail.
  for (const char* locked : {"tree/sub/file", "tree/sub"}) {
    TempDir dir;
    dir.write("tree/sub/file", "x");
    ASSERT_EQ(::chmod((dir / locked).c_str(), 0), 0);
    const std::string root = (dir / "tree").string();
    const int code = test_support::run_unprivileged(
        [&] { return is_filesystem_failure(run_checksum_tree(root)) ? 0 : 1; });
    EXPECT_EQ(code, 0) << locked;
  }
}

}  // namespace
}  // namespace dravik::checksum
