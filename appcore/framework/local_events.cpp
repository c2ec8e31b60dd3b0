/*
 * Decodes a named event's payload and passes it, on the caller's thread, to the single
 * process-wide function, or to the INFO log when that function is empty. The function is read and
 * replaced without a lock.
 */
#include "appcore/framework/local_events.h"

#include <utility>

#include "appcore/framework/generic_log.h"
#include "core/text/encoding.h"

namespace quor::event {
namespace {

LocalEventFunction& Installed() {
  static LocalEventFunction function;
  return function;
}

}  // namespace

void LogLocalEvent(const std::string& name, const std::wstring& payload) {
  using appcore::generic::logging::GenericLogLevel;
  appcore::generic::logging::LogFormatted(GenericLogLevel::kInfo, "LocalEvents::Call",
                                          L"\"%1%\" payload:\n%2%", FromUtf8(name), payload);
}

void CallLocal(const std::string& name, std::string_view utf8Payload) {
  // Decoding comes first, so a payload with invalid bytes throws before anything is delivered or
  // logged.
  const std::wstring payload =
      DecodeToString<Encoding::Utf8>(BinaryStringView(utf8Payload.data(), utf8Payload.size()),
                                     ExceptionThrowPolicy());
  const LocalEventFunction& function = Installed();
  if (function) {
    function(name, payload);
  } else {
    LogLocalEvent(name, payload);
  }
}

LocalEventFunction SetLocalEventFunction(LocalEventFunction function) {
  return std::exchange(Installed(), std::move(function));
}

}  // namespace quor::event
