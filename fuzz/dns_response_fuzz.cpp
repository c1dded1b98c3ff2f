// Feeds hostile bytes to the DNS response parser and the name decoder. The first input byte selects
// the options: bit 0 reads all sections, bit 1 takes the identifier from the message itself (so the
// fuzzer gets past the identifier check), bits 2-7 a start position for a direct name decode.
#include <cstddef>
#include <cstdint>
#include <span>

#include "corvane/dns/message.hpp"
#include "corvane/dns/response.hpp"
#include "corvane/runtime/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t options = data[0];
  const std::span<const std::uint8_t> message(data + 1, size - 1);
  const bool all_sections = (options & 1) != 0;
  std::uint16_t id = 0x1234;
  if ((options & 2) != 0 && message.size() >= 2) id = static_cast<std::uint16_t>((message[0] << 8) | message[1]);

  (void)corvane::dns::udp::parse_response(message, id, "a.test", all_sections);

  auto name = corvane::dns::message::decode_name(message, options >> 2);
  if (name) {
    CORVANE_CHECK(name->name.size() <= corvane::dns::message::kMaxNameBytes, "decoded name over the limit");
    CORVANE_CHECK(name->next <= message.size(), "decoded name ends past the message");
  }
  return 0;
}
