/*
 * Tests for metadata_value, which picks exactly one value out of a metadata file's text for a kind
 * ("version" or "sha256") and an optional key, and for run_metadata, which reads a file first and
 * then extracts the value. Each value that fails a rule is refused with cli::kIntegrityError.
 * Files that are too large or not regular are refused the same way, and a file that cannot be
 * opened is refused with cli::kFilesystemError. The cases are tables, and each row is labelled so
 * a failure names the rule that broke.
 */
#include "metadata/metadata_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace dravik::metadata {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// 64 lowercase hex digits, the length of a SHA-256 digest in hex, and the form that sha256 results
// take.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The same digest in uppercase. The cases expect it back in lowercase, as kDigest.
const std::string kUpperDigest = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

// One table row: what labels failures, key is absent for the unkeyed single-value form, and an
// empty value means the text must be refused.
struct Case {
  const char* what;
  std::string content;
  std::string kind;
  std::optional<std::string> key;
  std::optional<std::string> value;  // absent: refused as "integrity"
};

// The rows cover these rules. Comment and blank lines, CR and surrounding blanks are ignored.
// There must be exactly one candidate, and two equal values are still refused. Versions are at
// most 64 bytes of letters, digits and ". _ + -", with no leading dot. Checksums are read from
// "digest name" lines with one optional '*', or from key=value, and exactly two words are allowed.
TEST(MetadataValue, TableOfFiles) {
  const Case cases[] = {
      {"single line", "1.2.3\n", "version", {}, "1.2.3"},
      {"comment and blank lines", "# made by hand\n\n   \n1.2.3\n", "version", {}, "1.2.3"},
      {"no final line feed", "1.2.3", "version", {}, "1.2.3"},
      {"carriage returns", "# c\r\n\r\n  1.2.3\t\r\n", "version", {}, "1.2.3"},
      {"two lines", "1.2.3\n1.2.4\n", "version", {}, std::nullopt},
      {"nothing", "# only a comment\n\n", "version", {}, std::nullopt},
      {"empty file", "", "version", {}, std::nullopt},
      {"key with blanks around =", "name = app\nversion =\t2.0.1 \n", "version", "version", "2.0.1"},
      {"key among other keys", "a=1\nversion=2.0\nb=3\n", "version", "version", "2.0"},
      {"key twice with equal values", "version=2.0\nversion=2.0\n", "version", "version", std::nullopt},
      {"key missing", "a=1\n", "version", "version", std::nullopt},
      {"key line without =", "version 2.0\n", "version", "version", std::nullopt},
      {"split at the first =", "v=1=2\n", "version", "v", std::nullopt},
      {"65 bytes", std::string(65, 'a'), "version", {}, std::nullopt},
      {"64 bytes", std::string(64, 'a'), "version", {}, std::string(64, 'a')},
      {"leading dot", ".1.2", "version", {}, std::nullopt},
      {"slash", "1/2", "version", {}, std::nullopt},
      {"allowed punctuation", "v1.2_3+4-5", "version", {}, "v1.2_3+4-5"},
      {"inner blank", "1 2", "version", {}, std::nullopt},
      {"not UTF-8", "\xff", "version", {}, std::nullopt},
      {"NUL byte anywhere", std::string("1.2.3\n#\0\n", 9), "version", {}, std::nullopt},
      {"checksum list with *", kUpperDigest + "  *app.tar.gz\n", "sha256", "app.tar.gz", kDigest},
      {"checksum list plain", "# list\n" + kDigest + "  other\n" + kDigest + " app\n", "sha256", "app",
       kDigest},
      {"checksum list tabs", kDigest + "\t\tapp\r\n", "sha256", "app", kDigest},
      {"checksum line with a third word", kDigest + "  app extra\n", "sha256", "app", std::nullopt},
      {"third word on another name is skipped", kDigest + "  other x\n" + kDigest + "  app\n", "sha256",
       "app", kDigest},
      {"sha256 as key=value", "app = " + kUpperDigest + "\n", "sha256", "app", kDigest},
      {"two candidates of both forms", "app=" + kDigest + "\n" + kDigest + "  app\n", "sha256", "app",
       std::nullopt},
      {"digest of 63 digits", kDigest.substr(1) + "  app\n", "sha256", "app", std::nullopt},
      {"digest with a non-hex digit", "g" + kDigest.substr(1) + "  app\n", "sha256", "app", std::nullopt},
      {"one word", kDigest + "\n", "sha256", "app", std::nullopt},
      {"name only matches exactly", kDigest + "  app.tar\n", "sha256", "app", std::nullopt},
      {"only one * removed", kDigest + "  **app\n", "sha256", "app", std::nullopt},
  };
  // A row with an expected value must succeed with that exact text. Any other row must be refused.
  for (const Case& c : cases) {
    const auto result = metadata_value(c.content, c.kind, c.key);
    if (c.value) {
      ASSERT_TRUE(result) << c.what;
      EXPECT_EQ(*result, *c.value) << c.what;
    } else {
      ASSERT_FALSE(result) << c.what;
      // Every refusal in the table, whatever rule it breaks, is the integrity error.
      EXPECT_EQ(result.error(), cli::kIntegrityError) << c.what;
    }
  }
}

// Files are read up to 16384 bytes, and only regular files, including through a symlink, are read
// at all.
TEST(RunMetadata, ReadsTheFileWithinItsBound) {
  TempDir dir;
  // 16378 '#' bytes plus "\n1.2.3" (6 bytes) make exactly 16384.
  const std::string padding(16384 - 6, '#');
  dir.write("exact", padding + "\n1.2.3");   // 16384 bytes
  dir.write("over", padding + "\n1.2.3\n");  // 16385 bytes
  fs::create_directory(dir / "directory");
  // The link points to "exact", so reading through it must give the same result.
  fs::create_symlink(dir / "exact", dir / "link");
  ::mkfifo((dir / "fifo").c_str(), 0644);
  struct FileCase {
    std::string path;
    cli::CommandResult<std::string> expected;
  };
  // A successful read returns the value followed by a line feed. Directories, FIFOs and devices
  // are refused as integrity, and only a missing path is a filesystem failure.
  const FileCase cases[] = {
      {(dir / "exact").string(), "1.2.3\n"},
      {(dir / "link").string(), "1.2.3\n"},
      {(dir / "over").string(), cli::refuse(cli::kIntegrityError)},
      {(dir / "directory").string(), cli::refuse(cli::kIntegrityError)},
      {(dir / "fifo").string(), cli::refuse(cli::kIntegrityError)},
      {"/dev/zero", cli::refuse(cli::kIntegrityError)},
      {"\\\\.\\C:", cli::refuse(cli::kIntegrityError)},
      {(dir / "missing").string(), cli::refuse(cli::kFilesystemError)},
  };
  // The key argument is left empty because the version files here are in the single-value form.
  for (const FileCase& c : cases)
    EXPECT_EQ(run_metadata("version", c.path, {}), c.expected) << c.path;
}

TEST(RunMetadata, UnreadableFileIsAFilesystemFailure) {
  TempDir dir;
  const std::string path = dir.write("meta", "1.0\n").string();
  // Mode 0 takes away read access. Root could read past that, so the read runs through
  // run_unprivileged, and the closure returns 0 only when the read is refused as filesystem.
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  const int code = test_support::run_unprivileged(
      [&] { return run_metadata("version", path, {}) == cli::refuse(cli::kFilesystemError) ? 0 : 1; });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace dravik::metadata
