/*
 * Checks base64_encode in its standard padded and URL-safe unpadded alphabets, first against fixed
 * vectors and then against OpenSSL's EVP_EncodeBlock on seeded random inputs of every length from
 * 0 to 199 bytes.
 */
#include "corvane/http/base64.hpp"

#include <openssl/evp.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace corvane::http {
namespace {

TEST(Base64, StandardPaddedVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(base64_encode(in, Base64Alphabet::StandardPadded), out);
}

TEST(Base64, UrlSafeUnpaddedVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}, {"\xff\xff\xfe", "___-"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(base64_encode(in, Base64Alphabet::UrlSafeUnpadded), out);
}

TEST(Base64, AgreesWithOpenSsl) {
  // The fixed seed makes the random inputs identical on every run.
  std::mt19937 random(7);
  for (std::size_t length = 0; length < 200; ++length) {
    std::string bytes(length, '\0');
    for (char& c : bytes)
      c = static_cast<char>(random());
    // EVP_EncodeBlock writes 4 characters per 3 input bytes, rounded up, plus a terminating NUL.
    // For length 4 that is 4 * 2 + 1 = 9 bytes, and resizing to n drops the NUL.
    std::string expected(4 * ((length + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(length));
    expected.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(base64_encode(bytes, Base64Alphabet::StandardPadded), expected) << length;

    // The URL-safe expectation comes from the padded one: drop every trailing '=', then map '+' to
    // '-' and '/' to '_'.
    std::string url_safe = expected;
    while (!url_safe.empty() && url_safe.back() == '=')
      url_safe.pop_back();
    for (char& c : url_safe)
      c = c == '+' ? '-' : c == '/' ? '_' : c;
    EXPECT_EQ(base64_encode(bytes, Base64Alphabet::UrlSafeUnpadded), url_safe) << length;
  }
}

}  // namespace
}  // namespace corvane::http
