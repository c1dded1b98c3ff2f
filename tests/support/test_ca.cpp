/*
 * Builds X.509 certificates with OpenSSL. Each one gets a new P-256 key, a random serial and a
 * validity window relative to the current time. It also gets key identifier and usage extensions,
 * and a SHA-256 signature by its issuer's key, or by its own key for a root. TestCa holds its own
 * certificate and key and signs leaves and intermediates with them. Certificates and keys live in
 * shared_ptrs whose deleters are the matching OpenSSL free functions, and are exported as PEM or
 * DER.
 */
#include "support/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace test_support {
namespace {

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

std::shared_ptr<EVP_PKEY> make_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  require(key != nullptr, "key generation failed");
  // The shared_ptr owns the key from here on: EVP_PKEY_free runs when the last copy goes.
  return {key, EVP_PKEY_free};
}

// Copies the memory BIO's contents and then frees the BIO, so callers hand it over.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer certificate is passed so that extensions referring to the issuer, such as the
  // authority key identifier, can read it. For a root, issuer and subject are the same
  // certificate.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  require(ext != nullptr, "bad extension");
  require(X509_add_ext(cert, ext, -1) == 1, "cannot add extension");
  X509_EXTENSION_free(ext);
}

// A certificate for `subject_key` named `common_name`, issued by `issuer` (itself when null).
std::shared_ptr<X509> make_certificate(const std::string& common_name, EVP_PKEY* subject_key, X509* issuer,
                                       EVP_PKEY* issuer_key, const Validity& validity, bool is_ca,
                                       const std::string& subject_alt_names) {
  std::shared_ptr<X509> cert(X509_new(), X509_free);
  require(cert != nullptr, "X509_new");
  X509* x = cert.get();
  require(X509_set_version(x, X509_VERSION_3) == 1, "version");
  unsigned char serial_bytes[16];
  require(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "serial");
  // Clearing the top bit keeps the 128-bit serial positive in its DER INTEGER encoding.
  serial_bytes[0] &= 0x7f;
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x));
  BN_free(serial);
  // Offsets are in seconds from now. The default not_before of -1 h gives -3600, so the
  // certificate became valid an hour ago. A negative not_after gives an expired certificate.
  X509_gmtime_adj(X509_getm_notBefore(x), static_cast<long>(validity.not_before.count()));
  X509_gmtime_adj(X509_getm_notAfter(x), static_cast<long>(validity.not_after.count()));
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  // Self-signed: the issuer name is the subject name just set.
  require(X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name) == 1, "issuer");
  require(X509_set_pubkey(x, subject_key) == 1, "pubkey");
  X509* signer = issuer ? issuer : x;
  add_extension(x, signer, NID_subject_key_identifier, "hash");
  add_extension(x, signer, NID_authority_key_identifier, "keyid:always");
  // CA certificates may sign certificates and CRLs. Leaves may only make digital signatures and
  // are limited to serverAuth.
  if (is_ca) {
    add_extension(x, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(x, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(x, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(x, signer, NID_ext_key_usage, "serverAuth");
  }
  // An empty list adds no subjectAltName extension at all.
  if (!subject_alt_names.empty()) add_extension(x, signer, NID_subject_alt_name, subject_alt_names);
  require(X509_sign(x, issuer_key, EVP_sha256()) > 0, "sign");
  return cert;
}

}  // namespace

std::string TestCertificate::cert_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  require(PEM_write_bio_X509(bio, cert_.get()) == 1, "PEM write");
  return bio_text(bio);
}

std::string TestCertificate::key_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  require(PEM_write_bio_PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM write");
  return bio_text(bio);
}

std::vector<unsigned char> TestCertificate::cert_der() const {
  // With a null output pointer, i2d_X509 only returns the length. The second call writes the bytes
  // and advances p.
  const int len = i2d_X509(cert_.get(), nullptr);
  require(len > 0, "DER length");
  std::vector<unsigned char> out(static_cast<std::size_t>(len));
  unsigned char* p = out.data();
  i2d_X509(cert_.get(), &p);
  return out;
}

TestCa::TestCa(const std::string& common_name, Validity validity)
    : self_([&] {
        auto key = make_key();
        auto cert = make_certificate(common_name, key.get(), nullptr, key.get(), validity, true, "");
        return TestCertificate(std::move(cert), std::move(key));
      }()) {}

TestCertificate TestCa::issue(const LeafOptions& options) const {
  std::string names;
  for (const auto& dns : options.dns_names)
    names += (names.empty() ? "" : ",") + ("DNS:" + dns);
  for (const auto& ip : options.ip_addresses)
    names += (names.empty() ? "" : ",") + ("IP:" + ip);
  auto key = make_key();
  // Without DNS names, the common name is a fixed label, so IP-only certificates still have a
  // subject.
  const std::string cn = options.dns_names.empty() ? "dravik test server" : options.dns_names.front();
  auto cert = make_certificate(cn, key.get(), self_.cert(), self_.key(), options.validity, false, names);
  return TestCertificate(std::move(cert), std::move(key));
}

TestCa TestCa::issue_intermediate(const std::string& common_name) const {
  auto key = make_key();
  // Intermediates always get the default validity and no subjectAltName.
  auto cert = make_certificate(common_name, key.get(), self_.cert(), self_.key(), Validity{}, true, "");
  return TestCa(TestCertificate(std::move(cert), std::move(key)));
}

std::pair<std::filesystem::path, std::filesystem::path> write_pem_files(const std::filesystem::path& dir,
                                                                        const std::string& stem,
                                                                        const TestCertificate& cert) {
  const auto cert_path = dir / (stem + ".crt");
  const auto key_path = dir / (stem + ".key");
  // Each temporary stream is closed at the end of its statement, so both files are complete when
  // the paths are returned.
  std::ofstream(cert_path, std::ios::binary) << cert.cert_pem();
  std::ofstream(key_path, std::ios::binary) << cert.key_pem();
  return {cert_path, key_path};
}

}  // namespace test_support
