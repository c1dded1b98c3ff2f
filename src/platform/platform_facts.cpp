/*
 * Gathers the platform facts from uname, sysinfo and files below a root directory, then serves
 * them by name. Each probe turns failure into a fixed word ("unknown" or "none") instead of an
 * error, so platform_info never fails; only memory_total_mb can stay empty. The functions ending
 * in _below take the root as a parameter and test only paths under it, and the string helpers take
 * raw uname text, so their parsing can be run on given input.
 */
#include "platform/platform_facts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>

namespace dravik::platform {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_regular_executable(const std::filesystem::path& path) {
  struct stat info {};
  // Followed through links on purpose: package managers are often links (yum -> dnf-3).
  if (::stat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// The first line of a small system file, without its line feed; nothing when unreadable or empty.
std::optional<std::string> read_first_line(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a FIFO or device at the path from blocking: a read that would block returns
  // an error, and the loop then ends.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[256];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // Stops at the first line feed or once 4096 bytes are read, so a long file is never read
    // whole; the text can pass 4096 by less than one buffer.
    if (text.find('\n') != std::string::npos || text.size() >= 4096) break;
  }
  ::close(fd);
  if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::uint64_t> total_memory_mb() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return std::nullopt;
  // The 128-bit product of totalram and mem_unit cannot overflow; a zero mem_unit is counted as 1.
  const unsigned __int128 bytes =
      static_cast<unsigned __int128>(info.totalram) * (info.mem_unit == 0 ? 1 : info.mem_unit);
  return static_cast<std::uint64_t>(bytes / 1048576);
}

}  // namespace

std::string os_version_from_release(std::string_view release) {
  std::string version;
  std::size_t i = 0;
  // Takes up to three dot-separated digit runs from the start: "5.15.0-91-generic" gives "5.15.0",
  // "6.1-rc2" gives "6.1", and text that starts with no digit gives "unknown".
  for (int numbers = 0; numbers < 3; ++numbers) {
    const std::size_t start = numbers == 0 ? i : i + 1;  // past the "." between numbers
    if (numbers > 0 && (i >= release.size() || release[i] != '.')) break;
    std::size_t end = start;
    while (end < release.size() && is_digit(release[end]))
      ++end;
    if (end == start) break;
    if (numbers > 0) version.push_back('.');
    version.append(release.substr(start, end - start));
    i = end;
  }
  return version.empty() ? "unknown" : version;
}

std::string arch_from_machine(std::string_view machine) {
  if (machine == "x86_64") return "x86_64";
  if (machine == "aarch64") return "aarch64";
  // All 32-bit x86 names fold into "i386"; any other machine name, such as armv7l, gives
  // "unknown".
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") return "i386";
  return "unknown";
}

std::string package_manager_below(const std::filesystem::path& root) {
  struct Manager {
    std::string_view name;
    std::string_view program;
  };
  // The order sets priority: the first manager with an executable in any of the directories wins,
  // so a system with both dnf and yum reports dnf.
  static constexpr Manager kManagers[] = {{"apt", "apt-get"},   {"dnf", "dnf"},       {"yum", "yum"},
                                          {"zypper", "zypper"}, {"pacman", "pacman"}, {"apk", "apk"}};
  static constexpr std::string_view kDirectories[] = {"usr/bin", "bin", "usr/sbin", "sbin"};
  for (const Manager& manager : kManagers) {
    for (const std::string_view directory : kDirectories) {
      if (is_regular_executable(root / directory / manager.program)) return std::string(manager.name);
    }
  }
  return "none";
}

std::string init_system_below(const std::filesystem::path& root) {
  struct stat info {};
  // Any file at run/systemd/system decides systemd; otherwise the first line of process 1's comm
  // file is reported, or "unknown" if it cannot be read.
  if (::stat((root / "run/systemd/system").c_str(), &info) == 0) return "systemd";
  return read_first_line(root / "proc/1/comm").value_or("unknown");
}

std::string_view built_libc() noexcept {
#if defined(__GLIBC__)
  return "glibc";
#elif defined(__linux__) && __has_include(<bits/alltypes.h>)
  // musl announces itself by no macro; this header is its own.
  return "musl";
#else
  return "unknown";
#endif
}

PlatformFacts platform_info() {
  PlatformFacts facts;
  struct utsname names {};
  const bool named = ::uname(&names) == 0;
  facts.os = "linux";
  facts.os_version = named ? os_version_from_release(names.release) : "unknown";
  facts.device = "linux";
  facts.package_manager = package_manager_below("/");
  facts.arch = named ? arch_from_machine(names.machine) : "unknown";
  facts.libc = std::string(built_libc());
  facts.init = init_system_below("/");
  facts.memory_total_mb = total_memory_mb();
  return facts;
}

std::string context_value(const PlatformFacts& facts, std::string_view key) {
  if (key == "os") return facts.os;
  if (key == "os_version") return facts.os_version;
  if (key == "device") return facts.device;
  if (key == "package_manager") return facts.package_manager;
  if (key == "arch") return facts.arch;
  if (key == "libc") return facts.libc;
  if (key == "init") return facts.init;
  // An unknown memory size and any unrecognised key both give "unknown".
  if (key == "memory_total_mb" && facts.memory_total_mb) return std::to_string(*facts.memory_total_mb);
  return "unknown";
}

}  // namespace dravik::platform
