#pragma once
// Wakers and parkers: how a suspended coroutine is told to look again. A `Waker` is a shared handle to
// something that wants to be told of a change (a parked coroutine, a cancel hook); waking it never runs
// the woken code inline: a parked coroutine is resumed through `asio::post` after the waker returns.
//
//   auto parker = std::make_shared<Parker>();
//   for (;;) {
//     if (ready(parker)) break;          // registers `parker` as the waker where it waits
//     co_await parker->park();           // returns after a wake (at once if one came since the last park)
//   }
//
// Parked coroutines are owned by the io_context they run on: when it is destroyed, their frames are
// destroyed too (a `ParkRegistry` service holds them), so a task left waiting forever does not leak.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane {

class ParkRegistry;

// Something that can be woken. `wake` is called on the event-loop thread, must not run the woken
// code inline and may be called any number of times.
class WakeTarget {
 public:
  virtual ~WakeTarget() = default;
  virtual void wake() = 0;
};

using Waker = std::shared_ptr<WakeTarget>;

// An object the io_context's shutdown must reach: it is told once, before the io_context's queued
// handlers are destroyed. Linked into the registry of one io_context while registered.
class ShutdownHook {
 public:
  virtual void on_shutdown() = 0;

 protected:
  ShutdownHook() = default;
  ~ShutdownHook();
  ShutdownHook(const ShutdownHook&) = delete;
  ShutdownHook& operator=(const ShutdownHook&) = delete;

  void link(ParkRegistry& registry);
  void unlink();
  bool linked() const { return registry_ != nullptr; }

 private:
  friend class ParkRegistry;
  ParkRegistry* registry_ = nullptr;
  ShutdownHook* prev_ = nullptr;
  ShutdownHook* next_ = nullptr;
};

// One per io_context: the parked coroutines and shutdown hooks of that io_context.
class ParkRegistry final : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;
  explicit ParkRegistry(boost::asio::execution_context& context);
  ~ParkRegistry() override;

  static ParkRegistry& of(const boost::asio::any_io_executor& executor);

 private:
  friend class ShutdownHook;
  void shutdown() override;
  ShutdownHook* head_ = nullptr;
};

// The suspension point of one coroutine. Single-threaded: wake and park on the event-loop thread.
class Parker final : public WakeTarget, private ShutdownHook {
 public:
  Parker() = default;
  ~Parker() override;

  void wake() override;

  // Completes after the next wake; completes (through the loop) at once if a wake came since the
  // previous park returned.
  boost::asio::awaitable<void> park();

 private:
  struct StoredHandler {
    virtual ~StoredHandler() = default;
    virtual void post() = 0;
  };
  template <typename Handler>
  struct StoredHandlerOf final : StoredHandler {
    explicit StoredHandlerOf(Handler h) : handler(std::move(h)) {}
    void post() override { boost::asio::post(std::move(handler)); }
    Handler handler;
  };

  template <typename Handler>
  void store(Handler handler) {
    if (notified_) {
      notified_ = false;
      boost::asio::post(std::move(handler));
      return;
    }
    auto executor = boost::asio::get_associated_executor(handler);
    handler_ = std::make_unique<StoredHandlerOf<Handler>>(std::move(handler));
    link(ParkRegistry::of(executor));
  }

  void on_shutdown() override;

  std::unique_ptr<StoredHandler> handler_;
  bool notified_ = false;
};

inline boost::asio::awaitable<void> Parker::park() {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [this](auto handler) { store(std::move(handler)); }, boost::asio::use_awaitable);
}

}  // namespace corvane
