#pragma once
// The runtime's HTTP/1.1 client: the options it was built with, copied whole. Requests go out through
// the streaming GET ("corvane/http/streaming.hpp").

#include "corvane/http/client_options.hpp"

namespace corvane::http {

class HttpClient {
 public:
  explicit HttpClient(ClientOptions options) : options_(std::move(options)) {}

  const ClientOptions& options() const noexcept { return options_; }

 private:
  ClientOptions options_;
};

}  // namespace corvane::http
