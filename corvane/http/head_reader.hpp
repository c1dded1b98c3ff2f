#pragma once
// Reads a response head under a byte limit without doing any I/O itself: the caller asks what to do,
// reads at most `read_size()` bytes when more are needed, and appends them. The bytes held after the
// head are the first body bytes.
//
// The streaming GET never holds more than the limit: it reads at most min(limit - held, 4096) bytes,
// calls a malformed head "invalid response headers" and an early end "truncated response". The
// buffered send reads up to 4096 bytes at a time, fails as soon as it holds more than the limit (even
// when a head would be complete within it), and calls its faults "bad response" and "response eof".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/http/response_head.hpp"
#include "corvane/runtime/io_error.hpp"

namespace corvane::http {

enum class HeadDialect { Streaming, Buffered };

inline constexpr std::size_t kHeadReadPiece = 4096;

class HeadReader {
 public:
  HeadReader(HeadDialect dialect, std::uint32_t limit) : dialect_(dialect), limit_(limit) {}

  // Judges the bytes held: the head once it is complete; nothing while more bytes are needed (read at
  // most `read_size()` and `append` them); or the failure ("headers too large", malformed).
  Result<std::optional<ResponseHead>> decide() const;

  // How many bytes the next read may take (never 0 while `decide` asks for more).
  std::size_t read_size() const noexcept;

  // Adds received bytes; an empty piece is the end of the stream, which fails.
  Result<void> append(std::string_view bytes);

  const std::string& held() const noexcept { return held_; }
  std::string take_held() noexcept { return std::move(held_); }

 private:
  HeadDialect dialect_;
  std::uint32_t limit_;
  std::string held_;
};

}  // namespace corvane::http
