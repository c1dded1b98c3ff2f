/*
 * Tests DnsCache and its free functions. Names are keyed after trimming space, tab, CR and LF from
 * both ends, dropping trailing dots and folding case. The constructor's arguments act as an entry
 * limit and a minimum and maximum TTL in seconds, while clocks and expiry are in milliseconds. A
 * lookup misses at or after expiry and removes the expired entry, and a full cache evicts the
 * earliest inserted name.
 */
#include "corvane/dns/cache.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace corvane::dns {
namespace {

const Ipv4Address kA{{10, 0, 0, 1}};
const Ipv4Address kB{{10, 0, 0, 2}};

TEST(DnsCacheName, NormalizesBlanksDotsAndCase) {
  struct Case {
    std::string name;
    std::optional<std::string> key;
  };
  // A refused name gives InvalidLabel; 253 bytes pass and 254 fail, and non-ASCII bytes are kept
  // as they are.
  const Case cases[] = {
      {"Mirror.Example.COM", "mirror.example.com"},
      {" \t\r\nhost.test..\n", "host.test"},
      {"h\xC3\x89.test", "h\xC3\x89.test"},
      {"a b", "a b"},  // only the ends are trimmed
      {"", std::nullopt},
      {" . ", std::nullopt},
      {"...", std::nullopt},
      {std::string(253, 'a'), std::string(253, 'a')},
      {std::string(254, 'a'), std::nullopt},
      {"\v host", "\v host"},  // vertical tab is not one of the four blanks
  };
  for (const auto& c : cases) {
    auto key = cache::normalize_name(c.name);
    ASSERT_EQ(key.has_value(), c.key.has_value()) << c.name;
    if (key) {
      EXPECT_EQ(*key, *c.key);
    } else {
      EXPECT_EQ(key.error(), DnsErrorKind::InvalidLabel);
    }
  }
}

// With a minimum of 5 s and a maximum of 300 s, the 1 s TTL is raised to 5000 ms and the 86400 s
// TTL is cut to 300000 ms past the 1000 ms insertion. Each entry misses exactly at its expiry.
TEST(DnsCache, ClampsTtlIntoBounds) {
  DnsCache cache(64, 5, 300);
  cache::insert(cache, "long.test", kA, 86400, 1000);
  cache::insert(cache, "short.test", kA, 1, 1000);
  EXPECT_EQ(cache::lookup(cache, "short.test", 1000 + 4'999), kA);
  EXPECT_EQ(cache::lookup(cache, "short.test", 1000 + 5'000), std::nullopt);
  EXPECT_EQ(cache::lookup(cache, "long.test", 1000 + 299'999), kA);
  EXPECT_EQ(cache::lookup(cache, "long.test", 1000 + 300'000), std::nullopt);
}

TEST(DnsCache, EntryExpiringNowIsRemoved) {
  DnsCache cache(64, 1, 300);
  cache::insert(cache, "a.test", kA, 2, 1000);
  cache::insert(cache, "b.test", kA, 60, 1000);
  EXPECT_EQ(cache::lookup(cache, "a.test", 2999), kA);
  EXPECT_EQ(cache::lookup(cache, "a.test", 3000), std::nullopt);
  // The expired lookup erased the entry, so only b.test is left and even an earlier clock cannot
  // bring a.test back.
  ASSERT_EQ(cache.entries.size(), 1u);
  EXPECT_EQ(cache.entries.front().name, "b.test");
  EXPECT_EQ(cache::lookup(cache, "a.test", 2999), std::nullopt);  // gone, even for an earlier clock
}

TEST(DnsCache, ZeroTtlAndDisabledCacheStoreNothing) {
  DnsCache cache(64, 1, 300);
  // A zero TTL is not raised to the 1 s minimum, so nothing is stored.
  cache::insert(cache, "zero.test", kA, 0, 0);
  EXPECT_EQ(cache::lookup(cache, "zero.test", 0), std::nullopt);
  // An entry limit of zero disables storing.
  DnsCache disabled(0, 1, 300);
  cache::insert(disabled, "a.test", kA, 60, 0);
  EXPECT_TRUE(disabled.entries.empty());
  EXPECT_EQ(cache::lookup(disabled, "a.test", 0), std::nullopt);
}

TEST(DnsCache, SpellingsShareOneEntry) {
  DnsCache cache(64, 1, 300);
  cache::insert(cache, " Host.Test.. ", kA, 60, 0);
  // Both spellings normalize to host.test, so this second insert replaces the address instead of
  // adding an entry.
  cache::insert(cache, "\thost.test\n", kB, 60, 0);
  ASSERT_EQ(cache.entries.size(), 1u);
  for (const char* spelling : {"host.test", "HOST.TEST.", "  host.Test\r\n"}) {
    EXPECT_EQ(cache::lookup(cache, spelling, 10), kB) << spelling;
  }
}

TEST(DnsCache, OverlongNameIsNeverCached) {
  DnsCache cache(64, 1, 300);
  const std::string name(254, 'a');
  cache::insert(cache, name, kA, 60, 0);
  EXPECT_TRUE(cache.entries.empty());
  EXPECT_EQ(cache::lookup(cache, name, 0), std::nullopt);
}

TEST(DnsCache, EvictsEarliestInsertedAtTheLimit) {
  DnsCache cache(64, 1, 300);
  for (int i = 0; i < 64; ++i) cache::insert(cache, "h" + std::to_string(i) + ".test", kA, 60, 0);
  EXPECT_EQ(cache::lookup(cache, "h0.test", 1), kA);       // a hit does not protect it
  cache::insert(cache, "h0.test", kB, 120, 2);              // nor does an update: it keeps its place
  // The 65th name evicts h0.test, which is still at the front despite the hit and the update.
  cache::insert(cache, "h64.test", kA, 60, 3);
  EXPECT_EQ(cache.entries.size(), 64u);
  EXPECT_EQ(cache::lookup(cache, "h0.test", 4), std::nullopt);
  EXPECT_EQ(cache::lookup(cache, "h1.test", 4), kA);
  EXPECT_EQ(cache::lookup(cache, "h64.test", 4), kA);
  EXPECT_EQ(cache.entries.front().name, "h1.test");
  EXPECT_EQ(cache.entries.back().name, "h64.test");
}

TEST(DnsCache, UpdateRefreshesAddressAndExpiryInPlace) {
  DnsCache cache(2, 1, 300);
  cache::insert(cache, "a.test", kA, 10, 0);
  cache::insert(cache, "b.test", kA, 10, 0);
  // The expiry becomes 5000 + 100000 ms, so a.test outlives b.test, whose expiry was 10000 ms, and
  // a.test stays at the front.
  cache::insert(cache, "a.test", kB, 100, 5000);
  EXPECT_EQ(cache.entries.front().name, "a.test");
  EXPECT_EQ(cache::lookup(cache, "a.test", 50'000), kB);
  EXPECT_EQ(cache::lookup(cache, "b.test", 50'000), std::nullopt);
}

TEST(DnsCache, ExpiryPastTheClockRangeNeverExpires) {
  DnsCache cache(64, 1, 300);
  const std::int64_t late = std::numeric_limits<std::int64_t>::max() - 10;
  // Adding 300000 ms to late would overflow int64, so the expiry saturates at the maximum.
  cache::insert(cache, "a.test", kA, 300, late);
  ASSERT_EQ(cache.entries.size(), 1u);
  EXPECT_EQ(cache.entries.front().expiry_ms, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(cache::lookup(cache, "a.test", std::numeric_limits<std::int64_t>::max() - 1), kA);
}

TEST(DnsCacheDeathTest, MinimumAboveMaximumIsFatalAtInsertion) {
  DnsCache cache(64, 10, 5);
  // Lookups tolerate the inverted bounds; only insertion checks them, and it aborts.
  EXPECT_EQ(cache::lookup(cache, "a.test", 0), std::nullopt);
  EXPECT_DEATH(cache::insert(cache, "a.test", kA, 60, 0), "DNS cache minimum TTL above its maximum");
}

}  // namespace
}  // namespace corvane::dns
