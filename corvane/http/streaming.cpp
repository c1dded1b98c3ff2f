#include "corvane/http/streaming.hpp"

#include <memory>
#include <string_view>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "corvane/http/body_framing.hpp"
#include "corvane/http/cancel_hook.hpp"
#include "corvane/http/connector.hpp"
#include "corvane/http/head_reader.hpp"
#include "corvane/http/origin.hpp"
#include "corvane/http/request_writer.hpp"
#include "corvane/runtime/wait.hpp"

namespace corvane::http {

namespace asio = boost::asio;

StreamingResponse::StreamingResponse(std::optional<std::chrono::milliseconds> idle_timeout, ResponseHead head,
                                     BodyReader body, net::SharedConnection connection, Context context)
    : idle_timeout_(idle_timeout),
      head_(std::move(head)),
      body_(std::move(body)),
      connection_(std::move(connection)),
      context_(std::move(context)) {}

StreamingResponse::~StreamingResponse() {
  close_connection();
}

StreamingResponse& StreamingResponse::operator=(StreamingResponse&& other) noexcept {
  if (this != &other) {
    close_connection();
    idle_timeout_ = other.idle_timeout_;
    head_ = std::move(other.head_);
    body_ = std::move(other.body_);
    connection_ = std::move(other.connection_);
    context_ = std::move(other.context_);
    read_ctx_ = std::move(other.read_ctx_);
    read_parent_ = std::move(other.read_parent_);
    watch_ = std::move(other.watch_);
  }
  return *this;
}

// What every connection read of one response shares, so that a read costs no timer start, no timer
// cancellation and no allocation. Reads never overlap; handlers look only at the read in progress.
struct StreamingResponse::ReadWatch {
  explicit ReadWatch(const asio::any_io_executor& executor) : idle_timer(executor) {}

  // The idle time-out: the timer is started with the expiry of the read that started it and left
  // running across reads. When it goes off, a read in progress whose own expiry (`idle_deadline`,
  // moved on by every read) has not come yet starts it again for that expiry; with no read in progress
  // it stops, and the next read starts it. So it goes off for a read exactly when that read has waited
  // the whole time-out.
  asio::steady_timer idle_timer;
  bool idle_wait_pending = false;
  std::chrono::steady_clock::time_point idle_deadline;

  // The read in progress: its context (which a timer or the waiter finishes) and its number, which
  // tells a timer armed for an earlier read from one armed for this read.
  std::optional<Context> reading;
  std::uint64_t read_number = 0;
  bool idle_fired = false;
  bool deadline_fired = false;

  // Finishes the read in progress when `waiter` finishes; kept while reads come from the same waiter.
  // Once the waiter is finished no read under it starts (each read looks at it first), so the
  // registration can only ever cut short a read of that waiter.
  std::optional<Context> waiter;
  std::optional<CancelOnDone> abandon;

