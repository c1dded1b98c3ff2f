/*
 * Tests the blocking-job pool behind spawn_blocking and fs::run_blocking: jobs run on pool
 * threads, and their results or exceptions come back through join on the loop thread. Cancelled
 * waits and destroyed loops must drop results without touching the loop. Gate holds jobs on a pool
 * thread until the test opens it and counts how many have arrived, which the cancellation,
 * loop-destruction and pool-size tests need to reach a known state. Pool settings are
 * process-wide, so the keep-alive test sets its value back at the end.
 */
#include "corvane/runtime/blocking.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <barrier>
#include <condition_variable>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "corvane/runtime/run.hpp"

namespace corvane {
namespace {

namespace asio = boost::asio;

// A gate that pool jobs wait at until the test opens it, counting who is waiting.
class Gate {
 public:
  // Counting before waiting lets wait_for_waiting see that a job reached the gate; the job then
  // blocks until open.
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  void wait_for_waiting(int n) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return waiting_ >= n; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(Blocking, RunsOffTheLoopAndResumesOnTheLoopThread) {
  asio::io_context io;
  const auto loop_thread = std::this_thread::get_id();
  run_until_complete(io, [](std::thread::id loop) -> asio::awaitable<void> {
    auto job = spawn_blocking([] { return std::this_thread::get_id(); });
    auto r = co_await job.join();
    EXPECT_TRUE(r.has_value());
    // value_or(loop) makes a failed join compare equal to the loop thread, so the check fails.
    EXPECT_NE(r.value_or(loop), loop);
    EXPECT_EQ(std::this_thread::get_id(), loop);
  }(loop_thread));
}

TEST(Blocking, PoolThreadsBlockInterruptAndTerminate) {
  asio::io_context io;
  // The job reads its own thread's signal mask; pool threads must block SIGINT and SIGTERM, so
  // those signals are delivered to other threads.
  auto r = run_until_complete(io, spawn_blocking([] {
                                    sigset_t set;
                                    pthread_sigmask(SIG_BLOCK, nullptr, &set);
                                    return sigismember(&set, SIGINT) == 1 && sigismember(&set, SIGTERM) == 1;
                                  }).join());
  EXPECT_EQ(r, JoinResult<bool>(true));
}

TEST(Blocking, ExceptionInAJobBecomesAJoinFailure) {
  asio::io_context io;
  auto r = run_until_complete(io, spawn_blocking([]() -> int { throw std::runtime_error("boom"); }).join());
  ASSERT_FALSE(r.has_value());
  // A thrown exception becomes a Panicked JoinError carrying its what() text; through
  // fs::run_blocking it becomes an IoError of kind Other with the same text.
  EXPECT_EQ(r.error(), (JoinError{JoinError::Kind::Panicked, "blocking job panicked: boom"}));
  auto via_fs = run_until_complete(io, fs::run_blocking(Context::new_root(), []() -> Result<int> {
                                     throw std::runtime_error("disk on fire");
                                   }));
  ASSERT_FALSE(via_fs.has_value());
  EXPECT_EQ(via_fs.error(), IoError::make(IoErrorKind::Other, "blocking job panicked: disk on fire"));
}

TEST(Blocking, RunBlockingPassesResultsAndErrorsThrough) {
  asio::io_context io;
  auto ok = run_until_complete(io, fs::run_blocking(Context::new_root(), [] { return Result<int>(4); }));
  EXPECT_EQ(ok, Result<int>(4));
  auto err = run_until_complete(io, fs::run_blocking(Context::new_root(), []() -> Result<int> {
                                  return fail(IoErrorKind::NotFound, "gone");
                                }));
  EXPECT_EQ(err, Result<int>(fail(IoErrorKind::NotFound, "gone")));
}

TEST(Blocking, FinishedContextHandsNothingOut) {
  asio::io_context io;
  std::atomic<bool> ran = false;
  Context ctx = Context::new_root();
  ctx.cancel();
  auto r = run_until_complete(io, fs::run_blocking(ctx, [&ran] {
                                ran = true;
                                return Result<int>(1);
                              }));
  // A context cancelled before the call makes run_blocking fail at once, and the job never runs.
  EXPECT_EQ(r, Result<int>(fail(IoErrorKind::Interrupted, "context canceled")));
  EXPECT_FALSE(ran);
}

// What a job returns: tells the test when it is destroyed.
struct Tracked {
  std::shared_ptr<std::promise<void>> destroyed;
  Tracked(std::shared_ptr<std::promise<void>> p) : destroyed(std::move(p)) {}
  Tracked(Tracked&& o) noexcept : destroyed(std::move(o.destroyed)) {}
  ~Tracked() {
    if (destroyed) destroyed->set_value();
  }
};

TEST(Blocking, AbandonedWaitReturnsAtOnceAndTheJobsResultIsDropped) {
  asio::io_context io;
  auto gate = std::make_shared<Gate>();
  auto destroyed = std::make_shared<std::promise<void>>();
  auto destroyed_future = destroyed->get_future();
  Context ctx = Context::new_root();
  asio::co_spawn(
      io,
      [](std::shared_ptr<Gate> g, Context c) -> asio::awaitable<void> {
        // Cancel only once the job is surely running.
        auto job = spawn_blocking([g] { g->wait_for_waiting(1); });
        co_await job.join();
        c.cancel();
      }(gate, ctx),
      asio::detached);
  // The job blocks at the gate; the other coroutine cancels ctx once the job has arrived, and
  // run_blocking must return without waiting for the job.
  auto r = run_until_complete(io, fs::run_blocking(ctx, [gate, destroyed]() -> Result<Tracked> {
                                gate->pass();
                                return Tracked(destroyed);
                              }));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "context canceled");
  // The job is still blocked; let it finish and see its result dropped without anyone waiting.
  gate->open();
  // Returns only once the job's Tracked result has been destroyed, showing the dropped result is
  // released.
  destroyed_future.wait();
}

TEST(Blocking, IoContextDestroyedWhileAJobIsAwaited) {
  auto gate = std::make_shared<Gate>();
  auto finished = std::make_shared<std::promise<void>>();
  auto finished_future = finished->get_future();
  {
    asio::io_context io;
    asio::co_spawn(
        io,
        [](std::shared_ptr<Gate> g, std::shared_ptr<std::promise<void>> f) -> asio::awaitable<void> {
          auto job = spawn_blocking([g, f] {
            g->pass();
            return Tracked(f);
          });
          (void)co_await job.join();
        }(gate, finished),
        asio::detached);
    // poll starts the job, and waiting at the gate ensures it is running when io is destroyed at
    // the end of the scope.
    io.poll();
    gate->wait_for_waiting(1);
  }
  // The loop is gone; the job ends later and must not post to it.
  gate->open();
  finished_future.wait();
}

TEST(Blocking, PoolGrowsForJobsThatNeedEachOther) {
  // 64 jobs that can only finish together: the pool must run them all at once.
  asio::io_context io;
  constexpr int kJobs = 64;
  auto barrier = std::make_shared<std::barrier<>>(kJobs);
  run_until_complete(io, [](std::shared_ptr<std::barrier<>> b) -> asio::awaitable<void> {
    std::vector<BlockingJob<int>> jobs;
    for (int i = 0; i < kJobs; ++i) {
      jobs.push_back(spawn_blocking([b, i] {
        b->arrive_and_wait();
        return i * i;
      }));
    }
    long sum = 0;
    for (auto& j : jobs) sum += (co_await j.join()).value();
    EXPECT_EQ(sum, 85344);  // sum of squares 0..63
  }(barrier));
}

// All 520 jobs block at the gate: kBlockingPoolMaxThreads of them run and stats must report the
// rest as queued; opening the gate lets every job finish, the queued ones included.
TEST(Blocking, PoolStopsGrowingAt512ThreadsAndQueuesTheRest) {
  asio::io_context io;
  constexpr int kJobs = 520;
  auto gate = std::make_shared<Gate>();
  run_until_complete(io, [](std::shared_ptr<Gate> g) -> asio::awaitable<void> {
    std::vector<BlockingJob<int>> jobs;
    for (int i = 0; i < kJobs; ++i) {
      jobs.push_back(spawn_blocking([g, i] {
        g->pass();
        return i;
      }));
    }
    // Waiting until the cap is reached at the gate means the pool has started all the threads it
    // will before stats are read.
    g->wait_for_waiting(static_cast<int>(kBlockingPoolMaxThreads));
    const auto stats = blocking_pool_stats();
    EXPECT_EQ(stats.threads, kBlockingPoolMaxThreads);
    EXPECT_EQ(stats.queued, kJobs - kBlockingPoolMaxThreads);
    g->open();
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(co_await jobs[i].join(), JoinResult<int>(i));
  }(gate));
}

TEST(Blocking, IdleThreadsExit) {
  using namespace std::chrono_literals;
  // A 1ms keep-alive makes idle threads exit almost at once; the setting is process-wide, so it is
  // set to 10s at the end for later tests.
  set_blocking_pool_keep_alive(1ms);
  asio::io_context io;
  EXPECT_EQ(run_until_complete(io, spawn_blocking([] { return 1; }).join()), JoinResult<int>(1));
  // Allows up to 30s for the thread count to reach zero.
  EXPECT_TRUE(wait_blocking_pool_threads_at_most(0, 30s));
  // The pool starts threads again afterwards.
  EXPECT_EQ(run_until_complete(io, spawn_blocking([] { return 2; }).join()), JoinResult<int>(2));
  set_blocking_pool_keep_alive(10s);
}

TEST(Blocking, ManyShortJobsUnderLoad) {
  asio::io_context io;
  run_until_complete(io, []() -> asio::awaitable<void> {
    std::vector<BlockingJob<int>> jobs;
    // 2000 tiny jobs: the sum shows every result arrived, and the thread count must still respect
    // the cap.
    for (int i = 0; i < 2000; ++i) jobs.push_back(spawn_blocking([i] { return i; }));
    long sum = 0;
    for (auto& j : jobs) sum += (co_await j.join()).value();
    EXPECT_EQ(sum, 1999L * 2000 / 2);
  }());
  EXPECT_LE(blocking_pool_stats().threads, kBlockingPoolMaxThreads);
}

}  // namespace
}  // namespace corvane
