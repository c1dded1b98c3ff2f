#pragma once
// The result of the run operation: a foreground command exited (the low 8 bits of its exit code), or a
// background worker started the command (its process id).

#include <cstdint>
#include <variant>

namespace dravik::process {

struct Exited {
  std::uint8_t code = 0;
  friend bool operator==(const Exited&, const Exited&) = default;
};

struct Started {
  std::uint32_t pid = 0;
  friend bool operator==(const Started&, const Started&) = default;
};

using RunOutcome = std::variant<Exited, Started>;

}  // namespace dravik::process
