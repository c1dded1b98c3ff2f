#pragma once
// The `context` command: the platform facts as name=value lines, as shell assignments that `sh` can
// evaluate, as one JSON object in fact order, or as one value.

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform_facts.hpp"

namespace dravik::platform {

// Every "'" replaced by "'\''"; the caller adds the enclosing quotes.
std::string quote_for_sh(std::string_view text);

// The text `context` prints for a mode ("human", "json", "sh" or "field" with its fact name).
// `program_path` is the program as invoked (argv[0]), shown as DRAVIK_BIN in the "sh" form.
std::string context_output(const PlatformFacts& facts, std::string_view mode,
                           const std::optional<std::string>& field, std::string_view program_path);

// The whole command on this machine's facts; it cannot fail.
std::string run_context(std::string_view mode, const std::optional<std::string>& field,
                        std::string_view program_path);

}  // namespace dravik::platform
