/*
 * Checks how a parsed response head chooses its body framing. select_framing serves streaming
 * reads; select_buffered_body also takes the request method and a 100-byte limit. Each case parses
 * its head through head_of, then compares either the chosen framing or the exact error kind and
 * message.
 */
#include "corvane/http/body_framing.hpp"

#include <string>

#include <gtest/gtest.h>

namespace corvane::http {
namespace {

// A head that does not parse as Complete records a failure, but parse.head is still returned so
// the remaining cases run.
ResponseHead head_of(const std::string& text) {
  HeadParse parse = parse_response_head(text);
  EXPECT_EQ(parse.verdict, HeadVerdict::Complete) << text;
  return parse.head;
}

// Content-Length accepts one leading '+' and surrounding spaces, up to UINT64_MAX
// (18446744073709551615); one more overflows. Statuses 1xx, 204 and 304 get None whatever the
// headers say. Two Content-Length headers or two Transfer-Encoding headers are ambiguous here even
// when they repeat the same value.
TEST(BodyFraming, StreamingSelection) {
  struct Case {
    std::string head;
    BodyFraming framing;
    std::string error;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", {FramingKind::Length, 0}, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length:  +42 \r\n\r\n", {FramingKind::Length, 42}, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\n",
       {FramingKind::Length, UINT64_MAX},
       ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", {}, "invalid content length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n", {}, "invalid content length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1 0\r\n\r\n", {}, "invalid content length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: ++1\r\n\r\n", {}, "invalid content length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", {}, "invalid content length"},
      {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", {}, "invalid content length"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", {FramingKind::Chunked, 0}, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: CHUNKED\r\n\r\n", {FramingKind::Chunked, 0}, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", {}, "unsupported transfer encoding"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\n", {}, "unsupported transfer encoding"},
      {"HTTP/1.1 200 OK\r\n\r\n", {FramingKind::UntilClose, 0}, ""},
      {"HTTP/1.0 200 OK\r\nServer: x\r\n\r\n", {FramingKind::UntilClose, 0}, ""},
      {"HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", {FramingKind::None, 0}, ""},
      {"HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", {FramingKind::None, 0}, ""},
      {"HTTP/1.1 100 Continue\r\n\r\n", {FramingKind::None, 0}, ""},
      {"HTTP/1.1 199 X\r\n\r\n", {FramingKind::None, 0}, ""},
      {"HTTP/1.1 204 No Content\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n",
       {},
       "ambiguous response framing"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", {}, "ambiguous response framing"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\ntransfer-encoding: chunked\r\n\r\n",
       {},
       "ambiguous response framing"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
       {},
       "ambiguous response framing"},
  };
  for (const auto& c : cases) {
    const Result<BodyFraming> framing = select_framing(head_of(c.head));
    if (c.error.empty()) {
      ASSERT_TRUE(framing) << c.head << framing.error().message;
      EXPECT_EQ(*framing, c.framing) << c.head;
    } else {
      ASSERT_FALSE(framing) << c.head;
      EXPECT_EQ(framing.error(), IoError::make(IoErrorKind::InvalidData, c.error)) << c.head;
    }
  }
}

TEST(BodyFraming, BufferedSelection) {
  struct Case {
    std::string head;
    std::string method;
    BufferedBody body;
    IoErrorKind kind;
    std::string error;
  };
  // Other serves only as a placeholder kind for cases expected to succeed, where the kind is never
  // compared.
  const auto ok = IoErrorKind::Other;
  const auto input = IoErrorKind::InvalidInput;
  const auto data = IoErrorKind::InvalidData;
  // The method is matched without regard to case, so "head" also gives Empty. Unlike the streaming
  // path, equal repeated Content-Length values are accepted, and chunked wins over Content-Length.
  // The integer messages come with InvalidInput, and 4294967296 (2^32) fails as too large to parse
  // before the 100-byte limit applies.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "HEAD", {BufferedBodyKind::Empty, 0}, ok, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "head", {BufferedBodyKind::Empty, 0}, ok, ""},
      {"HTTP/1.1 204 X\r\nContent-Length: 5\r\n\r\n", "GET", {BufferedBodyKind::Empty, 0}, ok, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", "GET", {BufferedBodyKind::Length, 100}, ok, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: +7\r\n\r\n", "GET", {BufferedBodyKind::Length, 7}, ok, ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 101\r\n\r\n", "GET", {}, data, "body too large"},
      {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n",
       "GET",
       {},
       input,
       "cannot parse integer from empty string"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n", "GET", {}, input, "invalid digit found in string"},
      {"HTTP/1.1 200 OK\r\nContent-Length: +\r\n\r\n", "GET", {}, input, "invalid digit found in string"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n",
       "GET",
       {},
       input,
       "number too large to fit in target type"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
       "GET",
       {},
       data,
       "ambiguous response framing"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n",
       "GET",
       {BufferedBodyKind::Length, 5},
       ok,
       ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\nContent-Length: 5\r\n\r\n",
       "GET",
       {BufferedBodyKind::Chunked, 0},
       ok,
       ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n",
       "GET",
       {},
       data,
       "unsupported transfer encoding"},
      {"HTTP/1.1 200 OK\r\n\r\n", "GET", {BufferedBodyKind::UntilClose, 0}, ok, ""},
  };
  for (const auto& c : cases) {
    const Result<BufferedBody> body = select_buffered_body(head_of(c.head), c.method, 100);
    if (c.error.empty()) {
      ASSERT_TRUE(body) << c.head << body.error().message;
      EXPECT_EQ(*body, c.body) << c.head;
    } else {
      ASSERT_FALSE(body) << c.head;
      EXPECT_EQ(body.error(), IoError::make(c.kind, c.error)) << c.head;
    }
  }
}

}  // namespace
}  // namespace corvane::http
