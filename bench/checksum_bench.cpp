// How fast `checksum` hashes a file: the whole file path (open, 32 KiB reads, SHA-256) against hashing
// the same bytes already in memory, which is the ceiling the file path can reach. The file is read once
// before timing so both measure hashing from the page cache, not the disk.
// For the whole command against sha256sum and `openssl dgst -sha256`, see bench/checksum_compare.sh.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "checksum/checksum_command.hpp"
#include "checksum/sha256.hpp"

namespace {

constexpr std::size_t kFileBytes = std::size_t{256} << 20;

std::string make_bytes() {
  std::string bytes(kFileBytes, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return bytes;
}

const std::string& bytes() {
  static const std::string data = make_bytes();
  return data;
}

// The file to hash, removed again when the benchmark program ends.
struct BenchFile {
  std::string path;
  BenchFile() {
    path = (std::filesystem::temp_directory_path() / "dravik-bench-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) std::abort();
    ::close(fd);
    std::ofstream(path, std::ios::binary) << bytes();
  }
  ~BenchFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

const std::string& file_path() {
  static const BenchFile file;
  return file.path;
}

void BM_HashFile(benchmark::State& state) {
  const std::string& path = file_path();
  (void)dravik::checksum::hash_regular_file(path);
  for (auto _ : state) {
    auto digest = dravik::checksum::hash_regular_file(path);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_HashFile)->Unit(benchmark::kMillisecond);

void BM_HashMemory(benchmark::State& state) {
  const std::string& data = bytes();
  for (auto _ : state) {
    auto digest = dravik::checksum::sha256_of(data);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_HashMemory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
