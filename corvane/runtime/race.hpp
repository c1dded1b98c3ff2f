#pragma once
// The race ("select"): waits for the first of several branches to complete (success or failure), stops
// the others and hands back everything every branch produced. Each branch is a callable taking the
// `Context` it runs under (a fresh child of `parent`) and returning an `asio::awaitable<T>`; it must
// watch that Context in its waits (see "corvane/runtime/wait.hpp"). The losers are stopped by
// cancelling their Contexts; `race` returns only after every branch has finished, so branches may
// refer to the caller's frame. When several branches have completed by the time the race looks, the
// one listed first wins: list branches in priority order.
//
//   auto r = co_await race(ctx,
//       [&](Context c) -> asio::awaitable<Result<std::optional<int>>> { co_return co_await recv(c, ch); },
//       [&](Context c) -> asio::awaitable<SleepOutcome> { co_return co_await sleep_or_done(c, 5s); });
//   if (r.winner == 0) use(std::get<0>(r.results));
//   // a loser's result is there too: a value its channel already handed over is never lost
//
// Branches returning `void` give `std::monostate`. An exception escaping a branch counts as that
// branch completing; after every branch finished, the first one (in list order) is rethrown.
// `race_list` is the same over a vector of branches of one type.
//
// g++ 12 trap: a lambda with by-value captures (or a braced aggregate) made inside a co_await
// expression is destroyed twice. Give such branches a name before `co_await race(...)`; lambdas that
// capture only by reference (`[&]`) are safe inline.

#include <array>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "corvane/runtime/check.hpp"
#include "corvane/runtime/context.hpp"
#include "corvane/runtime/waker.hpp"

namespace corvane {

template <typename... T>
struct RaceResult {
  std::size_t winner = 0;
  std::tuple<T...> results;  // every branch's result, in list order
};

template <typename T>
struct RaceListResult {
  std::size_t winner = 0;
  std::vector<T> results;  // every branch's result, in list order
};

namespace race_detail {

template <typename F>
using BranchValue = typename std::invoke_result_t<F&, Context>::value_type;

template <typename X>
using Stored = std::conditional_t<std::is_void_v<X>, std::monostate, X>;

// What the branches share with the race: completion flags, results, and the race's parker.
template <typename Results>
struct Shared {
  explicit Shared(std::size_t n) : finished(n, false), errors(n), remaining(n) {}
  Results results;
  std::vector<bool> finished;
  std::vector<std::exception_ptr> errors;
  std::size_t remaining;
  std::shared_ptr<Parker> parker = std::make_shared<Parker>();

  std::optional<std::size_t> first_finished() const {
    for (std::size_t i = 0; i < finished.size(); ++i) {
      if (finished[i]) return i;
    }
    return std::nullopt;
  }
};

// Runs one branch; `slot` picks where its result goes. `f` lives in this frame for the branch's life.
template <typename SharedT, typename F, typename Slot>
boost::asio::awaitable<void> run_branch(std::shared_ptr<SharedT> shared, std::size_t index, Context ctx, F f,
                                        Slot slot) {
  try {
    if constexpr (std::is_void_v<BranchValue<F>>) {
      co_await f(ctx);
      slot(*shared).emplace();
    } else {
      slot(*shared).emplace(co_await f(ctx));
    }
  } catch (...) {
    shared->errors[index] = std::current_exception();
  }
  shared->finished[index] = true;
  --shared->remaining;
  shared->parker->wake();
}

// Picks the winner, stops the losers and waits until every branch has finished.
template <typename SharedT>
boost::asio::awaitable<std::size_t> settle(std::shared_ptr<SharedT> shared, std::vector<Context> contexts) {
  std::optional<std::size_t> winner;
  while (!(winner = shared->first_finished())) co_await shared->parker->park();
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    if (i != *winner) contexts[i].cancel();
  }
  while (shared->remaining > 0) co_await shared->parker->park();
  for (const auto& e : shared->errors) {
    if (e) std::rethrow_exception(e);
  }
  co_return *winner;
}

}  // namespace race_detail

template <typename... F>
boost::asio::awaitable<RaceResult<race_detail::Stored<race_detail::BranchValue<F>>...>> race(Context parent,
                                                                                             F... branches) {
  static_assert(sizeof...(F) > 0, "race needs at least one branch");
  using Results = std::tuple<std::optional<race_detail::Stored<race_detail::BranchValue<F>>>...>;
  using SharedT = race_detail::Shared<Results>;
  auto executor = co_await boost::asio::this_coro::executor;
  auto shared = std::make_shared<SharedT>(sizeof...(F));
  std::vector<Context> contexts;
  for (std::size_t i = 0; i < sizeof...(F); ++i) contexts.push_back(Context::child(parent));
  std::tuple<F...> fs(std::move(branches)...);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (boost::asio::co_spawn(executor,
                           race_detail::run_branch(shared, I, contexts[I], std::move(std::get<I>(fs)),
                                                   [](SharedT& s) -> auto& { return std::get<I>(s.results); }),
                           boost::asio::detached),
     ...);
  }(std::index_sequence_for<F...>{});
  const std::size_t winner = co_await race_detail::settle(shared, contexts);
  co_return[&]<std::size_t... I>(std::index_sequence<I...>) {
    return RaceResult<race_detail::Stored<race_detail::BranchValue<F>>...>{
        winner, {std::move(*std::get<I>(shared->results))...}};
  }
  (std::index_sequence_for<F...>{});
}

template <typename F>
boost::asio::awaitable<RaceListResult<race_detail::Stored<race_detail::BranchValue<F>>>> race_list(
    Context parent, std::vector<F> branches) {
  using T = race_detail::Stored<race_detail::BranchValue<F>>;
  using SharedT = race_detail::Shared<std::vector<std::optional<T>>>;
  CORVANE_CHECK(!branches.empty(), "race needs at least one branch");
  auto executor = co_await boost::asio::this_coro::executor;
  auto shared = std::make_shared<SharedT>(branches.size());
  shared->results.resize(branches.size());
  std::vector<Context> contexts;
  for (std::size_t i = 0; i < branches.size(); ++i) contexts.push_back(Context::child(parent));
  for (std::size_t i = 0; i < branches.size(); ++i) {
    boost::asio::co_spawn(executor,
                          race_detail::run_branch(shared, i, contexts[i], std::move(branches[i]),
                                                  [i](SharedT& s) -> auto& { return s.results[i]; }),
                          boost::asio::detached);
  }
  const std::size_t winner = co_await race_detail::settle(shared, contexts);
  RaceListResult<T> out;
  out.winner = winner;
  for (auto& r : shared->results) out.results.push_back(std::move(*r));
  co_return out;
}

}  // namespace corvane
