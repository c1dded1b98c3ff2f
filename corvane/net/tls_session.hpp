#pragma once
// The TLS client as a synchronous state machine over two in-memory BIOs: the caller feeds ciphertext
// received from the peer, takes the records to send from the wire queue, and moves plaintext in and out.
// It never touches a socket, so the async stream drives it over TCP and tests drive it over anything.
// Every bad certificate, wrong host or protocol failure surfaces here, as InvalidData carrying
// OpenSSL's reason and, for a failed verification, OpenSSL's verification text.

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "corvane/net/ciphertext_queue.hpp"
#include "corvane/net/server_name.hpp"
#include "corvane/net/tls_config.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane::tls {

class TlsSession {
 public:
  // Largest slice `peek_wire` hands out: one socket write's worth.
  static constexpr std::size_t kMaxWireSlice = 32768;

  // A client session for `config` that will verify the peer as `name`: a DNS name is sent as SNI and
  // checked against the certificate's DNS names (no partial wildcards, never the subject's common
  // name); an IP address is checked against the certificate's IP addresses and never sent as SNI.
  static Result<TlsSession> create(const ClientConfig& config, const ServerName& name);

  TlsSession(TlsSession&&) noexcept = default;
  TlsSession& operator=(TlsSession&&) noexcept = default;
  ~TlsSession() = default;

  // True until the handshake has finished.
  bool is_handshaking() const;

  // Advances the handshake with the ciphertext fed so far, queueing the records it produces. Returns
  // true once the handshake has finished, false while it waits for more ciphertext from the peer.
  Result<bool> handshake_step();

  // Hands ciphertext received from the peer to the session; it is decrypted by later calls. Bytes after
  // the peer's close_notify are UnexpectedEof "TLS record input was empty".
  Result<void> feed_ciphertext(std::span<const std::uint8_t> bytes);

  // The same without a copy: a socket read fills `ciphertext_space` (at least `at_least` bytes, valid
  // until the next call on the session) and `commit_ciphertext` hands the first `n` of them over, with
  // the same outcomes as `feed_ciphertext`.
  std::span<std::uint8_t> ciphertext_space(std::size_t at_least);
  Result<void> commit_ciphertext(std::size_t n);

  // Tells the session that the peer's byte stream has ended.
  void feed_eof();

  // Decrypts into `out`: a count above 0; 0 once the peer's close_notify has arrived (the clean end);
  // no value when more ciphertext is needed. When the stream ended without close_notify and no
  // plaintext is left: UnexpectedEof "TLS stream truncated (no close_notify)". An empty `out` gives 0.
  // After an error every later call returns the same error.
  Result<std::optional<std::size_t>> read_plaintext(std::span<std::uint8_t> out);

  // Encrypts all of `bytes` into records appended to the wire queue; returns the count taken.
  Result<std::size_t> write_plaintext(std::span<const std::uint8_t> bytes);

  // Records produced for the peer that the caller has not sent yet.
  std::size_t pending_wire_len() const { return wire_.size() - wire_head_; }
  // The front of the wire queue, at most kMaxWireSlice bytes; valid until the next call on the session.
  std::span<const std::uint8_t> peek_wire() const;
  // Drops n bytes (at most pending_wire_len()) from the front of the wire queue once they were sent.
  void consume_wire(std::size_t n);

  bool close_notify_received() const;

  // The negotiated protocol ("TLSv1.3", ...), for diagnostics and tests.
  const char* protocol_version() const;

 private:
  struct SslFree {
    void operator()(SSL* ssl) const;
  };
  explicit TlsSession(SSL* ssl) : ssl_(ssl) {}
  // Moves what OpenSSL wrote into the outgoing BIO to the wire queue.
  void queue_wire();
  IoError error_for(int ret) const;

  std::unique_ptr<SSL, SslFree> ssl_;
  // Read by OpenSSL through a BIO of ours; on the heap so the BIO's pointer survives moves.
  std::unique_ptr<CiphertextQueue> incoming_ = std::make_unique<CiphertextQueue>();
  BIO* outgoing_ = nullptr;  // owned by ssl_
  std::vector<std::uint8_t> wire_;
  std::size_t wire_head_ = 0;
  bool eof_ = false;
  std::optional<IoError> read_error_;
};

}  // namespace corvane::tls
