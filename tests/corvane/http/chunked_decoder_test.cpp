/*
 * Checks ChunkedDecoder under its streaming and buffered rule sets. Each input is decoded whole
 * with decode, and also piecewise the way a streaming reader does: at every single cut and one
 * byte at a time, and all ways must agree. Further cases pin the line and trailer limits counted
 * with their CRLF, the inclusive buffered body limit, decode_held's status, the stop at the body's
 * end, and errors that persist once hit.
 */
#include "corvane/http/chunked_decoder.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::http {
namespace {

// The outcome of decoding a whole input; `error` is empty on success, "(unfinished)" when the input
// ended before the body did.
struct Outcome {
  std::string body;
  std::string error;
  std::size_t consumed = 0;

  // The defaulted equality compares body, error and consumed, so split decodes must also consume
  // exactly as many bytes.
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "{body=\"" << o.body << "\" error=\"" << o.error << "\" consumed=" << o.consumed << "}";
}

// Decodes `input` delivered in the pieces cut at `cuts`, taking chunk data the way a streaming reader
// does: control bytes through `feed`, data straight from the input through `data_left`/`take_data`.
Outcome decode_in_pieces(ChunkedRules rules, std::string_view input, const std::vector<std::size_t>& cuts) {
  // Chunk data is taken straight from the input through data_left and take_data, while all other
  // bytes go through feed, as in the streaming reader.
  ChunkedDecoder decoder(rules);
  Outcome out;
  std::size_t begin = 0;
  std::vector<std::size_t> ends = cuts;
  // The pieces end at each cut and at the input's end. For a 10-byte input cut at {4}, they are
  // [0,4) and [4,10).
  ends.push_back(input.size());
  for (const std::size_t end : ends) {
    std::string_view piece = input.substr(begin, end - begin);
    begin = end;
    // Checking finished stops the loop at the end of the body, so bytes after it are never counted
    // in consumed.
    while (!piece.empty() && !decoder.finished()) {
      // While chunk data is owed, n is the smaller of what the chunk still needs and what the
      // piece holds.
      if (const std::uint64_t left = decoder.data_left(); left > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        out.body.append(piece.substr(0, n));
        decoder.take_data(n);
        piece.remove_prefix(n);
        out.consumed += n;
        continue;
      }
      // feed returns how many control bytes it took, and the loop continues until the piece is
      // used up.
      const Result<std::size_t> fed = decoder.feed(piece);
      if (!fed) {
        out.error = fed.error().message;
        return out;
      }
      piece.remove_prefix(*fed);
      out.consumed += *fed;
    }
    // The piece that finishes the body ends the decode; any later pieces stay untouched.
    if (decoder.finished()) return out;
  }
  out.error = "(unfinished)";
  return out;
}

Outcome decode_whole(ChunkedRules rules, std::string_view input) {
  ChunkedDecoder decoder(rules);
  Outcome out;
  // decode appends data to out.body and returns the number of input bytes consumed.
  const Result<std::size_t> consumed = decoder.decode(input, out.body);
  if (!consumed) {
    out.error = consumed.error().message;
    return out;
  }
  out.consumed = *consumed;
  if (!decoder.finished()) out.error = "(unfinished)";
  return out;
}

struct Case {
  std::string input;
  std::string body;   // expected body when `error` is empty
  std::string error;  // expected message, or "(unfinished)"
};

// Decodes each case whole, cut in two at every byte position and fed one byte at a time; all must agree.
void check_every_split(ChunkedRules rules, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const Outcome whole = decode_whole(rules, c.input);
    EXPECT_EQ(whole.error, c.error) << c.input;
    if (c.error.empty()) {
      EXPECT_EQ(whole.body, c.body) << c.input;
    }
    // Cuts at 0 and at the input size produce an empty first or last piece, which must change
    // nothing.
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      const Outcome split = decode_in_pieces(rules, c.input, {cut});
      // For failing inputs only messages are compared, since the bytes decoded before the error
      // can depend on where the input was cut.
      if (c.error.empty()) {
        EXPECT_EQ(split, whole) << c.input << " cut at " << cut;
      } else {
        EXPECT_EQ(split.error, whole.error) << c.input << " cut at " << cut;
      }
    }
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < c.input.size(); ++i)
      every.push_back(i);
    const Outcome bytewise = decode_in_pieces(rules, c.input, every);
    EXPECT_EQ(bytewise.error, whole.error) << c.input;
    if (c.error.empty()) {
      EXPECT_EQ(bytewise, whole) << c.input;
    }
  }
}

