#pragma once
// The host names a system-lookup worker accepts: the worker mode checks its argument with this, and the
// runtime's worker client checks a host the same way before it starts a worker, so nothing that could be
// read as an option, a path or an address with a port ever reaches the platform resolver.

#include <string_view>

namespace corvane::dns::system_worker {

// True when the host is 1 to 253 bytes and every byte is an ASCII letter or digit, '-', '.' or '_'.
bool is_valid_lookup_host(std::string_view host) noexcept;

}  // namespace corvane::dns::system_worker
