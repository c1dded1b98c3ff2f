#pragma once
// The command-line grammar: the argument list (without the program path) becomes exactly one
// `Command`, or "invalid_options" at the first refusal. Words and option names are exact strings
// (no abbreviations, no case folding, no "--opt=value"); an option's value is always the next argument.
// Every check that needs neither the file system nor the network is made here.

#include <span>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "cli/command_error.hpp"

namespace dravik::cli {

CommandResult<Command> parse_command_line(std::span<const std::string> args);

// The field names `storage PATH get FIELD` accepts, and the fact names of `context get FIELD`.
bool is_storage_field_name(std::string_view name) noexcept;
bool is_context_field_name(std::string_view name) noexcept;

}  // namespace dravik::cli
