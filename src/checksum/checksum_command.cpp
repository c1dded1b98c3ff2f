/*
 * Produces the outputs of the checksum commands. run_checksum checks the entry's own attributes
 * and then streams the file through Sha256 in hash_regular_file. run_checksum_tree strips trailing
 * slashes, lets walk_tree collect each regular file with its path below the root, sorts the list
 * by that path, and hashes one line per file into an outer digest. Every refusal, from a bad name
 * to a failed read, is the filesystem error.
 */
#include "checksum/checksum_command.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "corvane/fs/metadata.hpp"
#include "corvane/fs/posix.hpp"
#include "platform/text.hpp"

namespace dravik::checksum {

namespace {

using corvane::fs::posix::Descriptor;

constexpr std::size_t kReadBlock = 32768;

const auto kFailure = cli::kFilesystemError;

struct DirectoryCloser {
  // Deleter for the directory stream; closedir also closes the descriptor that fdopendir took
  // over.
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The root as named, without trailing slashes ("dir/" and "dir//" name "dir"; "/" stays "/"), so that a
// trailing slash never makes the system follow a link the command would refuse.
std::string without_trailing_slashes(std::string_view path) {
  // Stops at length 1, so "/" and "//" both end as "/" rather than as an empty path.
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  return std::string(path);
}

std::string join(const std::string& directory, std::string_view name) {
  std::string full = directory;
  if (full.empty() || full.back() != '/') full += '/';
  full += name;
  return full;
}

// The entry's own attributes (a link is not followed) say it is a regular file.
bool is_regular_entry(const std::string& path) {
  const auto own = corvane::fs::symlink_metadata(path);
  return own && own->is_regular_file();
}

}  // namespace

cli::CommandResult<Digest> hash_regular_file(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which fstat then refuses; O_NOCTTY keeps a
  // terminal from becoming the controlling terminal.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return cli::refuse(kFailure);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return cli::refuse(kFailure);
  Sha256 hash;
  auto buffer = std::make_unique<char[]>(kReadBlock);
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.get(), kReadBlock);
    if (got < 0) {
      // A read cut short by a signal is retried; any other error ends the hash with a refusal.
      if (errno == EINTR) continue;
      return cli::refuse(kFailure);
    }
    if (got == 0) break;
    hash.update(buffer.get(), static_cast<std::size_t>(got));
  }
  return hash.finish();
}

cli::CommandResult<void> walk_tree(const std::string& directory, const std::string& relative,
                                   std::vector<ChecksumTreeEntry>& entries) {
  // O_NOFOLLOW | O_DIRECTORY: the directory checked by its caller cannot have turned into a link.
  Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return cli::refuse(kFailure);
  std::unique_ptr<DIR, DirectoryCloser> listing(::fdopendir(fd.get()));
  if (!listing) return cli::refuse(kFailure);
  // Once fdopendir succeeds the stream owns the descriptor; releasing it stops Descriptor from
  // closing it a second time.
  fd.release();
  for (;;) {
    // readdir returns null both at the end and on error, so errno is cleared first to tell the two
    // apart.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return cli::refuse(kFailure);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string full = join(directory, name);
    // Built from names only: relative "a" and name "b" give "a/b", and top-level entries get no
    // leading slash.
    const std::string below = relative.empty() ? std::string(name) : relative + "/" + std::string(name);
    struct stat info {};
    // Looks at the entry through the open directory without following a link, so a link is seen as
    // a link and refused below.
    if (::fstatat(::dirfd(listing.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return cli::refuse(kFailure);
    }
    if (S_ISDIR(info.st_mode)) {
      if (auto walked = walk_tree(full, below, entries); !walked) return walked;
      continue;
    }
    // Links, FIFOs, devices and sockets hold no bytes of their own to describe.
    if (!S_ISREG(info.st_mode)) return cli::refuse(kFailure);
    // The listing is one line per file: the name must be text and must not break the line.
    if (!platform::is_valid_utf8(below) ||
        below.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
      return cli::refuse(kFailure);
    }
    entries.push_back(ChecksumTreeEntry{below, full});
  }
  return {};
}

cli::CommandResult<std::string> run_checksum(std::string_view path) {
  // A NUL would end the C string passed to the system early, so it would name a different file.
  if (path.find('\0') != std::string_view::npos) return cli::refuse(kFailure);
  const std::string name(path);
  if (!is_regular_entry(name)) return cli::refuse(kFailure);
  const auto digest = hash_regular_file(name);
  if (!digest) return cli::refuse(digest.error());
  return digest_to_hex(*digest) + "\n";
}

cli::CommandResult<std::string> run_checksum_tree(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return cli::refuse(kFailure);
  const std::string root = without_trailing_slashes(path);
  const auto own = corvane::fs::symlink_metadata(root);
  if (!own || !own->is_directory()) return cli::refuse(kFailure);

  std::vector<ChecksumTreeEntry> entries;
  if (auto walked = walk_tree(root, "", entries); !walked) return cli::refuse(walked.error());
  // Sorting by relative path makes the digest independent of the order in which readdir returned
  // the entries.
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const ChecksumTreeEntry& a, const ChecksumTreeEntry& b) { return a.relative < b.relative; });

  Sha256 outer;
  for (const ChecksumTreeEntry& entry : entries) {
    // Each file is checked again after the walk, because the tree can change between listing and
    // hashing.
    if (!is_regular_entry(entry.full)) return cli::refuse(kFailure);
    const auto digest = hash_regular_file(entry.full);
    if (!digest) return cli::refuse(digest.error());
    // Each line is the 64 hex digits, two spaces, the relative path and a newline.
    outer.update(digest_to_hex(*digest));
    outer.update("  ");
    outer.update(entry.relative);
    outer.update("\n");
  }
  return "sha256:" + digest_to_hex(outer.finish()) + "\n";
}

}  // namespace dravik::checksum
