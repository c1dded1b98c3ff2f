#pragma once
// Runs one coroutine to completion on an io_context from the calling thread: the way `main` (and every
// test) drives the runtime. Other work on the io_context (detached tasks, abandoned waits) runs while
// the coroutine does, and is left where it stands when it completes; destroying the io_context then
// destroys whatever is still parked.
//
//   boost::asio::io_context io;
//   int v = corvane::run_until_complete(io, compute());   // an exception of the coroutine is rethrown

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "corvane/runtime/check.hpp"

namespace corvane {

namespace run_detail {
inline void drive(boost::asio::io_context& io, const bool& done) {
  bool idle_before = false;
  while (!done) {
    io.restart();
    if (io.run_one() == 0) {
      // Nothing is queued and nothing holds work: the coroutine can never complete.
      CORVANE_CHECK(!idle_before, "run_until_complete: the coroutine can never complete");
      idle_before = true;
    } else {
      idle_before = false;
    }
  }
}
}  // namespace run_detail

template <typename T>
T run_until_complete(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
  bool done = false;
  std::exception_ptr error;
  std::optional<T> value;
  boost::asio::co_spawn(
      io,
      [](boost::asio::awaitable<T> w, std::optional<T>& out) -> boost::asio::awaitable<void> {
        out.emplace(co_await std::move(w));
      }(std::move(work), value),
      [&](std::exception_ptr e) {
        error = e;
        done = true;
      });
  run_detail::drive(io, done);
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline void run_until_complete(boost::asio::io_context& io, boost::asio::awaitable<void> work) {
  bool done = false;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) {
    error = e;
    done = true;
  });
  run_detail::drive(io, done);
  if (error) std::rethrow_exception(error);
}

}  // namespace corvane
