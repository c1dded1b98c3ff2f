#pragma once
// Certificates made at test time with OpenSSL: a test certificate authority that issues server
// certificates with chosen names and validity periods (good, wrong host, expired, not yet valid, IP
// address names, ...). Keys are EC P-256, so making one takes microseconds.

#include <openssl/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

// A certificate with its private key.
class TestCertificate {
 public:
  TestCertificate(std::shared_ptr<X509> cert, std::shared_ptr<EVP_PKEY> key)
      : cert_(std::move(cert)), key_(std::move(key)) {}

  X509* cert() const { return cert_.get(); }
  EVP_PKEY* key() const { return key_.get(); }
  std::string cert_pem() const;
  std::string key_pem() const;
  std::vector<unsigned char> cert_der() const;

 private:
  std::shared_ptr<X509> cert_;
  std::shared_ptr<EVP_PKEY> key_;
};

// Validity relative to now: the certificate is valid from now + not_before to now + not_after.
struct Validity {
  std::chrono::seconds not_before = -std::chrono::hours(1);
  std::chrono::seconds not_after = std::chrono::hours(24);
};

struct LeafOptions {
  std::vector<std::string> dns_names;     // subjectAltName DNS entries
  std::vector<std::string> ip_addresses;  // subjectAltName IP entries
  Validity validity;
};

class TestCa {
 public:
  explicit TestCa(const std::string& common_name = "dravik test CA", Validity validity = {});

  const TestCertificate& certificate() const { return self_; }
  std::string pem() const { return self_.cert_pem(); }

  // A server certificate signed by this CA.
  TestCertificate issue(const LeafOptions& options) const;
  // An intermediate CA signed by this CA.
  TestCa issue_intermediate(const std::string& common_name) const;

 private:
  TestCa(TestCertificate self) : self_(std::move(self)) {}
  TestCertificate self_;
};

// Writes the PEM text of a certificate and of its key into `dir` as STEM.crt and STEM.key, for
// servers that read files; returns {certificate file, key file}.
std::pair<std::filesystem::path, std::filesystem::path> write_pem_files(const std::filesystem::path& dir,
                                                                        const std::string& stem,
                                                                        const TestCertificate& cert);

}  // namespace test_support
