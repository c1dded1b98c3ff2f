#pragma once
// Why waiting for a task or a blocking job did not yield its output: the work failed with an exception
// ("panicked"), or the task was aborted. Both local tasks and blocking jobs report it.

#include <string>

#include <tl/expected.hpp>

#include "corvane/runtime/io_error.hpp"

namespace corvane {

struct JoinError {
  enum class Kind { Panicked, Aborted };
  Kind kind = Kind::Panicked;
  std::string message;  // "task panicked: <what>", "blocking job panicked: <what>", "task aborted"

  // Kind Other carrying this failure's message.
  IoError to_io_error() const { return IoError::make(IoErrorKind::Other, message); }

  friend bool operator==(const JoinError&, const JoinError&) = default;
};

template <typename T>
using JoinResult = tl::expected<T, JoinError>;

}  // namespace corvane
