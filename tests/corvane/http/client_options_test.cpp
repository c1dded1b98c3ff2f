/*
 * Tests how ClientOptions resolves its limits: zero header and body limits fall back to fixed
 * defaults, and streaming_head_limit accepts only zero or a value from 256 to 65536, failing with
 * InvalidData otherwise.
 */
#include "corvane/http/client_options.hpp"

#include <gtest/gtest.h>

namespace corvane::http {
namespace {

TEST(ClientOptions, ZeroLimitsMeanTheDefaults) {
  const ClientOptions defaults;
  EXPECT_FALSE(defaults.proxy);
  EXPECT_FALSE(defaults.read_timeout);
  EXPECT_FALSE(defaults.keep_alive);
  EXPECT_EQ(head_limit(defaults), 65536u);
  EXPECT_EQ(body_limit(defaults), 10485760u);
  ClientOptions set;
  set.header_limit = 16384;
  set.body_limit = 512;
  EXPECT_EQ(head_limit(set), 16384u);
  EXPECT_EQ(body_limit(set), 512u);
}

TEST(ClientOptions, StreamingHeadLimitRange) {
  struct Case {
    std::uint32_t header_limit;
    bool accepted;
  };
  // Each bound is probed from both sides: 255 and 65537 are refused, while 0, 256, 8192 and 65536
  // pass.
  const Case cases[] = {{0, true}, {255, false}, {256, true}, {8192, true}, {65536, true}, {65537, false}};
  for (const auto& c : cases) {
    ClientOptions options;
    options.header_limit = c.header_limit;
    const auto limit = streaming_head_limit(options);
    EXPECT_EQ(limit.has_value(), c.accepted) << c.header_limit;
    if (!c.accepted) {
      EXPECT_EQ(limit.error(), IoError::make(IoErrorKind::InvalidData, "invalid header limit"));
    }
  }
}

}  // namespace
}  // namespace corvane::http
