/*
 * Tests the bounded file readers against a temporary tree that holds regular files under, at and
 * over a 16-byte bound, plus an empty file, a directory, links to a file and to a directory, a
 * dangling link, a FIFO and a bound Unix socket. read_bounded_file returns the contents of regular
 * files, following file links, and maps each refusal either to the caller's error or to the
 * filesystem error. read_limited_file reports every refusal as the filesystem error.
 * read_bounded_file_blocking returns I/O error kinds with fixed messages, and is also run by an
 * unprivileged process and on the blocking pool under a context that is later cancelled.
 */
#include "storage/bounded_read.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>

#include <boost/asio/io_context.hpp>

#include "corvane/runtime/blocking.hpp"
#include "corvane/runtime/run.hpp"

#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace dravik::storage {
namespace {

namespace fs = std::filesystem;
using corvane::IoErrorKind;
using test_support::TempDir;

// A tree with one entry of every kind the reads meet.
struct Fixture {
  TempDir dir;
  Fixture() {
    dir.write("small", "hello");
    // "exact" holds 16 bytes and "over" holds 17, on either side of the bound of 16 that the
    // read_bounded_file cases pass.
    dir.write("exact", std::string(16, 'x'));
    dir.write("over", std::string(17, 'x'));
    dir.write("empty", "");
    fs::create_directory(dir / "directory");
    fs::create_symlink(dir / "small", dir / "file_link");
    fs::create_directory_symlink(dir / "directory", dir / "directory_link");
    // The target name is never created, so this link dangles.
    fs::create_symlink(dir / "missing", dir / "dangling");
    ::mkfifo((dir / "fifo").c_str(), 0644);
    bind_socket(dir / "socket");
  }
  // A Unix socket's file: the system refuses to open it at all.
  static void bind_socket(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison is strict because the zero-initialised address must keep one zero byte after
    // the copied path.
    ASSERT_LT(path.native().size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // The socket file stays on disk after the descriptor is closed, and the tests need only that
    // file.
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  std::string at(const char* name) const { return (dir / name).string(); }
};

// The error the tests hand over as the caller's choice, so that its cases are told apart from
// those that always yield kFilesystemError.
constexpr cli::CommandError kCallerError = cli::kIntegrityError;

TEST(ReadBoundedFile, ReadsRegularFilesAndRefusesTheRestAsTheCallerSays) {
  Fixture f;
  struct Case {
    std::string path;
    std::optional<std::string> contents;  // absent: the failure below
    cli::CommandError failure;
  };
  // Files at or under 16 bytes succeed. Files that are too large, non-regular files, devices and
  // Windows-style device paths get the caller's error. A link to a directory, a missing path, a
  // dangling link and a path below a regular file get kFilesystemError.
  const Case cases[] = {
      {f.at("small"), "hello", {}},
      {f.at("empty"), "", {}},
      {f.at("exact"), std::string(16, 'x'), {}},
      {f.at("file_link"), "hello", {}},
      {f.at("over"), std::nullopt, kCallerError},
      {f.at("directory"), std::nullopt, kCallerError},
      {f.at("fifo"), std::nullopt, kCallerError},
      {f.at("socket"), std::nullopt, kCallerError},
      {"/dev/zero", std::nullopt, kCallerError},
      {"/dev/null", std::nullopt, kCallerError},
      {"\\\\.\\PhysicalDrive0", std::nullopt, kCallerError},
      {"\\\\?\\C:\\file", std::nullopt, kCallerError},
      {f.at("directory_link"), std::nullopt, cli::kFilesystemError},
      {f.at("missing"), std::nullopt, cli::kFilesystemError},
      {f.at("dangling"), std::nullopt, cli::kFilesystemError},
      {f.at("small") + "/below", std::nullopt, cli::kFilesystemError},
  };
  for (const Case& c : cases) {
    const auto result = read_bounded_file(c.path, 16, kCallerError);
    if (c.contents) {
      ASSERT_TRUE(result) << c.path;
      EXPECT_EQ(*result, *c.contents) << c.path;
    } else {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error(), c.failure) << c.path;
    }
  }
}

// No caller error is passed here, so even size and file-type refusals come back as
// kFilesystemError.
TEST(ReadLimitedFile, ReportsEveryRefusalAsFilesystem) {
  Fixture f;
  for (const char* name : {"over", "directory", "fifo", "socket"}) {
    const auto result = read_limited_file(f.at(name), 16);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), cli::kFilesystemError) << name;
  }
  EXPECT_EQ(*read_limited_file(f.at("small"), 16), "hello");
}

