/*
 * One dump call serves both functions: indent -1 gives compact text, non-ASCII stays unescaped,
 * and the replace handler turns ill-formed UTF-8 into U+FFFD.
 */
#include "output/json_text.hpp"

#include <nlohmann/json.hpp>

namespace dravik::output {

std::string json_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_quote(std::string_view bytes) {
  return json_compact(nlohmann::json(std::string(bytes)));
}

}  // namespace dravik::output
