#include "corvane/fs/operations.hpp"

#include <boost/asio/this_coro.hpp>

#include "corvane/fs/background_job.hpp"
#include "corvane/fs/posix.hpp"

namespace corvane::fs {

namespace asio = boost::asio;

// The executor and the call are named locals: g++ 12 mishandles temporaries with destructors that
// share a full-expression with two co_awaits.
asio::awaitable<Result<void>> rename(std::filesystem::path from, std::filesystem::path to) {
  auto executor = co_await asio::this_coro::executor;
  std::function<Result<void>()> call = [from = std::move(from), to = std::move(to)] {
    return posix::rename(from, to);
  };
  co_return co_await run_on_pool<void>(std::move(executor), std::move(call));
}

asio::awaitable<Result<void>> remove_file(std::filesystem::path path) {
  auto executor = co_await asio::this_coro::executor;
  std::function<Result<void>()> call = [path = std::move(path)] { return posix::remove_file(path); };
  co_return co_await run_on_pool<void>(std::move(executor), std::move(call));
}

asio::awaitable<Result<void>> create_dir_all(std::filesystem::path path) {
  auto executor = co_await asio::this_coro::executor;
  std::function<Result<void>()> call = [path = std::move(path)] { return posix::create_dir_all(path); };
  co_return co_await run_on_pool<void>(std::move(executor), std::move(call));
}

}  // namespace corvane::fs
