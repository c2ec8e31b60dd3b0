// In-process named events with a text payload. Nothing in the installer listens to them, so a
// call only leaves its log line; tests and later callers install their own delivery.
//   event::CallLocal("http.proxy_changed", "null");
//   // -> INFO <LocalEvents::Call> "http.proxy_changed" payload:\nnull
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quor::event {

// Receives the event's name and its payload, decoded.
using LocalEventFunction = std::function<void(const std::string& name, const std::wstring& payload)>;

// Decodes the UTF-8 payload (quor::EncodeException for invalid bytes) and hands the event to the
// installed function; with none installed, writes the delivery's log line and delivers to nobody.
void CallLocal(const std::string& name, std::string_view utf8Payload);

// The default delivery: the log line alone.
void LogLocalEvent(const std::string& name, const std::wstring& payload);

// Installs the function CallLocal hands events to (empty: the default); returns the previous one.
// Install before the threads that publish start.
LocalEventFunction SetLocalEventFunction(LocalEventFunction function);

}  // namespace quor::event
