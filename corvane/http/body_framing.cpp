/*
 * Decides body framing from a response head in two ways: select_framing for the streaming GET and
 * select_buffered_body for the buffered send. Both share has_no_body; they differ in the number
 * parser (a u64 parser that returns nothing on error versus a u32 parser with its own messages),
 * in whether ambiguity is checked before the status, and in how repeated headers are treated.
 */
#include "corvane/http/body_framing.hpp"

#include <optional>

#include "corvane/http/utf8.hpp"

namespace corvane::http {

namespace {

bool has_no_body(std::uint16_t status) noexcept {
  // 1xx, 204 and 304 responses are treated as bodiless whatever their framing headers say.
  return status == 204 || status == 304 || (status >= 100 && status <= 199);
}

// One or more decimal digits after an optional '+', no overflow.
std::optional<std::uint64_t> parse_u64_decimal(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Overflow guard before multiplying: value * 10 + digit fits when value is at most (max -
    // digit) / 10.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A decimal u32 with an optional '+', failing with the messages of the number parser the buffered send
// has always reported.
Result<std::uint32_t> parse_u32_content_length(std::string_view text) {
  if (text.empty()) return fail(IoErrorKind::InvalidInput, "cannot parse integer from empty string");
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return fail(IoErrorKind::InvalidInput, "invalid digit found in string");
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return fail(IoErrorKind::InvalidInput, "invalid digit found in string");
    const auto digit = static_cast<std::uint32_t>(c - '0');
    // Example: "4294967295" passes since 429496729 is not above 429496729 at the last digit;
    // "4294967296" fails, as (UINT32_MAX - 6) / 10 is 429496728.
    if (value > (UINT32_MAX - digit) / 10) {
      return fail(IoErrorKind::InvalidInput, "number too large to fit in target type");
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

Result<BodyFraming> select_framing(const ResponseHead& head) {
  const auto lengths = header_values(head.headers, "content-length");
  const auto codings = header_values(head.headers, "transfer-encoding");
  // Ambiguity is checked before the status, so even a 204 with two content-length values is
  // refused.
  if (lengths.size() > 1 || codings.size() > 1 || (!lengths.empty() && !codings.empty())) {
    return fail(IoErrorKind::InvalidData, "ambiguous response framing");
  }
  if (has_no_body(head.status)) return BodyFraming{FramingKind::None, 0};
  if (!codings.empty()) {
    if (!equals_ignoring_ascii_case(codings.front(), "chunked")) {
      return fail(IoErrorKind::InvalidData, "unsupported transfer encoding");
    }
    return BodyFraming{FramingKind::Chunked, 0};
  }
  if (lengths.empty()) return BodyFraming{FramingKind::UntilClose, 0};
  const std::optional<std::uint64_t> length = parse_u64_decimal(lengths.front());
  if (!length) return fail(IoErrorKind::InvalidData, "invalid content length");
  return BodyFraming{FramingKind::Length, *length};
}

Result<BufferedBody> select_buffered_body(const ResponseHead& head, std::string_view method,
                                          std::uint32_t body_limit) {
  // The request method matters here: a HEAD response has no body even with a content-length.
  if (equals_ignoring_ascii_case(method, "HEAD") || has_no_body(head.status)) {
    return BufferedBody{BufferedBodyKind::Empty, 0};
  }
  // Only the first transfer-encoding is looked at, and it wins over any content-length without an
  // ambiguity check.
  if (const auto coding = find_header(head.headers, "transfer-encoding")) {
    if (!equals_ignoring_ascii_case(*coding, "chunked")) {
      return fail(IoErrorKind::InvalidData, "unsupported transfer encoding");
    }
    return BufferedBody{BufferedBodyKind::Chunked, 0};
  }
  const auto lengths = header_values(head.headers, "content-length");
  if (lengths.empty()) return BufferedBody{BufferedBodyKind::UntilClose, 0};
  for (const std::string_view other : lengths) {
    // Values are compared after trimming white space, so "10" and " 10" agree while "10" and "11"
    // do not.
    if (trim_white_space(other) != trim_white_space(lengths.front())) {
      return fail(IoErrorKind::InvalidData, "ambiguous response framing");
    }
  }
  const Result<std::uint32_t> length = parse_u32_content_length(trim_white_space(lengths.front()));
  if (!length) return tl::unexpected<IoError>(length.error());
  if (*length > body_limit) return fail(IoErrorKind::InvalidData, "body too large");
  return BufferedBody{BufferedBodyKind::Length, *length};
}

}  // namespace corvane::http
