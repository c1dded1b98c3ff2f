#include "cli/source_url.hpp"

namespace dravik::cli {

CommandResult<corvane::http::Url> parse_url(std::string_view text) {
  auto url = corvane::http::parse_url(text);
  if (!url) return refuse(kInvalidOptions);
  return std::move(*url);
}

std::string_view url_scheme(const corvane::http::Url& url) noexcept { return url.scheme; }

CommandResult<void> validate_https_url(std::string_view text) {
  if (text.size() > kMaxSourceUrlLength) return refuse(kInvalidOptions);
  // Tested on the text as given: a scheme written in another case is refused although it parses.
  if (!text.starts_with("https://")) return refuse(kInvalidOptions);
  const auto url = parse_url(text);
  if (!url) return refuse(url.error());
  if (url_scheme(*url) != "https" || url->host.empty() || url->has_user || url->has_password ||
      url->has_fragment) {
    return refuse(kInvalidOptions);
  }
  return {};
}

}  // namespace dravik::cli
