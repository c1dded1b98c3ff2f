/*
 * Shuts an abandoned connection down, then tells the hook; a null connection is left untouched.
 */
#include "corvane/http/cancel_hook.hpp"

namespace corvane::http::client {

void abort_connection(const net::SharedConnection& connection, const std::shared_ptr<CancelHook>& hook) {
  if (!connection) return;
  (void)connection->shutdown();
  if (hook) hook->connection_aborted(connection);
}

}  // namespace corvane::http::client
