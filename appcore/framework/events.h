// The framework's own events.
//   Emit(bus, Events::System::Exit{3});   // both application loops end with code 3
#pragma once

#include <cstdint>

namespace quor::appcore::Events::System {

// Ends the application loop with the process exit code.
struct Exit {
  std::int32_t code = 0;
};

// The model changed: the GUI frame loop draws again.
struct RedrawUiEvent {};

namespace Signal {
// The window asked to close.
struct ExitRequested {};
}  // namespace Signal

}  // namespace quor::appcore::Events::System
