#pragma once
// A DNS-over-HTTPS endpoint: the https URL text that queries are appended to, the 1 to 8 socket
// addresses it is reached at (its own host is never resolved), and the TLS configuration that verifies
// it against the URL's host.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "corvane/runtime/io_error.hpp"

namespace corvane::tls {
class ClientConfig;
}

namespace corvane::dns {

inline constexpr std::size_t kMaxDohBootstrap = 8;

struct DohEndpoint {
  std::string endpoint_url;  // the text as given, not a normalised form
  std::vector<boost::asio::ip::tcp::endpoint> bootstrap;
  std::shared_ptr<const tls::ClientConfig> tls_config;
};

// Checks and builds an endpoint. A URL that does not parse is InvalidData with the parser's message;
// anything but an https URL with a host and without user information or fragment, or a bootstrap list
// of other than 1 to 8 addresses, is InvalidData "invalid HTTPS DoH endpoint/bootstrap". A fragment is
// refused because the "dns" parameter appended to the text would land inside it and never be sent.
Result<DohEndpoint> parse_doh_endpoint(std::string url, std::vector<boost::asio::ip::tcp::endpoint> bootstrap,
                                       std::shared_ptr<const tls::ClientConfig> tls_config);

}  // namespace corvane::dns
