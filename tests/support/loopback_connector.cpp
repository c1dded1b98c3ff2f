#include "support/loopback_connector.hpp"

#include "corvane/net/server_name.hpp"
#include "corvane/net/tcp_conn.hpp"
#include "corvane/net/tls_stream.hpp"

namespace test_support {

namespace asio = boost::asio;
using corvane::Context;
using corvane::Result;
using corvane::net::SharedConnection;

namespace {

// Hands every read to the inner connection after telling the hook its number.
class ObservedConnection final : public corvane::net::Connection {
 public:
  ObservedConnection(SharedConnection inner, LoopbackConnector::ReadHook before_read)
      : inner_(std::move(inner)), before_read_(std::move(before_read)) {}

  asio::awaitable<Result<std::size_t>> read(Context ctx, std::span<std::uint8_t> buffer) override {
    // The hook runs before the read starts and receives the count before it is incremented, so the
    // first read is numbered 0.
    if (before_read_) before_read_(reads_++);
    co_return co_await inner_->read(std::move(ctx), buffer);
  }
  asio::awaitable<Result<std::size_t>> write(Context ctx, std::span<const std::uint8_t> bytes) override {
    co_return co_await inner_->write(std::move(ctx), bytes);
  }
  Result<void> shutdown() override { return inner_->shutdown(); }

 private:
  SharedConnection inner_;
  LoopbackConnector::ReadHook before_read_;
  std::size_t reads_ = 0;
};

}  // namespace

asio::awaitable<Result<SharedConnection>> LoopbackConnector::connect(Context ctx, corvane::http::Url url) {
  const corvane::net::Endpoint address(asio::ip::make_address_v4("127.0.0.1"), port_);
  // Neither the URL's host nor its port takes part in the dial; only port_ does.
  auto tcp = co_await corvane::net::TcpConn::connect(ctx, address);
  if (!tcp) co_return tl::unexpected(tcp.error());
  SharedConnection connection;
  if (url.scheme == "https") {
    const auto name = corvane::tls::parse_server_name(url.host);
    // A host that parse_server_name rejects fails the connect; there is no fallback to plain TCP.
    if (!name) co_return corvane::fail(corvane::IoErrorKind::InvalidInput, "bad test host");
    auto stream = co_await corvane::tls::handshake(ctx, std::move(*tcp), *name, config_);
    if (!stream) co_return tl::unexpected(stream.error());
    connection = std::move(*stream).into_connection();
  } else {
    connection = std::move(*tcp).into_connection();
  }
  // Without a hook the bare connection is returned, with no wrapper layer.
  if (!before_read_) co_return connection;
  co_return std::make_shared<ObservedConnection>(std::move(connection), before_read_);
}

}  // namespace test_support
