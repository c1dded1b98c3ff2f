/*
 * Turns a Request into HTTP/1.1 wire bytes. set_header keeps one header per lower-cased name.
 * serialize_request writes the request line and adds Host, Connection and Content-Length lines
 * only where the request lacks its own. It then validates and writes each header, and writes the
 * body either raw or as one chunk followed by the terminating chunk. The Url overload derives the
 * authority and the target, then delegates.
 */
#include "corvane/http/request.hpp"

#include <algorithm>
#include <cstdio>

#include "corvane/http/origin.hpp"

namespace corvane::http {

namespace {

bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_ascii(std::string_view text) noexcept {
  while (!text.empty() && is_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_space(text.back()))
    text.remove_suffix(1);
  return text;
}

bool is_chunked(const HeaderList& headers) {
  const auto coding = find_header(headers, "transfer-encoding");
  if (!coding) return false;
  std::string_view rest = *coding;
  for (;;) {
    const std::size_t comma = rest.find(',');
    // substr(0, npos) takes the whole remainder, so the last item is tested before the loop stops.
    // For example, "gzip, Chunked" matches on its trimmed second item.
    if (equals_ignoring_ascii_case(trim_ascii(rest.substr(0, comma)), "chunked")) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

bool valid_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes at or above 128, HTAB, LF, CR, SP and ':' are refused; other control bytes pass.
    return b < 128 && c != '\t' && c != '\n' && c != '\r' && c != ' ' && c != ':';
  });
}

bool valid_value(std::string_view value) noexcept {
  return value.find('\r') == std::string_view::npos && value.find('\n') == std::string_view::npos;
}

std::string hex_lower(std::size_t n) {
  // Two hex digits per byte of size_t plus the terminator, so any value fits.
  char digits[2 * sizeof(std::size_t) + 1];
  const int length = std::snprintf(digits, sizeof digits, "%zx", n);
  return std::string(digits, static_cast<std::size_t>(length));
}

}  // namespace

void Request::set_header(std::string_view name, std::string_view value) {
  std::string key = lower_ascii(name);
  // Removing before appending means that a replaced header moves to the end of the send order.
  std::erase_if(headers, [&](const Header& header) { return header.name == key; });
  headers.push_back(Header{std::move(key), std::string(value)});
}

std::string request_target(std::string_view scheme, std::string_view authority,
                           std::string_view path_and_query, bool absolute_form) {
  if (!absolute_form) return std::string(path_and_query);
  std::string target;
  target.reserve(scheme.size() + 3 + authority.size() + path_and_query.size());
  target.append(scheme).append("://").append(authority).append(path_and_query);
  return target;
}

Result<std::string> serialize_request(const Request& request, std::string_view target,
                                      std::string_view authority, bool keep_alive) {
  const bool chunked = is_chunked(request.headers);
  if (chunked && has_header(request.headers, "content-length")) {
    return fail(IoErrorKind::InvalidInput,
                "content-length cannot be combined with chunked transfer-encoding");
  }
  std::string out;
  out.append(request.method).append(" ").append(target).append(" HTTP/1.1\r\n");
  // has_header ignores case, so a request header named "HOST" suppresses the generated line.
  if (!has_header(request.headers, "host")) out.append("Host: ").append(authority).append("\r\n");
  if (!has_header(request.headers, "connection")) {
    out.append(keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n");
  }
  // An empty body gets no Content-Length line and, when chunked, only the terminating zero chunk.
  const bool has_body = request.body.has_value() && !request.body->empty();
  if (!chunked && has_body && !has_header(request.headers, "content-length")) {
    out.append("Content-Length: ").append(std::to_string(request.body->size())).append("\r\n");
  }
  for (const Header& header : request.headers) {
    // Validation runs while the output is being built; a bad header fails the whole call, and no
    // partial bytes are returned.
    if (!valid_name(header.name) || !valid_value(header.value)) {
      return fail(IoErrorKind::InvalidInput, "invalid http header");
    }
    out.append(header.name).append(": ").append(header.value).append("\r\n");
  }
  out.append("\r\n");
  if (chunked) {
    if (has_body)
      out.append(hex_lower(request.body->size())).append("\r\n").append(*request.body).append("\r\n");
    out.append("0\r\n\r\n");
  } else if (request.body) {
    out.append(*request.body);
  }
  return out;
}

Result<std::string> serialize_request(const Request& request, const Url& url, bool keep_alive,
                                      bool absolute_form) {
  const std::string authority = url::authority(url);
  return serialize_request(request,
                           request_target(url.scheme, authority, url::path_and_query(url), absolute_form),
                           authority, keep_alive);
}

}  // namespace corvane::http
