// The streaming GET against a real server: nginx serving a large static file over TLS 1.3.
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "corvane/http/streaming.hpp"
#include "corvane/net/root_store.hpp"
#include "corvane/net/tls_config.hpp"
#include "corvane/runtime/run.hpp"
#include "support/loopback_connector.hpp"
#include "support/nginx_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace corvane::http {
namespace {

namespace asio = boost::asio;

// Holds what one streamed GET produced; error is set on the first failure, and the other fields
// keep whatever was seen before it.
struct Download {
  std::uint16_t status = 0;
  FramingKind framing = FramingKind::None;
  std::string body;
  std::optional<IoError> error;
};

// The client is taken by value because exchange_head consumes it. After the head, the body is
// pulled through a 64 KiB buffer until a read returns 0, which ends the download.
asio::awaitable<Download> download(HttpClient client, std::string url) {
  Download out;
  const Context ctx = Context::new_root();
  Request request("GET", std::move(url));
  auto response = co_await streaming::exchange_head(std::move(client), std::move(request), ctx);
  if (!response) {
    out.error = response.error();
    co_return out;
  }
  out.status = response->status();
  out.framing = response->framing();
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto n = co_await response->read(ctx, buffer);
    if (!n) {
      out.error = n.error();
      co_return out;
    }
    if (*n == 0) co_return out;
    out.body.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

TEST(Nginx, LargeStaticFileOverTls13ArrivesByteForByte) {
  if (!test_support::NginxServer::binary())
    GTEST_SKIP() << "nginx is not installed (Debian package nginx-light)";
  std::signal(SIGPIPE, SIG_IGN);
  test_support::TempDir dir;
  // The file is 24 MiB plus 123 bytes, filled eight bytes at a time from a seeded generator so
  // every run serves the same content. Because 123 = 15 × 8 + 3, the last three bytes are never
  // written and stay zero.
  std::string file(24 * 1024 * 1024 + 123, '\0');
  std::mt19937_64 random(2026);
  for (std::size_t i = 0; i + 8 <= file.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(file.data() + i, &word, 8);
  }
  dir.write("www/pub/big.bin", file);
  const test_support::TestCa ca("nginx test CA");
  test_support::NginxServer nginx(dir.path(), ca.issue({{"mirror.test"}, {}, {}}), dir / "www");
  ASSERT_TRUE(nginx.running());

  tls::RootCertStore roots;
  ASSERT_TRUE(roots.add_pem(ca.pem()));
  auto config = tls::ClientConfig::create(roots);
  ASSERT_TRUE(config);
  ClientOptions options;
  options.connector = std::make_shared<test_support::LoopbackConnector>(nginx.port(), *config);
  // 16384 is within the 256 to 65536 range that streaming_head_limit accepts.
  options.header_limit = 16384;
  asio::io_context io;
  const std::string url = "https://mirror.test:" + std::to_string(nginx.port()) + "/pub/big.bin";
  const Download got = run_until_complete(io, download(HttpClient(options), url));
  ASSERT_FALSE(got.error) << got.error->message << "\n" << nginx.error_log();
  EXPECT_EQ(got.status, 200);
  // The test expects nginx to frame this static file with Content-Length rather than chunked
  // encoding.
  EXPECT_EQ(got.framing, FramingKind::Length);
  EXPECT_EQ(got.body.size(), file.size());
  // The comparison uses == inside EXPECT_TRUE, so a mismatch does not print two 24 MiB strings.
  EXPECT_TRUE(got.body == file);

  // A missing path is not an error at this layer; the 404 comes back as an ordinary status with no
  // error set.
  const Download missing = run_until_complete(
      io, download(HttpClient(options), "https://mirror.test:" + std::to_string(nginx.port()) + "/none"));
  ASSERT_FALSE(missing.error) << missing.error->message;
  EXPECT_EQ(missing.status, 404);
}

}  // namespace
}  // namespace corvane::http
