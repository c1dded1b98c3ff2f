#pragma once
// The eight facts that describe the machine: shown by `context`, matched against installers and handed to
// them as DRAVIK_* variables. Index documents match os, package_manager and arch exactly, so the values
// are a contract: "linux", the package manager's short name, and the normalised architecture.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dravik::platform {

struct PlatformFacts {
  std::string os;
  std::string os_version;
  std::string device;
  std::string package_manager;
  std::string arch;
  std::string libc;
  std::string init;
  std::optional<std::uint64_t> memory_total_mb;  // absent when the memory query failed

  friend bool operator==(const PlatformFacts&, const PlatformFacts&) = default;
};

// The fact names in the order every output follows.
inline constexpr std::array<std::string_view, 8> kFactKeys = {
    "os", "os_version", "device", "package_manager", "arch", "libc", "init", "memory_total_mb"};

// Gathers the facts of this machine; cannot fail (an unanswerable query gives "unknown" or no memory).
PlatformFacts platform_info();

// A fact as text: strings as they are, the memory in decimal, "unknown" for no memory or an unknown key.
std::string context_value(const PlatformFacts& facts, std::string_view key);

// The pieces of platform_info, each on its own input so they can be tried on any system's answers.
// The leading dot-separated numbers of a kernel release, at most three ("6.1.0-18-amd64" -> "6.1.0").
std::string os_version_from_release(std::string_view release);
// The architecture name from the kernel's machine name (x86_64, aarch64, i386 for i386 to i686).
std::string arch_from_machine(std::string_view machine);
// The first known package manager found as a regular executable file in the system's binary directories
// below `root` ("/" for this machine); the PATH is not consulted.
std::string package_manager_below(const std::filesystem::path& root);
// "systemd" when `root`/run/systemd/system exists, else the name of process 1, else "unknown".
std::string init_system_below(const std::filesystem::path& root);
// The C library the program was built against.
std::string_view built_libc() noexcept;

}  // namespace dravik::platform
