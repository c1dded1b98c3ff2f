/*
 * Each answer is stored under its normalised name in insertion order, and entries are dropped
 * lazily. Both insert and lookup first purge every entry whose expiry has passed, and insert
 * evicts from the front when the cache is full. Names are matched by a linear scan of the entries.
 */
#include "corvane/dns/cache.hpp"

#include <algorithm>
#include <limits>

#include "corvane/runtime/check.hpp"

namespace corvane::dns::cache {
namespace {

constexpr std::size_t kMaxNameBytes = 253;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void purge_expired(DnsCache& cache, std::int64_t now_ms) {
  // An entry whose expiry equals now_ms already counts as expired.
  std::erase_if(cache.entries, [now_ms](const DnsCacheEntry& e) { return e.expiry_ms <= now_ms; });
}

}  // namespace

DnsResult<std::string> normalize_name(std::string_view name) {
  while (!name.empty() && is_blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > kMaxNameBytes) return dns_fail(DnsErrorKind::InvalidLabel);
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

void insert(DnsCache& cache, std::string_view name, const Ipv4Address& address, std::uint32_t ttl_secs,
            std::int64_t now_ms) {
  if (ttl_secs == 0 || cache.max_entries == 0) return;
  auto key = normalize_name(name);
  if (!key) return;
  CORVANE_CHECK(cache.min_ttl_secs <= cache.max_ttl_secs, "DNS cache minimum TTL above its maximum");
  // For a TTL of 5 with bounds of 30 and 3600, the entry lives 30 seconds.
  const std::uint32_t ttl = std::clamp(ttl_secs, cache.min_ttl_secs, cache.max_ttl_secs);
  std::int64_t expiry_ms = 0;
  // A sum past the int64 range saturates to the largest possible expiry, so a huge now_ms cannot
  // wrap into the past.
  if (__builtin_add_overflow(now_ms, std::int64_t{ttl} * 1000, &expiry_ms)) {
    expiry_ms = std::numeric_limits<std::int64_t>::max();
  }
  purge_expired(cache, now_ms);
  // A repeated name is updated in place and keeps its position, so eviction order stays by first
  // insertion.
  for (auto& entry : cache.entries) {
    if (entry.name == *key) {
      entry.expiry_ms = expiry_ms;
      entry.address = address;
      return;
    }
  }
  // Evicts oldest first until one slot is free; max_entries is above 0 here because of the early
  // return.
  while (!cache.entries.empty() && cache.entries.size() >= cache.max_entries) {
    cache.entries.erase(cache.entries.begin());
  }
  cache.entries.push_back(DnsCacheEntry{expiry_ms, std::move(*key), address});
}

std::optional<Ipv4Address> lookup(DnsCache& cache, std::string_view name, std::int64_t now_ms) {
  // The purge runs before the name is checked, so even an invalid name clears out expired entries.
  purge_expired(cache, now_ms);
  auto key = normalize_name(name);
  if (!key) return std::nullopt;
  for (const auto& entry : cache.entries) {
    if (entry.name == *key) return entry.address;
  }
  return std::nullopt;
}

}  // namespace corvane::dns::cache
