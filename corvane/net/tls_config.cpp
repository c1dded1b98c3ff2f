/*
 * Each ClientConfig owns one SSL_CTX and frees it in its destructor. Protocol limits, cipher and
 * group lists, and options are applied first; then the trust store built from a RootCertStore is
 * installed with partial chains allowed.
 */
#include "corvane/net/tls_config.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace corvane::tls {
namespace {

// TLS 1.3 suites, strongest first.
constexpr const char* kTls13Suites =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
// TLS 1.2: forward secrecy (ECDHE) and authenticated encryption only.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kGroups = "X25519:P-256:P-384";

}  // namespace

ClientConfig::~ClientConfig() {
  SSL_CTX_free(ctx_);
}

Result<std::shared_ptr<const ClientConfig>> ClientConfig::create(const RootCertStore& roots) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return fail(IoErrorKind::OutOfMemory, "cannot create TLS client configuration");
  // Wrapped before any setup call, so every early return frees ctx through the destructor.
  std::shared_ptr<const ClientConfig> config(new ClientConfig(ctx));

  // An OpenSSL client verifies nothing fatally unless told to.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // && stops at the first failing call; the remaining settings below still run before ok is
  // checked.
  bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 &&
            SSL_CTX_set_ciphersuites(ctx, kTls13Suites) == 1 &&
            SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) == 1 && SSL_CTX_set1_groups_list(ctx, kGroups) == 1;
  SSL_CTX_set_security_level(ctx, 2);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_NO_TICKET);
  // With this option cleared, a peer that closes without close_notify yields an error rather than
  // a clean end of stream.
  SSL_CTX_clear_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  if (!ok) {
    ERR_clear_error();
    return fail(IoErrorKind::InvalidData, "cannot set up TLS client configuration");
  }

  X509_STORE* store = roots.make_x509_store();
  if (store == nullptr) {
    ERR_clear_error();
    return fail(IoErrorKind::OutOfMemory, "cannot build TLS trust store");
  }
  SSL_CTX_set_cert_store(ctx, store);  // the context owns the store from here on
  X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx), X509_V_FLAG_PARTIAL_CHAIN);
  ERR_clear_error();
  return config;
}

Result<std::shared_ptr<const ClientConfig>> client_config() {
  // Each call builds a new context; builtin_root_store copies the cached roots rather than parsing
  // them again.
  return ClientConfig::create(builtin_root_store());
}

}  // namespace corvane::tls
