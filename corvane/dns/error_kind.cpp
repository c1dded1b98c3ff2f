/*
 * Turns each DNS error kind into its enumerator name, both as a string view and on a stream.
 */
#include "corvane/dns/error_kind.hpp"

namespace corvane::dns {

std::string_view to_string(DnsErrorKind kind) noexcept {
  switch (kind) {
    case DnsErrorKind::AddressNotFound: return "AddressNotFound";
    case DnsErrorKind::LookupFailed: return "LookupFailed";
    case DnsErrorKind::Timeout: return "Timeout";
    case DnsErrorKind::InvalidLabel: return "InvalidLabel";
    case DnsErrorKind::NoSpaceLeft: return "NoSpaceLeft";
    case DnsErrorKind::Truncated: return "Truncated";
    case DnsErrorKind::OutOfMemory: return "OutOfMemory";
    case DnsErrorKind::Unsupported: return "Unsupported";
  }
  // Reached only for a value outside the eight enumerators, such as one cast from the number 9; it
  // prints as "Unsupported" rather than nothing.
  return "Unsupported";
}

std::ostream& operator<<(std::ostream& out, DnsErrorKind kind) { return out << to_string(kind); }

}  // namespace corvane::dns
