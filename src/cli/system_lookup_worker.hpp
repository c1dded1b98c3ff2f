#pragma once
// The system-lookup worker process mode: a copy of the program started with
// "--runtime-system-dns-worker" HOST resolves the host with the platform resolver and prints the first
// IPv4 address and "\n". Exit 0 on success, 2 for a wrong argument count or an unacceptable host, 13 when
// resolution fails, yields no IPv4 address or the answer cannot be written. Never writes to stderr.

#include <span>
#include <string>
#include <string_view>

namespace dravik::cli {

inline constexpr std::string_view kSystemLookupWorkerFlag = "--runtime-system-dns-worker";

// `args` is the whole argument list, starting with the worker flag; the result is the exit code.
int run_system_lookup_worker(std::span<const std::string> args);

}  // namespace dravik::cli
