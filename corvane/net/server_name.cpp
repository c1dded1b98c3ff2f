#include "corvane/net/server_name.hpp"

#include <arpa/inet.h>

namespace corvane::tls {
namespace {

bool is_ip_literal(const std::string& text, int family) {
  unsigned char buffer[sizeof(struct in6_addr)];
  return ::inet_pton(family, text.c_str(), buffer) == 1;
}

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_dns_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      if (!is_label_char(c)) return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<ServerName> parse_server_name(std::string_view host) {
  // A NUL inside the text would cut it short for every C interface below.
  if (host.find('\0') != std::string_view::npos) return std::nullopt;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string inner(host.substr(1, host.size() - 2));
    if (!is_ip_literal(inner, AF_INET6)) return std::nullopt;
    return ServerName{ServerName::Kind::Ip, std::move(inner)};
  }
  std::string text(host);
  if (is_ip_literal(text, AF_INET) || is_ip_literal(text, AF_INET6)) {
    return ServerName{ServerName::Kind::Ip, std::move(text)};
  }
  if (!text.empty() && text.back() == '.') {
    text.pop_back();
    // "10.0.0.1." is neither an address literal nor a host name: no name would be checked the way
    // the caller meant, and an address must never go out as SNI.
    if (is_ip_literal(text, AF_INET) || is_ip_literal(text, AF_INET6)) return std::nullopt;
  }
  if (!is_dns_name(text)) return std::nullopt;
  return ServerName{ServerName::Kind::Dns, std::move(text)};
}

}  // namespace corvane::tls
