#pragma once
// Runs a piece of a test under an unprivileged uid (65534), so that permission checks really apply:
// root ignores file modes, and CI runs as root. The function runs in a forked child; its int result
// comes back through the exit status (0..255). When the test already runs unprivileged, the child
// keeps its uid.

#include <functional>

namespace test_support {

// Returns the child's result, or -1 when the child could not drop privileges or died.
int run_unprivileged(const std::function<int()>& body);

// The uid/gid the child runs as when the test runs as root.
inline constexpr unsigned kUnprivilegedId = 65534;

}  // namespace test_support
