/*
 * Implements the buffered send. It parses the URL and picks the connection target, serializes the
 * request, reuses a pooled connection or connects anew, and writes. It then drives a HeadReader
 * with reads until a head is decided. The bytes that came after the head seed the body read chosen
 * by the framing, and a `ResponseReader` performs every read under the caller's context through
 * one 4096-byte scratch buffer. At the end the connection goes to the pool or is shut down.
 */
#include "corvane/http/client.hpp"

#include <chrono>
#include <vector>

#include "corvane/http/body_framing.hpp"
#include "corvane/http/cancel_hook.hpp"
#include "corvane/http/chunked_decoder.hpp"
#include "corvane/http/connector.hpp"
#include "corvane/http/head_reader.hpp"
#include "corvane/http/io_under_context.hpp"
#include "corvane/http/origin.hpp"
#include "corvane/http/request_writer.hpp"

namespace corvane::http {

namespace asio = boost::asio;

namespace {

IoError body_eof() {
  return IoError::make(IoErrorKind::UnexpectedEof, "body eof");
}

// Reads the whole response on `connection`; `reusable` tells whether its end was delimited.
class ResponseReader {
 public:
  ResponseReader(net::SharedConnection connection, Context ctx, std::shared_ptr<CancelHook> hook)
      : connection_(std::move(connection)), ctx_(std::move(ctx)), hook_(std::move(hook)), scratch_(4096) {}

  // One read of at most `limit` bytes appended to `into`; 0 at the end of the stream. A finished
  // context aborts the connection.
  asio::awaitable<Result<std::size_t>> read_into(std::string& into, std::size_t limit) {
    // Each read is clamped to the scratch size, so a limit above 4096 still reads at most 4096
    // bytes.
    const std::span<std::uint8_t> space(scratch_.data(), std::min(limit, scratch_.size()));
    Result<std::size_t> n = co_await client::read_under_context(connection_, space, ctx_, hook_);
    // Bytes are appended only on success; an error leaves `into` as it was.
    if (n) into.append(reinterpret_cast<const char*>(scratch_.data()), *n);
    co_return n;
  }

