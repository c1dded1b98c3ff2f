/*
 * Runs a loopback TCP server for tests, using TLS when an SSL_CTX is configured. The constructor
 * builds the context from the options, binds an ephemeral port and starts an accept thread, which
 * starts one thread per connection. Each connection thread does the handshake, hands a
 * ServerConnection to the test's handler, and closes politely if the handler did not. Sockets are
 * nonblocking, and every wait polls the socket together with one shared eventfd. Writing that
 * eventfd in the destructor therefore wakes each blocked thread before the threads are joined.
 */
#include "support/tls_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace test_support {

ServerConnection::ServerConnection(int fd, SSL* ssl, int stop_fd) : fd_(fd), ssl_(ssl), stop_fd_(stop_fd) {}

ServerConnection::~ServerConnection() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  ::close(fd_);
}

// Returns true when poll reports anything on the socket, including an error or hangup, so the
// caller retries its operation. Returns false once the stop eventfd is readable or poll fails.
bool ServerConnection::wait(short events) {
  pollfd fds[2] = {{fd_, events, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (fds[1].revents != 0) return false;
    return true;
  }
}

bool ServerConnection::handshake() {
  for (;;) {
    ERR_clear_error();
    const int ret = SSL_accept(ssl_);
    if (ret == 1) return true;
    const int code = SSL_get_error(ssl_, ret);
    // WANT_READ and WANT_WRITE wait and retry. Any other error, or a stop, fails the handshake.
    // The error queue is cleared so it does not leak into later OpenSSL calls on this thread.
    if (code == SSL_ERROR_WANT_READ ? !wait(POLLIN) : code == SSL_ERROR_WANT_WRITE ? !wait(POLLOUT) : true) {
      ERR_clear_error();
      return false;
    }
  }
}

std::string ServerConnection::read_some() {
  // Bytes left over by read_exact or read_until are returned first.
  if (!buffered_.empty()) return std::exchange(buffered_, {});
  // Set by finish_tcp: after closing, the connection yields nothing more.
  if (closed_) return {};
  char buffer[16384];
  for (;;) {
    if (ssl_ == nullptr) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
      // An empty result means end of stream, an error or a stop; callers cannot tell them apart.
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) return {};
      if (!wait(POLLIN)) return {};
      continue;
    }
    std::size_t got = 0;
    ERR_clear_error();
    if (SSL_read_ex(ssl_, buffer, sizeof buffer, &got) == 1) return std::string(buffer, got);
    // SSL_read_ex returned 0 on failure, and that 0 is the value SSL_get_error is given.
    const int code = SSL_get_error(ssl_, 0);
    if (code == SSL_ERROR_WANT_READ ? !wait(POLLIN) : code == SSL_ERROR_WANT_WRITE ? !wait(POLLOUT) : true) {
      ERR_clear_error();
      return {};
    }
  }
}

std::optional<std::string> ServerConnection::read_exact(std::size_t n) {
  std::string out;
  while (out.size() < n) {
    std::string more = read_some();
    if (more.empty()) return std::nullopt;
    out += more;
  }
  // Bytes past n are kept for the next read. With n = 5 and a read of "helloworld", "hello" is
  // returned and "world" buffered.
  buffered_ = out.substr(n);
  out.resize(n);
  return out;
}

std::optional<std::string> ServerConnection::read_until(std::string_view delimiter) {
  std::string out;
  for (;;) {
    const auto at = out.find(delimiter);
    if (at != std::string::npos) {
      // The delimiter stays in the result and the rest is buffered. With "\r\n" and input "GET
      // /\r\nHost", it returns "GET /\r\n" and keeps "Host".
      buffered_ = out.substr(at + delimiter.size());
      out.resize(at + delimiter.size());
      return out;
    }
    std::string more = read_some();
    if (more.empty()) return std::nullopt;
    out += more;
  }
}

bool ServerConnection::send(std::string_view bytes) {
  if (closed_) return false;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (ssl_ == nullptr) {
      // MSG_NOSIGNAL turns a send to a closed peer into EPIPE instead of SIGPIPE.
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (!wait(POLLOUT)) return false;
      continue;
    }
    std::size_t n = 0;
    ERR_clear_error();
    if (SSL_write_ex(ssl_, bytes.data() + sent, bytes.size() - sent, &n) == 1) {
      sent += n;
      continue;
    }
    const int code = SSL_get_error(ssl_, 0);
    if (code == SSL_ERROR_WANT_READ ? !wait(POLLIN) : code == SSL_ERROR_WANT_WRITE ? !wait(POLLOUT) : true) {
      ERR_clear_error();
      return false;
    }
  }
  return true;
}

void ServerConnection::close_notify() {
  if (closed_) return;
  if (ssl_ != nullptr) {
    for (;;) {
      ERR_clear_error();
      const int ret = SSL_shutdown(ssl_);
      if (ret >= 0) break;  // 0: our close_notify is out; the peer's is not awaited
      const int code = SSL_get_error(ssl_, ret);
      // Only a pending write is waited for. Anything else ends the TLS shutdown attempt, and the
      // TCP close still follows.
      if (code == SSL_ERROR_WANT_WRITE ? !wait(POLLOUT) : true) break;
    }
    ERR_clear_error();
  }
  finish_tcp();
}

