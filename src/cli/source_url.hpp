#pragma once
// The rules a download source URL (and every redirect target) must meet. Parsing itself is the
// runtime library's one Boost.URL wrapper; this adds what the download accepts: https only, written
// "https://" in lower case, a host, no user information, no fragment, at most 8192 bytes.

#include <string_view>

#include "cli/command_error.hpp"
#include "corvane/http/url.hpp"

namespace dravik::cli {

inline constexpr std::size_t kMaxSourceUrlLength = 8192;

// The parsed absolute URL, or "invalid_options" when the URL wrapper refuses the text.
CommandResult<corvane::http::Url> parse_url(std::string_view text);

// The scheme of a parsed URL, lower-cased.
std::string_view url_scheme(const corvane::http::Url& url) noexcept;

// Nothing, or "invalid_options" when the text is not an acceptable download source.
CommandResult<void> validate_https_url(std::string_view text);

}  // namespace dravik::cli
