#pragma once
// Header fields of a request or a response head: (name, value) pairs in order, names lower-cased ASCII,
// values bytes. Lookups lower-case the query name and compare byte for byte, so they ignore ASCII case.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::http {

struct Header {
  std::string name;   // lower-case
  std::string value;  // bytes

  friend bool operator==(const Header&, const Header&) = default;
};

using HeaderList = std::vector<Header>;

std::string lower_ascii(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

// The value of the first header named `name`, or nothing.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);
bool has_header(const HeaderList& headers, std::string_view name);

// Every value of the headers named `name`, in list order.
std::vector<std::string_view> header_values(const HeaderList& headers, std::string_view name);

// The step of `header_values`: the value of the next header from `at` on whose name equals
// `lower_name` (already lower-cased), with `at` moved past it; nothing, with `at` at `end`, when none.
std::optional<std::string_view> header_values_next(HeaderList::const_iterator& at,
                                                   HeaderList::const_iterator end,
                                                   std::string_view lower_name);

}  // namespace corvane::http
