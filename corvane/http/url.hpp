#pragma once
// An absolute URL as every part of the system sees it: parsed once by Boost.URL and then checked by
// the rules Boost.URL leaves open (a host must be present, a port must lie in 1-65535, an empty port
// means the scheme's default, empty user information is no user information). Hosts are lower-cased
// here so every later comparison (overrides, TLS names, connection reuse) sees one spelling.

#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/runtime/io_error.hpp"

namespace corvane::http {

struct Url {
  std::string scheme;         // lower-cased ("https")
  std::string host;           // lower-cased; an IPv6 literal without its brackets
  bool host_is_ipv6 = false;  // true for "[...]" hosts, which need their brackets back in a Host header
  std::uint16_t port = 0;     // the explicit port, else the scheme's default (443, 80), else 0
  bool has_explicit_port = false;
  std::string target;         // path and query as sent in a request line ("/" when the path is empty)
  std::string user;           // percent-decoded; empty when absent
  std::string password;       // percent-decoded; empty when absent
  bool has_user = false;      // a non-empty user name was given
  bool has_password = false;  // a non-empty password was given
  bool has_query = false;
  bool has_fragment = false;  // "#" was present, even with nothing after it
};

// The default port of a scheme ("https" 443, "http" 80), 0 for any other.
std::uint16_t default_port(std::string_view scheme) noexcept;

// Parses an absolute URL ("scheme:" followed by an authority). Refusals are InvalidInput with the
// message "invalid URL" (Boost.URL refused the text, including spaces, '\' and raw non-ASCII bytes),
// "URL has no host", "URL port out of range" or "unsupported URL host" (an IPvFuture literal or a
// percent-encoded name, which no resolver could use).
Result<Url> parse_url(std::string_view text);

// The host as it appears in an authority: IPv6 literals get their brackets back.
std::string authority_host(const Url& url);

}  // namespace corvane::http
