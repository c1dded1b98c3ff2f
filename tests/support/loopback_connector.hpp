#pragma once
// An HTTP connector for tests and benchmarks: dials 127.0.0.1 on a fixed port whatever the URL's host,
// then runs TLS verified as the URL's host against the given configuration (https URLs) or stays on
// plain TCP (http URLs). An optional hook sees the number of each connection read before it starts.

#include <cstdint>
#include <functional>
#include <memory>

#include "corvane/http/connector.hpp"
#include "corvane/net/tls_config.hpp"

namespace test_support {

class LoopbackConnector final : public corvane::http::Connector {
 public:
  using ReadHook = std::function<void(std::size_t read_number)>;

  LoopbackConnector(std::uint16_t port, std::shared_ptr<const corvane::tls::ClientConfig> config,
                    ReadHook before_read = {})
      : port_(port), config_(std::move(config)), before_read_(std::move(before_read)) {}

  boost::asio::awaitable<corvane::Result<corvane::net::SharedConnection>> connect(
      corvane::Context ctx, corvane::http::Url url) override;

 private:
  std::uint16_t port_;
  std::shared_ptr<const corvane::tls::ClientConfig> config_;
  ReadHook before_read_;
};

}  // namespace test_support
