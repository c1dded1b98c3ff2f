/*
 * Wraps an OpenSSL EVP digest context for SHA-256. The constructor allocates and initialises it,
 * update feeds bytes, finish extracts 32 bytes and reinitialises the same context, and the
 * destructor frees it. OpenSSL failures go to CORVANE_CHECK, not to the caller.
 */
#include "checksum/sha256.hpp"

#include <openssl/evp.h>

#include "corvane/runtime/check.hpp"

namespace dravik::checksum {

namespace {

void start(EVP_MD_CTX* ctx) {
  CORVANE_CHECK(EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1, "sha256 init failed");
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  CORVANE_CHECK(ctx_ != nullptr, "sha256 context allocation failed");
  start(ctx_);
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(ctx_);
}

void Sha256::update(const void* data, std::size_t size) {
  // An empty piece is skipped without calling OpenSSL.
  if (size == 0) return;
  CORVANE_CHECK(EVP_DigestUpdate(ctx_, data, size) == 1, "sha256 update failed");
}

Digest Sha256::finish() {
  Digest digest{};
  unsigned int length = 0;
  CORVANE_CHECK(EVP_DigestFinal_ex(ctx_, digest.data(), &length) == 1 && length == digest.size(),
                "sha256 final failed");
  start(ctx_);
  return digest;
}

Digest sha256_of(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

std::string digest_to_hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    // High nibble first, then low: the byte 0xa5 gives "a5".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

}  // namespace dravik::checksum
