#pragma once
// The trust anchors a TLS client accepts: the built-in roots (compiled in from the Mozilla bundle of the
// ca-certificates package, parsed once per process) plus any certificates added from a CA file. Every
// certificate in the store is an anchor, whether or not it is self-signed; OpenSSL still refuses an
// anchor whose validity period has passed or not begun.

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "corvane/runtime/io_error.hpp"

namespace corvane::tls {

class RootCertStore {
 public:
  // An empty store (no built-in roots).
  RootCertStore() = default;

  // Adds every section labelled CERTIFICATE of PEM text, in order, and returns how many were added.
  // Sections with other labels are skipped; text without any section adds nothing. A malformed
  // section or a certificate that does not decode fails with InvalidData and adds nothing.
  Result<std::size_t> add_pem(std::string_view pem);

  // Adds one DER-encoded certificate; InvalidData when it does not decode exactly.
  Result<void> add_der(const unsigned char* der, std::size_t length);

  std::size_t size() const { return anchors_.size(); }

  // A new X509_STORE holding every anchor, with partial chains allowed so that any anchor, not only a
  // self-signed one, ends a chain. The caller owns the result (X509_STORE_free, or hand it to an
  // SSL_CTX); nullptr when OpenSSL is out of memory.
  X509_STORE* make_x509_store() const;

 private:
  friend RootCertStore builtin_root_store();
  std::vector<std::shared_ptr<X509>> anchors_;
};

// A store holding the built-in roots, in their fixed order.
RootCertStore builtin_root_store();

// How many roots were compiled in.
std::size_t builtin_root_count();

}  // namespace corvane::tls
