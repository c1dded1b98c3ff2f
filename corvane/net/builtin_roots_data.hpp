#pragma once
// The compiled-in root certificates: DER bytes of every root back to back, generated at configure time
// from the Mozilla bundle of the ca-certificates package. Certificate i spans
// [kBuiltinRootOffsets[i], kBuiltinRootOffsets[i + 1]) of kBuiltinRootDer. Read only by the trust store.

#include <cstddef>

namespace corvane::tls::detail {

extern const unsigned char kBuiltinRootDer[];
extern const std::size_t kBuiltinRootOffsets[];  // kBuiltinRootCount + 1 entries
extern const std::size_t kBuiltinRootCount;

}  // namespace corvane::tls::detail
