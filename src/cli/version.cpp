/*
 * Exposes the DRAVIK_VERSION macro as the version that --version prints.
 */
#include "cli/version.hpp"

namespace dravik::cli {

std::string_view version() noexcept { return DRAVIK_VERSION; }

}  // namespace dravik::cli
