#pragma once
// The name a TLS client checks the server's certificate against: an IP address literal (matched against
// the certificate's IP addresses, never sent as SNI) or a DNS name (sent as SNI and matched against the
// certificate's DNS names). Every connect path parses host text through `parse_server_name`, and words
// a refusal in its own terms.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::tls {

struct ServerName {
  enum class Kind { Dns, Ip };
  Kind kind = Kind::Dns;
  // For Dns: the name without its trailing dot, as given otherwise. For Ip: the address text without
  // brackets, exactly as given.
  std::string text;

  bool is_ip() const { return kind == Kind::Ip; }
  friend bool operator==(const ServerName&, const ServerName&) = default;
};

// An IPv4 literal, an IPv6 literal (with or without brackets), or a DNS name of 1 to 253 bytes whose
// dot-separated labels hold 1 to 63 letters, digits, '-' or '_' and neither start nor end with '-'.
// One trailing dot is accepted and removed (OpenSSL would not match "example.com." against a
// certificate for "example.com"). Anything else: no value.
std::optional<ServerName> parse_server_name(std::string_view host);

}  // namespace corvane::tls
