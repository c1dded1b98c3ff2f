#pragma once
// SHA-256 over a stream of bytes, fed in pieces (OpenSSL's EVP digest), and the program-wide way to print
// a digest. Used for checksums, download verification and the managed-binary check.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace dravik::checksum {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view text) { update(text.data(), text.size()); }
  // Ends this hash and starts a new, empty one in its place.
  Digest finish();

 private:
  evp_md_ctx_st* ctx_;
};

Digest sha256_of(std::string_view bytes);

// 64 lowercase hexadecimal digits, two per byte in byte order.
std::string digest_to_hex(const Digest& digest);

}  // namespace dravik::checksum
