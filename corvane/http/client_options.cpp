/*
 * Resolves the option limits, turning 0 into the defaults; the streaming head limit must also lie
 * between 256 and 65536.
 */
#include "corvane/http/client_options.hpp"

namespace corvane::http {

std::uint32_t head_limit(const ClientOptions& options) noexcept {
  return options.header_limit == 0 ? kDefaultHeadLimit : options.header_limit;
}

std::uint32_t body_limit(const ClientOptions& options) noexcept {
  return options.body_limit == 0 ? kDefaultBodyLimit : options.body_limit;
}

Result<std::uint32_t> streaming_head_limit(const ClientOptions& options) {
  const std::uint32_t limit = head_limit(options);
  // Checked after the default is applied, so 0 yields 65536 and passes.
  if (limit < 256 || limit > 65536) return fail(IoErrorKind::InvalidData, "invalid header limit");
  return limit;
}

}  // namespace corvane::http
