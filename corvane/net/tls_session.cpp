/*
 * Drives an OpenSSL client session entirely in memory. Peer ciphertext enters through a BIO backed
 * by incoming_, and records OpenSSL writes to the outgoing memory BIO are copied into wire_ by
 * queue_wire after every handshake, read and write call. The caller drains wire_ through peek_wire
 * and consume_wire. create must succeed first, since it attaches both BIOs and sets the name to
 * verify. error_for turns failures into IoError from SSL_get_error and the thread's error queue,
 * so that queue is emptied before each OpenSSL I/O call.
 */
#include "corvane/net/tls_session.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <limits>
#include <string>

#include "corvane/runtime/check.hpp"

namespace corvane::tls {
namespace {

// Each length passed to OpenSSL is capped at INT_MAX: reads then fill less of `out`, and writes
// are split into several chunks.
constexpr std::size_t kMaxOpenSslChunk = static_cast<std::size_t>(std::numeric_limits<int>::max());

// OpenSSL reports why an I/O call failed through the thread's error queue, so nothing of earlier calls
// may be left in it before one (SSL_get_error and our messages read its first entry). Emptying a queue
// that is already empty still walks and frees every slot, a cost paid per record on a busy stream, so
// the queue is emptied only when its first entry (the one ERR_peek_error and SSL_get_error see) exists.
void empty_error_queue() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

}  // namespace

void TlsSession::SslFree::operator()(SSL* ssl) const {
  SSL_free(ssl);
}

Result<TlsSession> TlsSession::create(const ClientConfig& config, const ServerName& name) {
  ERR_clear_error();
  SSL* raw = SSL_new(config.native_handle());
  if (raw == nullptr) {
    ERR_clear_error();
    return fail(IoErrorKind::OutOfMemory, "cannot create TLS session");
  }
  // The session owns raw from here on, so every later early return frees it through SslFree.
  TlsSession session(raw);
  BIO* incoming = CiphertextQueue::new_bio(session.incoming_.get());
  BIO* outgoing = BIO_new(BIO_s_mem());
  // Until SSL_set_bio succeeds nobody owns the BIOs, so they are freed here, whichever one was
  // created.
  if (incoming == nullptr || outgoing == nullptr) {
    BIO_free(incoming);
    BIO_free(outgoing);
    ERR_clear_error();
    return fail(IoErrorKind::OutOfMemory, "cannot create TLS session");
  }
  // From here the SSL object owns both BIOs; outgoing_ only borrows the outgoing one.
  SSL_set_bio(raw, incoming, outgoing);
  session.outgoing_ = outgoing;
  // Client mode: the first SSL_do_handshake produces the ClientHello that queue_wire then moves to
  // wire_.
  SSL_set_connect_state(raw);

  bool ok = true;
  // An IP literal is set only on the verify parameters, so no SNI extension is sent for it.
  if (name.is_ip()) {
    ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(raw), name.text.c_str()) == 1;
  } else {
    SSL_set_hostflags(raw, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    ok = SSL_set_tlsext_host_name(raw, name.text.c_str()) == 1 && SSL_set1_host(raw, name.text.c_str()) == 1;
  }
  if (!ok) {
    ERR_clear_error();
    return fail(IoErrorKind::InvalidData, "invalid TLS server name");
  }
  return session;
}

bool TlsSession::is_handshaking() const {
  return SSL_is_init_finished(ssl_.get()) != 1;
}

Result<bool> TlsSession::handshake_step() {
  empty_error_queue();
  const int ret = SSL_do_handshake(ssl_.get());
  if (ret == 1) {
    queue_wire();
    return true;
  }
  const int code = SSL_get_error(ssl_.get(), ret);
  if (code == SSL_ERROR_WANT_READ) {
    queue_wire();
    return false;
  }
  // error_for runs before queue_wire because queue_wire may empty the error queue before
  // BIO_read_ex, which would lose OpenSSL's reason.
  IoError error = error_for(ret);
  queue_wire();  // keep the alert OpenSSL wrote, so the caller can still tell the peer
  return tl::unexpected(std::move(error));
}

Result<void> TlsSession::feed_ciphertext(std::span<const std::uint8_t> bytes) {
  // An empty span succeeds even after close_notify, because it returns before that check.
  if (bytes.empty()) return {};
  if (close_notify_received()) return fail(IoErrorKind::UnexpectedEof, "TLS record input was empty");
  CORVANE_CHECK(!eof_, "ciphertext fed after the end of the stream");
  incoming_->append(bytes);
  return {};
}

std::span<std::uint8_t> TlsSession::ciphertext_space(std::size_t at_least) {
  return incoming_->space(at_least);
}

Result<void> TlsSession::commit_ciphertext(std::size_t n) {
  if (n == 0) return {};
  // Refused bytes are simply not committed: the queue stays as it was.
  if (close_notify_received()) return fail(IoErrorKind::UnexpectedEof, "TLS record input was empty");
  CORVANE_CHECK(!eof_, "ciphertext fed after the end of the stream");
  incoming_->commit(n);
  return {};
}

// eof_ lets error_for report a missing close_notify as UnexpectedEof instead of InvalidData.
void TlsSession::feed_eof() {
  eof_ = true;
  incoming_->set_eof();
}

Result<std::optional<std::size_t>> TlsSession::read_plaintext(std::span<std::uint8_t> out) {
  if (out.empty()) return std::optional<std::size_t>(0);
  // A failed session stays failed with its first error; OpenSSL's later errors would only say that.
  if (read_error_) return tl::unexpected(*read_error_);
  std::size_t got = 0;
  empty_error_queue();
  const int ret = SSL_read_ex(ssl_.get(), out.data(), std::min(out.size(), kMaxOpenSslChunk), &got);
  if (ret == 1) {
    queue_wire();
    return std::optional<std::size_t>(got);
  }
  const int code = SSL_get_error(ssl_.get(), ret);
  if (code == SSL_ERROR_WANT_READ) {
    queue_wire();
    return std::optional<std::size_t>();
  }
  // A clean close_notify is not latched in read_error_, so every later read also returns 0.
  if (code == SSL_ERROR_ZERO_RETURN) {
    ERR_clear_error();
    queue_wire();
    return std::optional<std::size_t>(0);
  }
  // The first error is latched; later calls return it without calling OpenSSL.
  read_error_ = error_for(ret);
  queue_wire();
  return tl::unexpected(*read_error_);
}

Result<std::size_t> TlsSession::write_plaintext(std::span<const std::uint8_t> bytes) {
  std::size_t total = 0;
  while (total < bytes.size()) {
    const std::size_t chunk = std::min(bytes.size() - total, kMaxOpenSslChunk);
    std::size_t written = 0;
    empty_error_queue();
    const int ret = SSL_write_ex(ssl_.get(), bytes.data() + total, chunk, &written);
    if (ret != 1) {
      IoError error = error_for(ret);
      queue_wire();
      // Once earlier chunks were taken, the error is dropped and their count returned; records of
      // a failed chunk stay queued.
      if (total > 0) return total;
      return tl::unexpected(std::move(error));
    }
    total += written;
    queue_wire();
  }
  return total;
}

std::span<const std::uint8_t> TlsSession::peek_wire() const {
  return {wire_.data() + wire_head_, std::min(pending_wire_len(), kMaxWireSlice)};
}

void TlsSession::consume_wire(std::size_t n) {
  CORVANE_CHECK(n <= pending_wire_len(), "consumed more wire bytes than were queued");
  wire_head_ += n;
  // A fully drained queue is reset, so the next queue_wire appends without compacting.
  if (wire_head_ == wire_.size()) {
    wire_.clear();
    wire_head_ = 0;
  }
}

bool TlsSession::close_notify_received() const {
  return (SSL_get_shutdown(ssl_.get()) & SSL_RECEIVED_SHUTDOWN) != 0;
}

const char* TlsSession::protocol_version() const {
  return SSL_get_version(ssl_.get());
}

void TlsSession::queue_wire() {
  // BIO_ctrl_pending gives the bytes the memory BIO holds; only those are moved.
  const std::size_t pending = BIO_ctrl_pending(outgoing_);
  if (pending == 0) return;
  // Compact before growing, so a long-lived stream does not keep sent bytes around.
  if (wire_head_ > 0) {
    // For example, with 100 bytes queued and wire_head_ at 60, the 40 unsent bytes move to the
    // front before new records are appended.
    wire_.erase(wire_.begin(), wire_.begin() + static_cast<std::ptrdiff_t>(wire_head_));
    wire_head_ = 0;
  }
  const std::size_t old_size = wire_.size();
  wire_.resize(old_size + pending);
  std::size_t taken = 0;
  empty_error_queue();
  const int ret = BIO_read_ex(outgoing_, wire_.data() + old_size, pending, &taken);
  CORVANE_CHECK(ret == 1 && taken == pending, "memory BIO returned fewer bytes than it holds");
}

IoError TlsSession::error_for(int ret) const {
  const int code = SSL_get_error(ssl_.get(), ret);
  const unsigned long first = ERR_peek_error();
  // Either SSL_ERROR_SYSCALL or OpenSSL's unexpected-EOF reason means the input ran out
  // mid-record.
  const bool unexpected_eof =
      code == SSL_ERROR_SYSCALL ||
      (ERR_GET_LIB(first) == ERR_LIB_SSL && ERR_GET_REASON(first) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
  // The end only counts as truncation after feed_eof; otherwise it falls through to InvalidData.
  if (eof_ && unexpected_eof) {
    ERR_clear_error();
    return IoError::make(IoErrorKind::UnexpectedEof, "TLS stream truncated (no close_notify)");
  }
  std::string text;
  if (first != 0) {
    const char* reason = ERR_reason_error_string(first);
    text = reason != nullptr ? reason : "TLS protocol error";
  } else {
    text = "TLS protocol error";
  }
  const long verify = SSL_get_verify_result(ssl_.get());
  // A failed certificate check appends ": " and the verification text to the reason.
  if (verify != X509_V_OK) {
    text += ": ";
    text += X509_verify_cert_error_string(verify);
  }
  ERR_clear_error();
  return IoError::make(IoErrorKind::InvalidData, std::move(text));
}

}  // namespace corvane::tls
