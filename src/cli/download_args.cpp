/*
 * Turns the arguments after "download" into one `DownloadArgs` and checks it.
 * `DownloadOptionParser` starts from `default_download_options`, walks the arguments once and
 * sends each option name to `apply`. `apply` takes the option's value through `next_value` and
 * stores it in the matching field. After the last argument, the filled struct goes through
 * `validate_download_options`, the same check any caller can run on a struct built elsewhere.
 * Every refusal is "invalid_options", except where a value parser's own error is passed on.
 */
#include "cli/download_args.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string_view>

#include "cli/source_url.hpp"

namespace dravik::cli {

namespace {

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// The sign is checked before the cast, so a negative count is refused instead of wrapping to a
// huge unsigned value; zero is refused too.
bool is_timeout_in_range(Duration d) noexcept {
  return d.count() >= 1 && static_cast<std::uint64_t>(d.count()) <= kTimeoutCeilingMs;
}

// Walks the arguments after "download"; each handler takes its value through `next_value`.
class DownloadOptionParser {
 public:
  explicit DownloadOptionParser(std::span<const std::string> args) : args_(args) {}

  CommandResult<DownloadArgs> parse() {
    while (pos_ < args_.size()) {
      const std::string& arg = args_[pos_++];
      // A word without a leading dash is a source URL and keeps its position; a lone "-" starts
      // with a dash, so it goes to `apply` and is refused as unknown.
      if (!arg.starts_with("-")) {
        options_.urls.push_back(arg);
        continue;
      }
      // "-o" is mapped to "--output" before the repeat check, so "-o a --output b" is refused as a
      // repeated option.
      const std::string_view name = arg == "-o" ? std::string_view("--output") : std::string_view(arg);
      // `--dns` and `--resolve` may repeat; any other name is accepted once, and an unknown name
      // is refused by `apply` on its first use.
      if (name != "--dns" && name != "--resolve" && !seen_.insert(std::string(name)).second) {
        return refuse(kInvalidOptions);
      }
      if (auto applied = apply(name); !applied) return refuse(applied.error());
    }
    // The whole struct is checked only at the end, so limits that span fields, such as `--quiet`
    // with `--verbose`, are seen.
    if (auto valid = validate_download_options(options_); !valid) return refuse(valid.error());
    return std::move(options_);
  }

 private:
  CommandResult<std::string_view> next_value() {
    // The next argument is always taken as the value, even when it starts with a dash: "--output
    // --json" sets the output to "--json".
    if (pos_ >= args_.size()) return refuse(kInvalidOptions);
    return std::string_view(args_[pos_++]);
  }

  template <typename Parse>
  CommandResult<void> set_number(Parse parse, auto& field) {
    const auto value = next_value();
    if (!value) return refuse(value.error());
    const auto number = parse(*value);
    // The parser's own error is replaced by "invalid_options", unlike `set_timeout`, which passes
    // the error on.
    if (!number) return refuse(kInvalidOptions);
    field = *number;
    return {};
  }

  CommandResult<void> set_timeout(Duration& field) {
    const auto value = next_value();
    if (!value) return refuse(value.error());
    const auto duration = parse_timeout_option(*value);
    if (!duration) return refuse(duration.error());
    field = *duration;
    return {};
  }

  CommandResult<void> set_text(std::string& field) {
    const auto value = next_value();
    if (!value) return refuse(value.error());
    field = std::string(*value);
    return {};
  }

  CommandResult<void> set_text(std::optional<std::string>& field) {
    const auto value = next_value();
    if (!value) return refuse(value.error());
    field = std::string(*value);
    return {};
  }

  CommandResult<void> add_dns() {
    const auto value = next_value();
    if (!value) return refuse(value.error());
    // The count is checked before the value: a ninth server is refused even when it repeats one.
    if (options_.dns.size() >= kMaxDnsServers) return refuse(kInvalidOptions);
    if (!parse_ipv4_address(*value)) return refuse(kInvalidOptions);
    // A repeated server is kept once, in the position of its first appearance.
    if (std::find(options_.dns.begin(), options_.dns.end(), *value) == options_.dns.end()) {
      options_.dns.emplace_back(*value);
    }
    return {};
  }

  CommandResult<void> add_resolve() {
    const auto value = next_value();
    if (!value) return refuse(value.error());
    // The host ends at the first colon and everything after it must be an IPv4 address; a leading
    // colon means an empty host and is refused.
    const std::size_t colon = value->find(':');
    if (colon == std::string_view::npos || colon == 0) return refuse(kInvalidOptions);
    // As with `add_dns`, the count is checked first, so a 33rd entry is refused even if it repeats
    // an existing one.
    if (options_.resolve.size() >= kMaxResolveOverrides) return refuse(kInvalidOptions);
    const auto address = parse_ipv4_address(value->substr(colon + 1));
    if (!address) return refuse(kInvalidOptions);
    ResolveOverride entry{lower_ascii(value->substr(0, colon)), *address};
    const auto same_host = std::find_if(options_.resolve.begin(), options_.resolve.end(),
                                        [&](const ResolveOverride& o) { return o.host == entry.host; });
    if (same_host != options_.resolve.end()) {
      // The same host with the same address is ignored; the same host with a different address is
      // refused.
      if (same_host->address != entry.address) return refuse(kInvalidOptions);
      return {};
    }
    options_.resolve.push_back(std::move(entry));
    return {};
  }

