#pragma once
// Runs the current test case again in a child process that has its own mount namespace with a fresh
// tmpfs, so that a case can fill a small volume, mount over it or remount it without touching the
// machine's mounts. Needs root (CI runs as root) or unprivileged user namespaces.
//
//   TEST(Suite, Case) {
//     if (test_support::rerun_on_private_tmpfs({.mount_options = "size=256k"})) return;
//     const auto dir = test_support::private_tmpfs_path();  // the tmpfs, inside the child
//     ...
//   }

#include <filesystem>
#include <string>

namespace test_support {

struct TmpfsOptions {
  std::string mount_options = "size=1m";  // tmpfs data, for example "size=64k,nr_inodes=16"
  unsigned long flags = 0;                // mount flags such as MS_NOEXEC or MS_RDONLY
  std::string directory_name = "tmpfs";   // name of the mount point inside a fresh temp dir
};

// In the test process: runs the current case in the child, records a failure when the child fails or
// cannot set up the namespace, and returns true (the caller returns). Inside the child: returns false.
bool rerun_on_private_tmpfs(const TmpfsOptions& options = {});

// Inside the child: the mounted tmpfs directory.
std::filesystem::path private_tmpfs_path();

}  // namespace test_support
