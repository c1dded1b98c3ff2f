#include "corvane/runtime/waker.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

#include "corvane/runtime/check.hpp"

namespace corvane {

boost::asio::execution_context::id ParkRegistry::id;

ParkRegistry::ParkRegistry(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context) {}

ParkRegistry::~ParkRegistry() {
  // Hooks still linked here outlive their io_context's shutdown; detach them so they never touch us.
  while (head_ != nullptr) head_->unlink();
}

ParkRegistry& ParkRegistry::of(const boost::asio::any_io_executor& executor) {
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  return boost::asio::use_service<ParkRegistry>(context);
}

void ParkRegistry::shutdown() {
  // Telling a hook may destroy other hooks (a destroyed coroutine frame unlinks its own), so always
  // take the current head.
  while (head_ != nullptr) {
    ShutdownHook* hook = head_;
    hook->unlink();
    hook->on_shutdown();
  }
}

ShutdownHook::~ShutdownHook() { unlink(); }

void ShutdownHook::link(ParkRegistry& registry) {
  CORVANE_CHECK(registry_ == nullptr, "shutdown hook linked twice");
  registry_ = &registry;
  prev_ = nullptr;
  next_ = registry.head_;
  if (next_ != nullptr) next_->prev_ = this;
  registry.head_ = this;
}

void ShutdownHook::unlink() {
  if (registry_ == nullptr) return;
  if (prev_ != nullptr) {
    prev_->next_ = next_;
  } else {
    registry_->head_ = next_;
  }
  if (next_ != nullptr) next_->prev_ = prev_;
  registry_ = nullptr;
  prev_ = next_ = nullptr;
}

Parker::~Parker() = default;

void Parker::wake() {
  if (handler_ == nullptr) {
    notified_ = true;
    return;
  }
  unlink();
  auto handler = std::move(handler_);
  handler->post();
}

void Parker::on_shutdown() {
  // Destroying the stored handler destroys the parked coroutine (through the io_context's queue,
  // which is drained after this).
  auto handler = std::move(handler_);
  handler.reset();
}

}  // namespace corvane
