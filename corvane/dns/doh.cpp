/*
 * query_endpoint builds the DNS query and its GET URL, then tries the endpoint's bootstrap
 * addresses in order through query_once. Each attempt sends the request through a one-off
 * HttpClient whose connector dials that single address via connect_bootstrap. Every attempt runs
 * under one child context that the endpoint timer cancels, so a timeout ends whichever attempt is
 * in progress.
 */
#include "corvane/dns/doh.hpp"

#include <chrono>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "corvane/dns/doh_query.hpp"
#include "corvane/dns/message.hpp"
#include "corvane/dns/response.hpp"
#include "corvane/http/client.hpp"
#include "corvane/http/request.hpp"
#include "corvane/http/streaming.hpp"
#include "corvane/net/server_name.hpp"
#include "corvane/net/tcp_conn.hpp"
#include "corvane/net/tls_stream.hpp"

namespace corvane::dns {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds kEndpointTimeout{3};
// Body read size; the answer is collected piece by piece up to doh::kMaxAnswerBytes.
constexpr std::size_t kBodyPiece = 512;
constexpr std::uint32_t kDohHeadLimit = 8192;

IoError canceled() {
  return IoError::make(IoErrorKind::Interrupted, "DoH canceled");
}

// One GET through one bootstrap address; the response is closed on every way out.
asio::awaitable<Result<DnsAnswer>> query_once(asio::ip::tcp::endpoint address,
                                              std::shared_ptr<const tls::ClientConfig> config,
                                              std::string url, const DnsQuery& query, Context ctx) {
  http::ClientOptions options;
  options.connector = std::make_shared<DohBootstrapConnector>(address, std::move(config));
  options.header_limit = kDohHeadLimit;
  http::Request request("GET", std::move(url));
  request.set_header("Accept", "application/dns-message");
  http::HttpClient client(std::move(options));
  auto response = co_await http::streaming::exchange_head(std::move(client), std::move(request), ctx);
  if (!response) co_return tl::unexpected(response.error());
  // Any status but 200 is rejected before the body is read.
  if (response->status() != 200) co_return fail(IoErrorKind::InvalidData, "DoH HTTP status");

  std::vector<std::uint8_t> body;
  body.reserve(doh::kMaxAnswerBytes);
  std::uint8_t piece[kBodyPiece];
  for (;;) {
    const Result<std::size_t> n = co_await response->read(ctx, piece);
    if (!n) co_return tl::unexpected(n.error());
    if (*n == 0) break;
    // Checked before appending, so the body never exceeds the limit: 3900 bytes held plus a
    // 512-byte piece makes 4412, which is refused.
    if (body.size() + *n > doh::kMaxAnswerBytes)
      co_return fail(IoErrorKind::InvalidData, "DoH response too large");
    body.insert(body.end(), piece, piece + *n);
  }
  // The answer must match the query's id and name.
  const DnsResult<DnsAnswer> answer = udp::parse_response(body, query.id, query.name, false);
  if (!answer) co_return fail(IoErrorKind::InvalidData, "invalid DNS-message response");
  co_return *answer;
}

}  // namespace

asio::awaitable<Result<net::SharedConnection>> DohBootstrapConnector::connect(Context ctx, http::Url url) {
  co_return co_await doh::connect_bootstrap(address_, tls_config_, std::move(url), std::move(ctx));
}

namespace doh {

asio::awaitable<Result<net::SharedConnection>> connect_bootstrap(
    asio::ip::tcp::endpoint address, std::shared_ptr<const tls::ClientConfig> config, http::Url url,
    Context ctx) {
  if (ctx.is_done()) co_return tl::unexpected(canceled());
  // Both waits below watch `ctx` themselves and give up with nothing left open.
  auto tcp = co_await net::TcpConn::connect(ctx, address);
  // A done context wins even over a successful connect; returning drops the new connection.
  if (ctx.is_done()) co_return tl::unexpected(canceled());
  if (!tcp) co_return tl::unexpected(tcp.error());
  if (url.host.empty()) co_return fail(IoErrorKind::InvalidData, "missing DoH host");
  const std::optional<tls::ServerName> name = tls::parse_server_name(url.host);
  if (!name) co_return fail(IoErrorKind::InvalidData, "invalid dns name");
  auto stream = co_await tls::handshake(ctx, std::move(*tcp), *name, std::move(config));
  if (ctx.is_done()) co_return tl::unexpected(canceled());
  if (!stream) co_return tl::unexpected(stream.error());
  // The TLS stream becomes the shared connection the HTTP client uses.
  co_return std::move(*stream).into_connection();
}

asio::awaitable<Result<DnsAnswer>> query_endpoint(DohEndpoint endpoint, std::string name, Context ctx) {
  const DnsResult<DnsQuery> query = message::build_query(name);
  if (!query) co_return fail(IoErrorKind::InvalidData, "invalid DNS question");
  const std::string url = doh_query_url(endpoint.endpoint_url, query->message);

  // One timer for the whole endpoint: when it fires, the attempt in progress is cut short.
  const Context attempts = Context::child(ctx);
  // Shared with the timer handler, which can still run after this coroutine returns, when the
  // cancel at the end aborts the wait.
  auto timed_out = std::make_shared<bool>(false);
  asio::steady_timer timer(co_await asio::this_coro::executor, kEndpointTimeout);
  timer.async_wait([attempts, timed_out](const boost::system::error_code& ec) {
    // A cancelled wait reports an error and changes nothing.
    if (ec) return;
    *timed_out = true;
    attempts.cancel();
  });

  // Returned unchanged when the endpoint lists no bootstrap addresses.
  Result<DnsAnswer> last = fail(IoErrorKind::InvalidData, "invalid HTTPS DoH endpoint/bootstrap");
  for (const auto& address : endpoint.bootstrap) {
    last = co_await query_once(address, endpoint.tls_config, url, *query, attempts);
    if (last) break;  // an answer that arrived counts, whatever fired at the same time
    // A failure after the timer fired is reported as a timeout, not as the cut-short attempt's own
    // error.
    if (*timed_out) {
      last = fail(IoErrorKind::TimedOut, "DoH timeout");
      break;
    }
    // A done caller context stops the loop with that attempt's error.
    if (ctx.is_done()) break;
  }
  // Stops the timer so it cannot fire once the lookup has ended.
  timer.cancel();
  co_return last;
}

}  // namespace doh
}  // namespace corvane::dns
