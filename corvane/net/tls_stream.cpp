#include "corvane/net/tls_stream.hpp"

#include <algorithm>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "corvane/runtime/async_mutex.hpp"

namespace corvane::tls {

namespace asio = boost::asio;

namespace {

// Socket reads of the handshake and of every read take up to this much ciphertext at once: on a fast
// link one system call then brings in many records, which later reads decrypt without touching the
// socket.
constexpr std::size_t kSocketReadSize = 256 * 1024;
// Plaintext goes into the engine in chunks of at most one record.
constexpr std::size_t kPlaintextChunk = 16384;

}  // namespace

struct TlsStream::State {
  State(net::TcpConn t, TlsSession s) : tcp(std::move(t)), session(std::move(s)) {}
  net::TcpConn tcp;
  TlsSession session;
  AsyncMutex read_lock;
  AsyncMutex write_lock;
  // Plaintext handed to the engine whose records have not all reached the socket yet.
  std::vector<std::uint8_t> pending_plaintext;
  bool tcp_ended = false;
};

namespace {

// Writes queued records to the socket until none is left: the count written, or the error when
// nothing was written (an error after some progress is dropped; the rest stays queued).
template <typename StateT>
asio::awaitable<Result<std::size_t>> flush_wire(std::shared_ptr<StateT> state, Context ctx,
                                                net::Deadline deadline) {
  std::size_t written = 0;
  while (state->session.pending_wire_len() > 0) {
    auto ready = co_await state->tcp.wait_writable(ctx, deadline);
    if (ready && ctx.is_done()) ready = tl::unexpected(ctx.interrupted_error());
    if (!ready) {
      if (written > 0) co_return written;
      co_return tl::unexpected(ready.error());
    }
    // Peek only now: a read may have queued more records while this write waited.
    auto put = state->tcp.try_write(state->session.peek_wire());
    if (!put) {
      if (written > 0) co_return written;
      co_return tl::unexpected(put.error());
    }
    if (!*put) continue;
    if (**put == 0) {
      if (written > 0) co_return written;
      co_return fail(IoErrorKind::WriteZero, "connection write returned zero");
    }
    state->session.consume_wire(**put);
    written += **put;
  }
  co_return written;
}

// When nothing was counted: the pending records could not all be sent.
// A write that fails after earlier chunks were counted reports that count: the caller must know where
// to resume, or its retry could never match the plaintext still pending.
Result<std::size_t> counted_or(std::size_t written, IoError error) {
  if (written > 0) return written;
  return tl::unexpected(std::move(error));
}

IoError partial_flush_error(const Context& ctx) {
  if (ctx.is_done()) return ctx.interrupted_error();
  return IoError::make(IoErrorKind::WouldBlock, "TLS pending wire was only partially flushed");
}

}  // namespace

asio::awaitable<Result<TlsStream>> handshake(Context ctx, net::TcpConn tcp, ServerName name,
                                             std::shared_ptr<const ClientConfig> config,
                                             net::Deadline deadline) {
  if (ctx.is_done()) co_return tl::unexpected(ctx.interrupted_error());
  auto session = TlsSession::create(*config, name);
  if (!session) co_return tl::unexpected(session.error());
  auto state = std::make_shared<TlsStream::State>(std::move(tcp), std::move(*session));

  const auto wait_failed = [&](IoError error) -> IoError {
    if (error.kind == IoErrorKind::TimedOut && error.message == "deadline exceeded") {
      return IoError::make(IoErrorKind::TimedOut, "TLS handshake timeout");
    }
    return error;
  };

  for (;;) {
    auto step = state->session.handshake_step();
    if (!step) {
      // Tell the peer why (the alert OpenSSL queued), if the socket takes it at once.
      if (state->session.pending_wire_len() > 0) (void)state->tcp.try_write(state->session.peek_wire());
      co_return tl::unexpected(step.error());
    }
    while (state->session.pending_wire_len() > 0) {
      auto flushed = co_await flush_wire(state, ctx, deadline);
      if (!flushed) co_return tl::unexpected(wait_failed(flushed.error()));
    }
    if (*step) break;
    auto ready = co_await state->tcp.wait_readable(ctx, deadline);
    if (!ready) co_return tl::unexpected(wait_failed(ready.error()));
    if (ctx.is_done()) co_return tl::unexpected(ctx.interrupted_error());
    auto got = state->tcp.try_read(state->session.ciphertext_space(kSocketReadSize));
    if (!got) co_return tl::unexpected(got.error());
    if (!*got) continue;
    if (**got == 0) co_return fail(IoErrorKind::UnexpectedEof, "TLS handshake reached EOF");
    if (auto fed = state->session.commit_ciphertext(**got); !fed) co_return tl::unexpected(fed.error());
  }
  co_return TlsStream(std::move(state));
}

asio::awaitable<Result<std::size_t>> TlsStream::read(Context ctx, std::span<std::uint8_t> buffer) const {
  if (buffer.empty()) co_return 0;
  auto state = state_;
  auto guard = co_await state->read_lock.lock(ctx);
  if (!guard) co_return tl::unexpected(guard.error());
  // Plaintext the session already holds must not make this read finish before a caller racing it has
  // had its turn: the read suspends once before it takes anything, and a caller that abandons it
  // meanwhile (its context finished) gets nothing taken. After that one turn nothing suspends between
  // taking plaintext and returning it: the socket is read without waiting while it has data, and the
  // read waits for readiness only when the socket would block (each wait is followed by a fresh look at
  // the context before anything is taken).
  co_await asio::post(asio::use_awaitable);
  for (;;) {
    // A finished context wins over plaintext that is ready: it stays in the session for the next read.
    if (ctx.is_done()) co_return tl::unexpected(ctx.interrupted_error());
    auto plain = state->session.read_plaintext(buffer);
    if (!plain) co_return tl::unexpected(plain.error());
    if (*plain) {
      // OpenSSL hands out one record per call: take what else is decryptable now, without waiting.
      std::size_t filled = **plain;
      while (filled > 0 && filled < buffer.size()) {
        auto more = state->session.read_plaintext(buffer.subspan(filled));
        if (!more || !*more || **more == 0) break;  // an error or the end shows on the next read
        filled += **more;
      }
      co_return filled;
    }
    if (state->tcp_ended)
      co_return fail(IoErrorKind::UnexpectedEof, "TLS stream truncated (no close_notify)");
    // Ciphertext taken from the socket goes into the session, never to the caller directly, so taking
    // it is safe at any moment: an abandoned read leaves it there for the next one.
    auto got = state->tcp.try_read(state->session.ciphertext_space(kSocketReadSize));
    if (!got) co_return tl::unexpected(got.error());
    if (!*got) {
      auto ready = co_await state->tcp.wait_readable(ctx);
      if (!ready) co_return tl::unexpected(ready.error());
      continue;  // the context is looked at again before anything is taken
    }
    if (**got == 0) {
      // The engine decides: plaintext still buffered comes out first, then the truncation error.
      state->tcp_ended = true;
      state->session.feed_eof();
      continue;
    }
    if (auto fed = state->session.commit_ciphertext(**got); !fed) co_return tl::unexpected(fed.error());
  }
}

asio::awaitable<Result<std::size_t>> TlsStream::write_plaintext(Context ctx,
                                                                std::span<const std::uint8_t> bytes) const {
  if (bytes.empty()) co_return 0;
  auto state = state_;
  auto guard = co_await state->write_lock.lock(ctx);
  if (!guard) co_return tl::unexpected(guard.error());
  std::size_t written = 0;
  while (written < bytes.size()) {
    const auto rest = bytes.subspan(written);
    if (state->session.pending_wire_len() > 0 || !state->pending_plaintext.empty()) {
      // Settle what an earlier call left behind before encrypting anything new.
      std::size_t accepted = 0;
      if (!state->pending_plaintext.empty()) {
        const auto& pending = state->pending_plaintext;
        if (rest.size() < pending.size()) {
          co_return fail(IoErrorKind::InvalidInput,
                         "TLS pending plaintext retry is shorter than pending progress");
        }
        if (!std::equal(pending.begin(), pending.end(), rest.begin())) {
          co_return fail(IoErrorKind::InvalidInput, "TLS pending plaintext retry mismatch");
        }
        auto flushed = co_await flush_wire(state, ctx, net::Deadline{});
        if (!flushed) co_return counted_or(written, flushed.error());
        if (state->session.pending_wire_len() == 0) {
          accepted = state->pending_plaintext.size();
          state->pending_plaintext.clear();
        }
      } else {
        auto flushed = co_await flush_wire(state, ctx, net::Deadline{});
        if (!flushed) co_return counted_or(written, flushed.error());
        if (state->session.pending_wire_len() == 0) continue;
      }
      written += accepted;
      if (accepted == 0) {
        if (written > 0) co_return written;
        co_return tl::unexpected(partial_flush_error(ctx));
      }
      continue;
    }
    const auto chunk = rest.first(std::min(rest.size(), kPlaintextChunk));
    auto taken = state->session.write_plaintext(chunk);
    if (!taken) co_return tl::unexpected(taken.error());
    if (*taken == 0) {
      if (written > 0) co_return written;
      co_return fail(IoErrorKind::WriteZero, "TLS writer accepted zero plaintext bytes");
    }
    state->pending_plaintext.assign(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*taken));
    auto flushed = co_await flush_wire(state, ctx, net::Deadline{});
    if (!flushed) co_return counted_or(written, flushed.error());
    if (state->session.pending_wire_len() > 0) {
      if (written > 0) co_return written;
      co_return tl::unexpected(partial_flush_error(ctx));
    }
    written += state->pending_plaintext.size();
    state->pending_plaintext.clear();
  }
  co_return written;
}

Result<void> TlsStream::shutdown() const {
  if (auto sent = state_->tcp.shutdown_send(); !sent) return sent;
  return state_->tcp.shutdown();
}

const net::TcpConn& TlsStream::tcp() const {
  return state_->tcp;
}

const char* TlsStream::protocol_version() const {
  return state_->session.protocol_version();
}

namespace {

class TlsConnection final : public net::Connection {
 public:
  explicit TlsConnection(TlsStream stream) : stream_(std::move(stream)) {}
  asio::awaitable<Result<std::size_t>> read(Context ctx, std::span<std::uint8_t> buffer) override {
    return stream_.read(std::move(ctx), buffer);
  }
  asio::awaitable<Result<std::size_t>> write(Context ctx, std::span<const std::uint8_t> bytes) override {
    return stream_.write_plaintext(std::move(ctx), bytes);
  }
  Result<void> shutdown() override { return stream_.shutdown(); }

 private:
  TlsStream stream_;
};

}  // namespace

net::SharedConnection TlsStream::into_connection() && {
  return std::make_shared<TlsConnection>(std::move(*this));
}

}  // namespace corvane::tls
