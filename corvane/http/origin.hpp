#pragma once
// A parsed URL as HTTP puts it on the wire: the authority of a Host line (the port only when it is not
// the scheme's default), the origin that keys pooled connections, and where a request is connected to
// (the URL itself, or a plain-HTTP proxy that gets the request in absolute form).

#include <optional>
#include <string>

#include "corvane/http/url.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane::http {

namespace url {

// "host", "1.2.3.4" or "[::1]", followed by ":" and the port when the URL names one other than its
// scheme's default.
std::string authority(const Url& url);

// "{scheme}://{authority}".
std::string origin(const Url& url);

// The request-target in origin form: the path ("/" when empty) and "?" with the query; never the fragment.
const std::string& path_and_query(const Url& url);

}  // namespace url

struct ConnectTarget {
  std::string key;  // the origin of the URL connected to
  Url url;          // the request URL, or the proxy URL
  bool absolute_form = false;
};

// Without a proxy the request URL itself; with one, the proxy in absolute form, or Unsupported "https
// proxy CONNECT is not implemented" for an https request.
Result<ConnectTarget> connect_target(const std::optional<Url>& proxy, const Url& request_url);

}  // namespace corvane::http
