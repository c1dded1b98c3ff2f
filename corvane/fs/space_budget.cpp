/*
 * The budget check: space_needed sums reserve and n with overflow detection, admit_write compares
 * that sum with one reading of available bytes, and reserve_free_space runs the probe on the
 * blocking pool under the context before applying admit_write.
 */
#include "corvane/fs/space_budget.hpp"

#include "corvane/fs/storage_probe.hpp"
#include "corvane/runtime/blocking.hpp"

namespace corvane::fs {

namespace {

Result<std::uint64_t> space_needed(std::uint64_t reserve, std::uint64_t n) {
  std::uint64_t need = 0;
  if (__builtin_add_overflow(reserve, n, &need))
    return fail(IoErrorKind::StorageFull, "space budget overflow");
  return need;
}

}  // namespace

Result<std::uint64_t> query_available_bytes(const std::filesystem::path& path) {
  auto space = probe_volume_space(path);
  if (!space) return tl::unexpected(space.error());
  return space->available_bytes;
}

Result<void> admit_write(std::uint64_t available, std::uint64_t reserve, std::uint64_t n) {
  auto need = space_needed(reserve, n);
  if (!need) return tl::unexpected(need.error());
  // Example: available 100 and reserve 60 admit n = 40 (need 100) but refuse n = 41 (need 101).
  if (available < *need) return fail(IoErrorKind::StorageFull, "free-space reserve would be crossed");
  return {};
}

boost::asio::awaitable<Result<void>> reserve_free_space(SpaceBudget budget, std::uint64_t n, Context ctx) {
  if (auto ok = ctx.check(); !ok) co_return tl::unexpected(ok.error());
  if (auto need = space_needed(budget.reserve, n); !need) co_return tl::unexpected(need.error());
  // An empty query falls back to the storage probe.
  VolumeQuery query = budget.query ? std::move(budget.query) : VolumeQuery(query_available_bytes);
  // The pool gets its own copy of the path.
  auto probe = [query = std::move(query), path = budget.path]() -> Result<std::uint64_t> {
    return query(path);
  };
  auto available = co_await run_blocking(ctx, std::move(probe));
  if (!available) co_return tl::unexpected(available.error());
  // The sum was checked at the start, so admit_write cannot hit its overflow case here.
  co_return admit_write(*available, budget.reserve, n);
}

}  // namespace corvane::fs
