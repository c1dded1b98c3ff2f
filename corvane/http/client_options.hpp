#pragma once
// The options an HTTP client is built with, and the limits they stand for. A limit of 0 means its
// default (a 65536-byte head, a 10485760-byte body for the buffered send).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "corvane/http/url.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane::tls {
class ClientConfig;
}

namespace corvane::http {

class CancelHook;
class Connector;

inline constexpr std::uint32_t kDefaultHeadLimit = 65536;
inline constexpr std::uint32_t kDefaultBodyLimit = 10485760;

struct ClientOptions {
  std::optional<Url>
      proxy;  // plain-HTTP proxy that requests go through; absent in every client of the system
  // Bound on each wait of a response read (the idle time-out of body reads); absent means none.
  std::optional<std::chrono::milliseconds> read_timeout;
  std::shared_ptr<Connector> connector;     // makes the connections; every client of the system names one
  std::shared_ptr<CancelHook> cancel_hook;  // told about connections aborted because a context finished
  std::uint32_t body_limit = 0;             // largest body the buffered send accepts; 0 means 10485760
  std::uint32_t header_limit = 0;  // largest response head, longest chunk or trailer line; 0 means 65536
  std::shared_ptr<const tls::ClientConfig> tls_config;  // for connections made without a connector
  bool keep_alive = false;  // buffered send only: keep connections open and pool them
};

std::uint32_t head_limit(const ClientOptions& options) noexcept;
std::uint32_t body_limit(const ClientOptions& options) noexcept;

// The streaming GET's head limit: 256 to 65536 bytes, else InvalidData "invalid header limit".
Result<std::uint32_t> streaming_head_limit(const ClientOptions& options);

}  // namespace corvane::http
