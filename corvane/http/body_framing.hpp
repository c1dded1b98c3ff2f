#pragma once
// How the body of a response ends, decided from its head. The streaming GET refuses a head whose
// framing is ambiguous; the buffered send follows its own, older rules (a HEAD request, a content
// length bounded by the body limit).

#include <cstdint>
#include <string_view>

#include "corvane/http/response_head.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane::http {

enum class FramingKind {
  Length,      // `length` bytes follow the head
  Chunked,     // chunked transfer coding
  UntilClose,  // the body ends when the connection does
  None,        // no body (204, 304, 1xx), or a body already read to its end
};

struct BodyFraming {
  FramingKind kind = FramingKind::None;
  std::uint64_t length = 0;  // bytes still to read, for Length

  friend bool operator==(const BodyFraming&, const BodyFraming&) = default;
};

// The streaming GET's framing: two content-length values, two transfer-encoding values or both headers
// are "ambiguous response framing" for every status; 204, 304 and 1xx have no body; a transfer-encoding
// must be exactly "chunked" (any ASCII case); a content-length is a decimal u64 with an optional '+'.
Result<BodyFraming> select_framing(const ResponseHead& head);

enum class BufferedBodyKind { Empty, Chunked, Length, UntilClose };

struct BufferedBody {
  BufferedBodyKind kind = BufferedBodyKind::Empty;
  std::uint32_t length = 0;  // for Length

  friend bool operator==(const BufferedBody&, const BufferedBody&) = default;
};

// The buffered send's body: empty for a HEAD request and for 204, 304 and 1xx; chunked when the first
// transfer-encoding is "chunked" (any other coding is refused); else the first content-length as a
// decimal u32 (InvalidInput with the number parser's message) no larger than `body_limit` ("body too
// large"); else until close. Content-length values that disagree are refused as ambiguous, since
// either choice could deliver a wrong body.
Result<BufferedBody> select_buffered_body(const ResponseHead& head, std::string_view method,
                                          std::uint32_t body_limit);

}  // namespace corvane::http
