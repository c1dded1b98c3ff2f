#pragma once
// nginx serving a directory over TLS 1.3 on a loopback port, as a real server for integration tests and
// benchmarks. The listening socket is opened here and handed to nginx through its inherited-socket
// variable, so connections are accepted (queued) from the moment the object exists: nothing waits for
// nginx to start. Its configuration, pid file, logs and temporary paths all live in `dir`.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/test_ca.hpp"

namespace test_support {

class NginxServer {
 public:
  // The nginx binary, when installed.
  static std::optional<std::filesystem::path> binary();

  NginxServer(const std::filesystem::path& dir, const TestCertificate& certificate,
              const std::filesystem::path& root);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  std::uint16_t port() const { return port_; }
  bool running() const { return pid_ > 0; }
  // The error log, for a failure message.
  std::string error_log() const;

 private:
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace test_support
