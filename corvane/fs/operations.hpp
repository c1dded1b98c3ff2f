#pragma once
// The file layer's operations on names, each one system call on the blocking pool, awaited. They look
// at no `Context`: callers check theirs between steps. A call that dies on the pool instead of
// returning is Other "background task failed".

#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "corvane/runtime/io_error.hpp"

namespace corvane::fs {

// rename(2): an existing target file is replaced.
boost::asio::awaitable<Result<void>> rename(std::filesystem::path from, std::filesystem::path to);
boost::asio::awaitable<Result<void>> remove_file(std::filesystem::path path);
// The directory and every missing parent, mode 0777 less the umask; existing directories are fine.
boost::asio::awaitable<Result<void>> create_dir_all(std::filesystem::path path);

}  // namespace corvane::fs
