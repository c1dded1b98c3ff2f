#pragma once
// What a successful download reports: how many bytes it wrote, which tier delivered them ("cache",
// "primary" or "fallback"), the winning URL's index in that tier, the attempts it took (0 for a cache
// hit) and the file's SHA-256 as 64 lowercase hexadecimal digits.

#include <cstdint>
#include <string>

namespace dravik::download {

struct DownloadResult {
  std::uint64_t bytes_written = 0;
  std::string source_tier;
  std::uint32_t winner_index = 0;
  std::uint32_t attempts = 0;
  std::string sha256;

  friend bool operator==(const DownloadResult&, const DownloadResult&) = default;
};

}  // namespace dravik::download
