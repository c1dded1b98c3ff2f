/*
 * Asynchronous wrappers over the blocking posix calls: each function moves its path arguments into
 * a lambda that owns them, wraps it in a std::function, and awaits it on the blocking pool through
 * run_on_pool, returning the call's result as it comes.
 */
#include "corvane/fs/operations.hpp"

#include "corvane/fs/background_job.hpp"
#include "corvane/fs/posix.hpp"

namespace corvane::fs {

namespace asio = boost::asio;

// The calls are named locals: g++ 12 mishandles lambda temporaries inside a co_await expression.
asio::awaitable<Result<void>> rename(std::filesystem::path from, std::filesystem::path to) {
  // The paths are moved into the lambda, so the pool thread works on objects the lambda owns
  // rather than on the coroutine's parameters.
  std::function<Result<void>()> call = [from = std::move(from), to = std::move(to)] {
    return posix::rename(from, to);
  };
  co_return co_await run_on_pool<void>(std::move(call), JoinFailure::Fixed);
}

asio::awaitable<Result<void>> remove_file(std::filesystem::path path) {
  std::function<Result<void>()> call = [path = std::move(path)] { return posix::remove_file(path); };
  co_return co_await run_on_pool<void>(std::move(call), JoinFailure::Fixed);
}

asio::awaitable<Result<void>> create_dir_all(std::filesystem::path path) {
  std::function<Result<void>()> call = [path = std::move(path)] { return posix::create_dir_all(path); };
  co_return co_await run_on_pool<void>(std::move(call), JoinFailure::Fixed);
}

}  // namespace corvane::fs
