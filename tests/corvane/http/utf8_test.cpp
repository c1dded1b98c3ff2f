/*
 * Table tests of `is_valid_utf8` and `trim_white_space`. Empty input is valid; lone, cut,
 * overlong, surrogate and out-of-range sequences are refused. Trimming removes ASCII and
 * multi-byte white space at both ends only and keeps inner spaces.
 */
#include "corvane/http/utf8.hpp"

#include <gtest/gtest.h>

namespace corvane::http {
namespace {

TEST(Utf8, ValidatesSequences) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},
      {"\x80", false},
      {"\xc3", false},
      {"\xc0\x80", false},          // overlong
      {"\xe0\x80\x80", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xe2\x82", false},
      {"\xe2\x28\xac", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  // An input made only of white space trims to empty. A multi-byte letter next to trailing space
  // stays whole.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  a b  ", "a b"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},
      {"\xc3\xa9 ", "\xc3\xa9"},
      {"\xe2\x80\x8b", "\xe2\x80\x8b"},  // zero-width space is no white space
  };
  for (const auto& c : cases)
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace corvane::http