  CommandResult<void> apply(std::string_view name) {
    if (name == "--output") return set_text(options_.output);
    if (name == "--ca-file") return set_text(options_.ca_file);
    if (name == "--fallback-url") return set_text(options_.fallback_url);
    if (name == "--sha256") {
      const auto value = next_value();
      if (!value) return refuse(value.error());
      const auto digest = parse_sha256_hex(*value);
      if (!digest) return refuse(digest.error());
      options_.sha256 = *digest;
      return {};
    }
    if (name == "--size") return set_number(parse_u64_decimal, options_.size);
    if (name == "--max-bytes") return set_number(parse_u64_decimal, options_.max_bytes);
    if (name == "--min-free-bytes") return set_number(parse_u64_decimal, options_.min_free_bytes);
    if (name == "--low-speed-limit") return set_number(parse_u64_decimal, options_.low_speed_limit);
    if (name == "--max-parallel") return set_number(parse_u32_decimal, options_.max_parallel);
    if (name == "--probe-bytes") return set_number(parse_u32_decimal, options_.probe_bytes);
    if (name == "--retry-rounds") return set_number(parse_u32_decimal, options_.retry_rounds);
    if (name == "--probe-timeout") return set_timeout(options_.probe_timeout);
    if (name == "--connect-timeout") return set_timeout(options_.connect_timeout);
    if (name == "--read-idle-timeout") return set_timeout(options_.read_idle_timeout);
    if (name == "--low-speed-time") return set_timeout(options_.low_speed_time);
    if (name == "--overall-timeout") {
      const auto value = next_value();
      if (!value) return refuse(value.error());
      // This uses its own parser and a ceiling of one day instead of `parse_timeout_option`;
      // validation later accepts 0 here, which the other timeouts refuse.
      const auto duration = parse_duration_option(*value, true, kMaxOverallTimeoutMs);
      if (!duration) return refuse(duration.error());
      options_.overall_timeout = *duration;
      return {};
    }
    if (name == "--dns") return add_dns();
    if (name == "--resolve") return add_resolve();
    if (name == "--quiet") return flag(options_.quiet);
    if (name == "--json") return flag(options_.json);
    if (name == "--verbose") return flag(options_.verbose);
    if (name == "--no-cache") return flag(options_.no_cache);
    return refuse(kInvalidOptions);
  }

  static CommandResult<void> flag(bool& field) {
    field = true;
    return {};
  }

  std::span<const std::string> args_;
  std::size_t pos_ = 0;
  std::set<std::string> seen_;
  // Starting from the defaults lets DRAVIK_CA_FILE fill `ca_file` until a `--ca-file` option
  // replaces it.
  DownloadArgs options_ = default_download_options();
};

}  // namespace

DownloadArgs default_download_options() {
  DownloadArgs options;
  // A variable that is set but empty still gives a present, empty path.
  if (const char* ca_file = std::getenv("DRAVIK_CA_FILE")) options.ca_file = std::string(ca_file);
  return options;
}

CommandResult<DownloadArgs> parse_download_options(std::span<const std::string> args) {
  return DownloadOptionParser(args).parse();
}

// The fields are checked for limits first, then URLs, servers and hosts. The later checks repeat
// some of the parser's own work because a struct can reach this function without passing through
// the parser. For example, `max_parallel` 4 is refused because the limit is 3.
CommandResult<void> validate_download_options(const DownloadArgs& args) {
  const bool refused =
      args.output.empty() || (args.max_bytes && *args.max_bytes == 0) || args.urls.empty() ||
      args.urls.size() > kMaxSourceUrls || args.max_parallel < 1 || args.max_parallel > kMaxParallel ||
      args.probe_bytes > kMaxProbeBytes || !is_timeout_in_range(args.probe_timeout) ||
      !is_timeout_in_range(args.connect_timeout) || !is_timeout_in_range(args.read_idle_timeout) ||
      !is_timeout_in_range(args.low_speed_time) || args.overall_timeout.count() < 0 ||
      static_cast<std::uint64_t>(args.overall_timeout.count()) > kMaxOverallTimeoutMs ||
      args.retry_rounds > kMaxRetryRounds || args.low_speed_limit > kMaxLowSpeedLimit ||
      (args.quiet && args.verbose) || args.dns.size() > kMaxDnsServers ||
      args.resolve.size() > kMaxResolveOverrides;
  if (refused) return refuse(kInvalidOptions);
  for (const std::string& url : args.urls) {
    if (!validate_https_url(url)) return refuse(kInvalidOptions);
  }
  if (args.fallback_url) {
    if (!validate_https_url(*args.fallback_url)) return refuse(kInvalidOptions);
    // The fallback is compared with the sources as exact text, so a copy written in a different
    // case is not caught here.
    if (std::find(args.urls.begin(), args.urls.end(), *args.fallback_url) != args.urls.end()) {
      return refuse(kInvalidOptions);
    }
  }
  for (const std::string& server : args.dns) {
    if (!parse_ipv4_address(server)) return refuse(kInvalidOptions);
  }
  for (const ResolveOverride& entry : args.resolve) {
    if (entry.host.empty()) return refuse(kInvalidOptions);
  }
  return {};
}

}  // namespace dravik::cli
