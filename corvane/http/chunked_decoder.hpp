#pragma once
// Incremental decoder of a chunked response body. It is fed the bytes of the stream as they arrive and
// keeps its whole position between calls, including a size or trailer line that is only partly received,
// so a reader may stop between any two bytes (an abandoned read, a buffer boundary) and go on later
// with nothing lost or decoded twice.
//
// The decoder separates control bytes (size lines, the CRLF after each chunk's data, trailers) from
// chunk data: `feed` consumes control bytes and stops where data starts; the caller then takes up to
// `data_left()` data bytes itself, straight from its input into its destination, and reports them with
// `take_data`. `decode` does both for bytes held in memory.
//
// Two rule sets: the streaming GET's (64-bit sizes, trailer lines up to the line limit, a message for
// each fault, "truncated response" at a premature end) and the buffered send's (32-bit sizes, no
// trailers, a total body limit, every fault "bad chunked body", "body eof" at a premature end). Both
// bound a size or trailer line, CRLF included, by the line limit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/runtime/io_error.hpp"

namespace corvane::http {

enum class ChunkedDialect { Streaming, Buffered };

// The buffered send's verdict on the bytes it holds: the body is complete, more bytes are needed, or
// the body is refused (a malformed chunk, or more data than the body limit).
enum class ChunkDecodeStatus { Complete, Incomplete, InvalidChunk, TooLarge };

struct ChunkedRules {
  ChunkedDialect dialect = ChunkedDialect::Streaming;
  std::uint32_t line_limit = 65536;  // longest size or trailer line with its CRLF; also the trailer block
  std::uint64_t body_limit = UINT64_MAX;  // most decoded bytes (the buffered send's body limit)

  static ChunkedRules streaming(std::uint32_t line_limit) {
    return ChunkedRules{ChunkedDialect::Streaming, line_limit, UINT64_MAX};
  }
  static ChunkedRules buffered(std::uint32_t body_limit, std::uint32_t line_limit) {
    return ChunkedRules{ChunkedDialect::Buffered, line_limit, body_limit};
  }
};

class ChunkedDecoder {
 public:
  explicit ChunkedDecoder(ChunkedRules rules) : rules_(rules) {}

  // Chunk data bytes that may be taken next; 0 while control bytes are expected or after the end.
  std::uint64_t data_left() const noexcept { return state_ == State::Data ? left_ : 0; }

  // Records `count` data bytes taken by the caller; `count` must not exceed `data_left()`.
  void take_data(std::uint64_t count);

  // Consumes control bytes from the front of `bytes` and returns how many it consumed. It stops early
  // where chunk data starts (`data_left()` > 0) or where the body ends (`finished()`); a partial line
  // is kept inside. A fault is returned as an error and sticks.
  Result<std::size_t> feed(std::string_view bytes);

  // Decodes bytes held in memory: appends the chunk data to `body` and returns the count of input bytes
  // consumed (less than the input only when the body ended inside it).
  Result<std::size_t> decode(std::string_view input, std::string& body);

  // `decode` as a verdict: all of `input` is decoded unless the body ends or is refused inside it.
  ChunkDecodeStatus decode_held(std::string_view input, std::string& body);

  // The body has ended (the last chunk and its trailers or CRLF were read).
  bool finished() const noexcept { return state_ == State::Done; }

  // The error for a stream that ends before the body does.
  IoError truncated_error() const;

 private:
  enum class State { SizeLine, Data, Terminator, LastTerminator, Trailers, Done, Failed };

  tl::unexpected<IoError> fault(std::string message);
  Result<void> line_complete();
  Result<void> size_line(std::string_view line);
  Result<void> trailer_line(std::string_view line);
  Result<void> terminator_byte(char c);

  ChunkedRules rules_;
  State state_ = State::SizeLine;
  std::string line_;           // the size or trailer line received so far, CRLF included
  std::uint64_t left_ = 0;     // data bytes left in the current chunk
  std::uint64_t decoded_ = 0;  // data bytes announced so far (for the body limit)
  std::uint32_t trailer_bytes_ = 0;
  std::uint8_t terminator_seen_ = 0;
  bool over_body_limit_ = false;  // the fault was the body limit
  char terminator_first_ = 0;
  std::optional<IoError> error_;
};

}  // namespace corvane::http
