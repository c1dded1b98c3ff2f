#pragma once
// The answer to one of our A/IN queries: the received bytes are checked against the query (identifier,
// flags, question) and the alias (CNAME) chain from the question name is followed inside the message
// to one IPv4 address and the smallest TTL along the chain. Shared by the UDP exchange and DNS over HTTPS.

#include <cstdint>
#include <span>
#include <string_view>

#include "corvane/dns/error_kind.hpp"
#include "corvane/dns/ipv4.hpp"

namespace corvane::dns::udp {

// `all_sections` also reads the authority and additional sections, not only the answers.
DnsResult<DnsAnswer> parse_response(std::span<const std::uint8_t> message, std::uint16_t query_id,
                                    std::string_view query_name, bool all_sections);

}  // namespace corvane::dns::udp
