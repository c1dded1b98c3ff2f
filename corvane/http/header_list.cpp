/*
 * Provides ASCII case folding and lookups over a HeaderList. Stored names are expected to be
 * lower-case already, so each lookup folds only the query name, once, and then compares bytes
 * exactly. header_values collects its matches through header_values_next, and callers can drive
 * that step themselves to walk the matches without building a vector.
 */
#include "corvane/http/header_list.hpp"

namespace corvane::http {

namespace {

char lower(char c) noexcept {
  // Only A to Z are folded. Every other byte, including those at or above 0x80, passes through
  // unchanged, so no locale affects the result.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  const std::string key = lower_ascii(name);
  for (const Header& header : headers) {
    // The returned view points into the header's value and stays valid only while that header is
    // neither changed nor moved.
    if (header.name == key) return std::string_view(header.value);
  }
  return std::nullopt;
}

bool has_header(const HeaderList& headers, std::string_view name) {
  return find_header(headers, name).has_value();
}

std::vector<std::string_view> header_values(const HeaderList& headers, std::string_view name) {
  const std::string key = lower_ascii(name);
  std::vector<std::string_view> values;
  auto at = headers.begin();
  while (const std::optional<std::string_view> value = header_values_next(at, headers.end(), key)) {
    values.push_back(*value);
  }
  return values;
}

std::optional<std::string_view> header_values_next(HeaderList::const_iterator& at,
                                                   HeaderList::const_iterator end,
                                                   std::string_view lower_name) {
  for (; at != end; ++at) {
    // The post-increment leaves at past the match, so the next call resumes after it instead of
    // finding the same header again.
    if (at->name == lower_name) return std::string_view((at++)->value);
  }
  return std::nullopt;
}

}  // namespace corvane::http
