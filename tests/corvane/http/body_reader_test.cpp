/*
 * Drives BodyReader the way a streaming GET does. plan chooses one of three steps: deliver bytes
 * already held, read straight into the caller's buffer, or read control bytes into the reader's
 * own space. The matching caller_read_done or control_read_done call then reports what arrived.
 * ScriptedStream replays fixed pieces and counts what was taken, so tests can prove the reader
 * never reads past its body. Cases cover each framing, truncation, every split of a chunked body,
 * and a control read that is started but abandoned.
 */
#include "corvane/http/body_reader.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::http {
namespace {

// A scripted connection: each read returns at most the next piece's bytes (the rest of a piece stays
// for the following read), then 0 at the end.
class ScriptedStream {
 public:
  explicit ScriptedStream(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

  // Exhausted pieces are skipped first, so an empty piece is passed over and only the end of the
  // last piece returns 0.
  std::size_t read(std::span<char> into) {
    while (next_ < pieces_.size() && offset_ == pieces_[next_].size()) {
      ++next_;
      offset_ = 0;
    }
    if (next_ == pieces_.size()) return 0;
    const std::string& piece = pieces_[next_];
    // The count is bounded by both the buffer and the rest of the piece, so a large buffer never
    // spans two pieces.
    const std::size_t count = std::min(into.size(), piece.size() - offset_);
    std::memcpy(into.data(), piece.data() + offset_, count);
    offset_ += count;
    consumed_ += count;
    return count;
  }

  std::size_t consumed() const { return consumed_; }

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
  std::size_t consumed_ = 0;
};

// One body read as the streaming GET performs it.
Result<std::size_t> read_some(BodyReader& reader, ScriptedStream& stream, std::span<char> out) {
  for (;;) {
    // Planning repeats because a control read only advances through chunk lines and yields no body
    // bytes to return.
    const auto plan = reader.plan(out);
    if (!plan) return tl::unexpected<IoError>(plan.error());
    switch (plan->kind) {
      case BodyReader::Plan::Kind::Deliver:
        return plan->count;
      case BodyReader::Plan::Kind::ReadToCaller:
        // The read is limited to plan->count, so the stream is not read past the body.
        return reader.caller_read_done(stream.read(out.first(plan->count)));
      case BodyReader::Plan::Kind::ReadControl:
        if (auto done = reader.control_read_done(stream.read(reader.control_space())); !done) {
          return tl::unexpected<IoError>(done.error());
        }
        break;
    }
  }
}

struct Body {
  std::string bytes;
  std::string error;
};

// A zero count ends the body. An error keeps the bytes gathered so far and its message.
Body read_to_end(BodyReader& reader, ScriptedStream& stream, std::size_t out_size) {
  Body body;
  std::vector<char> out(out_size);
  for (;;) {
    const auto n = read_some(reader, stream, out);
    if (!n) {
      body.error = n.error().message;
      return body;
    }
    if (*n == 0) return body;
    body.bytes.append(out.data(), *n);
  }
}

const std::string kHead = "HTTP/1.1 200 OK\r\n\r\n";

TEST(BodyReader, LengthBodyServesHeldBytesThenReadsNoFurtherThanTheLength) {
  for (std::size_t out_size : {1u, 3u, 7u, 4096u}) {
    // The held buffer is the head plus 4 body bytes, and the head size marks where the body
    // starts. Of the 10-byte body, 6 bytes must come from the stream, so "next response" stays
    // unread and consumed must equal 6 for every buffer size.
    BodyReader reader({FramingKind::Length, 10}, 65536, kHead + "0123", kHead.size());
    ScriptedStream stream({"45", "6789", "next response"});
    const Body body = read_to_end(reader, stream, out_size);
    EXPECT_EQ(body.error, "");
    EXPECT_EQ(body.bytes, "0123456789");
    EXPECT_EQ(stream.consumed(), 6u) << out_size;
    // Once the body has been read, the reader reports None as its framing.
    EXPECT_EQ(reader.framing(), FramingKind::None);
  }
}

TEST(BodyReader, EndsAndTruncations) {
  struct Case {
    BodyFraming framing;
    std::vector<std::string> stream;
    std::string body;
    std::string error;
  };
  // Length 0 and None read nothing from the stream. A chunk that ends early or a trailer block
  // left unfinished ends as "truncated response".
  const Case cases[] = {
      {{FramingKind::Length, 0}, {"ignored"}, "", ""},
      {{FramingKind::Length, 5}, {"abc"}, "abc", "truncated response"},
      {{FramingKind::UntilClose, 0}, {"abc", "def"}, "abcdef", ""},
      {{FramingKind::None, 0}, {"ignored"}, "", ""},
      {{FramingKind::Chunked, 0}, {"3\r\nabc\r\n0\r\n\r\n"}, "abc", ""},
      {{FramingKind::Chunked, 0}, {"3\r\nab"}, "ab", "truncated response"},
      {{FramingKind::Chunked, 0}, {"3\r\nabc\r"}, "abc", "truncated response"},
      {{FramingKind::Chunked, 0}, {"3\r\nabc\r\n0\r\nX: y\r\n"}, "abc", "truncated response"},
      {{FramingKind::Chunked, 0}, {"3\r\nabcde"}, "abc", "invalid chunk terminator"},
  };
  for (const auto& c : cases) {
    BodyReader reader(c.framing, 65536, kHead, kHead.size());
    ScriptedStream stream(c.stream);
    const Body body = read_to_end(reader, stream, 4096);
    EXPECT_EQ(body.bytes, c.body) << c.stream.front();
    EXPECT_EQ(body.error, c.error) << c.stream.front();
  }
}

TEST(BodyReader, ChunkedBodyAtEverySplitAndBufferSize) {
  const std::string data(100, 'x');
  // Hex "1a" is 26 and "4A" is 74, together the 100 data bytes; the wire form also carries a chunk
  // extension and a trailer.
  const std::string wire =
      "1a;ext=1\r\n" + data.substr(0, 26) + "\r\n4A\r\n" + data.substr(26) + "\r\n0\r\nTrailer: t\r\n\r\n";
  // The held prefix grows in steps of 7 and cut splits the remainder into two reads, so chunk
  // lines, data and trailers break at varied points.
  for (std::size_t held = 0; held <= wire.size(); held += 7) {
    for (std::size_t cut = held; cut <= wire.size(); ++cut) {
      for (std::size_t out_size : {1u, 5u, 64u}) {
        // The line limit of 256 is smaller than the test's default of 65536.
        BodyReader reader({FramingKind::Chunked, 0}, 256, kHead + wire.substr(0, held), kHead.size());
        ScriptedStream stream({wire.substr(held, cut - held), wire.substr(cut)});
        const Body body = read_to_end(reader, stream, out_size);
        ASSERT_EQ(body.error, "") << held << " " << cut << " " << out_size;
        ASSERT_EQ(body.bytes, data) << held << " " << cut << " " << out_size;
      }
    }
  }
}

TEST(BodyReader, AbandonedReadInsideASizeLineLosesNothing) {
  // "1a" arrives as "1" and then "a": a control read is planned in between and abandoned.
  const std::string data(26, 'd');
  BodyReader reader({FramingKind::Chunked, 0}, 65536, kHead, kHead.size());
  ScriptedStream stream({"1", "a\r\n" + data + "\r\n0\r\n\r\n"});
  std::vector<char> out(4096);

  auto plan = reader.plan(out);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->kind, BodyReader::Plan::Kind::ReadControl);
  ASSERT_TRUE(reader.control_read_done(stream.read(reader.control_space())));  // "1"
  plan = reader.plan(out);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->kind, BodyReader::Plan::Kind::ReadControl);
  (void)reader.control_space();  // the read starts and is abandoned: never reported

