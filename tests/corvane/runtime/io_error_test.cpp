/*
 * Checks that IoError::from_errno keeps the errno and maps each listed code to its kind. Both
 * ENOSPC and EDQUOT map to StorageFull, and the unlisted EIO falls back to Other. The message must
 * contain "(os error N)" with the same number.
 */
#include "corvane/runtime/io_error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(IoError, FromErrnoKeepsNumberAndMapsKind) {
  struct Case {
    int error_number;
    IoErrorKind kind;
  };
  const Case cases[] = {
      {ENOENT, IoErrorKind::NotFound},      {EACCES, IoErrorKind::PermissionDenied},
      {ENOSPC, IoErrorKind::StorageFull},   {EDQUOT, IoErrorKind::StorageFull},
      {EEXIST, IoErrorKind::AlreadyExists}, {ECONNREFUSED, IoErrorKind::ConnectionRefused},
      {EIO, IoErrorKind::Other},
  };
  for (const auto& c : cases) {
    const IoError e = IoError::from_errno(c.error_number);
    EXPECT_EQ(e.kind, c.kind) << c.error_number;
    EXPECT_EQ(e.os_error, c.error_number);
    EXPECT_NE(e.message.find("(os error " + std::to_string(c.error_number) + ")"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvane
