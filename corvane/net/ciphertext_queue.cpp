/*
 * Buffers received TLS ciphertext in one growable vector, with `head_` and `tail_` marking the
 * queued bytes. A socket read fills the room from `space` and is recorded by `commit`, or `append`
 * copies bytes in; OpenSSL drains them through the custom BIO, whose read calls `take`. The `eof_`
 * flag changes what the BIO reports once the queue runs dry: "retry later" before it is set, end
 * of stream after.
 */
#include "corvane/net/ciphertext_queue.hpp"

#include <openssl/bio.h>

#include <algorithm>
#include <cstring>

#include "corvane/runtime/check.hpp"

namespace corvane::tls {

std::span<std::uint8_t> CiphertextQueue::space(std::size_t at_least) {
  // Only when the room after `tail_` is short does the queue slide its bytes to the front, and
  // only if that is still not enough does it grow.
  if (bytes_.size() - tail_ < at_least) {
    // What is left is at most a partial record or two: moving it is cheap next to a socket read.
    if (head_ > 0) {
      std::memmove(bytes_.data(), bytes_.data() + head_, size());
      tail_ -= head_;
      head_ = 0;
    }
    // After sliding, e.g. 1000 bytes allocated, 900 queued, 256 asked for: the vector is resized
    // to 1156.
    if (bytes_.size() - tail_ < at_least) bytes_.resize(tail_ + at_least);
  }
  return {bytes_.data() + tail_, bytes_.size() - tail_};
}

void CiphertextQueue::commit(std::size_t n) {
  // A count beyond the free space returned by `space` would move `tail_` past the end of the
  // vector.
  CORVANE_CHECK(n <= bytes_.size() - tail_, "committed more ciphertext than the free space holds");
  tail_ += n;
}

void CiphertextQueue::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const auto free = space(bytes.size());
  std::memcpy(free.data(), bytes.data(), bytes.size());
  commit(bytes.size());
}

std::size_t CiphertextQueue::take(std::uint8_t* out, std::size_t len) {
  const std::size_t n = std::min(len, size());
  std::memcpy(out, bytes_.data() + head_, n);
  head_ += n;
  // Going back to index 0 once drained lets the next `space` find its room without a memmove.
  if (head_ == tail_) head_ = tail_ = 0;
  return n;
}

struct CiphertextQueueBio {
  static int read(BIO* bio, char* out, std::size_t len, std::size_t* read_bytes) {
    BIO_clear_retry_flags(bio);
    auto* queue = static_cast<CiphertextQueue*>(BIO_get_data(bio));
    *read_bytes = 0;
    if (queue->size() == 0) {
      // Empty is "no ciphertext yet" (OpenSSL asks again later) until the stream has ended.
      if (!queue->eof_) BIO_set_retry_read(bio);
      return 0;
    }
    *read_bytes = queue->take(reinterpret_cast<std::uint8_t*>(out), len);
    return 1;
  }

  // The BIO is read-only: every write reports 0 bytes written and fails.
  static int write(BIO*, const char*, std::size_t, std::size_t* written) {
    *written = 0;
    return 0;
  }

  static long ctrl(BIO* bio, int cmd, long, void*) {
    const auto* queue = static_cast<const CiphertextQueue*>(BIO_get_data(bio));
    switch (cmd) {
      case BIO_CTRL_PENDING:
        return static_cast<long>(queue->size());
      case BIO_CTRL_EOF:
        // End of file only once the peer has ended and every queued byte has been taken.
        return queue->eof_ && queue->size() == 0 ? 1 : 0;
      case BIO_CTRL_FLUSH:
        return 1;
      default:
        return 0;
    }
  }

  static int create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }

  static int destroy(BIO*) { return 1; }

  static const BIO_METHOD* method() {
    // Made once and kept for the life of the process: every session's BIO points at it.
    static const BIO_METHOD* const made = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "corvane ciphertext queue");
      CORVANE_CHECK(m != nullptr, "cannot create the ciphertext BIO method");
      const bool ok = BIO_meth_set_read_ex(m, &read) == 1 && BIO_meth_set_write_ex(m, &write) == 1 &&
                      BIO_meth_set_ctrl(m, &ctrl) == 1 && BIO_meth_set_create(m, &create) == 1 &&
                      BIO_meth_set_destroy(m, &destroy) == 1;
      CORVANE_CHECK(ok, "cannot set up the ciphertext BIO method");
      return m;
    }();
    return made;
  }
};

BIO* CiphertextQueue::new_bio(CiphertextQueue* queue) {
  BIO* bio = BIO_new(CiphertextQueueBio::method());
  // When `BIO_new` fails the null is returned as it is, with no queue attached.
  if (bio != nullptr) BIO_set_data(bio, queue);
  return bio;
}

}  // namespace corvane::tls
