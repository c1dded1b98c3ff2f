#pragma once
// Small text rules shared by the commands that read names and values from files and the system: blank
// trimming of "key = value" parts and the UTF-8 check applied before a byte string is treated as text.

#include <string_view>

namespace dravik::platform {

// The text without leading and trailing spaces and tabs.
std::string_view trim_blanks(std::string_view text) noexcept;

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace dravik::platform