  const Body body = read_to_end(reader, stream, out.size());
  EXPECT_EQ(body.error, "");
  EXPECT_EQ(body.bytes, data);
}

// An empty buffer gets a Deliver plan with count 0 and ended false, and the framing stays Length,
// so this 0 does not mean end of body.
TEST(BodyReader, EmptyBufferReturnsZeroWithoutEnding) {
  BodyReader reader({FramingKind::Length, 3}, 65536, kHead + "abc", kHead.size());
  const auto plan = reader.plan({});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->kind, BodyReader::Plan::Kind::Deliver);
  EXPECT_EQ(plan->count, 0u);
  EXPECT_FALSE(plan->ended);
  EXPECT_EQ(reader.framing(), FramingKind::Length);
}

// An UnexpectedEof error becomes "truncated response" whatever its message, while other kinds pass
// through unchanged.
TEST(BodyReader, AnyEndOfStreamErrorIsATruncatedResponse) {
  EXPECT_EQ(response_read_error(IoError::make(IoErrorKind::UnexpectedEof, "tls: no close_notify")),
            IoError::make(IoErrorKind::UnexpectedEof, "truncated response"));
  const IoError reset = IoError::make(IoErrorKind::ConnectionReset, "reset");
  EXPECT_EQ(response_read_error(reset), reset);
}

}  // namespace
}  // namespace corvane::http
