#pragma once
// The `openssl` command-line tool as a test peer, for protocol cases the in-process server should not
// be bent into (a TLS 1.1-only server, a server offering only groups we refuse): `openssl s_server` on
// 127.0.0.1 with an ephemeral port, and a one-shot `openssl s_client` run as a control client.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

class OpenSslServer {
 public:
  // Starts `openssl s_server -accept 127.0.0.1:0 ARGS...` and waits for its ACCEPT line.
  explicit OpenSslServer(const std::vector<std::string>& args);
  ~OpenSslServer();
  OpenSslServer(const OpenSslServer&) = delete;
  OpenSslServer& operator=(const OpenSslServer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int output_fd_ = -1;
  int input_fd_ = -1;
  std::uint16_t port_ = 0;
};

struct CommandResult {
  int exit_code = -1;
  std::string output;  // standard output and standard error together
};

// Runs `openssl ARGS...` with standard input from /dev/null and waits for it.
CommandResult run_openssl(const std::vector<std::string>& args);

}  // namespace test_support
