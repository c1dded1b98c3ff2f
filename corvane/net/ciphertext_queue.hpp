#pragma once
// The ciphertext received from the peer that OpenSSL has not taken yet, and the BIO through which OpenSSL
// takes it. A socket read lands straight in the queue's free space (`space`, then `commit`), so received
// records are copied once, into OpenSSL's record buffer, instead of twice through a memory BIO.
//
//   auto free = queue.space(256 * 1024);          // at least that much room after the queued bytes
//   queue.commit(recv(fd, free.data(), free.size()));
//   SSL_set0_rbio(ssl, CiphertextQueue::new_bio(&queue));   // the queue outlives the BIO

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane::tls {

class CiphertextQueue {
 public:
  // Free space of at least `at_least` bytes right after the queued bytes (the queue moves its bytes to
  // the front or grows to make it); valid until the next call that changes the queue.
  std::span<std::uint8_t> space(std::size_t at_least);
  // The first `n` bytes of the last `space` now hold received ciphertext.
  void commit(std::size_t n);
  // Copies `bytes` in after the queued ones.
  void append(std::span<const std::uint8_t> bytes);

  std::size_t size() const { return tail_ - head_; }

  // The peer's byte stream has ended: once the queue is empty the BIO reports the end instead of
  // "no ciphertext yet, retry".
  void set_eof() { eof_ = true; }

  // A BIO that OpenSSL reads this queue through (it never writes to it). The queue is not owned and
  // must outlive the BIO.
  static BIO* new_bio(CiphertextQueue* queue);

 private:
  friend struct CiphertextQueueBio;
  std::size_t take(std::uint8_t* out, std::size_t len);

  std::vector<std::uint8_t> bytes_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  bool eof_ = false;
};

}  // namespace corvane::tls
