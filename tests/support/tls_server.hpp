#pragma once
// A loopback TLS server for tests: OpenSSL in this process, one thread per accepted connection, each
// running a scripted handler (send these bytes, read until this, close with or without close_notify,
// stay silent, ...). It can also accept TCP and never start TLS. Destroying the server wakes every
// blocked handler call (they return failure) and joins all threads.

#include <openssl/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/test_ca.hpp"

namespace test_support {

struct TlsServerOptions {
  // The server's certificate and key, and the certificates sent after it (intermediates).
  std::optional<TestCertificate> certificate;
  std::vector<TestCertificate> chain;
  // false: accept TCP connections and run the handler without any TLS (a peer that never answers).
  bool tls = true;
  int min_version = 0;  // e.g. TLS1_2_VERSION; 0 = OpenSSL's default
  int max_version = 0;
  std::string groups;        // e.g. "P-521"; empty = OpenSSL's default
  std::string ciphersuites;  // TLS 1.3 suites; empty = default
  std::string cipher_list;   // TLS 1.2 ciphers; empty = default
};

// One accepted connection, seen from the handler's thread. Every call returns failure (an empty or
// missing value, false) once the server stops, the peer goes away or TLS fails.
class ServerConnection {
 public:
  ServerConnection(int fd, SSL* ssl, int stop_fd);
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  bool handshake();

  // Some bytes; empty at end of stream, on error or when the server stops.
  std::string read_some();
  std::optional<std::string> read_exact(std::size_t n);
  // Bytes up to and including `delimiter`.
  std::optional<std::string> read_until(std::string_view delimiter);
  bool send(std::string_view bytes);

  // Sends close_notify, then ends TCP gracefully.
  void close_notify();
  // Ends TCP (a FIN, no close_notify) and keeps reading so the kernel never turns the close into a reset.
  void close_abruptly();
  // Says nothing until the server stops.
  void wait_for_stop();

  bool closed() const { return closed_; }

 private:
  bool wait(short events);
  void finish_tcp();
  int fd_;
  SSL* ssl_;
  int stop_fd_;
  std::string buffered_;
  bool closed_ = false;
};

using ServerHandler = std::function<void(ServerConnection&)>;

class TlsServer {
 public:
  TlsServer(TlsServerOptions options, ServerHandler handler);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The server names clients sent in their hellos ("" when a hello carried none), in arrival order.
  std::vector<std::string> server_names() const;
  std::size_t accepted() const { return accepted_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  static int on_server_name(SSL* ssl, int* alert, void* arg);

  TlsServerOptions options_;
  ServerHandler handler_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> accepted_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> server_names_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace test_support
