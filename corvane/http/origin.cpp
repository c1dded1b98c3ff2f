/*
 * Builds the authority and origin text of a URL and chooses what a request connects to. An
 * explicit port equal to default_port(scheme) is left out, so such a URL shares its origin with
 * the same URL written without a port.
 */
#include "corvane/http/origin.hpp"

namespace corvane::http {

namespace url {

std::string authority(const Url& url) {
  std::string text = authority_host(url);
  if (url.has_explicit_port && url.port != default_port(url.scheme)) {
    text += ':';
    text += std::to_string(url.port);
  }
  return text;
}

std::string origin(const Url& url) {
  return url.scheme + "://" + authority(url);
}

const std::string& path_and_query(const Url& url) {
  return url.target;
}

}  // namespace url

Result<ConnectTarget> connect_target(const std::optional<Url>& proxy, const Url& request_url) {
  if (!proxy) return ConnectTarget{url::origin(request_url), request_url, false};
  if (request_url.scheme == "https") {
    return fail(IoErrorKind::Unsupported, "https proxy CONNECT is not implemented");
  }
  // Through a proxy, the key is the proxy's origin rather than the request's, and the request line
  // uses absolute form.
  return ConnectTarget{url::origin(*proxy), *proxy, true};
}

}  // namespace corvane::http
