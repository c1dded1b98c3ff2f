#pragma once
// Writes to the process's standard output and error that notice failure: output that cannot be
// written (a full device, a closed pipe) must turn success into a "filesystem" failure, never vanish.
// Writes go straight to the descriptors, so there is no buffer left to fail at exit.

#include <string_view>

#include "cli/command_error.hpp"

namespace dravik::cli {

// Makes sure descriptors 0, 1 and 2 are open, so that no descriptor the process opens later (a file, a
// socket, the event loop's own) takes a standard stream's number and receives its output. A closed one
// is filled with /dev/null opened read-only: writing to a stream the caller closed still fails, and is
// reported as such. Call first thing in the process.
void reserve_standard_descriptors() noexcept;

// Writes all of `text` to standard output; a failed write is "filesystem" (12). After a failure,
// `standard_output_failed` stays true for the rest of the process.
CommandResult<void> write_standard_output(std::string_view text);
bool standard_output_failed() noexcept;

// Writes all of `text` to standard error; failures are ignored (there is nowhere left to report them).
void write_standard_error(std::string_view text) noexcept;

// Writes all of `text` to a descriptor, retrying interrupted and partial writes and waiting for room on a
// non-blocking descriptor; false on failure.
bool write_all(int fd, std::string_view text) noexcept;

}  // namespace dravik::cli
