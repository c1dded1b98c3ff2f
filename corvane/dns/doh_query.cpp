/*
 * Builds the DoH GET request URL by copying the endpoint text, choosing the separator and
 * appending the encoded query.
 */
#include "corvane/dns/doh_query.hpp"

#include "corvane/http/base64.hpp"

namespace corvane::dns {

std::string doh_query_url(std::string_view endpoint_url, std::span<const std::uint8_t> query_message) {
  std::string url(endpoint_url);
  url.push_back(endpoint_url.find('?') == std::string_view::npos ? '?' : '&');
  url.append("dns=");
  const std::string_view bytes(reinterpret_cast<const char*>(query_message.data()), query_message.size());
  url.append(http::base64_encode(bytes, http::Base64Alphabet::UrlSafeUnpadded));
  return url;
}

}  // namespace corvane::dns
