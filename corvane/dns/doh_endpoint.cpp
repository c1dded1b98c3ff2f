#include "corvane/dns/doh_endpoint.hpp"

#include "corvane/http/url.hpp"

namespace corvane::dns {

Result<DohEndpoint> parse_doh_endpoint(std::string url, std::vector<boost::asio::ip::tcp::endpoint> bootstrap,
                                       std::shared_ptr<const tls::ClientConfig> tls_config) {
  const Result<http::Url> parsed = http::parse_url(url);
  // A URL that is well-formed but names no host is refused like any other URL that is not an https
  // endpoint; only text that is no URL at all carries the parser's message.
  if (!parsed && parsed.error().message != "URL has no host") {
    return fail(IoErrorKind::InvalidData, parsed.error().message);
  }
  if (!parsed) return fail(IoErrorKind::InvalidData, "invalid HTTPS DoH endpoint/bootstrap");
  const bool acceptable = parsed->scheme == "https" && !parsed->host.empty() && !parsed->has_user &&
                          !parsed->has_password && !parsed->has_fragment && !bootstrap.empty() &&
                          bootstrap.size() <= kMaxDohBootstrap;
  if (!acceptable) return fail(IoErrorKind::InvalidData, "invalid HTTPS DoH endpoint/bootstrap");
  return DohEndpoint{std::move(url), std::move(bootstrap), std::move(tls_config)};
}

}  // namespace corvane::dns
