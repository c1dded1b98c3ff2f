#pragma once
// What a client does with a connection whose request was abandoned because its context finished: shut
// it down (the result does not matter) and then tell the client's cancel hook, when it has one.

#include <memory>

#include "corvane/net/connection.hpp"

namespace corvane::http {

class CancelHook {
 public:
  virtual ~CancelHook() = default;
  // Called after the connection was shut down.
  virtual void connection_aborted(const net::SharedConnection& connection) = 0;
};

namespace client {
void abort_connection(const net::SharedConnection& connection, const std::shared_ptr<CancelHook>& hook);
}  // namespace client

}  // namespace corvane::http
