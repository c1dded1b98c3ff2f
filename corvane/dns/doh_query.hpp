#pragma once
// The request URL of a DNS-over-HTTPS lookup: the endpoint URL text as configured, then "?" (or "&" when
// the text already holds a "?"), "dns=" and the query message in unpadded URL-safe base64, which needs
// no escaping.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvane::dns {

std::string doh_query_url(std::string_view endpoint_url, std::span<const std::uint8_t> query_message);

}  // namespace corvane::dns
