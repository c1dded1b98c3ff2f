/*
 * A pull-style body reader that performs no I/O itself: plan decides the next step for a caller's
 * buffer, either delivering bytes already held from the head read, asking the caller to read
 * straight into its buffer and report through caller_read_done, or asking for a control read into
 * control_space, reported through control_read_done, so the chunked decoder sees sizes and line
 * ends. framing_ tracks what remains and turns to None once the body has ended.
 */
#include "corvane/http/body_reader.hpp"

#include <algorithm>
#include <cstring>

#include "corvane/runtime/check.hpp"

namespace corvane::http {

namespace {

IoError truncated() {
  return IoError::make(IoErrorKind::UnexpectedEof, "truncated response");
}

}  // namespace

BodyReader::BodyReader(BodyFraming framing, std::uint32_t line_limit, std::string held, std::size_t position)
    : framing_(framing),
      decoder_(ChunkedRules::streaming(line_limit)),
      buffer_(held.begin(), held.end()),
      filled_(held.size()),
      position_(std::min(position, held.size())) {}

std::size_t BodyReader::copy_held(std::span<char> out) noexcept {
  const std::size_t count = std::min(out.size(), held_left());
  std::memcpy(out.data(), buffer_.data() + position_, count);
  position_ += count;
  return count;
}

Result<BodyReader::Plan> BodyReader::plan(std::span<char> out) {
  // An empty buffer returns zero without marking the end, so a zero-sized read is not mistaken for
  // the end of the body.
  if (out.empty()) return Plan{Plan::Kind::Deliver, 0, false};
  switch (framing_.kind) {
    case FramingKind::None:
      return Plan{Plan::Kind::Deliver, 0, true};
    case FramingKind::Length: {
      if (framing_.length == 0) {
        framing_.kind = FramingKind::None;
        return Plan{Plan::Kind::Deliver, 0, true};
      }
      // Example: 10 bytes left, a 4-byte buffer and 6 held bytes: want is 4, four held bytes are
      // copied and 6 remain to read.
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(framing_.length, out.size()));
      if (held_left() == 0) return Plan{Plan::Kind::ReadToCaller, want, false};
      const std::size_t count = copy_held(out.first(want));
      framing_.length -= count;
      return Plan{Plan::Kind::Deliver, count, false};
    }
    case FramingKind::UntilClose:
      if (held_left() == 0) return Plan{Plan::Kind::ReadToCaller, out.size(), false};
      return Plan{Plan::Kind::Deliver, copy_held(out), false};
    case FramingKind::Chunked:
      for (;;) {
        if (decoder_.finished()) {
          framing_.kind = FramingKind::None;
          return Plan{Plan::Kind::Deliver, 0, true};
        }
        if (const std::uint64_t left = decoder_.data_left(); left > 0) {
          const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, out.size()));
          if (held_left() == 0) return Plan{Plan::Kind::ReadToCaller, want, false};
          const std::size_t count = copy_held(out.first(want));
          decoder_.take_data(count);
          return Plan{Plan::Kind::Deliver, count, false};
        }
        // Between chunks the decoder needs sizes and line ends: with none held a control read is
        // asked for, otherwise the held bytes are fed and the loop repeats until data, the end or
        // an error comes.
        if (held_left() == 0) return Plan{Plan::Kind::ReadControl, kControlReadSize, false};
        const Result<std::size_t> consumed =
            decoder_.feed(std::string_view(buffer_.data() + position_, held_left()));
        if (!consumed) return tl::unexpected<IoError>(consumed.error());
        position_ += *consumed;
      }
  }
  return Plan{Plan::Kind::Deliver, 0, true};
}

Result<std::size_t> BodyReader::caller_read_done(std::size_t count) {
  switch (framing_.kind) {
    case FramingKind::Length:
      // A zero-byte read before the length is reached means the connection ended early.
      if (count == 0) return tl::unexpected<IoError>(truncated());
      CORVANE_CHECK(count <= framing_.length, "body read past its length");
      framing_.length -= count;
      return count;
    case FramingKind::UntilClose:
      // For until-close framing a zero read is the normal end of the body.
      if (count == 0) framing_.kind = FramingKind::None;
      return count;
    case FramingKind::Chunked:
      if (count == 0) return tl::unexpected<IoError>(decoder_.truncated_error());
      decoder_.take_data(count);
      return count;
    case FramingKind::None:
      break;
  }
  CORVANE_CHECK(false, "body read reported without a read planned");
  return count;
}

std::span<char> BodyReader::control_space() {
  // The buffer is reused from its start, so held bytes still in it would be lost; hence the check.
  CORVANE_CHECK(held_left() == 0, "control read while held bytes remain");
  filled_ = 0;
  position_ = 0;
  if (buffer_.size() < kControlReadSize) buffer_.resize(kControlReadSize);
  return std::span<char>(buffer_.data(), kControlReadSize);
}

Result<void> BodyReader::control_read_done(std::size_t count) {
  if (count == 0) return tl::unexpected<IoError>(decoder_.truncated_error());
  CORVANE_CHECK(count <= kControlReadSize, "control read larger than its space");
  filled_ = count;
  position_ = 0;
  return {};
}

bool BodyReader::needs_bytes() const noexcept {
  switch (framing_.kind) {
    case FramingKind::Length:
      return framing_.length > 0;
    case FramingKind::Chunked:
      return !decoder_.finished();
    case FramingKind::UntilClose:
      return true;
    case FramingKind::None:
      return false;
  }
  return false;
}

void BodyReader::discard() noexcept {
  filled_ = 0;
  position_ = 0;
  buffer_.clear();
  buffer_.shrink_to_fit();
}

IoError response_read_error(IoError error) {
  if (error.kind == IoErrorKind::UnexpectedEof) return truncated();
  return error;
}

}  // namespace corvane::http
