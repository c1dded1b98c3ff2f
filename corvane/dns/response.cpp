/*
 * Checks a received reply against its query and extracts one address. The header and the single
 * question are matched first. Then up to 192 records are read into address and alias entries, with
 * other types skipped. Last, the alias chain is walked from the question name over those entries.
 * Every read checks the remaining bytes first, and any mismatch ends the parse with an error kind.
 */
#include "corvane/dns/response.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "corvane/dns/message.hpp"

namespace corvane::dns::udp {
namespace {

constexpr std::size_t kHeaderBytes = 12;
constexpr std::uint16_t kResponseBit = 0x8000;
constexpr std::uint16_t kTruncatedBit = 0x0200;
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypeCname = 5;
constexpr std::uint16_t kClassIn = 1;
constexpr std::size_t kMaxAnswers = 64;
constexpr std::size_t kMaxRecords = 192;
constexpr std::size_t kMaxChainNames = 16;

// These helpers read big-endian and bound nothing themselves; each caller has already checked that
// enough bytes remain.
std::uint16_t read_u16(std::span<const std::uint8_t> m, std::size_t at) {
  return static_cast<std::uint16_t>((m[at] << 8) | m[at + 1]);
}
std::uint32_t read_u32(std::span<const std::uint8_t> m, std::size_t at) {
  return (std::uint32_t{m[at]} << 24) | (std::uint32_t{m[at + 1]} << 16) | (std::uint32_t{m[at + 2]} << 8) |
         std::uint32_t{m[at + 3]};
}

struct AddressRecord {
  std::string owner;
  Ipv4Address address;
  std::uint32_t ttl;
};
struct AliasRecord {
  std::string owner;
  std::string target;
  std::uint32_t ttl;
};
using ResponseRecord = std::variant<AddressRecord, AliasRecord>;

}  // namespace

DnsResult<DnsAnswer> parse_response(std::span<const std::uint8_t> m, std::uint16_t query_id,
                                    std::string_view query_name, bool all_sections) {
  if (m.size() < kHeaderBytes) return dns_fail(DnsErrorKind::Truncated);
  if (read_u16(m, 0) != query_id) return dns_fail(DnsErrorKind::LookupFailed);
  const std::uint16_t flags = read_u16(m, 2);
  if ((flags & kResponseBit) == 0) return dns_fail(DnsErrorKind::LookupFailed);
  if ((flags & kTruncatedBit) != 0) return dns_fail(DnsErrorKind::Truncated);
  // Any nonzero response code, not only "name does not exist", is reported as AddressNotFound.
  if ((flags & 0x000F) != 0) return dns_fail(DnsErrorKind::AddressNotFound);
  const std::size_t questions = read_u16(m, 4);
  const std::size_t answers = read_u16(m, 6);
  if (questions != 1 || answers > kMaxAnswers) return dns_fail(DnsErrorKind::LookupFailed);

  auto question = message::decode_name(m, kHeaderBytes);
  if (!question) return dns_fail(question.error());
  if (!message::names_equal(question->name, query_name)) return dns_fail(DnsErrorKind::LookupFailed);
  std::size_t position = question->next;
  // decode_name never returns a next past the end, so these subtractions cannot wrap.
  if (m.size() - position < 2) return dns_fail(DnsErrorKind::Truncated);
  if (read_u16(m, position) != kTypeA) return dns_fail(DnsErrorKind::LookupFailed);
  if (m.size() - position < 4) return dns_fail(DnsErrorKind::Truncated);
  if (read_u16(m, position + 2) != kClassIn) return dns_fail(DnsErrorKind::LookupFailed);
  position += 4;

  std::size_t to_read = answers;
  // The counts at offsets 8 and 10 are the authority and additional sections; the limit of 192
  // covers all three, so 64 + 100 + 40 = 204 fails.
  if (all_sections) to_read += std::size_t{read_u16(m, 8)} + read_u16(m, 10);
  if (to_read > kMaxRecords) return dns_fail(DnsErrorKind::LookupFailed);

  std::vector<ResponseRecord> records;
  records.reserve(to_read);
  for (std::size_t i = 0; i < to_read; ++i) {
    auto owner = message::decode_name(m, position);
    if (!owner) return dns_fail(owner.error());
    position = owner->next;
    if (m.size() - position < 10) return dns_fail(DnsErrorKind::Truncated);
    const std::uint16_t type = read_u16(m, position);
    const std::uint16_t klass = read_u16(m, position + 2);
    const std::uint32_t ttl = read_u32(m, position + 4);
    const std::size_t data_length = read_u16(m, position + 8);
    const std::size_t data = position + 10;
    if (m.size() - data < data_length) return dns_fail(DnsErrorKind::Truncated);
    position = data + data_length;
    // A records whose data is not exactly 4 bytes, and all other types, are skipped but still
    // stepped over by their length.
    if (type == kTypeA && klass == kClassIn && data_length == 4) {
      AddressRecord record{std::move(owner->name), {}, ttl};
      std::copy_n(m.begin() + static_cast<std::ptrdiff_t>(data), 4, record.address.octets.begin());
      records.emplace_back(std::move(record));
    } else if (type == kTypeCname && klass == kClassIn) {
      auto target = message::decode_name(m, data);
      if (!target) return dns_fail(target.error());
      // The alias target must fill its data exactly: a data length of 10 whose name ends after 8
      // bytes is Truncated.
      if (target->next != position) return dns_fail(DnsErrorKind::Truncated);
      records.emplace_back(AliasRecord{std::move(owner->name), std::move(target->name), ttl});
    }
  }

  // Follow the aliases from the question name; a loop or an overlong chain is a failed lookup.
  std::string current(query_name);
  // Starts at the largest TTL so a direct answer keeps its own; www CNAME cdn with TTL 300 and cdn
  // A with TTL 60 yields 60.
  std::uint32_t running_ttl = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::string> visited;
  // At most 16 names are tried; a chain still unresolved after them is LookupFailed.
  for (std::size_t step = 0; step < kMaxChainNames; ++step) {
    for (const auto& seen : visited) {
      // A name met again, compared without case or trailing dots, means the aliases loop.
      if (message::names_equal(seen, current)) return dns_fail(DnsErrorKind::LookupFailed);
    }
    visited.push_back(current);
    const AliasRecord* alias = nullptr;
    // An address for the current name wins over an alias for it whatever their order; among
    // aliases for one name only the first counts.
    for (const auto& record : records) {
      if (const auto* a = std::get_if<AddressRecord>(&record)) {
        if (message::names_equal(a->owner, current)) return DnsAnswer{a->address, std::min(a->ttl, running_ttl)};
      } else if (alias == nullptr) {
        const auto& c = std::get<AliasRecord>(record);
        if (message::names_equal(c.owner, current)) alias = &c;
      }
    }
    // With neither an address nor an alias for the current name, the chain leads nowhere.
    if (alias == nullptr) return dns_fail(DnsErrorKind::AddressNotFound);
    current = alias->target;
    running_ttl = std::min(running_ttl, alias->ttl);
  }
  return dns_fail(DnsErrorKind::LookupFailed);
}

}  // namespace corvane::dns::udp
