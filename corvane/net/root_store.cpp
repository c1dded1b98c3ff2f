#include "corvane/net/root_store.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <limits>

#include "corvane/net/builtin_roots_data.hpp"
#include "corvane/runtime/check.hpp"

namespace corvane::tls {
namespace {

std::shared_ptr<X509> decode_der(const unsigned char* der, std::size_t length) {
  const unsigned char* p = der;
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(length));
  if (cert == nullptr) return nullptr;
  std::shared_ptr<X509> owned(cert, X509_free);
  // Trailing bytes after the certificate mean the input was not one certificate.
  if (p != der + length) return nullptr;
  return owned;
}

// Parsed on first use and kept for the life of the process: OpenSSL's DER decoding of the whole
// bundle takes tens of milliseconds, too much to repeat for every client configuration.
const std::vector<std::shared_ptr<X509>>& builtin_roots() {
  static const std::vector<std::shared_ptr<X509>> roots = [] {
    std::vector<std::shared_ptr<X509>> out;
    out.reserve(detail::kBuiltinRootCount);
    for (std::size_t i = 0; i < detail::kBuiltinRootCount; ++i) {
      const std::size_t begin = detail::kBuiltinRootOffsets[i];
      const std::size_t end = detail::kBuiltinRootOffsets[i + 1];
      auto cert = decode_der(detail::kBuiltinRootDer + begin, end - begin);
      CORVANE_CHECK(cert != nullptr, "a built-in root certificate does not decode");
      out.push_back(std::move(cert));
    }
    ERR_clear_error();
    return out;
  }();
  return roots;
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

}  // namespace

Result<void> RootCertStore::add_der(const unsigned char* der, std::size_t length) {
  ERR_clear_error();
  auto cert = decode_der(der, length);
  ERR_clear_error();
  if (!cert) return fail(IoErrorKind::InvalidData, "invalid certificate");
  anchors_.push_back(std::move(cert));
  return {};
}

Result<std::size_t> RootCertStore::add_pem(std::string_view pem) {
  ERR_clear_error();
  if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return fail(IoErrorKind::InvalidData, "PEM text too large");
  std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(pem.empty() ? "" : pem.data(), static_cast<int>(pem.size())));
  if (!bio) return fail(IoErrorKind::OutOfMemory, "cannot read PEM text");
  std::vector<std::shared_ptr<X509>> added;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) break;
    std::shared_ptr<X509> cert;
    const bool is_certificate = std::strcmp(name, PEM_STRING_X509) == 0;
    if (is_certificate) cert = decode_der(data, static_cast<std::size_t>(length));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (is_certificate) {
      if (!cert) {
        ERR_clear_error();
        return fail(IoErrorKind::InvalidData, "invalid certificate in PEM text");
      }
      added.push_back(std::move(cert));
    }
  }
  // The loop ends with "no start line" once no section is left; any other error is a malformed section.
  const unsigned long err = ERR_peek_last_error();
  ERR_clear_error();
  if (ERR_GET_LIB(err) != ERR_LIB_PEM || ERR_GET_REASON(err) != PEM_R_NO_START_LINE) {
    return fail(IoErrorKind::InvalidData, "malformed PEM section");
  }
  for (auto& cert : added)
    anchors_.push_back(std::move(cert));
  return added.size();
}

X509_STORE* RootCertStore::make_x509_store() const {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  for (const auto& cert : anchors_) {
    // Adding the same certificate twice is harmless; OpenSSL keeps one copy.
    if (X509_STORE_add_cert(store, cert.get()) != 1) {
      const unsigned long err = ERR_peek_last_error();
      if (ERR_GET_REASON(err) != X509_R_CERT_ALREADY_IN_HASH_TABLE) {
        ERR_clear_error();
        X509_STORE_free(store);
        return nullptr;
      }
    }
  }
  ERR_clear_error();
  // Every certificate here is an anchor in its own right (a CA file may name an intermediate).
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

RootCertStore builtin_root_store() {
  RootCertStore store;
  store.anchors_ = builtin_roots();
  return store;
}

std::size_t builtin_root_count() {
  return detail::kBuiltinRootCount;
}

}  // namespace corvane::tls
