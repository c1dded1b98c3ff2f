#pragma once
// DNS over HTTPS: one A lookup through one endpoint. The query goes out as a streaming GET with the
// "dns" parameter and "Accept: application/dns-message"; the endpoint's own host is never resolved:
// its bootstrap addresses are dialled in order, each through a `DohBootstrapConnector` that verifies
// TLS against the endpoint URL's host. One 3-second timer covers every address of the endpoint.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "corvane/dns/doh_endpoint.hpp"
#include "corvane/dns/ipv4.hpp"
#include "corvane/http/connector.hpp"
#include "corvane/runtime/context.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane::dns {

class DohBootstrapConnector final : public http::Connector {
 public:
  DohBootstrapConnector(boost::asio::ip::tcp::endpoint address,
                        std::shared_ptr<const tls::ClientConfig> tls_config)
      : address_(address), tls_config_(std::move(tls_config)) {}

  boost::asio::awaitable<Result<net::SharedConnection>> connect(Context ctx, http::Url url) override;

 private:
  boost::asio::ip::tcp::endpoint address_;
  std::shared_ptr<const tls::ClientConfig> tls_config_;
};

namespace doh {

inline constexpr std::size_t kMaxAnswerBytes = 4096;

// TCP to `address`, then TLS verified as the URL's host. Interrupted "DoH canceled" when `ctx` is done
// before or during the dial; InvalidData "missing DoH host" or "invalid dns name" for a host that
// cannot be a TLS name; the connect's and the handshake's errors unchanged.
boost::asio::awaitable<Result<net::SharedConnection>> connect_bootstrap(
    boost::asio::ip::tcp::endpoint address, std::shared_ptr<const tls::ClientConfig> config, http::Url url,
    Context ctx);

// The IPv4 address of `name` (no trailing dots) and its TTL. Failures: InvalidData "invalid DNS
// question", "DoH HTTP status", "DoH response too large", "invalid DNS-message response"; TimedOut
// "DoH timeout" after 3 seconds; otherwise the last bootstrap address's error. A done `ctx` ends the
// lookup with the error of the attempt it cut short.
boost::asio::awaitable<Result<DnsAnswer>> query_endpoint(DohEndpoint endpoint, std::string name, Context ctx);

}  // namespace doh
}  // namespace corvane::dns
