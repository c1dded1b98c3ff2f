/*
 * Drives the asynchronous file type and the path operations of corvane::fs. Each test runs one
 * coroutine on a fresh io_context through run_loop, then checks the bytes on disk with read_file.
 * Writes are handed over and finish in the background. The tests pin down four things: a write
 * step sees each chunk off the loop's thread, writes on one file never interleave, a particular
 * later call reports a failed background write, and dropping a file mid-write still finishes the
 * write and frees its descriptor.
 */
#include "corvane/fs/file.hpp"

#include <dirent.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane/fs/operations.hpp"
#include "corvane/runtime/run.hpp"
#include "corvane/runtime/task.hpp"
#include "support/private_tmpfs.hpp"
#include "support/temp_dir.hpp"

namespace corvane::fs {
namespace {

namespace asio = boost::asio;
using test_support::read_file;
using test_support::TempDir;

// Runs one coroutine on a fresh event loop until it completes.
template <typename Body>
auto run_loop(Body body) {
  asio::io_context io;
  // run_until_complete hands back what the body co_returns, so each body's declared return type,
  // such as Result<void> or Outcome, is what the test then asserts on.
  return run_until_complete(io, asio::co_spawn(io, std::move(body), asio::use_awaitable));
}

std::span<const std::byte> bytes_of(std::string_view text) {
  // No copy is made: the span points into text, so the characters must stay alive while the span
  // is in use.
  return std::as_bytes(std::span(text));
}

// The count includes . and .., plus the descriptor opendir holds, but the test compares two counts
// taken the same way, so these cancel.
std::size_t open_descriptors() {
  std::size_t n = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir) != nullptr)
    ++n;
  ::closedir(dir);
  return n;
}

// Fifty chunks of 7 or 8 bytes, from "chunk0;" to "chunk49;". The step must see exactly the file's
// bytes in order, once per chunk, and never on the loop's thread.
TEST(File, WritesBehindAndRunsTheStepOnThePoolInOrder) {
  TempDir dir;
  const auto path = dir / "out";
  struct Seen {
    std::string bytes;
    std::vector<std::thread::id> threads;
  };
  auto seen = std::make_shared<Seen>();
  const auto result = run_loop([&]() -> asio::awaitable<Result<void>> {
    auto file = co_await create_new(path);
    if (!file) co_return tl::unexpected(file.error());
    // The step's state is only read back after the writes are complete.
    file->set_write_step([seen](std::span<const std::byte> chunk) {
      seen->bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      seen->threads.push_back(std::this_thread::get_id());
    });
    for (int i = 0; i < 50; ++i) {
      const std::string chunk = "chunk" + std::to_string(i) + ";";
      if (auto w = co_await file->write_all(bytes_of(chunk)); !w) co_return w;
    }
    // Only after this wait has every chunk reached the step, so seen holds 50 entries when it is
    // read.
    if (auto w = co_await file->wait_pending_write(); !w) co_return w;
    if (auto s = co_await file->sync_all(); !s) co_return s;
    co_return co_await file->close();
  });
  ASSERT_TRUE(result.has_value()) << result.error().message;
  std::string expected;
  for (int i = 0; i < 50; ++i)
    expected += "chunk" + std::to_string(i) + ";";
  EXPECT_EQ(read_file(path), expected);
  EXPECT_EQ(seen->bytes, expected);
  ASSERT_EQ(seen->threads.size(), 50u);
  for (const auto& id : seen->threads)
    EXPECT_NE(id, std::this_thread::get_id());
}

