#pragma once
// Blocking work: a callable handed to the runtime's blocking thread pool and awaited on the event loop,
// which never blocks waiting for a pool thread. The pool grows on demand up to 512 threads, lets idle
// threads go, blocks SIGINT and SIGTERM in its threads, and lives until the process exits (a job still
// running at exit does not hold `main` up). A job's result is handed back on the event-loop thread;
// an exception escaping a job becomes a JoinError (kind Panicked), never std::terminate.
//
//   BlockingJob<int> job = spawn_blocking([path] { return read_size(path); });  // runs at once
//   JoinResult<int> r = co_await job.join();            // waits for the job's end
//   auto maybe = co_await job.join(ctx);                // nullopt when ctx finished first: the wait is
//                                                       // abandoned, the job runs on and its result
//                                                       // is dropped
//   auto op = [p]() -> Result<T> { ... };
//   Result<T> v = co_await fs::run_blocking(ctx, op);
//
// g++ 12 trap: a lambda with by-value captures (or a braced aggregate) made inside a co_await
// expression is destroyed twice. Name it in a local first, as above; `[&]`-only lambdas are safe.
// A job gets owned copies of its inputs (capture by value) and touches no Context, Channel or other
// event-loop object. System calls inside jobs should retry on EINTR.

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "corvane/runtime/check.hpp"
#include "corvane/runtime/context.hpp"
#include "corvane/runtime/io_error.hpp"
#include "corvane/runtime/join_error.hpp"
#include "corvane/runtime/waker.hpp"

namespace corvane {

inline constexpr std::size_t kBlockingPoolMaxThreads = 512;

struct BlockingPoolStats {
  std::size_t threads = 0;  // live pool threads
  std::size_t idle = 0;     // threads waiting for a job
  std::size_t queued = 0;   // jobs not yet picked up
};

BlockingPoolStats blocking_pool_stats();
// How long an idle thread waits for a job before it exits (10 s unless changed; threads already idle
// keep the value they started waiting with).
void set_blocking_pool_keep_alive(std::chrono::milliseconds keep_alive);
// Waits until at most `threads` pool threads are alive or `timeout` has passed; true when reached.
bool wait_blocking_pool_threads_at_most(std::size_t threads, std::chrono::milliseconds timeout);

namespace blocking_detail {

// The part of a job shared by the pool thread and the event loop.
class JobCore : public std::enable_shared_from_this<JobCore> {
 public:
  virtual ~JobCore() = default;

  // Pool thread: runs the job, then hands the completion to the waiting loop, if any.
  void run() noexcept;
  // Any thread: ends the job without running it.
  void fail(JoinError error) noexcept;

  // Event loop: whether the job has ended, and who to wake when it does.
  bool finished();
  void attach(const boost::asio::any_io_executor& executor, Waker waker);
  void detach();

 protected:
  virtual void execute() noexcept = 0;
  virtual void set_failure(JoinError error) noexcept = 0;

 private:
  void finish() noexcept;

  std::mutex mutex_;
  bool finished_ = false;
  std::optional<boost::asio::any_io_executor> notify_;  // set while a loop waits
  Waker waker_;                                         // event-loop thread only
};

void submit(std::shared_ptr<JobCore> job);

JoinError panicked(std::exception_ptr error);

// Waits until the job has ended (true) or `ctx` has finished (false).
boost::asio::awaitable<bool> wait(std::shared_ptr<JobCore> job, std::optional<Context> ctx);

// A job's result slot, written by the pool thread before the job is marked finished.
template <typename R>
class JobWithResult : public JobCore {
 public:
  std::optional<JoinResult<R>> result;

 protected:
  void set_failure(JoinError error) noexcept override { result.emplace(tl::unexpected(std::move(error))); }
};

template <typename R, typename F>
class Job final : public JobWithResult<R> {
 public:
  explicit Job(F f) : f_(std::move(f)) {}

 private:
  void execute() noexcept override {
    try {
      if constexpr (std::is_void_v<R>) {
        (*f_)();
        this->result.emplace();
      } else {
        this->result.emplace((*f_)());
      }
    } catch (...) {
      this->result.emplace(tl::unexpected(panicked(std::current_exception())));
    }
    f_.reset();  // the job's inputs go with it, on the pool thread
  }

  std::optional<F> f_;
};

}  // namespace blocking_detail

// The handle of one blocking job: move-only; joining takes the result and releases the handle, an
// abandoned `join(ctx)` keeps it. Releasing it detaches the job.
template <typename R>
class BlockingJob {
 public:
  explicit BlockingJob(std::shared_ptr<blocking_detail::JobWithResult<R>> job) : job_(std::move(job)) {}
  BlockingJob(BlockingJob&&) noexcept = default;
  BlockingJob& operator=(BlockingJob&&) noexcept = default;
  BlockingJob(const BlockingJob&) = delete;
  BlockingJob& operator=(const BlockingJob&) = delete;

  // False once joined or moved from.
  bool valid() const { return job_ != nullptr; }
  // Whether the job has ended (its result is ready); safe to ask at any time from the loop.
  bool is_finished() const { return job_ && job_->finished(); }

  boost::asio::awaitable<JoinResult<R>> join() {
    CORVANE_CHECK(job_ != nullptr, "join of a released blocking job");
    auto job = std::move(job_);
    co_await blocking_detail::wait(job, std::nullopt);
    co_return std::move(*job->result);
  }

  boost::asio::awaitable<std::optional<JoinResult<R>>> join(Context ctx) {
    CORVANE_CHECK(job_ != nullptr, "join of a released blocking job");
    auto job = job_;
    if (!co_await blocking_detail::wait(job, std::move(ctx))) co_return std::nullopt;
    job_.reset();
    co_return std::move(*job->result);
  }

 private:
  std::shared_ptr<blocking_detail::JobWithResult<R>> job_;
};

// Hands `f` (called with no arguments) to the blocking pool.
template <typename F>
BlockingJob<std::invoke_result_t<F&>> spawn_blocking(F f) {
  using R = std::invoke_result_t<F&>;
  auto job = std::make_shared<blocking_detail::Job<R, F>>(std::move(f));
  blocking_detail::submit(job);
  return BlockingJob<R>(std::move(job));
}

namespace fs {

// Runs `operation` (returning Result<T>) on the blocking pool under `ctx`: a finished context ends the
// call before anything is handed out; a context that finishes while the work runs ends the wait at
// once (the work runs on and its result is dropped); a join failure becomes kind Other; otherwise the
// operation's own result, unless the context finished meanwhile.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(Context ctx, F operation) {
  using R = std::invoke_result_t<F&>;
  static_assert(std::is_same_v<typename R::error_type, IoError>, "run_blocking needs a Result<T> operation");
  if (auto ok = ctx.check(); !ok) co_return tl::unexpected(ok.error());
  auto job = spawn_blocking(std::move(operation));
  auto joined = co_await job.join(ctx);
  if (!joined) co_return tl::unexpected(ctx.to_io_error());
  if (!joined->has_value()) co_return tl::unexpected(joined->error().to_io_error());
  if (auto ok = ctx.check(); !ok) co_return tl::unexpected(ok.error());
  co_return std::move(**joined);
}

}  // namespace fs

}  // namespace corvane
