// What went wrong reading a message of the UI-testing driver, and the event that reports it.
#pragma once

#include <cstdint>
#include <optional>

namespace quor::appcore {

enum class SerializationErrorType : std::int32_t {
  UnknownTypeId = 0,   // index: the type id read
  InvalidMessage = 1,  // index: the type id, 4294967295 when it is unreadable, none for bad JSON
};

struct SerializationError {
  SerializationErrorType type = SerializationErrorType::InvalidMessage;
  std::optional<std::uint64_t> index;

  friend bool operator==(const SerializationError&, const SerializationError&) = default;
};

// Emitted on the event bus for every text of the driver that cannot be read.
template <class Error>
struct TestingProtocolError {
  Error error;
};

}  // namespace quor::appcore
