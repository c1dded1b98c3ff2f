/*
 * Formats the platform facts for the context command. Every form walks kFactKeys in order and
 * takes each value through context_value, so a fact added there appears in all forms. The sh form
 * wraps each value in single quotes after quote_for_sh, and the json form is built by hand with
 * one json_quote per string.
 */
#include "platform/context_command.hpp"

#include "output/json_text.hpp"

namespace dravik::platform {

namespace {

std::string upper_ascii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::string json_member_value(const PlatformFacts& facts, std::string_view key) {
  if (key == "memory_total_mb") {
    // memory_total_mb is the only fact written as a JSON number, or as null when it is unknown;
    // every other fact is a quoted string.
    return facts.memory_total_mb ? std::to_string(*facts.memory_total_mb) : "null";
  }
  return output::json_quote(context_value(facts, key));
}

}  // namespace

std::string quote_for_sh(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size());
  for (const char c : text) {
    if (c == '\'') {
      // Ends the quoted run, adds an escaped quote and reopens it: it's becomes 'it'\''s' once the
      // caller adds the outer quotes.
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted;
}

std::string context_output(const PlatformFacts& facts, std::string_view mode,
                           const std::optional<std::string>& field, std::string_view program_path) {
  std::string text;
  if (mode == "field") {
    // An absent field is read as the empty name, which context_value answers with "unknown".
    text = context_value(facts, field.value_or(""));
    text += '\n';
  } else if (mode == "sh") {
    for (const std::string_view key : kFactKeys) {
      text += "DRAVIK_" + upper_ascii(key) + "='" + quote_for_sh(context_value(facts, key)) + "'\n";
    }
    text += "DRAVIK_BIN='" + quote_for_sh(program_path) + "'\n";
    text += "DRAVIK_APP=''\n";
  } else if (mode == "json") {
    // Written member by member: the order is the fact order, not the sorted order of a JSON map.
    text = "{";
    for (std::size_t i = 0; i < kFactKeys.size(); ++i) {
      if (i > 0) text += ',';
      text += output::json_quote(kFactKeys[i]) + ":" + json_member_value(facts, kFactKeys[i]);
    }
    text += "}\n";
  } else {
    // Any other mode, "human" included, gives plain NAME=value lines with no quoting.
    for (const std::string_view key : kFactKeys) {
      text += std::string(key) + "=" + context_value(facts, key) + "\n";
    }
  }
  return text;
}

std::string run_context(std::string_view mode, const std::optional<std::string>& field,
                        std::string_view program_path) {
  return context_output(platform_info(), mode, field, program_path);
}

}  // namespace dravik::platform
