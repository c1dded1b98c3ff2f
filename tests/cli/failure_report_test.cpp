#include "cli/failure_report.hpp"

#include <gtest/gtest.h>

namespace dravik::cli {
namespace {

TEST(FailureReport, KindsAndCodes) {
  struct Case {
    CommandError error;
    std::string_view kind;
    int code;
  };
  const Case cases[] = {
      {kInvalidOptions, "invalid_options", 2}, {kHttpError, "http", 10}, {kIntegrityError, "integrity", 11},
      {kFilesystemError, "filesystem", 12},    {kDnsError, "dns", 13},   {kTlsError, "tls", 14},
      {kTimeoutError, "timeout", 15},          {kRunError, "run", 16},   {kInstallError, "install", 17},
      {kCanceledError, "canceled", 130},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind, c.kind);
    EXPECT_EQ(c.error.code, c.code);
  }
}

TEST(FailureReport, EqualityComparesCodeAndKind) {
  EXPECT_TRUE(kRunError.eq(CommandError{"run", 16}));
  EXPECT_FALSE(kRunError.eq(CommandError{"run", 17}));
  EXPECT_FALSE(kRunError.eq(CommandError{"install", 16}));
  EXPECT_FALSE(kRunError.eq(kInstallError));
}

TEST(FailureReport, JsonObjectIsCompactWithSortedKeys) {
  EXPECT_EQ(failure_json(kHttpError), R"({"attempts":0,"error_kind":"http","exit_code":10,"ok":false})");
  EXPECT_EQ(failure_json(kCanceledError),
            R"({"attempts":0,"error_kind":"canceled","exit_code":130,"ok":false})");
  EXPECT_EQ(failure_json(kInvalidOptions),
            R"({"attempts":0,"error_kind":"invalid_options","exit_code":2,"ok":false})");
}

TEST(FailureReport, MessageByCommandWordAndCode) {
  struct Case {
    std::optional<std::string_view> word;
    std::uint8_t code;
    std::string_view message;
  };
  const Case cases[] = {
      {std::nullopt, 2, "invalid options; run dravik --help"},
      {"download", 2, "invalid options; run dravik --help"},
      {"download", 10, "all download sources failed; check the network and try again"},
      {"download", 11, "integrity check failed; the downloaded file was not installed"},
      {"download", 12, "cannot write the destination; check free space and permissions"},
      {"download", 13, "name resolution failed; check the network and try again"},
      {"download", 14, "secure connection failed; check the device clock and network"},
      {"download", 15, "download timed out; check the network and try again"},
      {"download", 16, "run_failed"},
      {"download", 17, "install_failed"},
      {"download", 130, "download canceled"},
      {"download", 3, "all download sources failed; check the network and try again"},
      {"install", 130, "download canceled"},
      {"checksum", 12, "cannot write the destination; check free space and permissions"},
      {"capture", 16, "run_failed"},
      {"--dravik-background-worker", 16, "run_failed"},
      {"metadata", 11, "invalid, missing or duplicate metadata"},
      {"metadata", 12, "cannot read metadata file"},
      {"metadata", 2, "invalid options; run dravik --help"},
      {"metadata", 16, "invalid options; run dravik --help"},
      {"metadata", 130, "invalid options; run dravik --help"},
      {"archive", 2, "invalid archive options; run dravik --help"},
      {"archive", 11, "archive validation or extraction limit failed; the destination was not activated"},
      {"archive", 12, "cannot safely extract the archive; check the destination and free space"},
      {"archive", 130, "archive extraction canceled; the destination was not activated"},
      {"archive", 10, "archive extraction failed; the destination was not activated"},
      {"archive", 16, "archive extraction failed; the destination was not activated"},
      {"Archive", 2, "invalid options; run dravik --help"},  // the word is matched exactly
      {"metadata ", 11, "integrity check failed; the downloaded file was not installed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_message(c.word, c.code), c.message) << c.word.value_or("(none)") << " " << int(c.code);
  }
}

}  // namespace
}  // namespace dravik::cli
