/*
 * Tests parsing and validation of the download command's options: the defaults, the accepted range
 * of every numeric and duration option, flag combinations, URL rules, and how --dns and --resolve
 * entries are collapsed and limited. parse_with appends options to a minimal accepted line holding
 * one output and one https URL, so any refusal comes from the appended options alone. Every
 * refusal is expected as kInvalidOptions. The last test builds DownloadArgs by hand to check that
 * validate_download_options enforces the same limits. The CA file variable is cleared around each
 * test because the defaults read it.
 */
#include "cli/download_args.hpp"

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

namespace dravik::cli {
namespace {

class DownloadArgsTest : public ::testing::Test {
 protected:
  // Clearing it before and after each test keeps the defaults from picking up the caller's
  // environment or a value left by another test.
  void SetUp() override { ::unsetenv("DRAVIK_CA_FILE"); }
  void TearDown() override { ::unsetenv("DRAVIK_CA_FILE"); }

  static CommandResult<DownloadArgs> parse(std::vector<std::string> args) {
    return parse_download_options(args);
  }
  // A minimal accepted line plus `extra`.
  static CommandResult<DownloadArgs> parse_with(std::vector<std::string> extra) {
    std::vector<std::string> args = {"-o", "out.bin", "https://a.example/f"};
    args.insert(args.end(), extra.begin(), extra.end());
    return parse(args);
  }
};

TEST_F(DownloadArgsTest, Defaults) {
  // Durations count milliseconds, so 30000 is 30 s and 5000 is 5 s; an overall timeout of 0 is the
  // default.
  const DownloadArgs d = default_download_options();
  EXPECT_FALSE(d.size);
  EXPECT_FALSE(d.max_bytes);
  EXPECT_EQ(d.probe_timeout, Duration(30000));
  EXPECT_EQ(d.connect_timeout, Duration(5000));
  EXPECT_EQ(d.read_idle_timeout, Duration(30000));
  EXPECT_EQ(d.overall_timeout, Duration(0));
  EXPECT_EQ(d.low_speed_time, Duration(10000));
  EXPECT_EQ(d.output, "");
  EXPECT_FALSE(d.ca_file);
  EXPECT_EQ(d.min_free_bytes, 0u);
  EXPECT_EQ(d.low_speed_limit, 16384u);
  EXPECT_TRUE(d.urls.empty());
  EXPECT_TRUE(d.dns.empty());
  EXPECT_TRUE(d.resolve.empty());
  EXPECT_FALSE(d.fallback_url);
  EXPECT_EQ(d.max_parallel, 3u);
  EXPECT_EQ(d.probe_bytes, 262144u);
  EXPECT_EQ(d.retry_rounds, 1u);
  EXPECT_FALSE(d.sha256);
  EXPECT_FALSE(d.quiet || d.json || d.verbose || d.no_cache);
  // The defaults themselves lack only an output and a URL.
  DownloadArgs completed = d;
  completed.output = "x";
  completed.urls = {"https://h/"};
  EXPECT_TRUE(validate_download_options(completed).has_value());
}

TEST_F(DownloadArgsTest, CaFileFromEnvironmentAndOptionWins) {
  ::setenv("DRAVIK_CA_FILE", "/env/ca.pem", 1);
  // The environment value becomes the default and survives parsing unless --ca-file replaces it.
  EXPECT_EQ(default_download_options().ca_file, "/env/ca.pem");
  EXPECT_EQ(parse_with({}).value().ca_file, "/env/ca.pem");
  EXPECT_EQ(parse_with({"--ca-file", "/opt/ca.pem"}).value().ca_file, "/opt/ca.pem");
  ::setenv("DRAVIK_CA_FILE", "", 1);  // set but empty still counts as set
  EXPECT_EQ(default_download_options().ca_file, "");
}

TEST_F(DownloadArgsTest, BoundariesOfEveryLimit) {
  // Each case is a set of options appended to the minimal line, plus whether the whole line must
  // be accepted.
  struct Case {
    std::vector<std::string> extra;
    bool accepted;
  };
  // Accepted ranges: --max-parallel 1 to 3, --probe-bytes up to 1048576, --retry-rounds up to 7,
  // --low-speed-limit up to 1073741824, --max-bytes at least 1, and --size the whole u64 range,
  // with a leading '+' allowed. Durations need a unit: the probe timeout runs up to 600s, the
  // read-idle timeout up to 10m, and the overall timeout up to 86400s (1440m). A bare 10 is
  // refused, and zero is refused everywhere except as a bare 0 for --overall-timeout.
  const Case cases[] = {
      {{"--max-parallel", "1"}, true},
      {{"--max-parallel", "3"}, true},
      {{"--max-parallel", "0"}, false},
      {{"--max-parallel", "4"}, false},
      {{"--probe-bytes", "0"}, true},
      {{"--probe-bytes", "1048576"}, true},
      {{"--probe-bytes", "1048577"}, false},
      {{"--retry-rounds", "0"}, true},
      {{"--retry-rounds", "7"}, true},
      {{"--retry-rounds", "8"}, false},
      {{"--retry-rounds", "4294967296"}, false},  // beyond u32
      {{"--low-speed-limit", "0"}, true},
      {{"--low-speed-limit", "1073741824"}, true},
      {{"--low-speed-limit", "1073741825"}, false},
      {{"--max-bytes", "1"}, true},
      {{"--max-bytes", "0"}, false},
      {{"--size", "0"}, true},
      {{"--size", "18446744073709551615"}, true},
      {{"--size", "18446744073709551616"}, false},
      {{"--min-free-bytes", "+5"}, true},
      {{"--probe-timeout", "600s"}, true},
      {{"--probe-timeout", "601s"}, false},
      {{"--probe-timeout", "0"}, false},
      {{"--connect-timeout", "1ms"}, true},
      {{"--connect-timeout", "10"}, false},
      {{"--read-idle-timeout", "10m"}, true},
      {{"--read-idle-timeout", "11m"}, false},
      {{"--low-speed-time", "0ms"}, false},
      {{"--overall-timeout", "0"}, true},
      {{"--overall-timeout", "86400s"}, true},
      {{"--overall-timeout", "1440m"}, true},
      {{"--overall-timeout", "86401s"}, false},
      {{"--overall-timeout", "0s"}, false},
      {{"--quiet", "--verbose"}, false},
      {{"--json", "--quiet"}, true},
      {{"--json", "--verbose", "--no-cache"}, true},
      {{"--quiet", "--quiet"}, false},  // repeated option
      {{"--output", "again"}, false},   // "-o" and "--output" are one option
      {{"--sha256", std::string(64, 'A')}, true},
      {{"--sha256", std::string(63, 'a')}, false},
      {{"--fallback-url", "https://b.example/f"}, true},
      {{"--fallback-url", "https://a.example/f"}, false},  // equals a primary URL
      {{"--fallback-url", "http://b.example/f"}, false},
      {{"--fallback-url", "https://b.example/f", "--fallback-url", "https://c.example/f"}, false},
      {{"--unknown"}, false},
      {{"-"}, false},
      {{"--output=x"}, false},
      {{"--max-parallel"}, false},  // value missing
      {{"--max-parallel", "--json"}, false},
      {{"https://a.example/f"}, true},  // the same URL twice is two candidates
      {{"http://b.example/f"}, false},
      {{"https://h2/", "https://h3/", "https://h4/", "https://h5/", "https://h6/", "https://h7/",
        "https://h8/"},
       true},
      {{"https://h2/", "https://h3/", "https://h4/", "https://h5/", "https://h6/", "https://h7/",
        "https://h8/", "https://h9/"},
       false},
  };
  // Other rules the cases show: --quiet excludes --verbose; each option may appear once; value and
  // option are separate arguments; --sha256 takes 64 hex digits in either case; URLs are https, at
  // most eight in all (one base URL plus seven), with repeats allowed; and at most one https
  // --fallback-url, differing from every URL.
  for (const auto& c : cases) {
    const auto result = parse_with(c.extra);
    // The joined options label each failure message.
    std::string line;
    for (const auto& a : c.extra)
      line += a + " ";
    EXPECT_EQ(result.has_value(), c.accepted) << line;
    if (!result) {
      // Every refusal, whatever its cause, carries the same kInvalidOptions code.
      EXPECT_EQ(result.error(), kInvalidOptions) << line;
    }
  }
}

TEST_F(DownloadArgsTest, ValuesLandInTheirFields) {
  // A URL may come before the options, and the same URL given twice stays as two entries.
  const auto d = parse({"https://a.example/1",
                        "--output",
                        "-dash-output",
                        "--size",
                        "10",
                        "--max-bytes",
                        "+20",
                        "--min-free-bytes",
                        "30",
                        "--low-speed-limit",
                        "40",
                        "--max-parallel",
                        "2",
                        "--probe-bytes",
                        "50",
                        "--retry-rounds",
                        "6",
                        "--probe-timeout",
                        "1s",
                        "--connect-timeout",
                        "2s",
                        "--read-idle-timeout",
                        "3s",
                        "--low-speed-time",
                        "4s",
                        "--overall-timeout",
                        "5m",
                        "--sha256",
                        std::string(64, 'f'),
                        "--fallback-url",
                        "https://fb.example/x",
                        "--json",
                        "--no-cache",
                        "https://a.example/1"});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->output, "-dash-output");  // a value may begin with '-'
  EXPECT_EQ(d->size, 10u);
  // +20 parses as 20.
  EXPECT_EQ(d->max_bytes, 20u);
  EXPECT_EQ(d->min_free_bytes, 30u);
  EXPECT_EQ(d->low_speed_limit, 40u);
  EXPECT_EQ(d->max_parallel, 2u);
  EXPECT_EQ(d->probe_bytes, 50u);
  EXPECT_EQ(d->retry_rounds, 6u);
  // Units convert to milliseconds: 1s becomes 1000 and 5m becomes 300000.
  EXPECT_EQ(d->probe_timeout, Duration(1000));
  EXPECT_EQ(d->connect_timeout, Duration(2000));
  EXPECT_EQ(d->read_idle_timeout, Duration(3000));
  EXPECT_EQ(d->low_speed_time, Duration(4000));
  EXPECT_EQ(d->overall_timeout, Duration(300000));
  // 64 'f' hex digits decode to a digest whose every byte is 0xff.
  Sha256Digest all_ff;
  all_ff.fill(0xff);
  EXPECT_EQ(d->sha256, all_ff);
  EXPECT_EQ(d->fallback_url, "https://fb.example/x");
  EXPECT_TRUE(d->json && d->no_cache && !d->quiet && !d->verbose);
  EXPECT_EQ(d->urls, (std::vector<std::string>{"https://a.example/1", "https://a.example/1"}));
}

TEST_F(DownloadArgsTest, DnsServers) {
  // The repeated address is dropped, and the first-seen order is kept.
  auto d = parse_with({"--dns", "1.1.1.1", "--dns", "9.9.9.9", "--dns", "1.1.1.1"});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->dns, (std::vector<std::string>{"1.1.1.1", "9.9.9.9"}));

