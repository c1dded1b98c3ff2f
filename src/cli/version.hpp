#pragma once
// The program's name and version as `--version` prints them and as the managed-binary check expects.

#include <string_view>

namespace dravik::cli {

inline constexpr std::string_view kProgramName = "dravik";
std::string_view version() noexcept;

}  // namespace dravik::cli
