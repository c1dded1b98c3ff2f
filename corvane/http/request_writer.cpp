/*
 * Writes a serialized request in a loop until every byte has been accepted, racing each write
 * against the request context. The byte string is held by value for the whole coroutine, so each
 * span handed to a write points into live storage.
 */
#include "corvane/http/request_writer.hpp"

#include <cstdint>
#include <span>

#include "corvane/http/io_under_context.hpp"

namespace corvane::http {

boost::asio::awaitable<Result<void>> write_request(net::SharedConnection connection, std::string bytes,
                                                   Context ctx, std::shared_ptr<CancelHook> hook) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    // The span restarts at the first unwritten byte. For example, 100 bytes with 60 written gives
    // a 40-byte span starting at offset 60.
    const std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(bytes.data()) + written,
                                             bytes.size() - written);
    auto write = [&connection, rest](Context c) -> boost::asio::awaitable<Result<std::size_t>> {
      co_return co_await connection->write(c, rest);
    };
    const Result<std::size_t> count = co_await client::run_io_under_context(write, ctx);
    // A write that went through as the context finished counts as interrupted: the request is abandoned.
    if (ctx.is_done()) {
      client::abort_connection(connection, hook);
      co_return tl::unexpected(ctx.interrupted_error());
    }
    if (!count) co_return tl::unexpected(count.error());
    // A zero count would make no progress and loop forever, so it fails instead.
    if (*count == 0) co_return fail(IoErrorKind::WriteZero, "connection write returned zero");
    written += *count;
  }
  co_return Result<void>{};
}

}  // namespace corvane::http
