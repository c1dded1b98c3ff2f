#pragma once
// DNS messages of our own making: one question of type A and class IN per query, and the decoding of
// names (with compression pointers) in received messages. Everything here is pure and never blocks;
// received bytes are hostile, so every read is bounded by the message.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/dns/error_kind.hpp"

namespace corvane::dns {

// One encoded question. `name` is the host exactly as given to the builder; an answer is matched
// against `name` and `id`.
struct DnsQuery {
  std::string name;
  std::vector<std::uint8_t> message;
  std::uint16_t id = 0;
};

namespace message {

// The longest name a query carries, and so the largest query: 12 + 255 + 4 bytes.
inline constexpr std::size_t kMaxNameBytes = 253;

// A fresh identifier for a query. It is random (from the kernel's generator) rather than a counter,
// so that an off-path sender cannot predict it and forge an answer.
std::uint16_t next_query_id();

// The query for `name` (labels split at ".", each 1 to 63 bytes, copied unchanged), or InvalidLabel.
DnsResult<DnsQuery> build_query(std::string_view name);

struct DecodedName {
  std::string name;   // lower-case ASCII, labels joined by "."; the root name is ""
  std::size_t next;   // the position just after the name (after its first compression pointer)
};

// Decodes the name that starts at `position` in `message`.
DnsResult<DecodedName> decode_name(std::span<const std::uint8_t> message, std::size_t position);

// Whether two names are the same for DNS: trailing dots ignored, ASCII letters compared without case.
bool names_equal(std::string_view a, std::string_view b);

}  // namespace message
}  // namespace corvane::dns
