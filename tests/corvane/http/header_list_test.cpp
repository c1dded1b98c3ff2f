/*
 * Tests header lookup on a HeaderList. header_values gathers every value of a name in list order,
 * ignoring case and keeping empty values. header_values_next walks the list one match at a time
 * and leaves the iterator just past the match it returned.
 */
#include "corvane/http/header_list.hpp"

#include <gtest/gtest.h>

namespace corvane::http {
namespace {

TEST(HeaderList, ValuesOfANameComeInListOrderWhateverTheQuerysCase) {
  const HeaderList headers = {
      {"x-dup", "a"}, {"other", "o"}, {"x-dup", ""}, {"x-dupe", "no"}, {"x-dup", "c"}};
  struct Case {
    std::string_view name;
    std::vector<std::string_view> values;
  };
  const Case cases[] = {
      {"x-dup", {"a", "", "c"}},
      {"X-Dup", {"a", "", "c"}},
      {"other", {"o"}},
      {"missing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(header_values(headers, c.name), c.values);
  }
}

TEST(HeaderList, EachStepMovesPastTheValueItReturns) {
  const HeaderList headers = {{"a", "1"}, {"b", "2"}, {"a", "3"}};
  auto at = headers.begin();
  EXPECT_EQ(header_values_next(at, headers.end(), "a"), "1");
  EXPECT_EQ(at, headers.begin() + 1);
  EXPECT_EQ(header_values_next(at, headers.end(), "a"), "3");
  EXPECT_EQ(at, headers.end());
  EXPECT_EQ(header_values_next(at, headers.end(), "a"), std::nullopt);
  EXPECT_EQ(at, headers.end());
}

}  // namespace
}  // namespace corvane::http
