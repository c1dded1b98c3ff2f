// Feeds arbitrary file contents to the metadata reader under each of its three forms (version without a
// key, version with a key, sha256 with a name). The first byte picks the form; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "metadata/metadata_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);
  std::optional<std::string> key;
  std::string_view kind = "version";
  switch (data[0] % 3) {
    case 0:
      break;
    case 1:
      key = "version";
      break;
    default:
      kind = "sha256";
      key = "app.tar.gz";
      break;
  }
  const auto value = dravik::metadata::metadata_value(content, kind, key);
  // An accepted value is one line of the file's own text: never empty, never longer than a line.
  if (value && (value->empty() || value->find('\n') != std::string::npos || value->size() > content.size())) {
    __builtin_trap();
  }
  return 0;
}