TEST(File, CreateNewLeavesAnExistingFileAlone) {
  TempDir dir;
  const auto existing = dir.write("existing", "precious");
  const auto result = run_loop([&]() -> asio::awaitable<Result<void>> {
    auto created = co_await create_new(existing);
    if (!created) co_return tl::unexpected(created.error());
    co_return Result<void>{};
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, IoErrorKind::AlreadyExists);
  EXPECT_EQ(read_file(existing), "precious");
}

// After read takes "0123", read_at(8) gets the 2 bytes left and read_at(1000) gets 0 bytes rather
// than an error. read then resumes at 4, so positional reads never move the sequential position.
TEST(File, ReadsSequentiallyAndAtOffsets) {
  TempDir dir;
  const auto path = dir.write("in", "0123456789");
  const auto result = run_loop([&]() -> asio::awaitable<Result<std::string>> {
    auto file = co_await open_read(path);
    if (!file) co_return tl::unexpected(file.error());
    std::string trace;
    std::vector<std::byte> buffer(4);
    auto append = [&](std::size_t n) {
      trace.append(reinterpret_cast<const char*>(buffer.data()), n);
      trace += "|";
    };
    auto n = co_await file->read(buffer);  // "0123", position 4
    append(*n);
    n = co_await file->read_at(8, buffer);  // "89"
    append(*n);
    n = co_await file->read_at(1000, buffer);  // past the end
    append(*n);
    n = co_await file->read(buffer);  // continues at 4: "4567"
    append(*n);
    if (auto c = co_await file->close(); !c) co_return tl::unexpected(c.error());
    co_return trace;
  });
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(*result, "0123|89||4567|");
}

// Two tasks each write 64 blocks of 4096 'a' or 'b' bytes. In the 524288-byte result every
// 4096-byte slice must be one letter, so no write_all is split by the other task's.
TEST(File, OperationsOnOneFileRunOneAtATime) {
  TempDir dir;
  const auto path = dir / "shared";
  constexpr int kBlocks = 64;
  constexpr std::size_t kBlockSize = 4096;
  run_loop([&]() -> asio::awaitable<bool> {
    auto file = co_await create_new(path);
    const auto executor = co_await asio::this_coro::executor;
    const Context root = Context::new_root();
    std::vector<task::JoinHandle<bool>> writers;
    for (char fill : {'a', 'b'}) {
      writers.push_back(task::spawn_local(executor, root, [&file, fill](Context) -> asio::awaitable<bool> {
        const std::string block(kBlockSize, fill);
        for (int i = 0; i < kBlocks; ++i) {
          if (!co_await file->write_all(bytes_of(block))) co_return false;
        }
        co_return true;
      }));
    }
    // Both writers must finish before close, since they capture file by reference from this frame.
    for (auto& writer : writers)
      EXPECT_EQ(co_await writer.join(), JoinResult<bool>(true));
    EXPECT_TRUE((co_await file->close()).has_value());
    co_return true;
  });
  const std::string content = read_file(path);
  ASSERT_EQ(content.size(), 2 * kBlocks * kBlockSize);
  for (std::size_t at = 0; at < content.size(); at += kBlockSize) {
    EXPECT_EQ(content.substr(at, kBlockSize), std::string(kBlockSize, content[at])) << "block at " << at;
  }
}

// The file is destroyed while a 1 MiB write runs. The step, which runs after the write lets go of
// the descriptor, signals when the count is worth taking.
TEST(File, DroppedWithAWriteInFlightClosesItsDescriptor) {
  TempDir dir;
  const std::size_t before = open_descriptors();
  // Shared so the step can still signal after the coroutine frame and the file are gone.
  auto stepped = std::make_shared<std::promise<void>>();
  run_loop([&]() -> asio::awaitable<bool> {
    auto file = co_await create_new(dir / "dropped");
    // The step runs after the write has let go of the descriptor.
    file->set_write_step([stepped](std::span<const std::byte>) { stepped->set_value(); });
    const std::string big(1 << 20, 'x');
    EXPECT_TRUE((co_await file->write_all(bytes_of(big))).has_value());
    co_return true;  // dropped here, its write still running
  });
  stepped->get_future().wait();
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(read_file(dir / "dropped").size(), 1u << 20) << "the write in flight still completes";
}

// fs::rename replaces "to", and create_dir_all builds a missing chain and accepts one that exists.
// remove_file of a missing name must fail with NotFound specifically.
TEST(FileOperations, RenameRemoveAndCreateDirectories) {
  TempDir dir;
  const auto from = dir.write("from", "new");
  const auto to = dir.write("to", "old");
  const auto result = run_loop([&]() -> asio::awaitable<Result<void>> {
    if (auto r = co_await fs::rename(from, to); !r) co_return r;
    if (auto r = co_await fs::create_dir_all(dir / "a" / "b" / "c"); !r) co_return r;
    if (auto r = co_await fs::create_dir_all(dir / "a" / "b"); !r) co_return r;  // all exist
    if (auto r = co_await fs::remove_file(dir / "missing"); r || r.error().kind != IoErrorKind::NotFound) {
      co_return fail(IoErrorKind::Other, "removing a missing file must fail with NotFound");
    }
    co_return co_await fs::remove_file(to);
  });
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_FALSE(std::filesystem::exists(from));
  EXPECT_FALSE(std::filesystem::exists(to));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "c"));
}

