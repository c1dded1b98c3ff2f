#include "corvane/http/io_under_context.hpp"

namespace corvane::http::client {

boost::asio::awaitable<Result<std::size_t>> read_under_context(net::SharedConnection connection,
                                                               std::span<std::uint8_t> buffer, Context ctx,
                                                               std::shared_ptr<CancelHook> hook) {
  auto read = [&connection, buffer](Context c) -> boost::asio::awaitable<Result<std::size_t>> {
    co_return co_await connection->read(c, buffer);
  };
  Result<std::size_t> n = co_await run_io_under_context(read, ctx);
  // A read that completed as the context finished is dropped too: the request is being abandoned.
  if (ctx.is_done()) {
    abort_connection(connection, hook);
    co_return tl::unexpected(ctx.interrupted_error());
  }
  co_return n;
}

}  // namespace corvane::http::client
