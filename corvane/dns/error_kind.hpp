#pragma once
// Why a DNS operation failed. DNS code reports one of these kinds instead of an I/O error; the values
// and their order are fixed (0 to 7), and the debug form of a kind is its name.

#include <cstdint>
#include <ostream>
#include <string_view>

#include <tl/expected.hpp>

namespace corvane::dns {

enum class DnsErrorKind : std::uint8_t {
  AddressNotFound,
  LookupFailed,
  Timeout,
  InvalidLabel,
  NoSpaceLeft,
  Truncated,
  OutOfMemory,
  Unsupported,
};

std::string_view to_string(DnsErrorKind kind) noexcept;
std::ostream& operator<<(std::ostream& out, DnsErrorKind kind);

template <typename T>
using DnsResult = tl::expected<T, DnsErrorKind>;

inline tl::unexpected<DnsErrorKind> dns_fail(DnsErrorKind kind) { return tl::unexpected<DnsErrorKind>(kind); }

}  // namespace corvane::dns
