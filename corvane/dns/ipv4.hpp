#pragma once
// An IPv4 address as DNS answers carry it (four bytes in network order) and the answer a lookup
// yields: the address with its time to live. Text is parsed strictly as a dotted quad: exactly four
// decimal parts of 0 to 255 without leading zeros; shortened, hexadecimal and octal forms are refused.

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace corvane::dns {

struct Ipv4Address {
  std::array<std::uint8_t, 4> octets{};

  std::string to_string() const;
  friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

std::ostream& operator<<(std::ostream& out, const Ipv4Address& address);

// The address written as `text`, or nothing when `text` is not exactly a strict dotted quad.
std::optional<Ipv4Address> parse_ipv4(std::string_view text);

struct DnsAnswer {
  Ipv4Address address;
  std::uint32_t ttl_secs = 0;

  friend bool operator==(const DnsAnswer&, const DnsAnswer&) = default;
};

}  // namespace corvane::dns
