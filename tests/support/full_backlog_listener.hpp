#pragma once
// A loopback listener whose accept queue is full and never drained: the kernel drops every further
// SYN, so a connect to it stays pending until the client gives up. Reproduces a connect time-out
// without any non-loopback address.

#include <cstdint>
#include <vector>

namespace test_support {

class FullBacklogListener {
 public:
  FullBacklogListener();
  ~FullBacklogListener();
  FullBacklogListener(const FullBacklogListener&) = delete;
  FullBacklogListener& operator=(const FullBacklogListener&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int listen_fd_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

}  // namespace test_support
