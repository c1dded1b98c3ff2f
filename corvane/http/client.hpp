#pragma once
// The runtime's HTTP/1.1 client: the options it was built with (copied whole) and its own pool of idle
// keep-alive connections, shared by every copy of the client. Requests go out through the streaming
// GET ("corvane/http/streaming.hpp") or through `send`, which reads the whole response into memory.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "corvane/http/client_options.hpp"
#include "corvane/http/connection_pool.hpp"
#include "corvane/http/header_list.hpp"
#include "corvane/http/request.hpp"
#include "corvane/runtime/context.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane::http {

struct BufferedResponse {
  std::uint16_t status = 0;
  HeaderList headers;
  std::string body;
};

class HttpClient {
 public:
  explicit HttpClient(ClientOptions options)
      : options_(std::move(options)), pool_(std::make_shared<ConnectionPool>()) {}

  const ClientOptions& options() const noexcept { return options_; }
  const std::shared_ptr<ConnectionPool>& pool() const noexcept { return pool_; }

  // Connects (or, with keep-alive, reuses the most recently pooled connection of the target's origin),
  // writes the request and reads the head and the whole body under the head and body limits. With
  // keep-alive a connection whose body was delimited and that the server did not close goes back to
  // the pool. Failures: InvalidData "bad response", "headers too large", "body too large", "bad chunked
  // body", "unsupported transfer encoding"; UnexpectedEof "response eof", "body eof"; InvalidInput for a
  // bad content-length (the number parser's message); Unsupported "unsupported http client scheme: X";
  // WriteZero; Interrupted "Canceled" after the connection was aborted; connect and connection errors.
  boost::asio::awaitable<Result<BufferedResponse>> send(Request request, Context ctx) const;

 private:
  ClientOptions options_;
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace corvane::http
