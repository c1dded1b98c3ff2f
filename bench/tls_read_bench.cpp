// TLS read throughput over loopback: the async TLS stream (event loop, socket reads straight into the
// engine's ciphertext queue, readiness waits only when the socket would block) and the bare in-memory
// engine over a blocking socket fed by copy (without the event loop), against OpenSSL reading the
// socket itself through a socket BIO. All clients use the
// same client configuration, TLS 1.3 with AES-128-GCM, against an in-process OpenSSL server that
// streams the requested number of bytes and then sends close_notify.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "corvane/net/root_store.hpp"
#include "corvane/net/server_name.hpp"
#include "corvane/net/tcp_conn.hpp"
#include "corvane/net/tls_config.hpp"
#include "corvane/net/tls_session.hpp"
#include "corvane/net/tls_stream.hpp"
#include "corvane/runtime/run.hpp"

namespace {

// Size of every client's receive buffer, used for both ciphertext recv calls and plaintext reads.
constexpr std::size_t kReadBuffer = 32768;

// Turns a failed setup or I/O step into an exception carrying the step's name.
void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// A self-signed server certificate for "bench.test", and a server that answers every connection by
// streaming as many bytes as the client asks for (an 8-byte little-endian count).
class StreamingServer {
 public:
  // Self-signed with its own P-256 key and valid from one hour before construction to one day
  // after. CA:TRUE lets the same certificate serve as the client's only trusted root, and the DNS
  // entry in the subject alternative name is what host verification matches.
  StreamingServer() {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    X509_set_version(cert_, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 86400);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert_), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("bench.test"), -1, -1, 0);
    X509_set_issuer_name(cert_, X509_get_subject_name(cert_));
    X509_set_pubkey(cert_, key_);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert_, cert_, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_subject_alt_name, "DNS:bench.test"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert_, ext, -1);
      X509_EXTENSION_free(ext);
    }
    require(X509_sign(cert_, key_, EVP_sha256()) > 0, "sign");

    ctx_ = SSL_CTX_new(TLS_server_method());
    require(SSL_CTX_use_certificate(ctx_, cert_) == 1 && SSL_CTX_use_PrivateKey(ctx_, key_) == 1,
            "server cert");
    // TLS 1.3 only with a single suite, so every client negotiates AES-128-GCM; no session tickets
    // are issued, so none reach the clients' reads.
    SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
    SSL_CTX_set_ciphersuites(ctx_, "TLS_AES_128_GCM_SHA256");
    SSL_CTX_set_num_tickets(ctx_, 0);

    // Bound to loopback with port 0 left from the zeroed address, so the kernel picks a free port,
    // which getsockname reads back.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    require(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                ::listen(listen_fd_, 16) == 0 &&
                ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0,
            "listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~StreamingServer() {
    // stopping_ is set before the shutdown so that, when the blocked accept4 fails, the loop sees
    // the flag and exits; the join comes before the context and certificate the thread uses are
    // freed.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }

  std::uint16_t port() const { return port_; }
  X509* certificate() const { return cert_; }

 private:
  // Serves one connection at a time: handshake, an 8-byte count read in host byte order, then that
  // many bytes in chunks of 16384, the largest TLS record payload. Asking for 40000 gives writes
  // of 16384, 16384 and 7232.
  void serve() {
    std::vector<char> chunk(16384, 'z');
    while (!stopping_) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept, including the one the destructor's shutdown causes, returns to the
      // stopping_ test.
      if (fd < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      std::uint64_t wanted = 0;
      std::size_t got = 0;
      if (SSL_accept(ssl) == 1 && SSL_read_ex(ssl, &wanted, sizeof wanted, &got) == 1 &&
          got == sizeof wanted) {
        while (wanted > 0) {
          std::size_t sent = 0;
          const std::size_t n = std::min<std::uint64_t>(wanted, chunk.size());
          if (SSL_write_ex(ssl, chunk.data(), n, &sent) != 1) break;
          wanted -= sent;
        }
        // close_notify, which every client treats as the end of data.
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(fd);
      // Clears errors left by this connection so they are not seen on the next one.
      ERR_clear_error();
    }
  }

  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// server is declared first, so it is running before the constructor body reads its certificate;
// that certificate in DER form becomes the only root in the configuration all three clients share.
struct Setup {
  StreamingServer server;
  std::shared_ptr<const corvane::tls::ClientConfig> config;
  Setup() {
    corvane::tls::RootCertStore roots;
    unsigned char* der = nullptr;
    const int len = i2d_X509(server.certificate(), &der);
    require(len > 0 && roots.add_der(der, static_cast<std::size_t>(len)).has_value(), "roots");
    OPENSSL_free(der);
    config = corvane::tls::ClientConfig::create(roots).value();
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  require(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "connect");
  return fd;
}

// Loops over partial sends; MSG_NOSIGNAL turns a closed peer into an error return rather than
// SIGPIPE, and a zero or negative result throws.
void send_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    require(n > 0, "send");
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

// Sends every queued outgoing ciphertext byte; a slice is consumed only after it is fully sent,
// and the loop repeats because one peeked slice may not hold everything pending.
void flush(int fd, corvane::tls::TlsSession& session) {
  while (session.pending_wire_len() > 0) {
    const auto slice = session.peek_wire();
    send_all(fd, slice);
    session.consume_wire(slice.size());
  }
}

// The in-memory engine over a blocking socket, ciphertext copied in with feed_ciphertext.
std::uint64_t read_through_memory_bio(std::uint64_t total) {
  auto& s = setup();
  const int fd = connect_loopback(s.server.port());
  auto session =
      corvane::tls::TlsSession::create(*s.config, *corvane::tls::parse_server_name("bench.test")).value();
  std::vector<std::uint8_t> ciphertext(kReadBuffer);
  // Each round sends what the session produced before blocking in recv, since the server answers
  // only after receiving it; the loop ends once handshake_step reports completion.
  while (!session.handshake_step().value()) {
    flush(fd, session);
    const ssize_t n = ::recv(fd, ciphertext.data(), ciphertext.size(), 0);
    require(n > 0, "handshake recv");
    require(session.feed_ciphertext({ciphertext.data(), static_cast<std::size_t>(n)}).has_value(), "feed");
  }
  // The request: the byte count as 8 raw bytes in this machine's order.
  require(session.write_plaintext({reinterpret_cast<const std::uint8_t*>(&total), sizeof total}).has_value(),
          "req");
  flush(fd, session);
  std::vector<std::uint8_t> plaintext(kReadBuffer);
  std::uint64_t received = 0;
  for (;;) {
    // An optional count: 0 is the end of data, a positive value is plaintext received, and no
    // value means the session needs more ciphertext, fetched by the recv below.
    auto got = session.read_plaintext(plaintext);
    require(got.has_value(), "read");
    if (*got) {
      if (**got == 0) break;
      received += **got;
      continue;
    }
    const ssize_t n = ::recv(fd, ciphertext.data(), ciphertext.size(), 0);
    // close_notify is read as 0 before the connection closes, so EOF here means the stream ended
    // without it.
    require(n > 0, "recv");
    require(session.feed_ciphertext({ciphertext.data(), static_cast<std::size_t>(n)}).has_value(), "feed");
  }
  ::close(fd);
  return received;
}

// The stream the program uses: TcpConn and TlsStream on an event loop, 32 KiB plaintext reads.
boost::asio::awaitable<std::uint64_t> read_through_stream_async(std::uint64_t total) {
  using namespace corvane;
  auto& s = setup();
  Context ctx = Context::new_root();
  const net::Endpoint server(boost::asio::ip::make_address_v4("127.0.0.1"), s.server.port());
  auto tcp = co_await net::TcpConn::connect(ctx, server);
  require(tcp.has_value(), "connect");
  auto stream =
      co_await tls::handshake(ctx, std::move(*tcp), *tls::parse_server_name("bench.test"), s.config);
  require(stream.has_value(), "handshake");
  const auto sent =
      co_await stream->write_plaintext(ctx, {reinterpret_cast<const std::uint8_t*>(&total), sizeof total});
  require(sent.has_value() && *sent == sizeof total, "request");
  std::vector<std::uint8_t> plaintext(kReadBuffer);
  std::uint64_t received = 0;
  for (;;) {
    const auto got = co_await stream->read(ctx, plaintext);
    require(got.has_value(), "read");
    if (*got == 0) break;
    received += *got;
  }
  co_return received;
}

// A new event loop for each call, run until the coroutine finishes, so each iteration pays for its
// own loop setup.
std::uint64_t read_through_stream(std::uint64_t total) {
  boost::asio::io_context io;
  return corvane::run_until_complete(io, read_through_stream_async(total));
}

// OpenSSL reading the socket itself.
std::uint64_t read_through_socket_bio(std::uint64_t total) {
  auto& s = setup();
  const int fd = connect_loopback(s.server.port());
  // Made from the shared client configuration's context, so the baseline negotiates with the same
  // settings and trust as the other clients.
  SSL* ssl = SSL_new(s.config->native_handle());
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, "bench.test");
  // SNI carries the name, and SSL_set1_host makes verification check the certificate against it.
  SSL_set1_host(ssl, "bench.test");
  require(SSL_connect(ssl) == 1, "connect");
  std::size_t sent = 0;
  require(SSL_write_ex(ssl, &total, sizeof total, &sent) == 1, "req");
  std::vector<std::uint8_t> plaintext(kReadBuffer);
  std::uint64_t received = 0;
  std::size_t got = 0;
  while (SSL_read_ex(ssl, plaintext.data(), plaintext.size(), &got) == 1)
    received += got;
  // Only close_notify is accepted as the end; any other read failure throws.
  require(SSL_get_error(ssl, 0) == SSL_ERROR_ZERO_RETURN, "clean end");
  SSL_free(ssl);
  ::close(fd);
  return received;
}

// Read is the client under test; each call opens a fresh connection and handshake, and a byte
// count other than the requested total marks the run as failed.
template <std::uint64_t (*Read)(std::uint64_t)>
void BM_TlsRead(benchmark::State& state) {
  const auto total = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    const std::uint64_t got = Read(total);
    if (got != total) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

// 64 << 20 asks the server for 64 MiB per connection; real time is measured because most of each
// iteration is spent waiting on the socket and the server thread.
BENCHMARK_TEMPLATE(BM_TlsRead, read_through_stream)->Name("AsyncTlsStream")->Arg(64 << 20)->UseRealTime();
BENCHMARK_TEMPLATE(BM_TlsRead, read_through_memory_bio)->Name("MemoryBio")->Arg(64 << 20)->UseRealTime();
BENCHMARK_TEMPLATE(BM_TlsRead, read_through_socket_bio)
    ->Name("SocketBioBaseline")
    ->Arg(64 << 20)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
