// The text of a CA file, read into a trust store.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <openssl/x509_vfy.h>

#include "corvane/net/root_store.hpp"
#include "corvane/runtime/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvane::tls::RootCertStore store;
  const auto added = store.add_pem(std::string_view(reinterpret_cast<const char*>(data), size));
  // When `added` holds a count, it must equal the store's size; when it holds none, nothing may be
  // kept.
  CORVANE_CHECK(added ? *added == store.size() : store.size() == 0, "the store does not hold what was added");
  if (store.size() > 0) {
    // Only a store with at least one anchor is turned into an X509 store, which is freed at once.
    X509_STORE* x509 = store.make_x509_store();
    CORVANE_CHECK(x509 != nullptr, "no X509 store for parsed anchors");
    X509_STORE_free(x509);
  }
  return 0;
}
