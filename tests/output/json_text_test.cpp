/*
 * Tests that json_quote and json_compact escape quotes, backslashes and control characters, pass
 * valid UTF-8 through, replace ill-formed bytes with U+FFFD instead of throwing, and that
 * json_compact writes object keys in sorted order ("n" before "path").
 */
#include "output/json_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace dravik::output {
namespace {

TEST(JsonText, QuotesAndEscapes) {
  EXPECT_EQ(json_quote("plain"), "\"plain\"");
  EXPECT_EQ(json_quote("C:\\dir \"x\"\n\t"), "\"C:\\\\dir \\\"x\\\"\\n\\t\"");
  EXPECT_EQ(json_quote(std::string("\x01", 1)), "\"\\u0001\"");
  EXPECT_EQ(json_quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}

TEST(JsonText, IllFormedUtf8BecomesReplacementCharacterInsteadOfThrowing) {
  EXPECT_EQ(json_quote("a\xff"
                       "b"),
            "\"a\xEF\xBF\xBD"
            "b\"");
  EXPECT_EQ(json_quote("\xC3"), "\"\xEF\xBF\xBD\"");
  nlohmann::json object = {{"path", "/mnt/\xfe"}, {"n", 1}};
  EXPECT_EQ(json_compact(object), "{\"n\":1,\"path\":\"/mnt/\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace dravik::output
