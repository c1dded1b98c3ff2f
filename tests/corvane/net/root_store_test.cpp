/*
 * Tests the root certificate store. The built-in store must hold every generated root and become
 * an OpenSSL X509_STORE with partial chains allowed. PEM text is scanned for certificate sections,
 * and a bad section fails the whole call. DER input must be exactly one certificate with no
 * trailing bytes.
 */
#include "corvane/net/root_store.hpp"

#include <openssl/x509_vfy.h>

#include <gtest/gtest.h>

#include "support/test_ca.hpp"

namespace corvane::tls {
namespace {

// Counts the objects OpenSSL holds in the store; each added root is expected to appear as one
// object.
std::size_t object_count(X509_STORE* store) {
  return static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)));
}

TEST(RootCertStore, BuiltInStoreHoldsEveryGeneratedRoot) {
  ASSERT_GT(builtin_root_count(), 0u);
  const RootCertStore store = builtin_root_store();
  EXPECT_EQ(store.size(), builtin_root_count());
  X509_STORE* x509 = store.make_x509_store();
  ASSERT_NE(x509, nullptr);
  EXPECT_EQ(object_count(x509), builtin_root_count());
  // The partial-chain flag must be set on the store's verify parameters, so a chain may end at any
  // trusted certificate and not only at a self-signed root.
  EXPECT_NE(X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(x509)) & X509_V_FLAG_PARTIAL_CHAIN, 0u);
  X509_STORE_free(x509);
}

TEST(RootCertStore, AddsCertificateSectionsOfPemText) {
  const test_support::TestCa first("first CA");
  const test_support::TestCa second("second CA");
  // The private key section and the loose text between the certificates are skipped, so only the
  // two certificate sections count.
  const std::string two =
      first.pem() + "text between sections is ignored\n" + first.certificate().key_pem() + second.pem();
  const std::string no_end = first.pem() + "-----BEGIN CERTIFICATE-----\nMIIB\n";
  const std::string bad_base64 = "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n";
  // Valid base64 of bytes that are no certificate.
  const std::string not_der = "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQ=\n-----END CERTIFICATE-----\n";
  struct Case {
    const char* name;
    std::string pem;
    bool ok;
    std::size_t added;
  };
  const Case cases[] = {
      {"empty", "", true, 0},
      {"no section", "just some words\n", true, 0},
      {"key only", first.certificate().key_pem(), true, 0},
      {"two certificates and a key", two, true, 2},
      {"begin without end", no_end, false, 0},
      {"bad base64", first.pem() + bad_base64, false, 0},
      {"not a certificate", first.pem() + not_der, false, 0},
  };
  for (const auto& c : cases) {
    RootCertStore store;
    const auto added = store.add_pem(c.pem);
    ASSERT_EQ(added.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*added, c.added) << c.name;
    } else {
      EXPECT_EQ(added.error().kind, IoErrorKind::InvalidData) << c.name;
    }
    // A failed call adds nothing, not even the good sections before the bad one.
    EXPECT_EQ(store.size(), c.added) << c.name;
  }
}

TEST(RootCertStore, AddsDerAndRefusesTrailingBytes) {
  const test_support::TestCa ca;
  auto der = ca.certificate().cert_der();
  RootCertStore store;
  ASSERT_TRUE(store.add_der(der.data(), der.size()));
  // With one extra zero byte, or cut to a ten-byte prefix, the DER is refused, and the store keeps
  // its single certificate.
  der.push_back(0);
  EXPECT_FALSE(store.add_der(der.data(), der.size()));
  EXPECT_FALSE(store.add_der(der.data(), 10));
  EXPECT_EQ(store.size(), 1u);
}

}  // namespace
}  // namespace corvane::tls
