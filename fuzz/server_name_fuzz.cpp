// Host text from URLs and redirects, parsed into a TLS server name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvane/net/server_name.hpp"
#include "corvane/runtime/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view host(reinterpret_cast<const char*>(data), size);
  const auto name = corvane::tls::parse_server_name(host);
  if (name) {
    CORVANE_CHECK(!name->text.empty(), "an accepted server name is empty");
    CORVANE_CHECK(name->is_ip() || name->text.size() <= 253, "an accepted DNS name is too long");
    // A parsed name parses again to itself.
    const auto again = corvane::tls::parse_server_name(name->text);
    CORVANE_CHECK(again && *again == *name, "a parsed server name does not parse to itself");
  }
  return 0;
}
