#include "corvane/dns/doh_query.hpp"

#include "corvane/http/base64.hpp"

namespace corvane::dns {

std::string doh_query_url(std::string_view endpoint_url, std::string_view query_message) {
  std::string url(endpoint_url);
  url.push_back(endpoint_url.find('?') == std::string_view::npos ? '?' : '&');
  url.append("dns=");
  url.append(http::base64_encode(query_message, http::Base64Alphabet::UrlSafeUnpadded));
  return url;
}

}  // namespace corvane::dns
