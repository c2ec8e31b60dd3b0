// Copying the caller's session into a table of its own.
#include "blcore/executor/detail/capture_local_slots.h"

#include <memory>

#include "core/runtime/local_slots.h"
#include "core/runtime/session.h"

namespace quor::detail {

LocalSlots CaptureLocalSlots() {
  LocalSlots slots = MakeLocalSlots();
  const SessionData& source = ContextEnvironment::GetSessionData();
  auto variable = std::make_unique<ContextEnvironment::DefaultTypedContextVariable<SessionData>>();
  SessionData& copy = variable->Data();
  copy.default_context = CurrentContext().Clone();
  copy.shared_contexts = source.shared_contexts;
  copy.frames = source.frames;
  copy.address = source.address;
  copy.second_address = source.second_address;
  copy.third_text = source.third_text;
  copy.cookies = source.cookies;
  // A snapshot without headers leaves the pack to be made if the work asks for one.
  if (source.headers && !source.headers->Empty()) {
    copy.headers = std::make_unique<HttpHeadersPack>(*source.headers);
  }
  slots[0] = std::move(variable);
  return slots;
}

}  // namespace quor::detail
