#include "corvane/net/ciphertext_queue.hpp"

#include <openssl/bio.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

// The queue as OpenSSL sees it through its BIO: bytes come out in order however they went in, an empty
// queue is "retry later" until the stream has ended, and then it is the end.

namespace corvane::tls {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

struct Read {
  int ret;
  std::string bytes;
  bool retry;
};

Read read_bio(BIO* bio, std::size_t len) {
  std::string out(len, '\0');
  std::size_t got = 0;
  const int ret = BIO_read_ex(bio, out.data(), len, &got);
  out.resize(got);
  return {ret, out, BIO_should_retry(bio) != 0};
}

void put_in_place(CiphertextQueue& queue, std::string_view bytes, std::size_t room) {
  const auto space = queue.space(room);
  ASSERT_GE(space.size(), room);
  ASSERT_GE(space.size(), bytes.size());
  std::memcpy(space.data(), bytes.data(), bytes.size());
  queue.commit(bytes.size());
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(CiphertextQueue, HandsOutBytesInOrderAcrossCompactionAndGrowth) {
  CiphertextQueue queue;
  std::unique_ptr<BIO, BioFree> bio(CiphertextQueue::new_bio(&queue));
  ASSERT_TRUE(bio);
  put_in_place(queue, "0123456789", 16);
  queue.append(bytes_of("abc"));
  EXPECT_EQ(BIO_ctrl_pending(bio.get()), 13u);
  EXPECT_EQ(read_bio(bio.get(), 8).bytes, "01234567");
  // Asking for more room than is left moves the unread bytes to the front; asking for more than the
  // whole buffer grows it. Neither may lose or reorder a byte.
  put_in_place(queue, "XYZ", 14);
  put_in_place(queue, std::string(1000, 'q'), 5000);
  const Read all = read_bio(bio.get(), 2000);
  EXPECT_EQ(all.ret, 1);
  EXPECT_EQ(all.bytes, "89abcXYZ" + std::string(1000, 'q'));
  EXPECT_EQ(queue.size(), 0u);
}

TEST(CiphertextQueue, EmptyIsRetryUntilTheEndThenTheEnd) {
  CiphertextQueue queue;
  std::unique_ptr<BIO, BioFree> bio(CiphertextQueue::new_bio(&queue));
  ASSERT_TRUE(bio);
  const Read empty = read_bio(bio.get(), 4);
  EXPECT_EQ(empty.ret, 0);
  EXPECT_TRUE(empty.retry);
  EXPECT_EQ(BIO_eof(bio.get()), 0);

  queue.append(bytes_of("last"));
  queue.set_eof();
  EXPECT_EQ(BIO_eof(bio.get()), 0);  // bytes are still queued
  const Read tail = read_bio(bio.get(), 4);
  EXPECT_EQ(tail.ret, 1);
  EXPECT_EQ(tail.bytes, "last");
  EXPECT_FALSE(tail.retry);

  const Read end = read_bio(bio.get(), 4);
  EXPECT_EQ(end.ret, 0);
  EXPECT_FALSE(end.retry);
  EXPECT_EQ(BIO_eof(bio.get()), 1);
}

}  // namespace
}  // namespace corvane::tls