  std::vector<std::string> eight_same, nine_same, eight_distinct;
  for (int i = 0; i < 8; ++i) {
    eight_same.insert(eight_same.end(), {"--dns", "10.0.0.1"});
    eight_distinct.insert(eight_distinct.end(), {"--dns", "10.0.0." + std::to_string(i + 1)});
  }
  nine_same = eight_same;
  nine_same.insert(nine_same.end(), {"--dns", "10.0.0.1"});
  // The same address nine times is held once; only a ninth distinct address is refused.
  EXPECT_EQ(parse_with(nine_same).value().dns, (std::vector<std::string>{"10.0.0.1"}));
  ASSERT_EQ(parse_with(eight_distinct).value().dns.size(), 8u);
  auto nine_distinct = eight_distinct;
  nine_distinct.insert(nine_distinct.end(), {"--dns", "10.0.0.9"});
  EXPECT_FALSE(parse_with(nine_distinct).has_value());
  auto eight_then_repeat = eight_distinct;
  eight_then_repeat.insert(eight_then_repeat.end(), {"--dns", "10.0.0.1"});
  // With eight held, the count check comes first: even a repeat of a held address is refused.
  EXPECT_FALSE(parse_with(eight_then_repeat).has_value());

  // Only dotted-quad IPv4 without leading zeros is taken; three parts, a leading zero, an octet
  // over 255, IPv6, a name or an empty value are all refused.
  for (const char* bad : {"1.2.3", "01.2.3.4", "256.1.1.1", "::1", "dns.example", ""}) {
    EXPECT_FALSE(parse_with({"--dns", bad}).has_value()) << bad;
  }
}

