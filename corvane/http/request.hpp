#pragma once
// An HTTP request as the client sends it, and its serialization into bytes. A request holds at most one
// header of a name: setting a header replaces any of that name (ASCII case ignored) and moves it to the
// end; names are kept and sent in lower case.

#include <optional>
#include <string>
#include <string_view>

#include "corvane/http/header_list.hpp"
#include "corvane/http/url.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane::http {

struct Request {
  std::string method;  // "GET" for every request of the system
  std::string url;     // parsed when the request is sent
  HeaderList headers;  // insertion order, lower-case names
  std::optional<std::string> body;

  Request(std::string method, std::string url) : method(std::move(method)), url(std::move(url)) {}

  void set_header(std::string_view name, std::string_view value);
};

// The request-target of the request line: the path and query alone (origin form), or, for a request
// sent through a proxy, scheme "://" authority followed by them (absolute form).
std::string request_target(std::string_view scheme, std::string_view authority,
                           std::string_view path_and_query, bool absolute_form);

// The request's bytes: the request line with `target`, a generated "Host" line (`authority`) and
// "Connection" line (keep-alive or close) unless the request has its own, a "Content-Length" for a
// non-empty body that is not chunked, the request's headers in order, the blank line and the body
// (chunked when a transfer-encoding lists "chunked"). Fails with InvalidInput "invalid http header" for
// a bad header name or value, and "content-length cannot be combined with chunked transfer-encoding".
Result<std::string> serialize_request(const Request& request, std::string_view target,
                                      std::string_view authority, bool keep_alive);

// The same for a request to `url`: origin form, or absolute form for a proxy; the Host line names the
// URL's authority.
Result<std::string> serialize_request(const Request& request, const Url& url, bool keep_alive,
                                      bool absolute_form);

}  // namespace corvane::http
