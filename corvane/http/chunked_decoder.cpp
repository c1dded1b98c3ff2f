/*
 * Implements the chunked state machine. `feed` walks control bytes one at a time and collects size
 * and trailer lines until a CRLF, then hands each finished line to the size or trailer parser,
 * which picks the next state. `decode` alternates between copying data bytes straight into the
 * body and calling `feed`, and `decode_held` turns its result into a verdict. Every fault goes
 * through `fault`, which stores the error and the Failed state so that later calls return the same
 * error.
 */
#include "corvane/http/chunked_decoder.hpp"

#include <algorithm>

#include "corvane/http/utf8.hpp"
#include "corvane/runtime/check.hpp"

namespace corvane::http {

namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One or more hexadecimal digits after an optional '+', no larger than `max`.
std::optional<std::uint64_t> parse_hex(std::string_view text, std::uint64_t max) noexcept {
  // A leading '+' is dropped; a '+' with nothing after it then fails as empty.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const int digit = hex_value(c);
    if (digit < 0) return std::nullopt;
    // Tested before multiplying: value*16+digit stays within `max` only while value <=
    // (max-digit)/16. With max 0xFFFFFFFF, "FFFFFFFF" passes (0x0FFFFFFF is not above 0x0FFFFFFF),
    // but any ninth digit fails.
    if (value > (max - static_cast<std::uint64_t>(digit)) / 16) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

}  // namespace

IoError ChunkedDecoder::truncated_error() const {
  return rules_.dialect == ChunkedDialect::Streaming
             ? IoError::make(IoErrorKind::UnexpectedEof, "truncated response")
             : IoError::make(IoErrorKind::UnexpectedEof, "body eof");
}

tl::unexpected<IoError> ChunkedDecoder::fault(std::string message) {
  IoError error = IoError::make(IoErrorKind::InvalidData, rules_.dialect == ChunkedDialect::Streaming
                                                              ? std::move(message)
                                                              : std::string("bad chunked body"));
  // Failed is sticky: `feed` and `decode` return this stored error on every later call.
  state_ = State::Failed;
  error_ = error;
  return tl::unexpected<IoError>(std::move(error));
}

void ChunkedDecoder::take_data(std::uint64_t count) {
  // Taking the last byte of a chunk moves to Terminator, so the next `feed` expects its CRLF; a
  // count of 0 leaves the state alone.
  CORVANE_CHECK(count <= data_left(), "chunked decoder: more data taken than the chunk holds");
  if (count == 0) return;
  left_ -= count;
  if (left_ == 0) state_ = State::Terminator;
}

Result<void> ChunkedDecoder::terminator_byte(char c) {
  // Captured before counting, because after the second byte it decides between Done and a new size
  // line.
  const bool last = state_ == State::LastTerminator;
  if (rules_.dialect == ChunkedDialect::Streaming) {
    // Each byte is checked as it arrives.
    if (c != (terminator_seen_ == 0 ? '\r' : '\n')) return fault("invalid chunk terminator");
  } else if (terminator_seen_ == 0) {
    // The buffered send judges the two bytes together, once both are held.
    terminator_first_ = c;
  } else if (terminator_first_ != '\r' || c != '\n') {
    return fault("invalid chunk terminator");
  }
  // Only two bytes make a terminator; the counter is reset so the next chunk's terminator starts
  // from its CR.
  if (++terminator_seen_ == 2) {
    terminator_seen_ = 0;
    state_ = last ? State::Done : State::SizeLine;
  }
  return {};
}

Result<void> ChunkedDecoder::size_line(std::string_view line) {
  // The line must be valid UTF-8 before any parsing.
  if (!is_valid_utf8(line)) return fault("invalid chunk size");
  const std::size_t semicolon = line.find(';');  // chunk extensions are ignored
  if (semicolon != std::string_view::npos) line = line.substr(0, semicolon);
  // Streaming sizes may use all 64 bits; buffered sizes stop at 32 bits.
  const std::uint64_t max = rules_.dialect == ChunkedDialect::Streaming ? UINT64_MAX : UINT32_MAX;
  const std::optional<std::uint64_t> size = parse_hex(trim_white_space(line), max);
  if (!size) return fault("invalid chunk size");
  if (*size == 0) {
    // A zero size ends the data: streaming then reads trailer lines until an empty one, buffered
    // expects only the final CRLF.
    state_ = rules_.dialect == ChunkedDialect::Streaming ? State::Trailers : State::LastTerminator;
    return {};
  }
  // Written as a subtraction so decoded_ + size cannot wrap. With limit 100 and 60 bytes decoded,
  // a size of 41 fails because 60 > 100 - 41 = 59.
  if (*size > rules_.body_limit || decoded_ > rules_.body_limit - *size) {
    over_body_limit_ = true;
    return fault("body too large");
  }
  decoded_ += *size;
  left_ = *size;
  state_ = State::Data;
  return {};
}

Result<void> ChunkedDecoder::trailer_line(std::string_view line) {
  // Each line counts with its CRLF toward one running total, so the line limit also bounds the
  // whole trailer block; the sum is widened to 64 bits before the overflow test.
  const std::uint64_t total = std::uint64_t{trailer_bytes_} + line.size() + 2;
  if (total > UINT32_MAX) return fault("trailer overflow");
  trailer_bytes_ = static_cast<std::uint32_t>(total);
  if (trailer_bytes_ > rules_.line_limit) return fault("trailers too large");
  if (line.empty()) {
    state_ = State::Done;
    return {};
  }
  if (line.find(':') == std::string_view::npos) return fault("invalid trailer");
  return {};
}

Result<void> ChunkedDecoder::line_complete() {
  // `line_` ends in CRLF whenever this runs, so dropping two bytes leaves the bare line.
  const std::string_view line(line_.data(), line_.size() - 2);
  Result<void> done = state_ == State::SizeLine ? size_line(line) : trailer_line(line);
  // The buffer is cleared whatever the result, ready for the next line.
  line_.clear();
  return done;
}

Result<std::size_t> ChunkedDecoder::feed(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    switch (state_) {
      case State::Failed:
        return tl::unexpected<IoError>(*error_);
      case State::Data:
      case State::Done:
        // Stops without consuming: data bytes are taken by the caller through `take_data`, and
        // bytes after Done belong to no body.
        return pos;
      case State::Terminator:
      case State::LastTerminator:
        if (auto r = terminator_byte(bytes[pos]); !r) return tl::unexpected<IoError>(r.error());
        ++pos;
        break;
      case State::SizeLine:
      case State::Trailers: {
        const char c = bytes[pos++];
        line_.push_back(c);
        // Tested per byte, CR and LF included, so a line of exactly `line_limit` bytes with its
        // CRLF is accepted.
        if (line_.size() > rules_.line_limit) return fault("chunk line/trailer too large");
        // Only CRLF ends a line; a bare LF stays part of it.
        if (c == '\n' && line_.size() >= 2 && line_[line_.size() - 2] == '\r') {
          if (auto r = line_complete(); !r) return tl::unexpected<IoError>(r.error());
        }
        break;
      }
    }
  }
  // Covers a decoder that had already failed when called with empty input, where the loop never
  // runs.
  if (state_ == State::Failed) return tl::unexpected<IoError>(*error_);
  return pos;
}