TEST_F(DownloadArgsTest, ResolveOverrides) {
  // Host names are lowercased, so the second entry repeats the first and is dropped.
  auto d = parse_with({"--resolve", "Mirror.EXAMPLE:10.0.0.1", "--resolve", "mirror.example:10.0.0.1",
                       "--resolve", "other:10.0.0.2"});
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->resolve.size(), 2u);
  EXPECT_EQ(d->resolve[0], (ResolveOverride{"mirror.example", {10, 0, 0, 1}}));
  EXPECT_EQ(d->resolve[1], (ResolveOverride{"other", {10, 0, 0, 2}}));

  // A host may map to only one address; the value is host:IPv4 with nothing after it, and both
  // parts must be present.
  const std::vector<std::string> refused[] = {
      {"--resolve", "h:10.0.0.1", "--resolve", "H:10.0.0.2"},  // same host, another address
      {"--resolve", "h:10.0.0.1:443"},
      {"--resolve", ":10.0.0.1"},
      {"--resolve", "h"},
      {"--resolve", "h:"},
      {"--resolve", "h:::1"},
      {"--resolve"},
  };
  for (const auto& extra : refused)
    EXPECT_FALSE(parse_with(extra).has_value()) << extra[1];

  std::vector<std::string> many;
  // 32 distinct hosts is the most accepted.
  for (int i = 0; i < 32; ++i)
    many.insert(many.end(), {"--resolve", "h" + std::to_string(i) + ":10.0.0.1"});
  EXPECT_EQ(parse_with(many).value().resolve.size(), 32u);
  auto repeat_33rd = many;
  repeat_33rd.insert(repeat_33rd.end(), {"--resolve", "h0:10.0.0.1"});  // refused although it repeats one
  EXPECT_FALSE(parse_with(repeat_33rd).has_value());
}

