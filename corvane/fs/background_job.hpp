#pragma once
// A blocking call handed to the blocking pool whose result is collected later, on the event-loop thread.
// The file layer keeps one per `File` for its write-behind: the write starts, the caller goes on, and
// the next operation on the file awaits the result. The call receives owned inputs only, and releases
// them before its result is seen, so the event loop then finds itself the only owner of what it shared.

#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "corvane/runtime/blocking.hpp"
#include "corvane/runtime/check.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane::fs {

// The message of a creation, sync, rename, removal or directory creation that died on the pool.
inline constexpr const char* kBackgroundTaskFailed = "background task failed";

// How a call that died on the pool is reported: with the fixed message, or with the pool's own
// description of the failure (writes and reads).
enum class JoinFailure { Fixed, Carried };

template <typename T>
class BackgroundJob {
 public:
  static BackgroundJob start(std::function<Result<T>()> call, JoinFailure report) {
    return BackgroundJob(spawn_blocking(std::move(call)), report);
  }

  // Completes with the call's result; awaited at most once.
  boost::asio::awaitable<Result<T>> wait() {
    CORVANE_CHECK(job_.has_value(), "background job awaited twice");
    BlockingJob<Result<T>> job = std::move(*job_);
    job_.reset();
    JoinResult<Result<T>> joined = co_await job.join();
    if (!joined) {
      if (report_ == JoinFailure::Fixed) co_return fail(IoErrorKind::Other, kBackgroundTaskFailed);
      co_return tl::unexpected(joined.error().to_io_error());
    }
    co_return std::move(*joined);
  }

 private:
  BackgroundJob(BlockingJob<Result<T>> job, JoinFailure report) : job_(std::move(job)), report_(report) {}
  std::optional<BlockingJob<Result<T>>> job_;
  JoinFailure report_;
};

// Runs `call` on the pool and awaits it; no Context: once started, the file layer's calls are awaited.
template <typename T>
boost::asio::awaitable<Result<T>> run_on_pool(std::function<Result<T>()> call, JoinFailure report) {
  co_return co_await BackgroundJob<T>::start(std::move(call), report).wait();
}

}  // namespace corvane::fs
