#pragma once
// The complete description of one download: where the file goes, which sources to try, what the file
// must look like and how patient the transfer may be. `default_download_options` gives the starting
// point, the `download` command line fills it in, and `validate_download_options` is the one gate every
// `DownloadArgs` passes before any network or file work.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/command_error.hpp"
#include "cli/value_parsers.hpp"

namespace dravik::cli {

// A fixed address for a host name, from `--resolve HOST:IP`; the host is stored lower-cased.
struct ResolveOverride {
  std::string host;
  Ipv4Octets address{};

  friend bool operator==(const ResolveOverride&, const ResolveOverride&) = default;
};

inline constexpr std::uint64_t kMaxOverallTimeoutMs = 86400000;
inline constexpr std::uint64_t kMaxLowSpeedLimit = 1073741824;
inline constexpr std::uint32_t kMaxProbeBytes = 1048576;
inline constexpr std::uint32_t kMaxRetryRounds = 7;
inline constexpr std::uint32_t kMaxParallel = 3;
inline constexpr std::size_t kMaxSourceUrls = 8;
inline constexpr std::size_t kMaxDnsServers = 8;
inline constexpr std::size_t kMaxResolveOverrides = 32;

struct DownloadArgs {
  std::optional<std::uint64_t> size;       // expected size
  std::optional<std::uint64_t> max_bytes;  // never 0 when present
  Duration probe_timeout{30000};
  Duration connect_timeout{5000};
  Duration read_idle_timeout{30000};
  Duration overall_timeout{0};  // 0: no overall limit
  Duration low_speed_time{10000};
  std::string output;
  std::optional<std::string> ca_file;
  std::uint64_t min_free_bytes = 0;
  std::uint64_t low_speed_limit = 16384;  // bytes per second
  std::vector<std::string> urls;          // command-line order; candidate indexes are positions here
  std::vector<std::string> dns;           // IPv4 texts, duplicates removed
  std::vector<ResolveOverride> resolve;   // duplicates removed
  std::optional<std::string> fallback_url;
  std::uint32_t max_parallel = 3;
  std::uint32_t probe_bytes = 262144;
  std::uint32_t retry_rounds = 1;
  std::optional<Sha256Digest> sha256;
  bool quiet = false;
  bool json = false;
  bool verbose = false;
  bool no_cache = false;

  friend bool operator==(const DownloadArgs&, const DownloadArgs&) = default;
};

// The defaults; `ca_file` is the value of DRAVIK_CA_FILE when that variable is set (even to "").
DownloadArgs default_download_options();

// The arguments after "download" → validated options, or "invalid_options" at the first refusal.
CommandResult<DownloadArgs> parse_download_options(std::span<const std::string> args);

// Nothing, or "invalid_options" when any field is outside its limit.
CommandResult<void> validate_download_options(const DownloadArgs& args);

}  // namespace dravik::cli