// A volume that fills up: the write fails in the background and is reported by what comes next.
TEST(File, AFailedBackgroundWriteIsReportedByTheCloseNotBySync) {
  // Returns early where the body is not to run here. The body itself runs against a 64 KiB private
  // tmpfs that a 256 KiB write cannot fit.
  if (test_support::rerun_on_private_tmpfs({.mount_options = "size=64k"})) return;
  const auto root = test_support::private_tmpfs_path();
  struct Outcome {
    Result<void> write, wait, sync, close;
  };
  auto stepped = std::make_shared<std::size_t>(0);
  const auto outcome = run_loop([&]() -> asio::awaitable<Outcome> {
    auto file = co_await create_new(root / "big");
    EXPECT_TRUE(file.has_value());
    file->set_write_step([stepped](std::span<const std::byte> chunk) { *stepped += chunk.size(); });
    const std::string big(256 * 1024, 'x');
    Outcome o;
    o.write = co_await file->write_all(bytes_of(big));  // handed over: the failure comes later
    o.wait = co_await file->wait_pending_write();
    o.sync = co_await file->sync_all();
    o.close = co_await file->close();
    co_return o;
  });
  // Waiting reports StorageFull without clearing it, since close reports it again, while sync_all
  // succeeds.
  EXPECT_TRUE(outcome.write.has_value());
  ASSERT_FALSE(outcome.wait.has_value());
  EXPECT_EQ(outcome.wait.error().kind, IoErrorKind::StorageFull);
  EXPECT_TRUE(outcome.sync.has_value()) << "sync reports only the flush to disk";
  ASSERT_FALSE(outcome.close.has_value());
  EXPECT_EQ(outcome.close.error().kind, IoErrorKind::StorageFull);
  // All 262144 bytes reach the step even though the volume holds at most 64 KiB.
  EXPECT_EQ(*stepped, 256u * 1024) << "the step runs on the whole chunk although its write failed";
}

// With no wait, the next write_all reports the failure and consumes it, so the close afterwards
// succeeds.
TEST(File, AFailedBackgroundWriteIsReportedOnceByTheNextWrite) {
  if (test_support::rerun_on_private_tmpfs({.mount_options = "size=64k"})) return;
  const auto root = test_support::private_tmpfs_path();
  const auto outcome = run_loop([&]() -> asio::awaitable<std::vector<Result<void>>> {
    auto file = co_await create_new(root / "big");
    const std::string big(256 * 1024, 'x');
    std::vector<Result<void>> results;
    results.push_back(co_await file->write_all(bytes_of(big)));
    results.push_back(co_await file->write_all(bytes_of("y")));  // reports the failure above
    results.push_back(co_await file->close());                   // nothing left to report
    co_return results;
  });
  ASSERT_EQ(outcome.size(), 3u);
  EXPECT_TRUE(outcome[0].has_value());
  ASSERT_FALSE(outcome[1].has_value());
  EXPECT_EQ(outcome[1].error().kind, IoErrorKind::StorageFull);
  EXPECT_TRUE(outcome[2].has_value());
}

}  // namespace
}  // namespace corvane::fs
