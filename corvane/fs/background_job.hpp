#pragma once
// A blocking call handed to the blocking pool whose result is collected later, on the event-loop thread.
// The file layer keeps one per `File` for its write-behind: the write starts, the caller goes on, and
// the next operation on the file awaits the result. The call receives owned inputs only.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane/runtime/check.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane::fs {

// Hands `job` to a pool thread. Defined by the pool glue (background_job.cpp).
void submit_to_blocking_pool(std::function<void()> job);

// The message of a call that died on the pool instead of returning.
inline constexpr const char* kBackgroundTaskFailed = "background task failed";

template <typename T>
class BackgroundJob {
 public:
  // Starts `call` on the pool; its result is delivered on `executor`, which is kept busy until then.
  static BackgroundJob start(boost::asio::any_io_executor executor, std::function<Result<T>()> call) {
    auto shared = std::make_shared<Shared>();
    auto work = boost::asio::prefer(executor, boost::asio::execution::outstanding_work.tracked);
    submit_to_blocking_pool([call = std::move(call), shared, work = std::move(work)]() mutable {
      std::optional<Result<T>> result;
      try {
        result.emplace(call());
      } catch (...) {
        result.emplace(tl::unexpected(IoError::make(IoErrorKind::Other, kBackgroundTaskFailed)));
      }
      // Whatever the call owned goes before the result is seen, so that the event-loop thread finds
      // itself the only owner of what the call shared with it.
      call = nullptr;
      boost::asio::post(work, [shared, result = std::move(*result)]() mutable {
        shared->result.emplace(std::move(result));
        if (shared->waiter) {
          auto waiter = std::move(*shared->waiter);
          shared->waiter.reset();
          std::move(waiter)();
        }
      });
    });
    return BackgroundJob(std::move(shared));
  }

  // Completes with the call's result; awaited at most once.
  boost::asio::awaitable<Result<T>> wait() {
    CORVANE_CHECK(shared_ != nullptr, "background job awaited twice");
    auto shared = std::move(shared_);
    if (!shared->result) {
      // Only trivially destructible temporaries inside a co_await: g++ 12 destroys some twice.
      Shared* raw = shared.get();
      co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
          [raw](auto handler) { raw->waiter.emplace(std::move(handler)); }, boost::asio::use_awaitable);
    }
    co_return std::move(*shared->result);
  }

 private:
  struct Shared {
    std::optional<Result<T>> result;
    // Emplaced, never assigned: Boost 1.81's move assignment of this type recurses without end.
    std::optional<boost::asio::any_completion_handler<void()>> waiter;
  };
  explicit BackgroundJob(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// Runs `call` on the pool and awaits it.
template <typename T>
boost::asio::awaitable<Result<T>> run_on_pool(boost::asio::any_io_executor executor,
                                               std::function<Result<T>()> call) {
  co_return co_await BackgroundJob<T>::start(std::move(executor), std::move(call)).wait();
}

}  // namespace corvane::fs
