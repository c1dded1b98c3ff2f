#include "corvane/dns/ipv4.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace corvane::dns {

std::string Ipv4Address::to_string() const {
  std::string text;
  for (std::size_t i = 0; i < octets.size(); ++i) {
    if (i != 0) text += '.';
    text += std::to_string(octets[i]);
  }
  return text;
}

std::ostream& operator<<(std::ostream& out, const Ipv4Address& address) { return out << address.to_string(); }

std::optional<Ipv4Address> parse_ipv4(std::string_view text) {
  // inet_pton(AF_INET) accepts exactly the strict form (unlike inet_aton, which takes "127.1", hex and
  // octal). It reads a C string, so an embedded NUL would hide whatever follows it: refuse those here.
  constexpr std::size_t kLongest = sizeof "255.255.255.255" - 1;
  if (text.empty() || text.size() > kLongest || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string terminated(text);
  in_addr raw{};
  if (::inet_pton(AF_INET, terminated.c_str(), &raw) != 1) return std::nullopt;
  Ipv4Address address;
  std::memcpy(address.octets.data(), &raw.s_addr, 4);
  return address;
}

}  // namespace corvane::dns
