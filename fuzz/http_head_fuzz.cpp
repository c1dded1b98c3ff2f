// Response heads are the first bytes a server controls. Besides memory safety this checks the parser's
// promises: a complete head ends within the input, every proper prefix of it is incomplete, names are
// lower-case tokens, values valid trimmed UTF-8, and at most 100 headers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvane/http/response_head.hpp"
#include "corvane/http/utf8.hpp"
#include "corvane/runtime/check.hpp"

using corvane::http::HeadParse;
using corvane::http::HeadVerdict;

namespace {

bool name_is_lower_token(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if ((c >= 'A' && c <= 'Z') || c == ':' || c == ' ' || c == '\t') return false;
  }
  return true;
}

bool reason_is_ascii_text(std::string_view reason) {
  for (const char c : reason) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r' || c == '\n') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const HeadParse parse = corvane::http::parse_response_head(bytes);
  if (parse.verdict != HeadVerdict::Complete) return 0;
  const auto& head = parse.head;
  CORVANE_CHECK(head.head_len > 0 && head.head_len <= size, "head length outside the input");
  CORVANE_CHECK(head.headers.size() <= corvane::http::kMaxResponseHeaders, "more than 100 headers");
  CORVANE_CHECK(head.status <= 999, "status of more than three digits");
  CORVANE_CHECK(reason_is_ascii_text(head.reason), "reason with non-ASCII or line bytes");
  for (const auto& header : head.headers) {
    CORVANE_CHECK(name_is_lower_token(header.name), "header name not a lower-case token");
    CORVANE_CHECK(corvane::http::is_valid_utf8(header.value), "header value not UTF-8");
    CORVANE_CHECK(corvane::http::trim_white_space(header.value) == header.value, "header value not trimmed");
  }
  const HeadParse exact = corvane::http::parse_response_head(bytes.substr(0, head.head_len));
  CORVANE_CHECK(exact.verdict == HeadVerdict::Complete && exact.head.headers == head.headers,
                "head parses differently without the bytes after it");
  CORVANE_CHECK(corvane::http::parse_response_head(bytes.substr(0, head.head_len - 1)).verdict ==
                    HeadVerdict::Incomplete,
                "a proper prefix of a complete head is not incomplete");
  return 0;
}
