#pragma once
// The body side of a streaming response, without any I/O: it owns the bytes that arrived with the head
// and every control byte read since, the framing's progress and the chunked decoder, and tells its
// driver what to do for each body read of the caller:
//   - Deliver: `count` bytes were copied into the caller's buffer (held bytes); 0 with `ended` set is the
//     end of the body (the driver closes the connection); 0 without it answers an empty buffer;
//   - ReadToCaller: read at most `count` bytes from the connection straight into the caller's buffer and
//     report them with `caller_read_done` (length and close-delimited bodies, chunk data);
//   - ReadControl: read into `control_space()` (a buffer owned here) and report with `control_read_done`
//     (chunk-size lines, chunk terminators, trailers).
// A read that is abandoned (cancelled, raced away) is simply never reported: nothing here changed, and
// a size or trailer line half received stays inside the decoder, so the body reads on correctly.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "corvane/http/body_framing.hpp"
#include "corvane/http/chunked_decoder.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane::http {

inline constexpr std::size_t kControlReadSize = 4096;

class BodyReader {
 public:
  struct Plan {
    enum class Kind { Deliver, ReadToCaller, ReadControl };
    Kind kind = Kind::Deliver;
    std::size_t count = 0;
    bool ended = false;  // Deliver only: the body is complete
  };

  // `held` holds the head and the bytes that came with it; the body starts at `position`.
  BodyReader(BodyFraming framing, std::uint32_t line_limit, std::string held, std::size_t position);

  Result<Plan> plan(std::span<char> out);

  // A connection read of a ReadToCaller plan delivered `count` bytes (0: the connection ended). The
  // result is the caller's count; 0 is the end of a close-delimited body.
  Result<std::size_t> caller_read_done(std::size_t count);

  std::span<char> control_space();
  Result<void> control_read_done(std::size_t count);

  // Drops the bytes held and not yet used (the response was closed).
  void discard() noexcept;

  FramingKind framing() const noexcept { return framing_.kind; }

  // Whether a body read would serve or read bytes (rather than report the end at once).
  bool needs_bytes() const noexcept;

 private:
  std::size_t held_left() const noexcept { return filled_ - position_; }
  std::size_t copy_held(std::span<char> out) noexcept;

  BodyFraming framing_;
  ChunkedDecoder decoder_;
  std::vector<char> buffer_;
  std::size_t filled_ = 0;
  std::size_t position_ = 0;
};

// A connection's read error as a body or head read reports it: an end of stream before the framing
// says the response is complete (among them a TLS close without close_notify) is UnexpectedEof
// "truncated response", so a cut transfer is never taken for a complete one.
IoError response_read_error(IoError error);

}  // namespace corvane::http