  static void start_idle_wait(const std::shared_ptr<ReadWatch>& watch) {
    watch->idle_wait_pending = true;
    watch->idle_timer.expires_at(watch->idle_deadline);
    watch->idle_timer.async_wait(
        [weak = std::weak_ptr<ReadWatch>(watch)](const boost::system::error_code& ec) {
          const std::shared_ptr<ReadWatch> self = weak.lock();
          if (!self) return;
          self->idle_wait_pending = false;
          if (ec || !self->reading) return;  // cancelled (the response closed), or no read to bound
          if (std::chrono::steady_clock::now() < self->idle_deadline) {
            start_idle_wait(self);  // a later read moved the expiry on
            return;
          }
          self->idle_fired = true;
          self->reading->cancel();
        });
  }
};

StreamingResponse::ReadWatch& StreamingResponse::read_watch(const asio::any_io_executor& executor,
                                                            const Context& waiter) {
  if (!watch_ || watch_->idle_timer.get_executor() != executor) {
    if (watch_) watch_->idle_timer.cancel();
    watch_ = std::make_shared<ReadWatch>(executor);
  }
  ReadWatch& watch = *watch_;
  if (!watch.waiter || !(*watch.waiter == waiter)) {
    watch.abandon.reset();
    watch.waiter = waiter;
    watch.abandon.emplace(waiter, executor, [weak = std::weak_ptr<ReadWatch>(watch_)] {
      if (const std::shared_ptr<ReadWatch> self = weak.lock(); self && self->reading) self->reading->cancel();
    });
  }
  return watch;
}

void StreamingResponse::close_connection() noexcept {
  if (net::SharedConnection connection = std::move(connection_)) (void)connection->shutdown();
  connection_.reset();
  body_.discard();
  if (watch_) {
    // No read follows on a closed response: nothing is left waiting on the event loop.
    watch_->idle_timer.cancel();
    watch_->abandon.reset();
    watch_->waiter.reset();
  }
}

IoError StreamingResponse::context_error(const char* message) const {
  const std::optional<CancelCause> cause = context_.cause();
  const bool deadline = cause && cause->kind == CancelCause::Kind::DeadlineExceeded;
  return IoError::make(deadline ? IoErrorKind::TimedOut : IoErrorKind::Interrupted, message);
}

Context StreamingResponse::read_context() {
  // One child of the response's context serves every read; only a read cut short by the waiter or a
  // timer finishes it, and the next read then gets a fresh one. (A child per read would pile up in the
  // parent's list of children for the life of the response.)
  if (!read_ctx_ || read_ctx_->is_done() || !(read_parent_ == context_)) {
    read_ctx_ = Context::child(context_);
    read_parent_ = context_;
  }
  return *read_ctx_;
}

asio::awaitable<StreamingResponse::ConnectionRead> StreamingResponse::read_connection(
    Context waiter, std::span<std::uint8_t> into, Deadline deadline) {
  if (!connection_) co_return ConnectionRead{fail(IoErrorKind::BrokenPipe, "response closed")};
  if (context_.is_done()) {
    close_connection();
    co_return ConnectionRead{tl::unexpected(context_error("response context ended"))};
  }
  if (waiter.is_done())
    co_return ConnectionRead{tl::unexpected(waiter.interrupted_error()), ReadEnd::Abandoned};
  if (deadline && *deadline <= std::chrono::steady_clock::now()) {
    co_return ConnectionRead{fail(IoErrorKind::TimedOut, "elapsed"), ReadEnd::Elapsed};
  }
  const auto executor = co_await asio::this_coro::executor;
  // The idle timer, the caller's deadline and the waiter each finish the read's context early; the
  // connection's read then returns having taken nothing.
  const Context read_ctx = read_context();
  ReadWatch& watch = read_watch(executor, waiter);
  const std::shared_ptr<ReadWatch> watch_ref = watch_;  // alive for the read, even if closed meanwhile
  watch.reading = read_ctx;
  const std::uint64_t number = ++watch.read_number;
  watch.idle_fired = false;
  watch.deadline_fired = false;
  if (idle_timeout_) {
    const auto now = std::chrono::steady_clock::now();
    if (*idle_timeout_ < std::chrono::steady_clock::time_point::max() - now) {
      watch.idle_deadline = now + *idle_timeout_;
      if (!watch.idle_wait_pending) ReadWatch::start_idle_wait(watch_ref);
    }
  }
  std::optional<asio::steady_timer> deadline_timer;
  if (deadline) {
    deadline_timer.emplace(executor);
    deadline_timer->expires_at(*deadline);
    deadline_timer->async_wait(
        [weak = std::weak_ptr<ReadWatch>(watch_ref), number](const boost::system::error_code& ec) {
          const std::shared_ptr<ReadWatch> self = weak.lock();
          if (ec || !self || !self->reading || self->read_number != number) return;
          self->deadline_fired = true;
          self->reading->cancel();
        });
  }
  Result<std::size_t> result = fail(IoErrorKind::Other, "read not run");
  {
    const net::SharedConnection connection = connection_;  // alive for the read, even if closed meanwhile
    result = co_await connection->read(read_ctx, into);
  }
  watch_ref->reading.reset();
  if (deadline_timer) deadline_timer->cancel();
  const bool idle_fired = watch_ref->idle_fired;
  const bool deadline_fired = watch_ref->deadline_fired;
  // Bytes that arrived count, whatever finished at the same time.
  if (result) co_return ConnectionRead{result};
  if (context_.is_done()) {
    close_connection();
    co_return ConnectionRead{tl::unexpected(context_error("response context ended"))};
  }
  if (idle_fired) {
    close_connection();
    co_return ConnectionRead{fail(IoErrorKind::TimedOut, "response read idle timeout")};
  }
  if (deadline_fired && !waiter.is_done()) {
    co_return ConnectionRead{fail(IoErrorKind::TimedOut, "elapsed"), ReadEnd::Elapsed};
  }
  if (read_ctx.is_done()) {
    co_return ConnectionRead{tl::unexpected(waiter.interrupted_error()), ReadEnd::Abandoned};
  }
  co_return ConnectionRead{tl::unexpected(response_read_error(result.error()))};
}

asio::awaitable<Result<std::size_t>> StreamingResponse::read(Context waiter, std::span<std::uint8_t> buffer) {
  ConnectionRead read = co_await decode_chunked(std::move(waiter), buffer, std::nullopt);
  co_return std::move(read.result);
}

asio::awaitable<std::optional<Result<std::size_t>>> StreamingResponse::read_chunk_with_deadline(
    Context waiter, std::span<std::uint8_t> buffer, std::chrono::steady_clock::duration timeout) {
  const auto now = std::chrono::steady_clock::now();
  Deadline deadline;
  if (timeout < std::chrono::steady_clock::time_point::max() - now) deadline = now + timeout;
  ConnectionRead read = co_await decode_chunked(std::move(waiter), buffer, deadline);
  if (read.end == ReadEnd::Elapsed) co_return std::nullopt;
  co_return std::move(read.result);
}

asio::awaitable<StreamingResponse::ConnectionRead> StreamingResponse::decode_chunked(
    Context waiter, std::span<std::uint8_t> buffer, Deadline deadline) {
  if (buffer.empty()) co_return ConnectionRead{std::size_t{0}};
  if (body_.needs_bytes() && context_.is_done()) {
    close_connection();
    co_return ConnectionRead{tl::unexpected(context_error("response canceled"))};
  }
  const std::span<char> out(reinterpret_cast<char*>(buffer.data()), buffer.size());
  for (;;) {
    Result<BodyReader::Plan> plan = body_.plan(out);
    if (!plan) {
      close_connection();
      co_return ConnectionRead{tl::unexpected(plan.error())};
    }
    switch (plan->kind) {
      case BodyReader::Plan::Kind::Deliver:
        if (plan->ended) close_connection();
        co_return ConnectionRead{plan->count};
      case BodyReader::Plan::Kind::ReadToCaller: {
        ConnectionRead read = co_await read_connection(waiter, buffer.first(plan->count), deadline);
        if (read.end != ReadEnd::Completed) co_return read;
        if (!read.result) {
          close_connection();
          co_return read;
        }
        Result<std::size_t> count = body_.caller_read_done(*read.result);
        if (!count || *count == 0) close_connection();
        co_return ConnectionRead{std::move(count)};
      }
      case BodyReader::Plan::Kind::ReadControl: {
        const std::span<char> space = body_.control_space();
        ConnectionRead read = co_await read_connection(
            waiter, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(space.data()), space.size()),
            deadline);
        if (read.end != ReadEnd::Completed) co_return read;
        Result<void> received = read.result ? body_.control_read_done(*read.result)
                                            : Result<void>(tl::unexpected(read.result.error()));
        if (!received) {
          close_connection();
          co_return ConnectionRead{tl::unexpected(received.error())};
        }
        break;
      }
    }
  }
}

