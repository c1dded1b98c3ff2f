/*
 * Tests reserve_free_space, which admits n more bytes for the volume holding a path only if its
 * free space would not drop below the budget's reserve. A VolumeQuery supplies the free byte
 * count. FixedVolume fakes one and counts calls, and an empty query measures the real volume, as
 * the tmpfs cases compare against statvfs. The cases cover overflow, a context already canceled,
 * cancellation while the probe runs on a pool thread, passed-through probe failures, and a writer
 * loop on a 1 MiB tmpfs.
 */
#include "corvane/fs/space_budget.hpp"

#include <sys/statvfs.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "corvane/fs/file.hpp"
#include "corvane/runtime/run.hpp"
#include "support/private_tmpfs.hpp"
#include "support/temp_dir.hpp"

namespace corvane::fs {
namespace {

namespace asio = boost::asio;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A volume query with a fixed answer that counts how often it was asked.
struct FixedVolume {
  std::uint64_t available = 0;
  // Shared, so every copy of the query held by a budget increments the one counter the test reads.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

  VolumeQuery query() const {
    return [available = available, calls = calls](const std::filesystem::path&) -> Result<std::uint64_t> {
      ++*calls;
      return available;
    };
  }
};

// Each call gets its own io_context and returns once the reservation completes. The Context
// defaults to a fresh, uncanceled root.
Result<void> reserve_now(SpaceBudget budget, std::uint64_t n, Context ctx = Context::new_root()) {
  asio::io_context io;
  return run_until_complete(io, reserve_free_space(std::move(budget), n, std::move(ctx)));
}

// Admitted when reserve + n <= available. 100 free with reserve 60 admits 40, leaving exactly 60,
// while 99 free refuses. kMax - 1 + 1 fits and is probed, but kMax + 1 overflows and is refused.
TEST(SpaceBudget, AdmitsUpToExactlyTheReserve) {
  struct Case {
    std::uint64_t available, reserve, n;
    const char* refusal;  // nullptr: admitted
    bool probes;
  };
  const Case cases[] = {
      {100, 60, 40, nullptr, true},
      {99, 60, 40, "free-space reserve would be crossed", true},
      {0, 0, 0, nullptr, true},
      {0, 0, 1, "free-space reserve would be crossed", true},
      {kMax, kMax, 0, nullptr, true},
      {kMax, kMax - 1, 1, nullptr, true},
      {kMax - 1, kMax - 1, 1, "free-space reserve would be crossed", true},
      {kMax, kMax, 1, "space budget overflow", false},
      {kMax, 1, kMax, "space budget overflow", false},
  };
  for (const auto& c : cases) {
    FixedVolume volume{c.available};
    const auto result = reserve_now({"/unused", c.reserve, volume.query()}, c.n);
    const auto rule = admit_write(c.available, c.reserve, c.n);
    const std::string label =
        std::to_string(c.available) + " " + std::to_string(c.reserve) + " " + std::to_string(c.n);
    // The overflow rows expect zero calls, so the sum is checked before the volume is asked.
    EXPECT_EQ(*volume.calls, c.probes ? 1 : 0) << label;
    // tl::expected<void> has no equality here: compare by hand.
    EXPECT_EQ(result.has_value(), rule.has_value()) << label;
    if (!result && !rule) {
      EXPECT_EQ(result.error(), rule.error()) << label;
    }
    if (c.refusal == nullptr) {
      EXPECT_TRUE(result.has_value()) << label;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << label;
    EXPECT_EQ(result.error(), IoError::make(IoErrorKind::StorageFull, c.refusal)) << label;
  }
}

// Even with kMax free bytes, a context canceled beforehand fails with Interrupted and never calls
// the query.
TEST(SpaceBudget, AFinishedContextProbesNothing) {
  FixedVolume volume{kMax};
  Context ctx = Context::new_root();
  ctx.cancel();
  const auto result = reserve_now({"/unused", 0, volume.query()}, 0, ctx);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), IoError::make(IoErrorKind::Interrupted, "context canceled"));
  EXPECT_EQ(*volume.calls, 0);
}

// A gate that a pool thread waits at until the test opens it.
class Gate {
 public:
  // Blocks the calling thread until open() has run. left_ records that it got past the wait, which
  // the test reads afterwards.
  void pass() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
    left_ = true;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool left() {
    std::lock_guard lock(mutex_);
    return left_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false, left_ = false;
};

// The probe, on its pool thread, posts ctx.cancel() to the loop and blocks at the gate.
// reserve_free_space must then return Interrupted while the probe is still blocked. Only
// afterwards is the gate opened, and the probe's kMax is ignored.
TEST(SpaceBudget, CancellationWhileProbingEndsTheWaitAndDropsTheAnswer) {
  asio::io_context io;
  const Context ctx = Context::new_root();
  auto gate = std::make_shared<Gate>();
  // Once running on its pool thread, the probe has the loop cancel the context, then blocks.
  VolumeQuery query = [gate, &io, &ctx](const std::filesystem::path&) -> Result<std::uint64_t> {
    asio::post(io, [&ctx] { ctx.cancel(); });
    gate->pass();
    return kMax;  // would admit: the answer must be dropped
  };
  const auto result = run_until_complete(io, reserve_free_space({"/unused", 0, query}, 1, ctx));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), IoError::make(IoErrorKind::Interrupted, "context canceled"));
  EXPECT_FALSE(gate->left()) << "the wait ended while the probe was still running";
  gate->open();
}