TEST_F(DownloadArgsTest, ValidateRefusesWhatTheParserCannotProduce) {
  DownloadArgs base = default_download_options();
  base.output = "out";
  base.urls = {"https://h/"};
  ASSERT_TRUE(validate_download_options(base).has_value());
  // The parser never produces these: each breaker changes one field of a valid base, and
  // validation alone must refuse the result. Identical repeated entries are counted here, unlike
  // in the parser, so nine equal DNS addresses or 33 equal overrides fail.
  const std::function<void(DownloadArgs&)> breakers[] = {
      [](DownloadArgs& d) { d.output.clear(); },
      [](DownloadArgs& d) { d.urls.clear(); },
      [](DownloadArgs& d) { d.urls = std::vector<std::string>(9, "https://h/"); },
      [](DownloadArgs& d) { d.dns = {"1.2.3.4.5"}; },
      [](DownloadArgs& d) { d.dns = std::vector<std::string>(9, "1.2.3.4"); },
      [](DownloadArgs& d) {
        // An empty host is refused.
        d.resolve = {ResolveOverride{"", {1, 2, 3, 4}}};
      },
      [](DownloadArgs& d) {
        d.resolve = std::vector<ResolveOverride>(33, ResolveOverride{"h", {1, 2, 3, 4}});
      },
      [](DownloadArgs& d) { d.probe_timeout = Duration(0); },
      [](DownloadArgs& d) { d.connect_timeout = Duration(600001); },
      [](DownloadArgs& d) { d.overall_timeout = Duration(86400001); },
      [](DownloadArgs& d) { d.fallback_url = "https://h/"; },
      [](DownloadArgs& d) { d.max_bytes = 0; },
  };
  // The breaker index names the failing case.
  for (std::size_t i = 0; i < std::size(breakers); ++i) {
    DownloadArgs d = base;
    breakers[i](d);
    // Validation reports the same kInvalidOptions code that parsing does.
    EXPECT_EQ(validate_download_options(d), refuse(kInvalidOptions)) << "breaker " << i;
  }
}

}  // namespace
}  // namespace dravik::cli
