/*
 * Opens a loopback TCP listener on a kernel-chosen port with a backlog of 0, then connects one
 * socket that is never accepted, so that socket occupies the queue. The listener and the filler
 * stay open until the destructor closes them.
 */
#include "support/full_backlog_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

FullBacklogListener::FullBacklogListener() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname writes the chosen port back into the same address, which the filler then connects
  // to.
  socklen_t len = sizeof addr;
  // Backlog 0: the accept queue holds one connection, and it is never accepted.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 0) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("full backlog listener: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  // One completed connection fills the queue.
  const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (filler < 0 || ::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("full backlog listener: cannot fill the queue");
  }
  // Kept open, because closing it would free the queue slot.
  fillers_.push_back(filler);
}

FullBacklogListener::~FullBacklogListener() {
  for (const int fd : fillers_)
    ::close(fd);
  ::close(listen_fd_);
}

}  // namespace test_support
