#pragma once
// A connected byte stream shared between the HTTP client, its connection pool and the connect paths:
// read, write and shutdown, in that order. Implemented by the TCP connection and the TLS stream; held
// through `std::shared_ptr` (atomic count), so a pool may keep it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "corvane/runtime/context.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane::net {

class Connection {
 public:
  virtual ~Connection() = default;

  // Bytes placed at the front of `buffer`; 0 means the end of the stream. Its waits watch `ctx`: a
  // read whose context finishes while it waits ends with Interrupted (`ctx.interrupted_error()`) and
  // has taken nothing from the stream, so the next read goes on where this one would have.
  virtual boost::asio::awaitable<Result<std::size_t>> read(Context ctx, std::span<std::uint8_t> buffer) = 0;
  // The count of bytes accepted, possibly fewer than given; its waits watch `ctx` the same way.
  virtual boost::asio::awaitable<Result<std::size_t>> write(Context ctx,
                                                            std::span<const std::uint8_t> bytes) = 0;
  // Ends the connection in both directions at once; pending reads then see the end or an error.
  virtual Result<void> shutdown() = 0;
};

using SharedConnection = std::shared_ptr<Connection>;

}  // namespace corvane::net
