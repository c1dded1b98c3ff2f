#include "corvane/dns/system_worker.hpp"

#include <algorithm>
#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "corvane/process/spawn.hpp"
#include "corvane/runtime/check.hpp"
#include "corvane/runtime/wait.hpp"
#include "corvane/runtime/waker.hpp"

namespace corvane::dns {
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace system_worker {
namespace {

constexpr const char* kWorkerFlag = "--runtime-system-dns-worker";
// The longest answer, "255.255.255.255\n"; more than twice that is never read.
constexpr std::size_t kMaxAnswerBytes = 16;
constexpr std::size_t kMaxReadBytes = 32;
// How long past the lookup's deadline the output of an exited worker may take to reach its end.
constexpr auto kReadGrace = std::chrono::milliseconds(50);

IoError lookup_timeout_error() {
  return IoError::make(IoErrorKind::TimedOut, "system lookup timeout");
}

Clock::time_point saturating_deadline(Clock::time_point start, Clock::duration timeout) {
  if (timeout > Clock::time_point::max() - start) return Clock::time_point::max();
  return start + timeout;
}

// The single-threaded wake-up point of a lookup: the timer, the worker's exit and its pipe wake it.
struct Wakeups {
  std::shared_ptr<Parker> parker = std::make_shared<Parker>();
  Waker waker = parker;
  auto handler() {
    return [parker = parker](const boost::system::error_code&) { parker->wake(); };
  }
};

Result<Ipv4Address> parse_output(const std::string& output) {
  if (output.size() > kMaxAnswerBytes) return fail(IoErrorKind::InvalidData, "invalid lookup response");
  std::string_view text(output);
  while (!text.empty() && text.back() == '\n')
    text.remove_suffix(1);
  // The strict parser also refuses every byte that is not ASCII, so ill-formed UTF-8 lands here too.
  auto address = parse_ipv4(text);
  if (!address) return fail(IoErrorKind::InvalidData, "invalid lookup address");
  return *address;
}

// Reads what the exited worker wrote, at most 32 bytes. Whatever is there is taken at once; waiting
// for the end of the output (another process could hold the pipe's write end) stops at `deadline`
// and when a context finishes.
asio::awaitable<Result<std::string>> read_output(asio::posix::stream_descriptor& pipe,
                                                 Clock::time_point deadline, const Context& ctx,
                                                 const Context& root) {
  Wakeups wakeups;
  DoneWait ctx_done(ctx), root_done(root);
  asio::steady_timer timer(pipe.get_executor(), deadline);
  timer.async_wait(wakeups.handler());
  boost::system::error_code ec;
  pipe.non_blocking(true, ec);
  if (ec) co_return fail_errno(ec.value());
  std::string output;
  // Shared with the readiness handler, which may run after this frame is gone.
  auto read_wait_pending = std::make_shared<bool>(false);
  for (;;) {
    if (ctx_done.poll(wakeups.waker) || root_done.poll(wakeups.waker))
      co_return tl::unexpected(lookup_canceled_error());
    char chunk[kMaxReadBytes];
    const std::size_t n = pipe.read_some(asio::buffer(chunk, kMaxReadBytes - output.size()), ec);
    if (!ec) {
      output.append(chunk, n);
      if (output.size() >= kMaxReadBytes) break;
      continue;
    }
    if (ec == asio::error::eof) break;
    if (ec != asio::error::would_block && ec != asio::error::try_again) co_return fail_errno(ec.value());
    if (Clock::now() >= deadline) co_return tl::unexpected(lookup_timeout_error());
    if (!*read_wait_pending) {
      *read_wait_pending = true;
      pipe.async_wait(
          asio::posix::descriptor_base::wait_read,
          [parker = wakeups.parker, pending = read_wait_pending](const boost::system::error_code&) {
            *pending = false;
            parker->wake();
          });
    }
    co_await wakeups.parker->park();
  }
  timer.cancel();
  pipe.cancel(ec);
  co_return output;
}

asio::awaitable<Result<Ipv4Address>> run_lookup(const std::string& program, const std::string& host,
                                                Clock::duration timeout, const Context& ctx,
                                                const Context& root) {
  using process::StdioMode;
  const auto executor = co_await asio::this_coro::executor;  // g++ 12 cannot co_await inside a braced list
  auto spawned = process::spawn(executor, program, {kWorkerFlag, host},
                                {StdioMode::Null, StdioMode::Pipe, StdioMode::Null});
  if (!spawned) co_return tl::unexpected(spawned.error());
  const Clock::time_point deadline = saturating_deadline(Clock::now(), timeout);
  process::ChildHandle& child = spawned->child;

  // The worker is watched until it is gone. The contexts come before the time-out, and a failure once
  // stored stands whatever the worker does after it was killed: "timeout" is reported only after the
  // worker has died.
  Wakeups wakeups;
  DoneWait ctx_done(ctx), root_done(root);
  asio::steady_timer timer(executor, deadline);
  timer.async_wait(wakeups.handler());
  child.async_wait_exit(wakeups.handler());
  std::optional<IoError> stored;
  process::ExitStatus status;
  for (;;) {
    if (!stored) {
      if (ctx_done.poll(wakeups.waker) || root_done.poll(wakeups.waker)) {
        stored = lookup_canceled_error();
      } else if (Clock::now() >= deadline) {
        stored = lookup_timeout_error();
      }
      if (stored) (void)child.kill();
    }
    auto exited = child.try_wait();
    if (!exited) {
      (void)child.kill();  // dropping the handle reaps it without blocking the loop
      co_return tl::unexpected(exited.error());
    }
    if (*exited) {
      status = **exited;
      break;
    }
    co_await wakeups.parker->park();
  }
  timer.cancel();
  if (stored) co_return tl::unexpected(*stored);
  if (!status.success()) co_return fail(IoErrorKind::AddrNotAvailable, "system lookup failed");

  auto output = co_await read_output(*spawned->output, saturating_deadline(deadline, kReadGrace), ctx, root);
  spawned->output->close();
  if (!output) co_return tl::unexpected(output.error());
  co_return parse_output(*output);
}

}  // namespace

IoError lookup_canceled_error() {
  return IoError::make(IoErrorKind::Interrupted, "system lookup canceled");
}

asio::awaitable<void> system_dns_lookup(std::string program, std::string host, Clock::duration timeout,
                                        Context ctx, Context root, Channel<LookupReply> reply) {
  // The waiting lookup ends only when this channel has a reply or is closed: an exception (out of
  // memory) must still answer it, or the lookup would wait until its own context ends.
  std::optional<LookupReply> result;
  try {
    result.emplace(co_await run_lookup(program, host, timeout, ctx, root));
  } catch (const std::exception&) {
    result.emplace(tl::unexpected(IoError::make(IoErrorKind::Other, "system lookup failed")));
  }
  reply.try_send(std::move(*result));  // dropped when the channel is closed or full
  reply.close();
}

}  // namespace system_worker

Result<std::shared_ptr<SystemWorkerOwner>> SystemWorkerOwner::create(std::string program) {
  if (program.empty()) return fail(IoErrorKind::InvalidInput, "invalid DNS worker owner");
  return std::shared_ptr<SystemWorkerOwner>(new SystemWorkerOwner(std::move(program)));
}

SystemWorkerOwner::SystemWorkerOwner(std::string program)
    : program_(std::move(program)), root_context_(Context::new_root()) {
  slots_.reserve(max_slots);
}

asio::awaitable<Result<Ipv4Address>> SystemWorkerOwner::lookup(std::string host, Clock::duration timeout,
                                                               Context ctx) {
  if (!system_worker::is_valid_lookup_host(host))
    co_return fail(IoErrorKind::InvalidInput, "invalid lookup host");
  if (ctx.is_done() || root_context_.is_done())
    co_return tl::unexpected(system_worker::lookup_canceled_error());
  const auto executor = co_await asio::this_coro::executor;
  auto reply = Channel<system_worker::LookupReply>::with_capacity(1);
  {
    CORVANE_CHECK(!slots_borrowed_, "system lookup slots already borrowed");
    slots_borrowed_ = true;
    // A finished task keeps its slot until a later lookup purges it here.
    for (std::size_t i = 0; i < slots_.size();) {
      if (slots_[i].is_finished()) {
        std::swap(slots_[i], slots_.back());
        slots_.pop_back();
      } else {
        ++i;
      }
    }
    const bool full = slots_.size() >= max_slots;
    if (!full) {
      slots_.push_back(task::spawn_local(
          executor, root_context_,
          [program = program_, host, timeout, ctx, root = root_context_, reply](Context) {
            return system_worker::system_dns_lookup(program, host, timeout, ctx, root, reply);
          }));
    }
    slots_borrowed_ = false;
    if (full) co_return fail(IoErrorKind::WouldBlock, "system lookup slots full");
  }
  // The context first: the task sees the same context, kills its worker and ends on its own.
  auto received = co_await recv(ctx, reply);
  if (!received || !*received) co_return tl::unexpected(system_worker::lookup_canceled_error());
  co_return std::move(**received);
}

asio::awaitable<void> SystemWorkerOwner::shutdown() {
  root_context_.cancel();
  CORVANE_CHECK(!slots_borrowed_, "system lookup slots already borrowed");
  std::vector<task::JoinHandle<void>> tasks;
  tasks.swap(slots_);
  for (auto& t : tasks)
    (void)co_await t.join();
}

}  // namespace corvane::dns