 private:
  net::SharedConnection connection_;
  Context ctx_;
  std::shared_ptr<CancelHook> hook_;
  std::vector<std::uint8_t> scratch_;
};

asio::awaitable<Result<std::string>> read_body(ResponseReader& reader, BufferedBody framing, std::string held,
                                               std::uint32_t body_limit, std::uint32_t head_limit) {
  switch (framing.kind) {
    case BufferedBodyKind::Empty:
      co_return std::string();
    case BufferedBodyKind::Length:
      // `held` may already hold `length` bytes or more from the head read; then the loop is
      // skipped and the resize below drops the excess.
      while (held.size() < framing.length) {
        const Result<std::size_t> n = co_await reader.read_into(held, framing.length - held.size());
        if (!n) co_return tl::unexpected(n.error());
        // A zero read before `length` bytes arrived means the body was cut short.
        if (*n == 0) co_return tl::unexpected(body_eof());
      }
      held.resize(framing.length);
      co_return held;
    case BufferedBodyKind::UntilClose:
      for (;;) {
        // Close-delimited: the body is everything until the peer ends the stream, tested against
        // the body limit before each read.
        if (held.size() > body_limit) co_return fail(IoErrorKind::InvalidData, "body too large");
        const Result<std::size_t> n = co_await reader.read_into(held, 4096);
        if (!n) co_return tl::unexpected(n.error());
        if (*n == 0) co_return held;
      }
    case BufferedBodyKind::Chunked: {
      // The head limit doubles as the bound on each chunk-size line.
      ChunkedDecoder decoder(ChunkedRules::buffered(body_limit, head_limit));
      std::string body;
      // The first pass decodes the bytes that followed the head; each later pass decodes only the
      // fresh read, because the decoder keeps its own position, a partial line included.
      std::string fresh = std::move(held);
      for (;;) {
        switch (decoder.decode_held(fresh, body)) {
          case ChunkDecodeStatus::Complete:
            co_return body;
          case ChunkDecodeStatus::Incomplete:
            break;
          case ChunkDecodeStatus::InvalidChunk:
          case ChunkDecodeStatus::TooLarge:
            // Both refusals are reported with the same message.
            co_return fail(IoErrorKind::InvalidData, "bad chunked body");
        }
        fresh.clear();
        const Result<std::size_t> n = co_await reader.read_into(fresh, 4096);
        if (!n) co_return tl::unexpected(n.error());
        if (*n == 0) co_return tl::unexpected(body_eof());
      }
    }
  }
  // Reached only with a framing kind outside the four handled above.
  co_return std::string();
}

bool server_closes(const HeaderList& headers) {
  // Any "close" among the Connection header values, compared without regard to ASCII case, counts.
  for (const std::string_view value : header_values(headers, "connection")) {
    if (equals_ignoring_ascii_case(value, "close")) return true;
  }
  return false;
}

}  // namespace

asio::awaitable<Result<BufferedResponse>> HttpClient::send(Request request, Context ctx) const {
  const Result<Url> url = parse_url(request.url);
  if (!url) co_return tl::unexpected(url.error());
  const Result<ConnectTarget> target = connect_target(options_.proxy, *url);
  if (!target) co_return tl::unexpected(target.error());
  Result<std::string> bytes = serialize_request(request, *url, options_.keep_alive, target->absolute_form);
  if (!bytes) co_return tl::unexpected(bytes.error());
  if (target->url.scheme != "http" && target->url.scheme != "https") {
    co_return fail(IoErrorKind::Unsupported, "unsupported http client scheme: " + target->url.scheme);
  }

  net::SharedConnection connection;
  // Only keep-alive clients look in the pool, and a taken connection is used as it is.
  if (options_.keep_alive) connection = pool_->take(target->key, std::chrono::steady_clock::now());
  if (!connection) {
    if (!options_.connector) co_return fail(IoErrorKind::Unsupported, "no connector");
    Result<net::SharedConnection> connected = co_await options_.connector->connect(ctx, target->url);
    if (!connected) co_return tl::unexpected(connected.error());
    connection = std::move(*connected);
  }

  Result<void> sent = co_await write_request(connection, std::move(*bytes), ctx, options_.cancel_hook);
  if (!sent) {
    // After WriteZero the connection is shut down before failing; other write errors return
    // without touching it.
    if (sent.error().kind == IoErrorKind::WriteZero) (void)connection->shutdown();
    co_return tl::unexpected(sent.error());
  }

  const std::uint32_t head_limit = http::head_limit(options_);
  const std::uint32_t body_limit = http::body_limit(options_);
  ResponseReader reader(connection, ctx, options_.cancel_hook);
  HeadReader head_reader(HeadDialect::Buffered, head_limit);
  std::optional<ResponseHead> head;
  for (;;) {
    Result<std::optional<ResponseHead>> decided = head_reader.decide();
    if (!decided) co_return tl::unexpected(decided.error());
    if (*decided) {
      head = std::move(**decided);
      break;
    }
    std::string piece;
    // The head reader sets each read's size, so no more than it asks for is appended before it
    // decides again.
    const Result<std::size_t> n = co_await reader.read_into(piece, head_reader.read_size());
    if (!n) co_return tl::unexpected(n.error());
    if (Result<void> appended = head_reader.append(piece); !appended)
      co_return tl::unexpected(appended.error());
  }

  const Result<BufferedBody> framing = select_buffered_body(*head, request.method, body_limit);
  if (!framing) co_return tl::unexpected(framing.error());
  std::string held = head_reader.take_held();
  // Drops the head bytes so that `held` starts at the first body byte.
  held.erase(0, head->head_len);
  Result<std::string> body = co_await read_body(reader, *framing, std::move(held), body_limit, head_limit);
  if (!body) co_return tl::unexpected(body.error());

  // A close-delimited body leaves nothing to reuse, so only empty, length or chunked bodies may go
  // back to the pool.
  const bool delimited = framing->kind != BufferedBodyKind::UntilClose;
  if (options_.keep_alive && delimited && !server_closes(head->headers)) {
    pool_->put(target->key, std::move(connection), std::chrono::steady_clock::now());
  } else {
    (void)connection->shutdown();
  }
  co_return BufferedResponse{head->status, std::move(head->headers), std::move(*body)};
}

}  // namespace corvane::http
