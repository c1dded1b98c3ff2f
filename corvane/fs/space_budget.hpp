#pragma once
// The free-space budget: before each write of n bytes into a target, a writer asks whether the volume
// that holds the target would keep at least `reserve` bytes free for the user. Every call probes the
// volume again (nothing is reserved between calls), so space that other programs use counts at once.
// A writer with a write-behind file awaits `File::wait_pending_write` before asking, so that the
// previous chunk is already on the volume when it is probed.
//
//   SpaceBudget budget{temp_path, min_free_bytes};
//   if (auto ok = co_await fs::reserve_free_space(budget, chunk.size(), ctx); !ok) ...  // StorageFull

#include <cstdint>
#include <filesystem>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "corvane/runtime/context.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane::fs {

// The bytes available to the caller on the volume that holds a path (which need not exist). Runs on a
// blocking-pool thread, so it touches no event-loop object.
using VolumeQuery = std::function<Result<std::uint64_t>(const std::filesystem::path&)>;

// The storage probe's answer (`probe_volume_space`): the default query.
Result<std::uint64_t> query_available_bytes(const std::filesystem::path& path);

struct SpaceBudget {
  std::filesystem::path path;  // on the target volume
  std::uint64_t reserve = 0;   // bytes that must stay available
  VolumeQuery query;           // empty: `query_available_bytes`
};

// The rule on one reading: n more bytes are admitted when reserve + n bytes are available (exactly
// that many is enough). StorageFull "space budget overflow" when reserve + n does not fit in 64 bits,
// StorageFull "free-space reserve would be crossed" when fewer are available.
Result<void> admit_write(std::uint64_t available, std::uint64_t reserve, std::uint64_t n);

// Checks `ctx`, refuses an overflowing sum before any probe, probes the volume on the blocking pool
// and applies `admit_write`. A context that finishes while the probe runs ends the wait at once with
// its error (the probe runs on and its answer is dropped); a probe error is returned unchanged; a probe
// that dies on the pool is Other carrying that failure.
boost::asio::awaitable<Result<void>> reserve_free_space(SpaceBudget budget, std::uint64_t n, Context ctx);

}  // namespace corvane::fs