Result<std::size_t> ChunkedDecoder::decode(std::string_view input, std::string& body) {
  std::size_t pos = 0;
  while (pos < input.size() && !finished()) {
    if (const std::uint64_t left = data_left(); left > 0) {
      // Copies the smaller of what the chunk still holds and what the input has left; with 10 data
      // bytes left and 4 input bytes, it copies 4 and stays in Data.
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left, input.size() - pos));
      body.append(input.substr(pos, count));
      take_data(count);
      pos += count;
      continue;
    }
    // `feed` stops where data starts or the body ends, so the loop either copies data next or
    // exits on `finished()`.
    const Result<std::size_t> consumed = feed(input.substr(pos));
    if (!consumed) return tl::unexpected<IoError>(consumed.error());
    pos += *consumed;
  }
  if (state_ == State::Failed) return tl::unexpected<IoError>(*error_);
  return pos;
}

ChunkDecodeStatus ChunkedDecoder::decode_held(std::string_view input, std::string& body) {
  if (!decode(input, body)) {
    // The flag set by the size check separates a body-limit refusal from a malformed chunk.
    return over_body_limit_ ? ChunkDecodeStatus::TooLarge : ChunkDecodeStatus::InvalidChunk;
  }
  return finished() ? ChunkDecodeStatus::Complete : ChunkDecodeStatus::Incomplete;
}

}  // namespace corvane::http
