/*
 * Decides from the bytes gathered so far whether a response head is complete, needs more bytes or
 * has failed, and sizes the next read. The caller loops over decide, read_size and append until
 * decide returns a head or an error. The streaming and buffered dialects differ in their error
 * wording and in how the limit bounds reads and appends.
 */
#include "corvane/http/head_reader.hpp"

#include <algorithm>

namespace corvane::http {

Result<std::optional<ResponseHead>> HeadReader::decide() const {
  HeadParse parse = parse_response_head(held_);
  switch (parse.verdict) {
    case HeadVerdict::Malformed:
      return fail(IoErrorKind::InvalidData,
                  dialect_ == HeadDialect::Streaming ? "invalid response headers" : "bad response");
    case HeadVerdict::Incomplete:
      // An incomplete head that already fills the limit can never complete within it. It fails
      // here so that decide never asks for a zero-byte read.
      if (held_.size() >= limit_) return fail(IoErrorKind::InvalidData, "headers too large");
      return std::optional<ResponseHead>();
    case HeadVerdict::Complete:
      if (parse.head.head_len > limit_) return fail(IoErrorKind::InvalidData, "headers too large");
      return std::optional<ResponseHead>(std::move(parse.head));
  }
  // Reached only when the verdict holds a value outside the three enumerators.
  return fail(IoErrorKind::InvalidData, "headers too large");
}

std::size_t HeadReader::read_size() const noexcept {
  if (dialect_ == HeadDialect::Buffered) return kHeadReadPiece;
  if (held_.size() >= limit_) return 0;
  // For example, a limit of 10000 with 8000 bytes held gives min(2000, 4096) = 2000, so the held
  // bytes never pass the limit.
  return std::min<std::size_t>(limit_ - held_.size(), kHeadReadPiece);
}

Result<void> HeadReader::append(std::string_view bytes) {
  if (bytes.empty()) {
    return fail(IoErrorKind::UnexpectedEof,
                dialect_ == HeadDialect::Streaming ? "truncated response" : "response eof");
  }
  held_.append(bytes);
  if (dialect_ == HeadDialect::Buffered && held_.size() > limit_) {
    return fail(IoErrorKind::InvalidData, "headers too large");
  }
  return {};
}

}  // namespace corvane::http
