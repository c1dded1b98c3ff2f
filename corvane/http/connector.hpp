#pragma once
// Makes the connections of an HTTP client: given the URL to connect to, a connected byte stream ready
// for HTTP (TLS already established for https). Shared between clients (atomic count). A connect whose
// context finishes is abandoned and closes whatever socket it had opened.

#include <boost/asio/awaitable.hpp>

#include "corvane/http/url.hpp"
#include "corvane/net/connection.hpp"
#include "corvane/runtime/context.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane::http {

class Connector {
 public:
  virtual ~Connector() = default;
  virtual boost::asio::awaitable<Result<net::SharedConnection>> connect(Context ctx, Url url) = 0;
};

}  // namespace corvane::http