// Each failure reaches the caller unchanged: ENOENT through a dangling link, InvalidInput for an
// empty path, and the query's own error. A thrown exception becomes an Other error carrying its
// message.
TEST(SpaceBudget, ProbeFailuresPassThrough) {
  test_support::TempDir dir;
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  const IoError odd = IoError::make(IoErrorKind::PermissionDenied, "odd volume");
  struct Case {
    const char* what;
    SpaceBudget budget;
    IoError expected;
  };
  const Case cases[] = {
      {"dangling link", {dir / "dangling" / "file.tmp", 1, {}}, IoError::from_errno(ENOENT)},
      {"empty path", {"", 1, {}}, IoError::make(IoErrorKind::InvalidInput, "")},
      {"query error",
       {"/x", 1,
        [odd](const std::filesystem::path&) -> Result<std::uint64_t> { return tl::unexpected(odd); }},
       odd},
      {"query died",
       {"/x", 1,
        [](const std::filesystem::path&) -> Result<std::uint64_t> {
          throw std::runtime_error("volume exploded");
        }},
       IoError::make(IoErrorKind::Other, "blocking job panicked: volume exploded")},
  };
  for (const auto& c : cases) {
    const auto result = reserve_now(c.budget, 1);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.expected) << c.what;
  }
}

std::uint64_t statvfs_available(const std::filesystem::path& path) {
  struct statvfs vfs {};
  EXPECT_EQ(::statvfs(path.c_str(), &vfs), 0);
  // f_bavail counts blocks free to unprivileged users in units of f_frsize, so the product is a
  // byte count.
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

// A 256 KiB tmpfs minus a 40 KiB filler leaves 216 KiB. Reserving available - 4096 for 4096 bytes
// is admitted, and one more byte of reserve or of n is refused. The target and its parents do not
// exist.
TEST(SpaceBudget, ExactBoundaryOnARealVolume) {
  if (test_support::rerun_on_private_tmpfs({.mount_options = "size=256k"})) return;
  const auto root = test_support::private_tmpfs_path();
  { std::ofstream(root / "filler") << std::string(40 * 1024, 'x'); }
  const std::uint64_t available = statvfs_available(root);
  ASSERT_EQ(available, 216u * 1024);
  const std::uint64_t n = 4096;
  const auto target = root / "not" / "created" / "yet.tmp";
  EXPECT_TRUE(reserve_now({target, available - n, {}}, n).has_value());
  EXPECT_TRUE(reserve_now({target, 0, {}}, available).has_value());
  const auto crossed = reserve_now({target, available - n + 1, {}}, n);
  ASSERT_FALSE(crossed.has_value());
  EXPECT_EQ(crossed.error(), IoError::make(IoErrorKind::StorageFull, "free-space reserve would be crossed"));
  const auto too_big = reserve_now({target, 0, {}}, available + 1);
  EXPECT_FALSE(too_big.has_value());
}

// The writers' loop: complete the previous write, ask the budget, then hand the next chunk over. The
// volume never drops below the reserve, although each write finishes in the background.
TEST(SpaceBudget, AWriterThatAwaitsItsPendingWriteNeverCrossesTheReserve) {
  if (test_support::rerun_on_private_tmpfs({.mount_options = "size=1m"})) return;
  const auto root = test_support::private_tmpfs_path();
  constexpr std::uint64_t kReserve = 200 * 1024;
  constexpr std::size_t kChunk = 32 * 1024;
  asio::io_context io;
  const auto outcome =
      run_until_complete(io, [](std::filesystem::path dir) -> asio::awaitable<Result<std::uint64_t>> {
        const Context ctx = Context::new_root();
        auto file = co_await create_new(dir / "download.tmp");
        if (!file) co_return tl::unexpected(file.error());
        const SpaceBudget budget{dir / "download.tmp", kReserve, {}};
        const std::string chunk(kChunk, 'd');
        std::uint64_t written = 0;
        for (;;) {
          // Waiting first makes free space reflect every chunk written so far, so the probe is not
          // answered before the last write lands.
          if (auto w = co_await file->wait_pending_write(); !w) co_return tl::unexpected(w.error());
          auto admitted = co_await reserve_free_space(budget, kChunk, ctx);
          if (!admitted) {
            if (admitted.error().kind != IoErrorKind::StorageFull) co_return tl::unexpected(admitted.error());
            break;
          }
          if (auto w = co_await file->write_all(std::as_bytes(std::span(chunk))); !w) {
            co_return tl::unexpected(w.error());
          }
          written += kChunk;
        }
        if (auto c = co_await file->close(); !c) co_return tl::unexpected(c.error());
        co_return written;
      }(root));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  const std::uint64_t left = statvfs_available(root);
  EXPECT_GE(left, kReserve);
  // With a 200 KiB reserve and 32 KiB chunks, the space left must lie in [200 KiB, 232 KiB): at
  // least the reserve, yet too little for another chunk.
  EXPECT_LT(left, kReserve + kChunk) << "the writer stopped only when the next chunk would cross";
  // The file size equals 32 KiB times the number of admitted chunks.
  EXPECT_EQ(std::filesystem::file_size(root / "download.tmp"), *outcome);
}

}  // namespace
}  // namespace corvane::fs
