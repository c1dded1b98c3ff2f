// Feeds arbitrary text to the URL wrapper and the download source check; an accepted URL must keep
// the wrapper's promises (a lower-case host, a port in range, a target that starts with '/').
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/source_url.hpp"
#include "corvane/http/url.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto url = corvane::http::parse_url(text);
  if (url) {
    check(!url->host.empty());
    for (const char c : url->host)
      check(c < 'A' || c > 'Z');
    for (const char c : url->scheme)
      check(c < 'A' || c > 'Z');
    check(!url->target.empty() && url->target.front() == '/');
    check(!url->has_explicit_port || url->port != 0);
    check(url->has_user == !url->user.empty());
    check(url->has_password == !url->password.empty());
  }
  if (dravik::cli::validate_https_url(text)) {
    check(url.has_value() && url->scheme == "https" && url->port != 0 && !url->has_user &&
          !url->has_password && !url->has_fragment && text.size() <= dravik::cli::kMaxSourceUrlLength);
  }
  return 0;
}
