#pragma once
// Compact JSON text that never fails: file names, mount points and process names on Linux are bytes,
// not necessarily UTF-8, so any ill-formed sequence is written as U+FFFD instead of throwing.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace dravik::output {

// The bytes as one JSON string literal, quotes included.
std::string json_quote(std::string_view bytes);

// The value in compact form (no spaces; object keys in the value's own order).
std::string json_compact(const nlohmann::json& value);

}  // namespace dravik::output
