/*
 * Resolves one host name with getaddrinfo in a worker copy of the program and prints the first
 * IPv4 address as one line on standard output. The host is checked before any lookup, and the
 * result list is owned by a unique_ptr so every return frees it. The loop returns at the first
 * AF_INET entry, so later entries are never printed, and the exit code carries every failure.
 */
#include "cli/system_lookup_worker.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

#include "cli/standard_output.hpp"
#include "corvane/dns/lookup_host.hpp"

namespace dravik::cli {

namespace {

constexpr int kBadArguments = 2;
constexpr int kNoAddress = 13;

struct AddrinfoDeleter {
  void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};

}  // namespace

int run_system_lookup_worker(std::span<const std::string> args) {
  if (args.size() != 2) return kBadArguments;
  const std::string& host = args[1];
  if (!corvane::dns::system_worker::is_valid_lookup_host(host)) return kBadArguments;

  addrinfo hints{};
  // AF_UNSPEC lets the resolver return IPv6 entries too; the loop skips them and keeps looking for
  // an IPv4 one.
  hints.ai_family = AF_UNSPEC;
  addrinfo* raw = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &raw) != 0) return kNoAddress;
  const std::unique_ptr<addrinfo, AddrinfoDeleter> list(raw);

  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) return kNoAddress;
    // An answer that cannot be delivered is no answer: the client would read nothing.
    std::string line(text);
    line += '\n';
    return write_standard_output(line) ? 0 : kNoAddress;
  }
  return kNoAddress;
}

}  // namespace dravik::cli
