// Parsing a text of the UI-testing driver and reading it into its record. Reading never throws:
// whatever cannot be read becomes a SerializationError.
//   auto root = ParseTestingMessage(text);
//   DecodedTestingMessage message = ReadTestingMessage(*root);
//   if (auto* click = std::get_if<messages::ClickRequest>(&message)) ...
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "uitest/messages.h"
#include "uitest/serialization_error.h"
#include "core/runtime/object_reader.h"

namespace quor::rpc {
class RootJsonObjectReader;
}  // namespace quor::rpc

namespace quor::appcore {

// The error, or the record of the message's kind; the alternatives after the error follow the
// type ids (alternative n + 1 holds type id n).
using DecodedTestingMessage = std::variant<
    SerializationError, messages::RequestError, messages::ClickRequest,
    messages::InputValueRequest, messages::ClearRequest, messages::ScreenShotRequest,
    messages::ElementScreenShotRequest, messages::GenericResponse, messages::ScreenShotResponse,
    messages::WindowListRequest, messages::WindowListResponse, messages::WindowInfoRequest,
    messages::WindowInfoResponse, messages::WindowMoveRequest, messages::FindElementsRequest,
    messages::FindElementsResponse, messages::GetElementTextRequest,
    messages::GetElementTextResponse, messages::GetElementRectRequest,
    messages::GetElementRectResponse, messages::GetElementEnabledRequest,
    messages::GetElementEnabledResponse, messages::GetElementIsCheckedRequest,
    messages::GetElementIsCheckedResponse, messages::ElementListRequest,
    messages::ElementListResponse, messages::KillRequest, messages::ActionChainsRequest,
    messages::AppActionRequest, messages::AppActionResponse>;

inline constexpr std::uint32_t kLastTestingMessageTypeId = 28;
// The index of an error whose "type_id" could not be read.
inline constexpr std::uint64_t kUnreadableTypeId = 4294967295u;

// The driver's text as UTF-8 JSON, as rpc::JsonParseUtf8 parses it (its errors included), except
// that a \u escape of a lone surrogate is read as "?": UTF-8 cannot hold one.
std::unique_ptr<rpc::RootJsonObjectReader> ParseTestingMessage(std::string_view text);

// The JSON text with every \u escape of a lone surrogate, inside a string, replaced by "?".
// Escapes of surrogate pairs and everything else stay as they are.
//   ReplaceLoneSurrogateEscapes(R"(["a\ud800b"])")  // R"(["a?b"])"
std::string ReplaceLoneSurrogateEscapes(std::string_view json);

// A "type_id" above 28, whatever its width, is an unknown type; an integer field outside the
// 32-bit range or a button above 2 makes the message invalid: no number is narrowed first.
DecodedTestingMessage ReadTestingMessage(IObjectReader& root);

// The action chains of an ActionChainsRequest; each raises on the first fault.
void ReadActionChainsList(IObjectReader& data, std::vector<ActionChains>& chains);
void ReadActionChain(IObjectReader& chain_object, ActionChains& chain);
void ReadPauseAction(IObjectReader& item, PauseAction& action);
struct FixedSerialization {
  static void Read(IObjectReader& item, PointerInputAction& action);
  static void Read(IObjectReader& item, KeyInputAction& action);
};

namespace fixed_serialization {
// A member that must be there: a missing one is logged (DEBUG "Unable to read object: <name>")
// and raises an internal error with the same text.
std::string ReadObjectRequired(IObjectReader& object, const wchar_t* name);
std::int64_t ReadObjectRequiredInteger(IObjectReader& object, const wchar_t* name);
std::unique_ptr<IObjectReader> ReadArrayRequired(IObjectReader& object, const wchar_t* name);
}  // namespace fixed_serialization

}  // namespace quor::appcore
