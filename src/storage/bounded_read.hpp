#pragma once
// Reading a small file whole, with a hard bound: the metadata file, configuration files, the CA file and
// the background handshake files. Only a regular file is read (links are followed to one): a directory,
// a FIFO or a device is refused before a byte is read, so a named pipe cannot hang the program and a
// device cannot flood it. The bound is checked by reading one byte past it.

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/command_error.hpp"
#include "corvane/runtime/io_error.hpp"

namespace dravik::storage {

// The file's bytes (at most `maximum`). A refusal (a device-namespace name, a directory, a file that is
// not a regular file, more than `maximum` bytes) is `refusal`; a failure to open or read is "filesystem".
cli::CommandResult<std::string> read_bounded_file(std::string_view path, std::uint64_t maximum,
                                                  const cli::CommandError& refusal);

// read_bounded_file with every refusal reported as "filesystem".
cli::CommandResult<std::string> read_limited_file(std::string_view path, std::uint64_t maximum);

// The same checks in the same order with I/O errors, for the blocking pool. `limit` is one more than the
// largest accepted size: reading `limit` bytes is InvalidData "file exceeds bound". Refusals are
// InvalidInput "device namespace", InvalidData "not a regular file" (a directory named directly) and
// InvalidData "not a disk file" (a FIFO, a device, a socket); open and read failures come back as they are
// (a directory reached through a link is the open's EISDIR).
corvane::Result<std::string> read_bounded_file_blocking(std::string_view path, std::uint64_t limit);

}  // namespace dravik::storage
