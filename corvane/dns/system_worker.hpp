#pragma once
// Host lookups through the operating system's resolver, each run in a short-lived worker: a copy of
// the program started as "--runtime-system-dns-worker HOST", which prints the first IPv4 address and
// exits. `SystemWorkerOwner` starts at most three such lookups at once, watches each under its time-out
// and the caller's context, kills a worker when either ends first, checks its one line of output, and
// lets the owner of a download end them all (`shutdown`). Single-threaded; shared by the download.
//
//   auto owner = SystemWorkerOwner::create("/proc/self/exe");
//   Result<Ipv4Address> a = co_await (*owner)->lookup("mirror.example", 3s, ctx);
//   co_await (*owner)->shutdown();

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "corvane/dns/ipv4.hpp"
#include "corvane/dns/lookup_host.hpp"
#include "corvane/runtime/channel.hpp"
#include "corvane/runtime/context.hpp"
#include "corvane/runtime/io_error.hpp"
#include "corvane/runtime/task.hpp"

namespace corvane::dns {

namespace system_worker {

using LookupReply = Result<Ipv4Address>;

// Interrupted "system lookup canceled".
IoError lookup_canceled_error();

// The body of one lookup task: starts the worker for `host`, waits for it under `timeout`, `ctx` and
// `root`, reads and checks its output, sends the result on `reply` (when it is open and has room)
// and closes `reply`. A worker it stops is killed and reaped before the task ends.
boost::asio::awaitable<void> system_dns_lookup(std::string program, std::string host,
                                               std::chrono::steady_clock::duration timeout, Context ctx,
                                               Context root, Channel<LookupReply> reply);

}  // namespace system_worker

class SystemWorkerOwner {
 public:
  static constexpr std::size_t max_slots = 3;  // lookups running at once

  // `program` is the path of the program to start as the worker; InvalidInput "invalid DNS worker
  // owner" when empty.
  static Result<std::shared_ptr<SystemWorkerOwner>> create(std::string program);

  SystemWorkerOwner(const SystemWorkerOwner&) = delete;
  SystemWorkerOwner& operator=(const SystemWorkerOwner&) = delete;

  // The first IPv4 address of `host`, or: InvalidInput "invalid lookup host"; Interrupted "system
  // lookup canceled" (ctx or the owner finished, before or during the lookup); WouldBlock "system lookup
  // slots full" (three lookups still running); the start error; TimedOut "system lookup timeout";
  // AddrNotAvailable "system lookup failed" (the worker found nothing); InvalidData "invalid lookup
  // response" / "invalid lookup address" (malformed output).
  boost::asio::awaitable<Result<Ipv4Address>> lookup(std::string host,
                                                     std::chrono::steady_clock::duration timeout,
                                                     Context ctx);

  // Cancels every lookup started through this owner and returns when all of them have ended (their
  // workers killed and reaped).
  boost::asio::awaitable<void> shutdown();

 private:
  explicit SystemWorkerOwner(std::string program);

  std::string program_;
  Context root_context_;  // the owner's own root: cancelling it ends every lookup
  std::vector<task::JoinHandle<void>> slots_;
  bool slots_borrowed_ = false;
};

}  // namespace corvane::dns
