#pragma once
// The client's idle keep-alive connections, keyed by the origin they are connected to. A connection is
// taken back last in, first out and used without any check of its state; at most 4 wait per key. The
// pool is shared by atomic count and its lock is held only to sweep, take or add an entry.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvane/net/connection.hpp"

namespace corvane::http {

struct PoolEntry {
  net::SharedConnection connection;
  std::chrono::steady_clock::time_point returned_at;
};

class ConnectionPool {
 public:
  static constexpr std::size_t max_idle_per_key = 4;  // the most idle connections kept for one key

  // Sweeps the key's list and takes its most recently returned connection, if any.
  net::SharedConnection take(const std::string& key, std::chrono::steady_clock::time_point now);
  // Sweeps the key's list and keeps `connection` when fewer than `max_idle_per_key` wait there (else
  // it is released).
  void put(const std::string& key, net::SharedConnection connection,
           std::chrono::steady_clock::time_point now);

  std::size_t idle(const std::string& key) const;

 private:
  std::chrono::steady_clock::duration idle_timeout_{};  // zero: idle connections never expire
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<PoolEntry>> idle_;
};

namespace pool {

// Drops every entry idle for longer than `idle_timeout` (an entry from the future counts as idle 0)
// and keeps the others in order; a zero time-out drops nothing. Returns the count dropped.
std::size_t sweep(std::chrono::steady_clock::duration idle_timeout, std::vector<PoolEntry>& entries,
                  std::chrono::steady_clock::time_point now);

}  // namespace pool
}  // namespace corvane::http
