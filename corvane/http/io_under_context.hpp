#pragma once
// A client's connection I/O under the request's context: each read or write is raced against the
// context (`context::race_done`), and a context that finished before or during it turns into the
// network layer's Interrupted error ("Canceled"). A read cut short so also aborts the connection: its
// stream position is unknown to the response parser from then on.
//
//   auto write = [&](Context c) -> asio::awaitable<Result<std::size_t>> {
//     co_return co_await conn->write(c, bytes);
//   };
//   Result<std::size_t> n = co_await client::run_io_under_context(write, ctx);
//   Result<std::size_t> m = co_await client::read_under_context(conn, buffer, ctx, hook);

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "corvane/http/cancel_hook.hpp"
#include "corvane/net/connection.hpp"
#include "corvane/runtime/context.hpp"
#include "corvane/runtime/io_error.hpp"
#include "corvane/runtime/race_done.hpp"

namespace corvane::http::client {

// `op` (a callable taking the Context it runs under and returning an awaitable `Result`) under `ctx`:
// not started when `ctx` is already finished; its result, or `ctx.interrupted_error()` when `ctx`
// finished first.
template <typename Op>
boost::asio::awaitable<context::RaceDoneValue<Op>> run_io_under_context(Op op, Context ctx) {
  if (Result<void> active = ctx.check_interrupted(); !active) co_return tl::unexpected(active.error());
  auto raced = co_await context::race_done(ctx, std::move(op));
  if (!raced) co_return tl::unexpected(ctx.interrupted_error());
  co_return std::move(*raced);
}

// One `Connection::read` into `buffer` under `run_io_under_context`; when `ctx` finished, the
// connection is aborted (`abort_connection` with `hook`) before the Interrupted error is returned.
boost::asio::awaitable<Result<std::size_t>> read_under_context(net::SharedConnection connection,
                                                               std::span<std::uint8_t> buffer, Context ctx,
                                                               std::shared_ptr<CancelHook> hook);

}  // namespace corvane::http::client
