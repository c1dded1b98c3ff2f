#pragma once
// How a failed command is shown: one JSON error object on standard output when JSON errors are in
// force, otherwise "dravik: " and a message chosen by the command word and the exit code on standard
// error. When standard output itself could not be written, the message always goes to standard error.

#include <optional>
#include <string>
#include <string_view>

#include "cli/command_error.hpp"

namespace dravik::cli {

// The human message for a failure of the command named by `command_word` (the first argument; absent
// for an empty command line). It depends on the word and the code only, never on the kind.
std::string_view failure_message(std::optional<std::string_view> command_word, std::uint8_t code) noexcept;

// The compact JSON error object, keys sorted: {"attempts":0,"error_kind":K,"exit_code":N,"ok":false}.
std::string failure_json(const CommandError& error);

// Writes the report and returns the exit code to end the process with (the error's code). With
// `json_errors` the object goes to standard output unless standard output has already failed or
// fails now; the message on standard error is written instead then.
int report_failure(const CommandError& error, bool json_errors, std::optional<std::string_view> command_word);

}  // namespace dravik::cli
