#pragma once
// glibc 2.36's <sys/pidfd.h> lacks the C linkage block, so its declarations would bind to C++-mangled
// names that the C library does not export. Include this header instead.

extern "C" {
#include <sys/pidfd.h>
}
