/*
 * Accepts a host only when its length and every byte pass a fixed whitelist.
 */
#include "corvane/dns/lookup_host.hpp"

namespace corvane::dns::system_worker {

namespace {

constexpr std::size_t kMaxHostLength = 253;

bool is_lookup_host_byte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

}  // namespace

bool is_valid_lookup_host(std::string_view host) noexcept {
  // An empty host and one of 254 bytes are both refused before any byte is looked at.
  if (host.empty() || host.size() > kMaxHostLength) return false;
  for (const char c : host) {
    if (!is_lookup_host_byte(c)) return false;
  }
  return true;
}

}  // namespace corvane::dns::system_worker