TEST(ReadBoundedFileBlocking, RefusalsAreIoErrorsWithFixedMessages) {
  Fixture f;
  struct Case {
    std::string path;
    IoErrorKind kind;
    std::string message;  // empty: the system's own text
  };
  // The kind separates a refusal by path syntax (InvalidInput), the reader's own checks
  // (InvalidData) and errors from the system (IsADirectory, NotFound); the system's messages are
  // not compared.
  const Case cases[] = {
      {"\\\\.\\pipe\\x", IoErrorKind::InvalidInput, "device namespace"},
      {f.at("directory"), IoErrorKind::InvalidData, "not a regular file"},
      {f.at("fifo"), IoErrorKind::InvalidData, "not a disk file"},
      {f.at("socket"), IoErrorKind::InvalidData, "not a disk file"},
      {"/dev/zero", IoErrorKind::InvalidData, "not a disk file"},
      {f.at("exact"), IoErrorKind::InvalidData, "file exceeds bound"},
      {f.at("directory_link"), IoErrorKind::IsADirectory, ""},
      {f.at("missing"), IoErrorKind::NotFound, ""},
  };
  for (const Case& c : cases) {
    const auto result = read_bounded_file_blocking(c.path, 16);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().kind, c.kind) << c.path;
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message, c.message) << c.path;
    }
  }
  // The limit is one past the largest accepted size.
  EXPECT_EQ(*read_bounded_file_blocking(f.at("exact"), 17), std::string(16, 'x'));
}

TEST(ReadBoundedFile, UnreadableFileIsAFilesystemFailure) {
  Fixture f;
  // Mode 0 removes every permission, but a privileged process could still open the file, so the
  // reads run unprivileged.
  ASSERT_EQ(::chmod(f.at("small").c_str(), 0), 0);
  const std::string path = f.at("small");
  // The lambda returns 0 only when both readers fail: the bounded read with kFilesystemError and
  // the blocking read with PermissionDenied.
  const int code = test_support::run_unprivileged([&] {
    const auto result = read_bounded_file(path, 16, kCallerError);
    const auto blocking = read_bounded_file_blocking(path, 17);
    return !result && result.error() == cli::kFilesystemError && !blocking &&
                   blocking.error().kind == IoErrorKind::PermissionDenied
               ? 0
               : 1;
  });
  EXPECT_EQ(code, 0);
}

// Wraps the blocking reader, with a limit of 17, so run_blocking can run it on the pool under the
// given context.
boost::asio::awaitable<corvane::Result<std::string>> read_on_pool(corvane::Context ctx, std::string path) {
  auto operation = [path] { return read_bounded_file_blocking(path, 17); };
  co_return co_await corvane::fs::run_blocking(std::move(ctx), operation);
}

// The form the blocking pool runs: the handshake files of a background run are read this way.
TEST(ReadBoundedFileBlocking, RunsOnTheBlockingPoolUnderAContext) {
  Fixture f;
  boost::asio::io_context io(1);
  const corvane::Context ctx = corvane::Context::new_root();
  EXPECT_EQ(corvane::run_until_complete(io, read_on_pool(ctx, f.at("small"))),
            corvane::Result<std::string>("hello"));
  // A FIFO without a writer is refused at once instead of blocking a pool thread.
  const auto fifo = corvane::run_until_complete(io, read_on_pool(ctx, f.at("fifo")));
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message, "not a disk file");
  // Once cancelled, the same context makes a read that succeeded earlier come back as Interrupted.
  ctx.cancel();
  const auto canceled = corvane::run_until_complete(io, read_on_pool(ctx, f.at("small")));
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().kind, IoErrorKind::Interrupted);
}

}  // namespace
}  // namespace dravik::storage
