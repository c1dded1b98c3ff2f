#pragma once
// One operation raced against the Context it runs under: the operation's output, or the context's cause
// when the context finishes first. The operation is a callable taking the `Context` it runs under (a
// child of `ctx`) and returning an `asio::awaitable<T>`; it must watch that Context in its waits. Like
// `race`, `race_done` returns only after the operation has finished, so it may refer to the caller's
// frame.
//
//   auto write = [&](Context c) -> asio::awaitable<Result<std::size_t>> {
//     co_return co_await conn->write(c, bytes);
//   };
//   tl::expected<Result<std::size_t>, CancelCause> r = co_await context::race_done(ctx, write);
//
// A context already finished gives its cause without starting the operation. A context found finished
// when the operation ends counts as having finished first: an output obtained at that moment (a write
// that went through) is dropped, since the caller acts on the cancellation anyway. Callers that must
// keep such an output use `race`. A missing cause is reported as `Canceled`.

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "corvane/runtime/context.hpp"
#include "corvane/runtime/race.hpp"
#include "corvane/runtime/wait.hpp"

namespace corvane::context {

template <typename Op>
using RaceDoneValue = race_detail::Stored<race_detail::BranchValue<Op>>;

template <typename Op>
boost::asio::awaitable<tl::expected<RaceDoneValue<Op>, CancelCause>> race_done(Context ctx, Op op) {
  if (std::optional<CancelCause> cause = ctx.cause()) co_return tl::unexpected(std::move(*cause));
  auto done = [](Context c) -> boost::asio::awaitable<void> { co_await wait_done(c); };
  auto raced = co_await race(ctx, std::move(op), done);
  if (ctx.is_done()) co_return tl::unexpected(cause_or(ctx.cause(), CancelCause::canceled()));
  co_return std::move(std::get<0>(raced.results));
}

}  // namespace corvane::context
