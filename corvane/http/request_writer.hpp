#pragma once
// Writing a serialized request to a connection: all of it, in as many writes as the connection takes,
// each watching the request's context.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "corvane/http/cancel_hook.hpp"
#include "corvane/net/connection.hpp"
#include "corvane/runtime/context.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane::http {

// Each write runs under `client::run_io_under_context`. A context finished before or during a write
// aborts the connection (`client::abort_connection` with `hook`) and fails with
// `ctx.interrupted_error()` ("Canceled"); a write error is returned as it is; a write that accepts
// nothing is WriteZero "connection write returned zero". The caller shuts the connection down on the
// other failures.
boost::asio::awaitable<Result<void>> write_request(net::SharedConnection connection, std::string bytes,
                                                   Context ctx, std::shared_ptr<CancelHook> hook);

}  // namespace corvane::http
