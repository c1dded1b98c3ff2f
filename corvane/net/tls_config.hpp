#pragma once
// The TLS client configuration: one OpenSSL SSL_CTX set up the one way this system speaks TLS (peer
// verification against a `RootCertStore`, TLS 1.2 to 1.3, AEAD suites with ECDHE, groups X25519, P-256
// and P-384, security level 2, no renegotiation, compression, resumption, ALPN or client certificate).
// It is immutable once built and shared between connections and threads through `shared_ptr`.

#include <openssl/types.h>

#include <memory>

#include "corvane/net/root_store.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane::tls {

class ClientConfig {
 public:
  // A configuration that trusts exactly the anchors of `roots`. Never loads the system's default verify
  // paths, and ignores SSL_CERT_FILE and SSL_CERT_DIR.
  static Result<std::shared_ptr<const ClientConfig>> create(const RootCertStore& roots);

  ~ClientConfig();
  ClientConfig(const ClientConfig&) = delete;
  ClientConfig& operator=(const ClientConfig&) = delete;

  SSL_CTX* native_handle() const { return ctx_; }

 private:
  explicit ClientConfig(SSL_CTX* ctx) : ctx_(ctx) {}
  SSL_CTX* ctx_;
};

// The default configuration: a fresh one over the built-in roots.
Result<std::shared_ptr<const ClientConfig>> client_config();

}  // namespace corvane::tls
