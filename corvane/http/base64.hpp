#pragma once
// base64 encoding of bytes: the standard alphabet ("+", "/") padded with "=", and the URL-safe alphabet
// ("-", "_") without padding, which can stand in a URL query without escaping.

#include <string>
#include <string_view>

namespace corvane::http {

enum class Base64Alphabet { StandardPadded, UrlSafeUnpadded };

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet);

}  // namespace corvane::http
