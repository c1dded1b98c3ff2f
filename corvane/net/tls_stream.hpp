#pragma once
// The TLS client stream: the memory-BIO engine (`TlsSession`) driven over a `TcpConn`. The stream moves
// ciphertext between the engine and the socket itself, so a read abandoned while it waits (its context
// finished) has taken nothing, neither bytes from the socket nor plaintext from the session. A clean
// end is the peer's close_notify; a TCP end without it is UnexpectedEof
// "TLS stream truncated (no close_notify)", so a cut-off body is never mistaken for a whole one.
// One read and one write may run at once (each holds its own lock); copies share the stream.
//
//   auto stream = co_await tls::handshake(ctx, std::move(tcp), *name, config, deadline);
//   auto n = co_await stream->read(ctx, buffer);   // 0 only after close_notify

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "corvane/net/connection.hpp"
#include "corvane/net/server_name.hpp"
#include "corvane/net/tcp_conn.hpp"
#include "corvane/net/tls_config.hpp"
#include "corvane/net/tls_session.hpp"
#include "corvane/runtime/context.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane::tls {

class TlsStream {
 public:
  // Plaintext placed in `buffer`: a count above 0; 0 only once the peer's close_notify has arrived (an
  // empty buffer also gives 0, at once); UnexpectedEof "TLS stream truncated (no close_notify)" when
  // TCP ends before it; InvalidData for a TLS failure; Interrupted (`ctx.interrupted_error()`) with
  // nothing taken when `ctx` finishes while the read waits.
  boost::asio::awaitable<Result<std::size_t>> read(Context ctx, std::span<std::uint8_t> buffer) const;

  // The count of `bytes` whose records have all reached the socket. A call that ends early (an error,
  // or a short count) leaves the rest of its last chunk's records queued; the caller writes again
  // starting with the bytes not yet counted, and they are sent without being encrypted twice
  // (InvalidInput when the retry does not start with them).
  boost::asio::awaitable<Result<std::size_t>> write_plaintext(Context ctx,
                                                              std::span<const std::uint8_t> bytes) const;

  // Shuts TCP down: the sending direction, then both. No close_notify is sent.
  Result<void> shutdown() const;

  const net::TcpConn& tcp() const;
  // "TLSv1.3" or "TLSv1.2".
  const char* protocol_version() const;

  // A shared `Connection` reading and writing plaintext through this stream.
  net::SharedConnection into_connection() &&;

 private:
  friend boost::asio::awaitable<Result<TlsStream>> handshake(Context, net::TcpConn, ServerName,
                                                             std::shared_ptr<const ClientConfig>,
                                                             net::Deadline);
  struct State;
  explicit TlsStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Runs the TLS handshake over `tcp` as a client verifying the peer as `name` against `config`. Errors:
// InvalidData with OpenSSL's reason (and its verification text for a bad certificate); UnexpectedEof
// "TLS handshake reached EOF" when the peer ends TCP first; TimedOut "TLS handshake timeout" once
// `deadline` passes; Interrupted (`ctx.interrupted_error()`) when `ctx` finishes first; socket errors
// unchanged. On failure the socket is closed (when no other copy of `tcp` holds it).
boost::asio::awaitable<Result<TlsStream>> handshake(Context ctx, net::TcpConn tcp, ServerName name,
                                                    std::shared_ptr<const ClientConfig> config,
                                                    net::Deadline deadline = {});

}  // namespace corvane::tls
