#pragma once
// The streaming GET: `exchange_head` connects, sends one GET with "Connection: close", reads the
// response head and returns a `StreamingResponse` that owns the connection; the caller then pulls the
// body with `read`, which handles every framing (length, chunked, until close, none). Every connection
// read is bounded by the client's idle time-out and watches the response's `Context`; a body read that
// ends the body or fails closes the connection, and so does destroying the response.
//
// Body reads are safe to abandon: each read also watches the `waiter` context of the task that waits
// for it. When the waiter finishes first, the read returns the waiter's Interrupted error having
// taken no byte from the connection and leaves the response open, so a later read (possibly by
// another task under another waiter) goes on exactly where the stream stands — also inside a
// chunk-size line. Length and close-delimited bodies are read straight into the caller's buffer.
//
//   auto response = co_await streaming::exchange_head(client, std::move(request), ctx);
//   while (auto n = co_await response->read(ctx, buffer)) { if (*n == 0) break; use(buffer, *n); }

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "corvane/http/body_reader.hpp"
#include "corvane/http/client.hpp"
#include "corvane/http/request.hpp"
#include "corvane/http/response_head.hpp"
#include "corvane/net/connection.hpp"
#include "corvane/runtime/context.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane::http {

class StreamingResponse;

namespace streaming {

// Connects (the client's connector), writes the GET, reads and parses the head under the client's
// head limit (256 to 65536) and decides the body's framing. Failures: InvalidInput "streaming requires
// GET"; Interrupted "Canceled" when `ctx` finishes before or while the request is written; WriteZero
// "connection write returned zero"; InvalidData "invalid header limit", "invalid response headers",
// "headers too large", "ambiguous response framing", "unsupported transfer encoding", "invalid content
// length"; UnexpectedEof "truncated response"; the connector's and the connection's own errors.
boost::asio::awaitable<Result<StreamingResponse>> exchange_head(HttpClient client, Request request,
                                                                Context ctx);

}  // namespace streaming

class StreamingResponse {
 public:
  StreamingResponse(std::optional<std::chrono::milliseconds> idle_timeout, ResponseHead head, BodyReader body,
                    net::SharedConnection connection, Context context);
  ~StreamingResponse();
  StreamingResponse(StreamingResponse&&) noexcept = default;
  StreamingResponse& operator=(StreamingResponse&&) noexcept;
  StreamingResponse(const StreamingResponse&) = delete;
  StreamingResponse& operator=(const StreamingResponse&) = delete;

  std::uint16_t status() const noexcept { return head_.status; }
  const ResponseHead& head() const noexcept { return head_; }
  FramingKind framing() const noexcept { return body_.framing(); }
  bool is_open() const noexcept { return connection_ != nullptr; }

  // The context the response reads under; replacing it hands the open response to another operation.
  const Context& context() const noexcept { return context_; }
  void set_context(Context context) { context_ = std::move(context); }

  // Body bytes placed at the front of `buffer`; 0 at the end of the body (and for an empty buffer,
  // which closes nothing). Must not be called again while a read is pending, nor the response moved.
  boost::asio::awaitable<Result<std::size_t>> read(Context waiter, std::span<std::uint8_t> buffer);

  // `read` under a timer of the caller's own (a probe or transfer timer): the read's result, or nothing
  // ("elapsed") when the timer fired first, in which case the read was abandoned, took nothing and
  // left the response open. A time-out too large to add to the current time means no timer.
  boost::asio::awaitable<std::optional<Result<std::size_t>>> read_chunk_with_deadline(
      Context waiter, std::span<std::uint8_t> buffer, std::chrono::steady_clock::duration timeout);

  // Shuts the connection down and releases it; bytes not yet read are discarded.
  void close_connection() noexcept;

 private:
  friend boost::asio::awaitable<Result<StreamingResponse>> streaming::exchange_head(HttpClient, Request,
                                                                                    Context);

  using Deadline = std::optional<std::chrono::steady_clock::time_point>;
  enum class ReadEnd {
    Completed,  // the read's own result
    Abandoned,  // the waiter finished first: nothing was taken and nothing closed
    Elapsed,    // the caller's deadline passed first: likewise
  };
  struct ConnectionRead {
    Result<std::size_t> result;
    ReadEnd end = ReadEnd::Completed;
  };
  // The body read behind `read` for every framing: bytes held from the head first, then connection
  // reads, through the chunked decoding when the body is chunked.
  boost::asio::awaitable<ConnectionRead> decode_chunked(Context waiter, std::span<std::uint8_t> buffer,
                                                        Deadline deadline);
  boost::asio::awaitable<ConnectionRead> read_connection(Context waiter, std::span<std::uint8_t> into,
                                                         Deadline deadline);
  Context read_context();
  IoError context_error(const char* message) const;
  struct ReadWatch;
  ReadWatch& read_watch(const boost::asio::any_io_executor& executor, const Context& waiter);

  std::optional<std::chrono::milliseconds> idle_timeout_;
  ResponseHead head_;
  BodyReader body_;
  net::SharedConnection connection_;
  Context context_;
  std::optional<Context> read_ctx_;     // reused by every read until one is cut short
  std::optional<Context> read_parent_;  // the context `read_ctx_` was made under
  std::shared_ptr<ReadWatch> watch_;    // the idle timer and the waiter's registration, kept across reads
};

}  // namespace corvane::http
