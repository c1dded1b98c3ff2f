/*
 * Runs nginx as a TLS 1.3 server for one directory on a loopback port. The constructor writes the
 * certificate files and a configuration into dir, opens the listening socket itself, and spawns
 * nginx with that socket's number in the NGINX environment variable. Each failure returns early
 * and leaves pid_ at -1, which running() reports and which makes the destructor skip the SIGTERM
 * and reap.
 */
#include "support/nginx_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace test_support {

// Only these two paths are checked, and each must be executable.
std::optional<std::filesystem::path> NginxServer::binary() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(candidate, X_OK) == 0) return std::filesystem::path(candidate);
  }
  return std::nullopt;
}

NginxServer::NginxServer(const std::filesystem::path& dir, const TestCertificate& certificate,
                         const std::filesystem::path& root)
    : dir_(dir) {
  const auto nginx = binary();
  // Without nginx, port_ stays 0 and pid_ stays -1.
  if (!nginx) return;
  const auto [cert_file, key_file] = write_pem_files(dir, "nginx", certificate);

  // Inherited by nginx: not close-on-exec.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 lets the kernel pick, and getsockname reads the choice back so the configuration can
  // name it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 511) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return;
  }
  // Set before the spawn, so port() holds a value even when nginx then fails to start.
  port_ = ntohs(address.sin_port);

  const std::string d = dir.string();
  std::ofstream config(dir / "nginx.conf");
  // A single-process nginx does not adopt inherited sockets; a master with one worker does. As root the
  // worker would otherwise run as nobody and be refused the private temp directory.
  config << "daemon off;\nmaster_process on;\nuser root;\nworker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n  access_log off;\n  sendfile on;\n"
         << "  client_body_temp_path " << d << "/client_body;\n  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << " ssl;\n    server_name mirror.test;\n"
         << "    ssl_certificate " << cert_file.string() << ";\n    ssl_certificate_key " << key_file.string()
         << ";\n    ssl_protocols TLSv1.3;\n    root " << root.string() << ";\n  }\n}\n";
  config.close();

  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e)
    env_strings.emplace_back(*e);
  // Added after the inherited environment; the semicolon ends the list of descriptors that nginx
  // reads from this variable.
  env_strings.push_back("NGINX=" + std::to_string(fd) + ";");
  std::vector<char*> env;
  for (auto& s : env_strings)
    env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> arg_strings = {nginx->string(), "-e", d + "/error.log", "-p",
                                          d + "/",         "-c", d + "/nginx.conf"};
  std::vector<char*> args;
  for (auto& s : arg_strings)
    args.push_back(s.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  // If the spawn fails, pid_ stays -1. The parent's copy of the socket is closed either way,
  // because the child inherited its own.
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env.data()) == 0) pid_ = pid;
  ::close(fd);
}

NginxServer::~NginxServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Retries only when a signal interrupts the wait; any other error ends it.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string NginxServer::error_log() const {
  // Returns an empty string when the log does not exist or cannot be read.
  std::ifstream in(dir_ / "error.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace test_support
