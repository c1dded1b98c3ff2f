/*
 * Implements the pool's sweep, take and put. Each public call sweeps the key's list under the lock
 * before acting, so expired entries are gone before a connection is handed out or the count is
 * compared with the cap.
 */
#include "corvane/http/connection_pool.hpp"

#include <algorithm>

namespace corvane::http {

namespace pool {

std::size_t sweep(std::chrono::steady_clock::duration idle_timeout, std::vector<PoolEntry>& entries,
                  std::chrono::steady_clock::time_point now) {
  if (idle_timeout == std::chrono::steady_clock::duration::zero()) return 0;
  const std::size_t before = entries.size();
  std::erase_if(entries, [&](const PoolEntry& entry) {
    // A return time after `now` counts as idle zero, which avoids a negative duration.
    const auto idle =
        now > entry.returned_at ? now - entry.returned_at : std::chrono::steady_clock::duration::zero();
    return idle > idle_timeout;
  });
  return before - entries.size();
}

}  // namespace pool

net::SharedConnection ConnectionPool::take(const std::string& key,
                                           std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = idle_.find(key);
  if (found == idle_.end()) return nullptr;
  pool::sweep(idle_timeout_, found->second, now);
  if (found->second.empty()) return nullptr;
  // back() is the most recently returned entry, which gives last in, first out.
  net::SharedConnection connection = std::move(found->second.back().connection);
  found->second.pop_back();
  return connection;
}

void ConnectionPool::put(const std::string& key, net::SharedConnection connection,
                         std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mutex_);
  // operator[] creates an empty list for a key seen for the first time.
  std::vector<PoolEntry>& entries = idle_[key];
  pool::sweep(idle_timeout_, entries, now);
  // When four already wait, the connection is not stored and is released with this call's
  // argument.
  if (entries.size() < max_idle_per_key) entries.push_back(PoolEntry{std::move(connection), now});
}

std::size_t ConnectionPool::idle(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto found = idle_.find(key);
  return found == idle_.end() ? 0 : found->second.size();
}

}  // namespace corvane::http
