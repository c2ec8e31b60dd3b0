// The JSON texts of the messages the installer sends to its UI-testing driver: compact, "type_id"
// first, every field written (empty texts and lists, null for absent values), reals with seven
// significant digits.
//   MessageWriter::Write(messages::GenericResponse{true, ""}, [&](std::string&& text) { ... });
//   // text == R"({"type_id":6,"data":{"Success":true,"Error":""}})"
#pragma once

#include <string>

#include "uitest/messages.h"
#include "core/text/function_ref.h"

namespace quor::appcore {

// Receives the whole text of one message.
using MessageSendCallback = FunctionRef<void(std::string&&)>;

// Each Write calls the callback once with the complete text; when writing throws, nothing is sent.
struct MessageWriter {
  static void Write(const messages::RequestError& message, MessageSendCallback send);
  static void Write(const messages::GenericResponse& message, MessageSendCallback send);
  static void Write(const messages::ScreenShotResponse& message, MessageSendCallback send);
  static void Write(const messages::WindowListResponse& message, MessageSendCallback send);
  static void Write(const messages::WindowInfoResponse& message, MessageSendCallback send);
  static void Write(const messages::FindElementsResponse& message, MessageSendCallback send);
  static void Write(const messages::GetElementTextResponse& message, MessageSendCallback send);
  static void Write(const messages::GetElementRectResponse& message, MessageSendCallback send);
  static void Write(const messages::GetElementEnabledResponse& message, MessageSendCallback send);
  static void Write(const messages::GetElementIsCheckedResponse& message,
                    MessageSendCallback send);
  static void Write(const messages::ElementListResponse& message, MessageSendCallback send);
  static void Write(const messages::AppActionResponse& message, MessageSendCallback send);
};

}  // namespace quor::appcore
