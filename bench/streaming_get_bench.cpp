// Streaming GET throughput: a 1 GiB file served by nginx over TLS 1.3 on loopback, read through the
// streaming GET into a discarding buffer, side by side with `curl -o /dev/null` against the same server
// in the same run. Each is repeated 3 times; compare the "min" rows. Counters: wall seconds per GiB
// and CPU seconds per GiB (this process's for the streaming GET, the curl child's for curl). The
// streaming GET runs with piece sizes of 64 and 256 KiB, each without a read idle time-out and with
// the 30 s one a download sets (second argument, seconds; 0 means none).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "corvane/http/streaming.hpp"
#include "corvane/net/root_store.hpp"
#include "corvane/net/tls_config.hpp"
#include "corvane/runtime/run.hpp"
#include "support/loopback_connector.hpp"
#include "support/nginx_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

// The process environment, handed unchanged to the spawned client.
extern char** environ;

namespace {

namespace asio = boost::asio;
namespace http = corvane::http;

// Exactly one GiB, so the per-GiB divisor in the counters is 1.0.
constexpr std::uint64_t kFileBytes = std::uint64_t{1} << 30;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// User plus system time, with seconds and microseconds summed separately: 1 s 500000 µs of user
// time and 250000 µs of system time give 1 + 750000 / 1e6 = 1.75 s.
double cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One server for the whole run: the file is written once.
struct Server {
  Server() {
    // With SIGPIPE ignored, writing to a socket the peer has closed fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::filesystem::create_directories(dir.path() / "www");
    std::string block(1 << 20, '\0');
    // A fixed seed makes the 1 MiB block, and so the served file, identical on every run.
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i < block.size(); i += 8) {
      const std::uint64_t word = random();
      std::memcpy(block.data() + i, &word, 8);
    }
    std::ofstream out(dir.path() / "www" / "big.bin", std::ios::binary);
    for (std::uint64_t written = 0; written < kFileBytes; written += block.size())
      out << block;
    out.close();
    // The CA on disk, for the spawned client's --cacert.
    std::ofstream(dir.path() / "ca.pem") << ca.pem();
    // Issued for mirror.test, the host in url(), so both clients verify the certificate by that
    // name.
    nginx = std::make_unique<test_support::NginxServer>(dir.path(), ca.issue({{"mirror.test"}, {}, {}}),
                                                        dir.path() / "www");
    corvane::tls::RootCertStore roots;
    (void)roots.add_pem(ca.pem());
    config = *corvane::tls::ClientConfig::create(roots);
  }
  std::string url() const { return "https://mirror.test:" + std::to_string(nginx->port()) + "/big.bin"; }

  test_support::TempDir dir;
  test_support::TestCa ca{"bench CA"};
  std::unique_ptr<test_support::NginxServer> nginx;
  std::shared_ptr<const corvane::tls::ClientConfig> config;
};

// Built on first use by whichever benchmark runs first and shared by both, so the setup happens
// only once.
Server& server() {
  static Server instance;
  return instance;
}

// Returns the body bytes read in `piece`-sized reads until the end or an error, or 0 when the head
// fails; a shortfall shows only as a total below kFileBytes.
asio::awaitable<std::uint64_t> stream_to_nowhere(http::HttpClient client, std::string url,
                                                 std::size_t piece) {
  const corvane::Context ctx = corvane::Context::new_root();
  http::Request request("GET", std::move(url));
  auto response = co_await http::streaming::exchange_head(std::move(client), std::move(request), ctx);
  if (!response) co_return 0;
  std::vector<std::uint8_t> buffer(piece);
  std::uint64_t total = 0;
  for (;;) {
    auto n = co_await response->read(ctx, buffer);
    if (!n || *n == 0) break;
    total += *n;
  }
  co_return total;
}

void BM_StreamingGet(benchmark::State& state) {
  Server& s = server();
  if (!s.nginx->running()) {
    state.SkipWithError("nginx is not installed");
    return;
  }
  http::ClientOptions options;
  // Every connection goes to the server's loopback port with the test-CA configuration, whatever
  // the URL's host.
  options.connector = std::make_shared<test_support::LoopbackConnector>(s.nginx->port(), s.config);
  options.header_limit = 16384;
  // range(1) is the idle limit in seconds; at 0 the option keeps its default.
  if (state.range(1) > 0) options.read_timeout = std::chrono::seconds(state.range(1));
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    // A fresh loop and client for each iteration, so every download includes its own connect and
    // handshake.
    asio::io_context io;
    const std::uint64_t got = corvane::run_until_complete(
        io, stream_to_nowhere(http::HttpClient(options), s.url(), static_cast<std::size_t>(state.range(0))));
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    cpu += cpu_seconds(after) - cpu_seconds(before);
    if (got != kFileBytes) state.SkipWithError("short body");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
  // With Iterations(1), each repetition's counter is that one download: 0.8 s of wall time reads
  // as 0.8 s per GiB.
  state.counters["wall_s_per_GiB"] = wall / static_cast<double>(state.iterations()) / (kFileBytes / kGiB);
  state.counters["cpu_s_per_GiB"] = cpu / static_cast<double>(state.iterations()) / (kFileBytes / kGiB);
}
BENCHMARK(BM_StreamingGet)
    ->ArgNames({"piece", "idle_s"})
    ->Args({64 * 1024, 0})
    ->Args({64 * 1024, 30})
    ->Args({256 * 1024, 0})
    ->Args({256 * 1024, 30})
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_Curl(benchmark::State& state) {
  Server& s = server();
  if (!s.nginx->running()) {
    state.SkipWithError("nginx is not installed");
    return;
  }
  const std::string port = std::to_string(s.nginx->port());
  // --resolve maps mirror.test to loopback on the server's port, so the certificate name matches
  // with no DNS lookup; the program path is absolute because posix_spawn does not search PATH.
  std::vector<std::string> arg_strings = {"/usr/bin/curl",
                                          "-sS",
                                          "-o",
                                          "/dev/null",
                                          "--cacert",
                                          (s.dir.path() / "ca.pem").string(),
                                          "--resolve",
                                          "mirror.test:" + port + ":127.0.0.1",
                                          s.url()};
  // Pointers into arg_strings, which must outlive every spawn, ending with the null entry that
  // argv requires.
  std::vector<char*> args;
  for (auto& a : arg_strings)
    args.push_back(a.data());
  args.push_back(nullptr);
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    rusage before{}, after{};
    // RUSAGE_CHILDREN counts only children already reaped, so the after sample must follow
    // waitpid.
    getrusage(RUSAGE_CHILDREN, &before);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int status = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0) waitpid(pid, &status, 0);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_CHILDREN, &after);
    cpu += cpu_seconds(after) - cpu_seconds(before);
    // status stays -1 when the spawn failed; otherwise it is 0 only for a normal exit with code 0,
    // so any other outcome counts as a failure.
    if (status != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
  state.counters["wall_s_per_GiB"] = wall / static_cast<double>(state.iterations()) / (kFileBytes / kGiB);
  state.counters["cpu_s_per_GiB"] = cpu / static_cast<double>(state.iterations()) / (kFileBytes / kGiB);
}
BENCHMARK(BM_Curl)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
