/*
 * Checks the SHA-256 helpers: one-shot digests for three fixed inputs, incremental updates
 * matching the one-shot digest, and the hex rendering of a digest.
 */
#include "checksum/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dravik::checksum {
namespace {

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string input;
    std::string hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // On failure the input size is printed rather than the input, which for the last case is a
  // million bytes.
  for (const Case& c : cases)
    EXPECT_EQ(digest_to_hex(sha256_of(c.input)), c.hex) << c.input.size();
}

TEST(Sha256, PiecesGiveTheDigestOfTheWholeAndFinishStartsAfresh) {
  const std::string whole = "The quick brown fox jumps over the lazy dog";
  Sha256 hash;
  // The pieces are seven bytes long; the 43-byte sentence leaves a one-byte tail, which substr
  // clamps to the end.
  for (std::size_t i = 0; i < whole.size(); i += 7)
    hash.update(std::string_view(whole).substr(i, 7));
  EXPECT_EQ(hash.finish(), sha256_of(whole));
  // A second finish with no updates in between yields the empty-input digest, so finish resets the
  // state.
  EXPECT_EQ(hash.finish(), sha256_of(""));
}

TEST(DigestToHex, TwoLowercaseDigitsPerByteInByteOrder) {
  Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i)
    digest[i] = static_cast<std::uint8_t>(i * 8 + 7);
  EXPECT_EQ(digest_to_hex(digest), "070f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff");
}

}  // namespace
}  // namespace dravik::checksum