namespace streaming {

asio::awaitable<Result<StreamingResponse>> exchange_head(HttpClient client, Request request, Context ctx) {
  if (Result<void> active = ctx.check_interrupted(); !active) co_return tl::unexpected(active.error());
  if (request.method != "GET") co_return fail(IoErrorKind::InvalidInput, "streaming requires GET");
  const ClientOptions& options = client.options();

  const Result<Url> url = parse_url(request.url);
  if (!url) co_return tl::unexpected(url.error());
  const Result<ConnectTarget> target = connect_target(options.proxy, *url);
  if (!target) co_return tl::unexpected(target.error());
  Result<std::string> bytes = serialize_request(request, *url, false, target->absolute_form);
  if (!bytes) co_return tl::unexpected(bytes.error());

  if (!options.connector) co_return fail(IoErrorKind::Unsupported, "no connector");
  Result<net::SharedConnection> connected = co_await options.connector->connect(ctx, target->url);
  if (!connected) co_return tl::unexpected(connected.error());
  net::SharedConnection connection = std::move(*connected);

  // From here on the response owns the connection: any failure drops it, which shuts the connection down.
  StreamingResponse response(options.read_timeout, ResponseHead{}, BodyReader(BodyFraming{}, 0, {}, 0),
                             connection, ctx);
  if (Result<void> sent = co_await write_request(connection, std::move(*bytes), ctx, options.cancel_hook);
      !sent) {
    co_return tl::unexpected(sent.error());
  }
  const Result<std::uint32_t> limit = streaming_head_limit(options);
  if (!limit) co_return tl::unexpected(limit.error());

  HeadReader reader(HeadDialect::Streaming, *limit);
  std::vector<std::uint8_t> scratch(kHeadReadPiece);
  for (;;) {
    Result<std::optional<ResponseHead>> decided = reader.decide();
    if (!decided) co_return tl::unexpected(decided.error());
    if (*decided) {
      response.head_ = std::move(**decided);
      break;
    }
    const std::size_t want = reader.read_size();
    StreamingResponse::ConnectionRead read =
        co_await response.read_connection(ctx, std::span(scratch).first(want), std::nullopt);
    if (!read.result) co_return tl::unexpected(read.result.error());
    const std::string_view piece(reinterpret_cast<const char*>(scratch.data()), *read.result);
    if (Result<void> appended = reader.append(piece); !appended) co_return tl::unexpected(appended.error());
  }
  const Result<BodyFraming> framing = select_framing(response.head_);
  if (!framing) co_return tl::unexpected(framing.error());
  const std::size_t head_len = response.head_.head_len;
  response.body_ = BodyReader(*framing, *limit, reader.take_held(), head_len);
  co_return std::move(response);
}

}  // namespace streaming
}  // namespace corvane::http
