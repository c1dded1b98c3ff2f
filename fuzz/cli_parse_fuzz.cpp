// Feeds arbitrary argument lists (NUL-separated) to the command-line grammar and every byte string to
// the value parsers; checks the invariants a refusal or an acceptance must keep.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/failure_report.hpp"
#include "cli/value_parsers.hpp"
#include "cli/worker_args.hpp"
#include "corvane/dns/lookup_host.hpp"

namespace {

// Aborts directly, so a broken invariant crashes the fuzzer whatever the build's assertion
// settings.
void check(bool condition) {
  if (!condition) std::abort();
}

void fuzz_value_parsers(std::string_view text) {
  using namespace dravik::cli;
  if (const auto u64 = parse_u64_decimal(text)) {
    // Leading zeros are allowed, so the text may be longer than the number's decimal form, but
    // never shorter.
    check(!text.empty() && std::to_string(*u64).size() <= text.size());
  }
  // Whatever the u32 parser accepts, the u64 parser must read as the same value.
  if (const auto u32 = parse_u32_decimal(text)) check(parse_u64_decimal(text) == *u32);
  for (const bool zero_allowed : {false, true}) {
    const auto d = parse_duration_option(text, zero_allowed, 86400000);
    if (d)
      check(d->count() >= 0 && d->count() <= 86400000 && (d->count() > 0 || (zero_allowed && text == "0")));
    // Every refusal carries the same error, kInvalidOptions.
    if (!d) check(d.error() == kInvalidOptions);
  }
  if (const auto t = parse_timeout_option(text)) check(t->count() >= 1 && t->count() <= 600000);
  if (parse_sha256_hex(text)) check(text.size() == 64);
  if (parse_ipv4_address(text)) check(text.size() >= 7 && text.size() <= 15);
  (void)corvane::dns::system_worker::is_valid_lookup_host(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz_value_parsers(input);

  std::vector<std::string> args;
  std::size_t start = 0;
  // Splits at NUL into at most 64 arguments; a trailing NUL gives a final empty argument, so "a\0"
  // yields "a" and "".
  while (start <= input.size() && args.size() < 64) {
    const std::size_t end = input.find('\0', start);
    args.emplace_back(
        input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Without this, the loop would turn empty input into one empty argument instead of an empty
  // list.
  if (input.empty()) args.clear();

  const auto command = dravik::cli::parse_command_line(args);
  if (!command) {
    check(command.error() == dravik::cli::kInvalidOptions);
    // The first argument, when present, is the word the failure message is built around.
    const std::optional<std::string_view> word =
        args.empty() ? std::nullopt : std::optional<std::string_view>(args[0]);
    check(!dravik::cli::failure_message(word, command.error().code).empty());
    check(!dravik::cli::failure_json(command.error()).empty());
  } else if (const auto* download = std::get_if<dravik::cli::DownloadCommand>(&*command)) {
    // A command the grammar accepts as a download must also pass option validation.
    check(dravik::cli::validate_download_options(download->args).has_value());
  }
  const auto worker = dravik::cli::parse_worker_args(args);
  // Worker arguments, once accepted, always name a command.
  if (worker) check(!worker->command.empty());
  return 0;
}
