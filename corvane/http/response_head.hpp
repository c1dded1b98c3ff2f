#pragma once
// The head of an HTTP/1.x response (status line and header fields) and its parser. The parser is fed
// every byte received so far and answers: complete (with the head), incomplete (more bytes needed) or
// malformed. It takes no byte beyond the blank line that ends the head.
//
// Grammar: empty lines before the status line are skipped; "HTTP/1.0" or "HTTP/1.1", one space, three
// digits, then a space and a reason phrase or the line end; lines end with CRLF or a bare LF; reason
// bytes are HTAB, SP, visible ASCII or 0x80-0xFF (a reason with non-ASCII bytes is kept as empty); a
// header name is a token directly followed by ':'; value bytes are HTAB, SP, visible ASCII or 0x80-0xFF,
// must form valid UTF-8 and are trimmed; any other control byte, a continuation line (starting with SP
// or HTAB) and a 101st header are malformed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/http/header_list.hpp"

namespace corvane::http {

inline constexpr std::size_t kMaxResponseHeaders = 100;

struct ResponseHead {
  std::string reason;        // empty when the server's phrase holds bytes outside ASCII
  HeaderList headers;        // lower-case names, trimmed values, in the order received
  std::size_t head_len = 0;  // bytes of the head including its final blank line (and skipped empty lines)
  std::uint16_t status = 0;
};

enum class HeadVerdict { Complete, Incomplete, Malformed };

struct HeadParse {
  HeadVerdict verdict = HeadVerdict::Incomplete;
  ResponseHead head;  // meaningful only when the verdict is Complete
};

HeadParse parse_response_head(std::string_view bytes);

}  // namespace corvane::http
