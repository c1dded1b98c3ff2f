// Costs of the runtime's core: a value handed over a channel between two tasks (capacity 0 and 64),
// a Context check on an active and a deep tree, and a round trip through the blocking pool.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "corvane/runtime/blocking.hpp"
#include "corvane/runtime/channel.hpp"
#include "corvane/runtime/context.hpp"
#include "corvane/runtime/run.hpp"

namespace {

namespace asio = boost::asio;
using corvane::Channel;
using corvane::Context;

asio::awaitable<void> produce(Channel<int> ch, int n) {
  for (int i = 0; i < n; ++i) (void)co_await ch.send(i);
  ch.close();
}

asio::awaitable<long> consume(Channel<int> ch) {
  long sum = 0;
  while (auto v = co_await ch.recv()) sum += *v;
  co_return sum;
}

// Items per second through one channel, producer and consumer on the same loop.
void BM_ChannelHandOver(benchmark::State& state) {
  const auto capacity = static_cast<std::size_t>(state.range(0));
  constexpr int kItems = 10000;
  for (auto _ : state) {
    asio::io_context io;
    auto ch = Channel<int>::with_capacity(capacity);
    asio::co_spawn(io, produce(ch, kItems), asio::detached);
    benchmark::DoNotOptimize(corvane::run_until_complete(io, consume(ch)));
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ChannelHandOver)->Arg(0)->Arg(1)->Arg(64);

// Context::check on a leaf 8 levels below the root: the per-step cancellation test of every operation.
void BM_ContextCheck(benchmark::State& state) {
  Context ctx = Context::new_root();
  for (int i = 0; i < 8; ++i) ctx = Context::child(ctx);
  for (auto _ : state) benchmark::DoNotOptimize(ctx.check());
}
BENCHMARK(BM_ContextCheck);

// Making a child and cancelling it: what every raced wait and every task costs in contexts.
void BM_ContextChildAndCancel(benchmark::State& state) {
  Context root = Context::new_root();
  for (auto _ : state) {
    Context c = Context::child(root);
    c.cancel();
  }
}
BENCHMARK(BM_ContextChildAndCancel);

asio::awaitable<long> round_trips(int n) {
  long sum = 0;
  for (int i = 0; i < n; ++i) {
    auto job = corvane::spawn_blocking([i] { return i; });
    sum += (co_await job.join()).value();
  }
  co_return sum;
}

// One job handed to the pool and its result handed back to the loop thread, one at a time.
void BM_BlockingRoundTrip(benchmark::State& state) {
  constexpr int kJobs = 1000;
  asio::io_context io;
  for (auto _ : state) benchmark::DoNotOptimize(corvane::run_until_complete(io, round_trips(kJobs)));
  state.SetItemsProcessed(state.iterations() * kJobs);
}
BENCHMARK(BM_BlockingRoundTrip);

}  // namespace

BENCHMARK_MAIN();
