#include "corvane/http/url.hpp"

#include <algorithm>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace corvane::http {

namespace {

void lower_ascii(std::string& text) noexcept {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// Boost.URL accepts any run of digits as a port; the value must fit a TCP port and not be 0.
// An empty port ("https://h:/") stands for the default port.
bool read_port(std::string_view text, std::uint32_t& port) noexcept {
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  port = value;
  return true;
}

// Boost.URL's refusal as an I/O error. Its message names the grammar rule that failed ("leftover",
// "mismatch"), which tells a user nothing about the URL; one fixed message stands for all of them.
// The refusal of a URL the parser could not read. No IDNA here: a non-ASCII URL says so rather than leave a
// user guessing why "https://bücher.example/" is refused.
IoError url_error_to_io(std::string_view text, boost::system::error_code /*refusal*/) {
  const bool non_ascii = std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
  return IoError::make(
      IoErrorKind::InvalidInput,
      non_ascii ? "URL has non-ASCII characters (write international host names in their xn-- form)"
                : "invalid URL");
}

// The path as sent in a request line: a URL without one asks for the root.
std::string path_or_root(const boost::urls::url_view& view) {
  std::string path(view.encoded_path());
  if (path.empty()) path.push_back('/');  // not = "/": g++ 12 warns falsely (-Wrestrict)
  return path;
}

}  // namespace

std::uint16_t default_port(std::string_view scheme) noexcept {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return 0;
}

Result<Url> parse_url(std::string_view text) {
  const auto parsed = boost::urls::parse_uri(text);
  if (parsed.has_error()) return tl::unexpected(url_error_to_io(text, parsed.error()));
  const boost::urls::url_view& view = parsed.value();

  Url url;
  url.scheme = std::string(view.scheme());
  lower_ascii(url.scheme);

  if (!view.has_authority()) return fail(IoErrorKind::InvalidInput, "URL has no host");
  // After an authority the path is empty or begins with '/'. Boost.URL 1.81 instead ends the authority
  // at the first byte it cannot place and takes the rest as a relative path: "https://h:8x/" would be
  // host h, port 8, path "x/", and "https://h@i@j/" host i. Such text is not a URL.
  const std::string_view path = view.encoded_path();
  if (!path.empty() && path.front() != '/') return fail(IoErrorKind::InvalidInput, "invalid URL");
  switch (view.host_type()) {
    case boost::urls::host_type::ipv4:
      url.host = std::string(view.encoded_host_address());
      break;
    case boost::urls::host_type::ipv6:
      url.host = std::string(view.encoded_host_address());
      url.host_is_ipv6 = true;
      break;
    case boost::urls::host_type::name: {
      const std::string_view name = view.encoded_host_name();
      if (name.find('%') != std::string_view::npos)
        return fail(IoErrorKind::InvalidInput, "unsupported URL host");
      url.host = std::string(name);
      break;
    }
    case boost::urls::host_type::ipvfuture:
      return fail(IoErrorKind::InvalidInput, "unsupported URL host");
    case boost::urls::host_type::none:
      break;
  }
  if (url.host.empty()) return fail(IoErrorKind::InvalidInput, "URL has no host");
  lower_ascii(url.host);

  url.port = default_port(url.scheme);
  if (view.has_port() && !view.port().empty()) {
    std::uint32_t port = 0;
    if (!read_port(view.port(), port) || port == 0)
      return fail(IoErrorKind::InvalidInput, "URL port out of range");
    url.port = static_cast<std::uint16_t>(port);
    url.has_explicit_port = true;
  }

  if (view.has_userinfo()) {
    url.user = view.user();
    url.has_user = !url.user.empty();
    if (view.has_password()) {
      url.password = view.password();
      url.has_password = !url.password.empty();
    }
  }

  url.target = path_or_root(view);
  url.has_query = view.has_query();
  if (url.has_query) {
    url.target += '?';
    url.target += std::string_view(view.encoded_query());
  }
  url.has_fragment = view.has_fragment();
  return url;
}

std::string authority_host(const Url& url) {
  if (url.host_is_ipv6) return "[" + url.host + "]";
  return url.host;
}

}  // namespace corvane::http
