// Chunked bodies under both rule sets. The first input byte picks the rules, the line limit and where
// the rest is cut into pieces; decoding in pieces (data taken straight from the input, as a streaming
// reader does) must give exactly what decoding the whole input at once gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/http/chunked_decoder.hpp"
#include "corvane/runtime/check.hpp"

using corvane::http::ChunkedDecoder;
using corvane::http::ChunkedRules;

namespace {

// The result of one decoding run; `body`, `consumed` and `finished` are compared only when `error`
// is empty.
struct Outcome {
  std::string body;
  std::string error;
  std::size_t consumed = 0;
  bool finished = false;
};

// The reference run: one `decode` call over the whole input, keeping only the error's message on
// failure.
Outcome whole(ChunkedRules rules, std::string_view input) {
  ChunkedDecoder decoder(rules);
  Outcome out;
  const auto consumed = decoder.decode(input, out.body);
  if (!consumed) {
    out.error = consumed.error().message;
    return out;
  }
  out.consumed = *consumed;
  out.finished = decoder.finished();
  return out;
}

Outcome in_pieces(ChunkedRules rules, std::string_view input, std::size_t piece) {
  ChunkedDecoder decoder(rules);
  Outcome out;
  // Input left after the decoder finishes is never fed, matching a whole-input decode that stops
  // at the end.
  while (!input.empty() && !decoder.finished()) {
    std::string_view chunk = input.substr(0, std::min(piece, input.size()));
    input.remove_prefix(chunk.size());
    while (!chunk.empty() && !decoder.finished()) {
      // Inside chunk data the bytes are appended straight to the body and skipped with
      // `take_data`, not passed through `feed`.
      if (const std::uint64_t left = decoder.data_left(); left > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        out.body.append(chunk.substr(0, n));
        decoder.take_data(n);
        chunk.remove_prefix(n);
        out.consumed += n;
        continue;
      }
      // Outside chunk data, `feed` parses framing and reports how many bytes it used.
      const auto fed = decoder.feed(chunk);
      if (!fed) {
        out.error = fed.error().message;
        return out;
      }
      chunk.remove_prefix(*fed);
      out.consumed += *fed;
    }
  }
  out.finished = decoder.finished();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  // Bit 0x40 selects the short line limit of 256 bytes, otherwise 65536.
  const std::uint32_t line_limit = (control & 0x40) ? 256 : 65536;
  const ChunkedRules rules =
      (control & 0x80) ? ChunkedRules::buffered(4096, line_limit) : ChunkedRules::streaming(line_limit);
  // The low six bits give pieces of 1 to 64 bytes; control 0x05 cuts the input into 6-byte pieces.
  const std::size_t piece = (control & 0x3F) + 1;

  const Outcome a = whole(rules, input);
  const Outcome b = in_pieces(rules, input, piece);
  CORVANE_CHECK(a.error == b.error, "chunked decoding fails differently in pieces");
  CORVANE_CHECK(
      !a.error.empty() || (a.body == b.body && a.consumed == b.consumed && a.finished == b.finished),
      "chunked decoding differs in pieces");
  // Decoding cannot produce or consume more bytes than the input holds.
  CORVANE_CHECK(a.consumed <= input.size() && a.body.size() <= input.size(), "decoded more than the input");
  return 0;
}