void ServerConnection::close_abruptly() {
  if (closed_) return;
  finish_tcp();
}

void ServerConnection::finish_tcp() {
  // Set first, so later send, read_some and close calls do nothing.
  closed_ = true;
  ::shutdown(fd_, SHUT_WR);
  // Closing a socket with unread input makes the kernel send a reset, which the client would see as an
  // error instead of the end of the stream: read until the client is done or the server stops.
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n == 0) return;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    // EAGAIN waits for more input. A stop ends the drain.
    if (n < 0 && !wait(POLLIN)) return;
  }
}

// No code in this class reads the eventfd, so once the destructor writes it, it stays readable and
// every waiter returns.
void ServerConnection::wait_for_stop() {
  pollfd stop = {stop_fd_, POLLIN, 0};
  // With no timeout, poll returns 0 or less only on failure such as EINTR, and then it is retried.
  while (::poll(&stop, 1, -1) <= 0) {
  }
}

TlsServer::TlsServer(TlsServerOptions options, ServerHandler handler)
    : options_(std::move(options)), handler_(std::move(handler)) {
  // OpenSSL's socket BIO writes with write(2): a handler writing after the client closed must see EPIPE,
  // not kill the test process. The program ignores SIGPIPE too.
  std::signal(SIGPIPE, SIG_IGN);
  // Without tls, ctx_ stays null and serve hands out plain TCP connections.
  if (options_.tls) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr || !options_.certificate)
      throw std::runtime_error("TLS server: no context or certificate");
    bool ok = SSL_CTX_use_certificate(ctx_, options_.certificate->cert()) == 1 &&
              SSL_CTX_use_PrivateKey(ctx_, options_.certificate->key()) == 1;
    for (const auto& extra : options_.chain)
      ok = ok && SSL_CTX_add1_chain_cert(ctx_, extra.cert()) == 1;
    if (options_.min_version != 0) ok = ok && SSL_CTX_set_min_proto_version(ctx_, options_.min_version) == 1;
    if (options_.max_version != 0) ok = ok && SSL_CTX_set_max_proto_version(ctx_, options_.max_version) == 1;
    if (!options_.groups.empty()) ok = ok && SSL_CTX_set1_groups_list(ctx_, options_.groups.c_str()) == 1;
    if (!options_.ciphersuites.empty())
      ok = ok && SSL_CTX_set_ciphersuites(ctx_, options_.ciphersuites.c_str()) == 1;
    if (!options_.cipher_list.empty())
      ok = ok && SSL_CTX_set_cipher_list(ctx_, options_.cipher_list.c_str()) == 1;
    SSL_CTX_set_tlsext_servername_callback(ctx_, &TlsServer::on_server_name);
    SSL_CTX_set_tlsext_servername_arg(ctx_, this);
    // With zero tickets, a TLS 1.3 server sends no session tickets after the handshake.
    SSL_CTX_set_num_tickets(ctx_, 0);
    // Freed here because the destructor does not run when the constructor throws.
    if (!ok) {
      SSL_CTX_free(ctx_);
      throw std::runtime_error("TLS server: bad options");
    }
  }
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets bind choose a free port; getsockname reads the chosen one back into addr.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (stop_fd_ < 0 || listen_fd_ < 0 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("TLS server: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, once every descriptor it uses exists.
  acceptor_ = std::thread([this] { accept_loop(); });
}

TlsServer::~TlsServer() {
  // Writing 1 makes the eventfd readable, waking the accept loop and every connection's wait at
  // once.
  const std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  // Joined first, so no thread is added to connections_ while the list is taken.
  acceptor_.join();
  // Join without the lock: a connection thread may still need it (its server-name callback).
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(connections_);
  }
  for (auto& t : threads)
    t.join();
  ::close(listen_fd_);
  ::close(stop_fd_);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

std::vector<std::string> TlsServer::server_names() const {
  std::lock_guard lock(mutex_);
  return server_names_;
}

int TlsServer::on_server_name(SSL* ssl, int*, void* arg) {
  auto* self = static_cast<TlsServer*>(arg);
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  std::lock_guard lock(self->mutex_);
  // One entry is recorded per callback; a null name is recorded as an empty string.
  self->server_names_.emplace_back(name != nullptr ? name : "");
  return SSL_TLSEXT_ERR_OK;
}

void TlsServer::accept_loop() {
  pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) continue;
    // A stop wins over a pending connection.
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    // The lock guards connections_ against the destructor swapping it out.
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void TlsServer::serve(int fd) {
  SSL* ssl = nullptr;
  if (ctx_ != nullptr) {
    ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
  }
  ServerConnection connection(fd, ssl, stop_fd_);
  // After a failed or stopped handshake, the handler is skipped. The connection's destructor still
  // frees the SSL and closes the socket.
  if (ssl != nullptr && !connection.handshake()) return;
  handler_(connection);
  // A handler that already closed the connection itself, politely or abruptly, is left as it is.
  if (!connection.closed()) connection.close_notify();
}

}  // namespace test_support
