/*
 * Implements `File` over one shared `State`: every operation takes the file's first-come lock
 * through `lock_open`, completes the pending background write, then runs its system call on the
 * blocking pool. `write_all` only starts its job and stores it in `pending_write`; the next
 * operation collects it and keeps a failure in `write_error` until a write or the close reports
 * it. Each pool call holds its own copy of the descriptor pointer and drops it before returning,
 * which lets `close` find itself the only owner. The lock passes between operations through
 * completion handlers posted on the file's executor.
 */
#include "corvane/fs/file.hpp"

#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/this_coro.hpp>

#include "corvane/fs/background_job.hpp"
#include "corvane/runtime/check.hpp"

namespace corvane::fs {

namespace asio = boost::asio;

struct File::State {
  asio::any_io_executor executor;
  // Shared with the pool call that is using it; the last owner closes it.
  std::shared_ptr<posix::Descriptor> descriptor;
  std::shared_ptr<WriteStep> step;
  std::optional<BackgroundJob<void>> pending_write;
  std::optional<IoError> write_error;  // a background write's failure not yet reported by a write
  // The file's lock: held by one operation, the others queue in order.
  bool locked = false;
  std::deque<asio::any_completion_handler<void()>> lock_queue;
};

namespace {

// Releases the file's lock when destroyed; a moved-from guard holds null and releases nothing.
class LockGuard {
 public:
  explicit LockGuard(File::State* state) : state_(state) {}
  LockGuard(LockGuard&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard() {
    if (state_ == nullptr) return;
    // No operation waiting: the lock simply becomes free.
    if (state_->lock_queue.empty()) {
      state_->locked = false;
      return;
    }
    // The lock passes straight to the next operation, woken after this one has returned.
    auto next = std::move(state_->lock_queue.front());
    state_->lock_queue.pop_front();
    // `locked` stays true while the waiter is posted, so an operation arriving in between queues
    // behind it instead of taking the lock.
    asio::post(state_->executor, std::move(next));
  }

 private:
  File::State* state_;
};

// A free lock is taken at once; otherwise the coroutine parks its handler in the queue and resumes
// only when a guard posts it, already owning the lock.
asio::awaitable<void> acquire(File::State* state) {
  if (!state->locked) {
    state->locked = true;
    co_return;
  }
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [state](auto handler) { state->lock_queue.push_back(std::move(handler)); }, asio::use_awaitable);
}

// Completes the pending write; its failure is remembered unless one already is.
asio::awaitable<void> complete_pending_write(File::State* state) {
  if (!state->pending_write) co_return;
  BackgroundJob<void> job = std::move(*state->pending_write);
  state->pending_write.reset();
  auto written = co_await job.wait();
  // Only the first failure is kept: a later one is dropped while an earlier one is still
  // unreported.
  if (!written && !state->write_error) state->write_error = std::move(written.error());
}

// A null state means a moved-from `File`; a null descriptor means a closed one.
void check_open(const File::State* state) {
  CORVANE_CHECK(state != nullptr && state->descriptor != nullptr, "file used after close");
}

// Every operation runs alone, in arrival order. The file is checked before the wait and again after it:
// an operation may have queued behind the close.
asio::awaitable<LockGuard> lock_open(File::State* state) {
  check_open(state);
  co_await acquire(state);
  LockGuard guard(state);
  check_open(state);
  co_return guard;
}

}  // namespace

// The special members are defaulted here, where `State` is complete, as `std::unique_ptr<State>`
// requires.
File::File(std::unique_ptr<State> state) : state_(std::move(state)) {}
File::File(File&&) noexcept = default;
File& File::operator=(File&&) noexcept = default;
File::~File() = default;

File make_file(posix::Descriptor descriptor, asio::any_io_executor executor) {
  auto state = std::make_unique<File::State>();
  state->executor = std::move(executor);
  // Shared so that each pool call can hold a copy while the `File` goes on.
  state->descriptor = std::make_shared<posix::Descriptor>(std::move(descriptor));
  return File(std::move(state));
}

void File::set_write_step(WriteStep step) {
  check_open(state_.get());
  // A new object: a write already handed out keeps the step it was given.
  state_->step = step ? std::make_shared<WriteStep>(std::move(step)) : nullptr;
}

asio::awaitable<Result<void>> File::write_all(std::span<const std::byte> bytes) {
  State* state = state_.get();
  check_open(state);
  // Copied before the first suspension: the caller's buffer need not outlive this call's first step.
  std::vector<std::byte> data(bytes.begin(), bytes.end());
  LockGuard guard = co_await lock_open(state);
  // Collecting the previous write first keeps writes in order and leaves at most one pending.
  co_await complete_pending_write(state);
  // An earlier failure is reported once and cleared; these bytes are then not written.
  if (state->write_error) {
    IoError error = std::move(*state->write_error);
    state->write_error.reset();
    co_return tl::unexpected(std::move(error));
  }
  std::function<Result<void>()> call = [descriptor = state->descriptor, step = state->step,
                                        data = std::move(data)]() mutable {
    Result<void> written = posix::write_all(descriptor->get(), data);
    descriptor.reset();
    // The step runs on the copied bytes after the write, failed or not, and the write's own result
    // is returned unchanged.
    if (step) (*step)(data);
    return written;
  };
  // The guard is released on return; whichever operation comes next completes this job.
  state->pending_write = BackgroundJob<void>::start(std::move(call), JoinFailure::Carried);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> File::wait_pending_write() {
  State* state = state_.get();
  LockGuard guard = co_await lock_open(state);
  co_await complete_pending_write(state);
  // The error is copied, not cleared, so the close reports it again.
  if (state->write_error) co_return tl::unexpected(*state->write_error);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> File::sync_all() {
  State* state = state_.get();
  LockGuard guard = co_await lock_open(state);
  // A failure of that write stays in `write_error`; the result below reports only the sync.
  co_await complete_pending_write(state);
  std::function<Result<void>()> call = [descriptor = state->descriptor]() mutable {
    Result<void> synced = posix::sync(descriptor->get());
    descriptor.reset();
    return synced;
  };
  co_return co_await run_on_pool<void>(std::move(call), JoinFailure::Fixed);
}

asio::awaitable<Result<std::size_t>> File::read_at(std::uint64_t offset, std::span<std::byte> buffer) {
  State* state = state_.get();
  LockGuard guard = co_await lock_open(state);
  co_await complete_pending_write(state);
  // The pool reads into its own buffer: the caller's is only touched on this thread.
  std::function<Result<std::vector<std::byte>>()> call =
      [descriptor = state->descriptor, offset,
       size = buffer.size()]() mutable -> Result<std::vector<std::byte>> {
    // Read into a buffer of the caller's size, then shrunk to the count read: a 4096-byte buffer
    // with 100 bytes left in the file yields 100.
    std::vector<std::byte> bytes(size);
    auto n = posix::read_at(descriptor->get(), offset, bytes);
    descriptor.reset();
    if (!n) return tl::unexpected(n.error());
    bytes.resize(*n);
    return bytes;
  };
  auto read = co_await run_on_pool<std::vector<std::byte>>(std::move(call), JoinFailure::Carried);
  if (!read) co_return tl::unexpected(read.error());
  // The read never returns more than `buffer.size()` bytes, so the copy fits; the caller's memory
  // is written only on this thread.
  std::copy(read->begin(), read->end(), buffer.begin());
  co_return read->size();
}

// The same as `read_at`, but at the descriptor's current position, which the read advances.
asio::awaitable<Result<std::size_t>> File::read(std::span<std::byte> buffer) {
  State* state = state_.get();
  LockGuard guard = co_await lock_open(state);
  co_await complete_pending_write(state);
  std::function<Result<std::vector<std::byte>>()> call =
      [descriptor = state->descriptor, size = buffer.size()]() mutable -> Result<std::vector<std::byte>> {
    std::vector<std::byte> bytes(size);
    auto n = posix::read(descriptor->get(), bytes);
    descriptor.reset();
    if (!n) return tl::unexpected(n.error());
    bytes.resize(*n);
    return bytes;
  };
  auto read = co_await run_on_pool<std::vector<std::byte>>(std::move(call), JoinFailure::Carried);
  if (!read) co_return tl::unexpected(read.error());
  std::copy(read->begin(), read->end(), buffer.begin());
  co_return read->size();
}

asio::awaitable<Result<void>> File::close() {
  State* state = state_.get();
  LockGuard guard = co_await lock_open(state);
  co_await complete_pending_write(state);
  // Every pool call has been completed and has dropped its copy, so this is the last reference;
  // the check stops here if any other copy still exists.
  CORVANE_CHECK(state->descriptor.use_count() == 1, "file handle still shared at close");
  posix::Descriptor descriptor = std::move(*state->descriptor);
  // A null descriptor makes every later operation fail `check_open`.
  state->descriptor.reset();
  Result<void> closed = descriptor.close();
  // A remembered write failure wins over the close's own result.
  if (state->write_error) {
    IoError error = std::move(*state->write_error);
    state->write_error.reset();
    co_return tl::unexpected(std::move(error));
  }
  co_return closed;
}

namespace {

asio::awaitable<Result<File>> open_with(std::function<Result<posix::Descriptor>()> open) {
  // Taken before the pool call: the new file posts its lock hand-offs to the opener's executor.
  auto executor = co_await asio::this_coro::executor;
  // Fixed: a call that dies on the pool is reported as "background task failed".
  auto opened = co_await run_on_pool<posix::Descriptor>(std::move(open), JoinFailure::Fixed);
  if (!opened) co_return tl::unexpected(opened.error());
  co_return make_file(std::move(*opened), executor);
}

}  // namespace

asio::awaitable<Result<File>> create_new(std::filesystem::path path) {
  std::function<Result<posix::Descriptor>()> open = [path = std::move(path)] {
    return posix::create_new(path);
  };
  co_return co_await open_with(std::move(open));
}

asio::awaitable<Result<File>> open_read(std::filesystem::path path) {
  std::function<Result<posix::Descriptor>()> open = [path = std::move(path)] {
    return posix::open_read(path);
  };
  co_return co_await open_with(std::move(open));
}

}  // namespace corvane::fs
