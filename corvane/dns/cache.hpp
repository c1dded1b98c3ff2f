#pragma once
// A small cache of IPv4 answers keyed by normalised host name, each valid until an expiry derived
// from the answer's TTL (clamped into the cache's bounds). It has no clock of its own: every call is
// given "now" in milliseconds on the caller's monotonic clock. Single-threaded; the owner shares it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/dns/error_kind.hpp"
#include "corvane/dns/ipv4.hpp"

namespace corvane::dns {

struct DnsCacheEntry {
  std::int64_t expiry_ms = 0;
  std::string name;
  Ipv4Address address;
};

struct DnsCache {
  DnsCache(std::size_t max_entries, std::uint32_t min_ttl_secs, std::uint32_t max_ttl_secs)
      : max_entries(max_entries), min_ttl_secs(min_ttl_secs), max_ttl_secs(max_ttl_secs) {}

  std::vector<DnsCacheEntry> entries;  // oldest insertion first
  std::size_t max_entries;             // 0 disables the cache
  std::uint32_t min_ttl_secs;
  std::uint32_t max_ttl_secs;
};

namespace cache {

// The key for `name`: blanks (space, tab, CR, LF) trimmed from both ends, trailing dots removed,
// ASCII lower-cased; InvalidLabel unless 1 to 253 bytes remain.
DnsResult<std::string> normalize_name(std::string_view name);

// Caches an answer; one that cannot be cached (TTL 0, disabled cache, invalid name) is dropped.
void insert(DnsCache& cache, std::string_view name, const Ipv4Address& address, std::uint32_t ttl_secs,
            std::int64_t now_ms);

// The cached address for `name`, or nothing. Expired entries are purged first; a hit is not refreshed.
std::optional<Ipv4Address> lookup(DnsCache& cache, std::string_view name, std::int64_t now_ms);

}  // namespace cache
}  // namespace corvane::dns
