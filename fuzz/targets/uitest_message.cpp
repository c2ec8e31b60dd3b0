// Texts of the UI-testing driver as its connection delivers them: parsed as JSON, read into their
// message records and published on an event bus, whatever their content.
#include <cstddef>
#include <cstdint>

#include "appcore/framework/event_bus.h"
#include "uitest/testing_message_receiver.h"
#include "fuzz/fuzz_support.h"

namespace quor::fuzz::uitest_message {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  appcore::EventBus bus;
  appcore::ParseErrorCatchingDataProcessor::Read(bus, Bytes(data, size));
  return 0;
}

}  // namespace quor::fuzz::uitest_message
