/*
 * Tests HeadReader, which accumulates response bytes until a head parses or fails. The read_head
 * helper drives it the way a connection would: it asks decide() for a verdict and, while
 * undecided, appends a slice no longer than read_size(), the piece size or what is left of the
 * stream. The cases check that body bytes read with the head stay held, that the Streaming limit
 * is inclusive and reading stops at it, that Buffered counts every held byte against its limit,
 * and the error messages of each dialect.
 */
#include "corvane/http/head_reader.hpp"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace corvane::http {
namespace {

// Feeds `stream` to a reader the way a connection would, each read returning at most `read_size()`
// and at most `piece` bytes; returns the head or the error, and how many stream bytes were read.
struct HeadRun {
  Result<ResponseHead> head = fail(IoErrorKind::Other, "not run");
  std::size_t read = 0;
  // On success, these are the reader's held bytes: the head plus any body bytes that arrived with
  // it.
  std::string held;
};

HeadRun read_head(HeadDialect dialect, std::uint32_t limit, const std::string& stream, std::size_t piece) {
  HeadReader reader(dialect, limit);
  HeadRun out;
  for (;;) {
    // decide yields an error, an empty optional while more bytes are needed, or the parsed head.
    auto decided = reader.decide();
    if (!decided) {
      out.head = tl::unexpected<IoError>(decided.error());
      return out;
    }
    if (*decided) {
      out.head = std::move(**decided);
      out.held = reader.held();
      return out;
    }
    // Once the stream is used up, n is 0 and the empty append stands for end of stream, which is
    // how the truncated cases below reach their errors.
    const std::size_t n = std::min({reader.read_size(), piece, stream.size() - out.read});
    auto appended = reader.append(std::string_view(stream).substr(out.read, n));
    out.read += n;
    if (!appended) {
      out.head = tl::unexpected<IoError>(appended.error());
      return out;
    }
  }
}

std::string head_of_length(std::size_t length) {
  std::string head = "HTTP/1.1 200 OK\r\nX: ";
  // The filler is sized so the whole head, blank line included, is exactly `length` bytes. For
  // example, 290 gives 20 + 266 + 4; lengths under 24 would underflow.
  head += std::string(length - head.size() - 4, 'v');
  return head + "\r\n\r\n";
}

TEST(HeadReader, HeadSplitAcrossReadsKeepsTheEarlyBodyBytes) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
  // Piece sizes from 1 up to the whole stream place the head's end at every offset within a read.
  for (std::size_t piece = 1; piece <= head.size() + 4; ++piece) {
    const HeadRun r = read_head(HeadDialect::Streaming, 256, head + "body", piece);
    ASSERT_TRUE(r.head) << piece;
    EXPECT_EQ(r.head->head_len, head.size());
    // The expected tail is cut to the bytes actually read, since small pieces may stop right at
    // the head's end with no body bytes held.
    EXPECT_EQ(r.held.substr(r.head->head_len), std::string("body").substr(0, r.read - head.size()));
  }
}

TEST(HeadReader, StreamingLimitIsInclusiveAndNeverReadPast) {
  const std::uint32_t limit = 8192;
  // A head of exactly 8192 bytes passes at an 8192 limit even though 4096-byte reads are asked
  // for.
  const HeadRun exact = read_head(HeadDialect::Streaming, limit, head_of_length(limit) + "body", 4096);
  ASSERT_TRUE(exact.head);
  EXPECT_EQ(exact.head->head_len, limit);

  const HeadRun over = read_head(HeadDialect::Streaming, limit, head_of_length(limit + 1), 4096);
  ASSERT_FALSE(over.head);
  EXPECT_EQ(over.head.error(), IoError::make(IoErrorKind::InvalidData, "headers too large"));
  EXPECT_EQ(over.read, limit);  // stopped at the limit without reading further
}

TEST(HeadReader, BufferedFailsOnceMoreThanTheLimitIsHeld) {
  // The head alone fits, but the read that completes it brings body bytes past the limit.
  const std::uint32_t limit = 300;
  const std::string head = head_of_length(290);
  const HeadRun r = read_head(HeadDialect::Buffered, limit, head + std::string(100, 'b'), 4096);
  ASSERT_FALSE(r.head);
  EXPECT_EQ(r.head.error(), IoError::make(IoErrorKind::InvalidData, "headers too large"));
  // The same bytes pass the Streaming dialect with the same limit, because the 290-byte head alone
  // is within it.
  EXPECT_TRUE(read_head(HeadDialect::Streaming, limit, head + std::string(100, 'b'), 4096).head);
}

TEST(HeadReader, MessagesOfEachDialect) {
  struct Case {
    HeadDialect dialect;
    std::string stream;
    IoError error;
  };
  // The same truncated and malformed streams fail in both dialects with the same kinds but
  // different messages. The Buffered messages match those HttpClient::send reports in the client
  // tests.
  const Case cases[] = {
      {HeadDialect::Streaming, "HTTP/1.1 200 OK\r\nX",
       IoError::make(IoErrorKind::UnexpectedEof, "truncated response")},
      {HeadDialect::Buffered, "HTTP/1.1 200 OK\r\nX",
       IoError::make(IoErrorKind::UnexpectedEof, "response eof")},
      {HeadDialect::Streaming, "HTTP/1.1 200 OK\r\nX : y\r\n\r\n",
       IoError::make(IoErrorKind::InvalidData, "invalid response headers")},
      {HeadDialect::Buffered, "HTTP/1.1 200 OK\r\nX : y\r\n\r\n",
       IoError::make(IoErrorKind::InvalidData, "bad response")},
  };
  for (const auto& c : cases) {
    const HeadRun r = read_head(c.dialect, 65536, c.stream, 4096);
    ASSERT_FALSE(r.head) << c.stream;
    EXPECT_EQ(r.head.error(), c.error) << c.stream;
  }
}

}  // namespace
}  // namespace corvane::http
