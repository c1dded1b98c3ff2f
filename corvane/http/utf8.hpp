#pragma once
// UTF-8 text checks for the bytes of a response: header values and chunk-size lines must be valid UTF-8
// (no overlong forms, no surrogates, nothing above U+10FFFF) before they are used, and are then trimmed
// of Unicode white space at both ends.

#include <string_view>

namespace corvane::http {

bool is_valid_utf8(std::string_view bytes) noexcept;

// `text` without the Unicode White_Space characters at its ends; `text` must be valid UTF-8.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace corvane::http