// Streaming size lines accept a '+', surrounding spaces, leading zeros and extensions. The size
// "ffffffffffffffff" (16 hex digits) is accepted and left unfinished, while 17 digits are
// rejected. Each failure has its own message.
TEST(ChunkedDecoder, StreamingRulesAtEverySplit) {
  const std::vector<Case> cases = {
      {"0\r\n\r\n", "", ""},
      {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", ""},
      {"1a\r\n" + std::string(26, 'x') + "\r\n0\r\n\r\n", std::string(26, 'x'), ""},
      {"10\r\n0123456789abcdef\r\n0\r\n\r\n", "0123456789abcdef", ""},
      {"A;name=value;x\r\n0123456789\r\n0;last\r\n\r\n", "0123456789", ""},
      {"+3\r\nabc\r\n0\r\n\r\n", "abc", ""},
      {" 0003 \r\nabc\r\n0\r\n\r\n", "abc", ""},
      {"3\r\nabc\r\n0\r\nExpires: never\r\nX: y\r\n\r\n", "abc", ""},
      {"ffffffffffffffff\r\nab", "", "(unfinished)"},
      {"3\r\nab", "", "(unfinished)"},
      {"3\r\nabc\r\n0\r\nX: y\r\n", "", "(unfinished)"},
      {"\r\n", "", "invalid chunk size"},
      {"g\r\n", "", "invalid chunk size"},
      {"-1\r\n", "", "invalid chunk size"},
      {"0x3\r\n", "", "invalid chunk size"},
      {"10000000000000000\r\n", "", "invalid chunk size"},
      {"\xff\r\n", "", "invalid chunk size"},
      {"3\nabc\r\n", "", "invalid chunk size"},  // a bare LF does not end the line
      {"3\r\nabcX\r\n", "", "invalid chunk terminator"},
      {"3\r\nabc\rX", "", "invalid chunk terminator"},
      {"3\r\nabc\n\r", "", "invalid chunk terminator"},
      {"0\r\nno colon\r\n\r\n", "", "invalid trailer"},
  };
  check_every_split(ChunkedRules::streaming(65536), cases);
}

// Under the buffered rules, every failure reports the single message "bad chunked body", with a
// body limit of 1000 and a line limit of 65536.
TEST(ChunkedDecoder, BufferedRulesAtEverySplit) {
  const std::vector<Case> cases = {
      {"0\r\n\r\n", "", ""},
      {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", ""},
      {"A;ext\r\n0123456789\r\n0\r\n\r\n", "0123456789", ""},
      {"ffffffff\r\nab", "", "bad chunked body"},  // above the body limit below
      {"100000000\r\n", "", "bad chunked body"},   // not a u32
      {"3\r\nab", "", "(unfinished)"},
      {"3\r\nabcX", "", "(unfinished)"},  // the terminator is judged once both bytes are held
      {"3\r\nabcXY", "", "bad chunked body"},
      {"0\r\nX", "", "(unfinished)"},
      {"0\r\nX: y\r\n\r\n", "", "bad chunked body"},  // no trailers
      {"g\r\n", "", "bad chunked body"},
  };
  check_every_split(ChunkedRules::buffered(1000, 65536), cases);
}

TEST(ChunkedDecoder, SizeLineCutByAnAbandonedReadKeepsItsFirstBytes) {
  // "1a" cut after "1" must stay 0x1a, and "10" must not become 1 or 0 and end the body early.
  for (const std::string size : {"1a", "10"}) {
    // Parsed as hex, "1a" is 26 and "10" is 16. The cut after the first digit must keep that digit
    // until the rest of the line arrives.
    const std::size_t n = std::stoul(size, nullptr, 16);
    const std::string data(n, 'd');
    const std::string input = size + "\r\n" + data + "\r\n0\r\n\r\n";
    const Outcome outcome = decode_in_pieces(ChunkedRules::streaming(65536), input, {1});
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.body, data);
  }
}

TEST(ChunkedDecoder, LineLimitCountsTheCrlf) {
  const std::uint32_t limit = 256;
  // line(length) is length - 1 zeros followed by "1", so its value is 1 and the chunk holds the
  // single byte "x".
  const auto line = [](std::size_t length) { return std::string(length - 1, '0') + "1"; };
  // With a limit of 256, 254 characters plus CRLF make 256 and fit, while 255 plus CRLF make 257
  // and fail.
  const std::string fits = line(limit - 2) + "\r\nx\r\n0\r\n\r\n";
  EXPECT_EQ(decode_whole(ChunkedRules::streaming(limit), fits).error, "");
  const std::string over = line(limit - 1) + "\r\nx\r\n0\r\n\r\n";
  EXPECT_EQ(decode_whole(ChunkedRules::streaming(limit), over).error, "chunk line/trailer too large");
  EXPECT_EQ(decode_whole(ChunkedRules::buffered(1000, limit), over).error, "bad chunked body");
  // A line that never ends stops at the limit instead of growing.
  EXPECT_EQ(decode_whole(ChunkedRules::buffered(1000, limit), std::string(100000, '0')).error,
            "bad chunked body");
}

TEST(ChunkedDecoder, TrailerBlockLimit) {
  const std::uint32_t limit = 300;
  // Two trailer lines and the empty line: (a + 2) + (b + 2) + 2 == limit.
  const std::string first = "a: " + std::string(150 - 3, 'x');
  const auto body_with_second = [&](std::size_t b) {
    // The 3 characters of "b: " are subtracted, so the line is b characters long.
    return "0\r\n" + first + "\r\nb: " + std::string(b - 3, 'y') + "\r\n\r\n";
  };
  // exact = 300 - 152 - 2 - 2 = 144, so the block is 152 + 146 + 2 = 300 and fits; one more byte
  // gives 301.
  const std::size_t exact = limit - (first.size() + 2) - 2 - 2;
  EXPECT_EQ(decode_whole(ChunkedRules::streaming(limit), body_with_second(exact)).error, "");
  EXPECT_EQ(decode_whole(ChunkedRules::streaming(limit), body_with_second(exact + 1)).error,
            "trailers too large");
}

// With a limit of 10, exactly 10 data bytes pass and a limit of 9 fails. Chunks of 5 and 6 exceed
// 10 once the second size line is read, before its data arrives.
TEST(ChunkedDecoder, BufferedBodyLimitIsInclusive) {
  const std::string exact = "a\r\n0123456789\r\n0\r\n\r\n";
  EXPECT_EQ(decode_whole(ChunkedRules::buffered(10, 65536), exact).body, "0123456789");
  EXPECT_EQ(decode_whole(ChunkedRules::buffered(9, 65536), exact).error, "bad chunked body");
  EXPECT_EQ(decode_whole(ChunkedRules::buffered(10, 65536), "5\r\n01234\r\n6\r\n").error, "bad chunked body");
}

// decode_held returns a status instead of an error message. A size of "b" (11) above the limit of
// 10 is TooLarge, which differs from the InvalidChunk of a malformed line.
TEST(ChunkedDecoder, BufferedVerdictsTellTheBodyLimitFromAMalformedChunk) {
  struct Case {
    std::string input;
    ChunkDecodeStatus status;
  };
  const Case cases[] = {
      {"a\r\n0123456789\r\n0\r\n\r\n", ChunkDecodeStatus::Complete},
      {"a\r\n01234", ChunkDecodeStatus::Incomplete},
      {"0\r\n\r", ChunkDecodeStatus::Incomplete},
      {"zz\r\n", ChunkDecodeStatus::InvalidChunk},
      {"3\r\nabcXY", ChunkDecodeStatus::InvalidChunk},
      {"0\r\nx: y\r\n\r\n", ChunkDecodeStatus::InvalidChunk},  // no trailers
      {"b\r\n", ChunkDecodeStatus::TooLarge},
      {"5\r\n01234\r\n6\r\n", ChunkDecodeStatus::TooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ChunkedDecoder decoder(ChunkedRules::buffered(10, 65536));
    std::string body;
    EXPECT_EQ(decoder.decode_held(c.input, body), c.status);
  }
}

TEST(ChunkedDecoder, StopsAtTheEndOfTheBody) {
  const std::string body = "3\r\nabc\r\n0\r\n\r\n";
  // The body is 13 bytes. Consumed must stop there and leave "next response" for the caller.
  const Outcome outcome = decode_whole(ChunkedRules::streaming(65536), body + "next response");
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.consumed, body.size());
}

TEST(ChunkedDecoder, ErrorsKeepTheirKindAndStick) {
  ChunkedDecoder decoder(ChunkedRules::streaming(65536));
  // After a failed feed, later feeds return the same error, even for well-formed input.
  const auto first = decoder.feed("zz\r\n");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, IoErrorKind::InvalidData);
  const auto again = decoder.feed("0\r\n\r\n");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), first.error());

  // The message of truncated_error depends on the rule set: streaming gives "truncated response"
  // and buffered gives "body eof", both with UnexpectedEof.
  EXPECT_EQ(ChunkedDecoder(ChunkedRules::streaming(256)).truncated_error(),
            IoError::make(IoErrorKind::UnexpectedEof, "truncated response"));
  EXPECT_EQ(ChunkedDecoder(ChunkedRules::buffered(1, 256)).truncated_error(),
            IoError::make(IoErrorKind::UnexpectedEof, "body eof"));
}

}  // namespace
}  // namespace corvane::http
