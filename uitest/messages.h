// The messages between the installer and its outside UI-testing driver. One WebSocket message is
// one JSON text {"type_id":N,"data":{...}}; each kind below is a plain record whose members are
// the fields of "data" (JSON keys are the member names). The records are also the events that
// carry them on the application's event bus (their type identity is the event identity).
//   Emit(bus, messages::GenericResponse{true, ""});  // sent as {"type_id":6,"data":{...}}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "appcore/graphics/action_chains.h"

namespace quor::appcore::messages {

// Texts are UTF-8 throughout.

struct RequestError {  // 0
  std::string Error;
};

struct ClickRequest {  // 1
  std::string ElementPath;
};

struct InputValueRequest {  // 2
  std::string ElementPath;
  std::string Value;
};

struct ClearRequest {  // 3
  std::string ElementPath;
};

struct ScreenShotRequest {  // 4
  std::string WindowPath;
};

struct ElementScreenShotRequest {  // 5
  std::string ElementPath;
};

struct GenericResponse {  // 6
  bool Success = false;
  std::string Error;
};

struct ScreenShotResponse {  // 7
  std::string Base64Result;  // a PNG file in Base64; empty on failure
  std::string Error;
};

struct WindowListRequest {};  // 8

struct WindowListResponse {  // 9
  std::vector<std::string> Windows;
};

struct WindowInfoRequest {  // 10
  std::string Window;
};

// State comes last here but is written after AppId.
struct WindowInfoResponse {  // 11
  bool Success = false;
  std::string Title;
  std::string AppId;
  float X = 0;
  float Y = 0;
  float Width = 0;
  float Height = 0;
  std::int32_t State = 0;
};

// Absent members leave the window's value alone. State comes last here but is read after Window.
struct WindowMoveRequest {  // 12
  std::string Window;
  std::optional<float> X;
  std::optional<float> Y;
  std::optional<float> Width;
  std::optional<float> Height;
  std::optional<std::int32_t> State;
};

struct FindElementsRequest {  // 13
  std::string Query;
};

struct FindElementsResponse {  // 14
  std::vector<std::string> Result;
};

struct GetElementTextRequest {  // 15
  std::string ElementPath;
};

struct GetElementTextResponse {  // 16
  std::optional<std::string> Text;
};

struct GetElementRectRequest {  // 17
  std::string ElementPath;
};

struct ElementRect {
  float X = 0;
  float Y = 0;
  float Width = 0;
  float Height = 0;
};

struct GetElementRectResponse {  // 18
  std::optional<ElementRect> Rect;
};

struct GetElementEnabledRequest {  // 19
  std::string ElementPath;
};

struct GetElementEnabledResponse {  // 20
  std::optional<bool> Enabled;
};

struct GetElementIsCheckedRequest {  // 21
  std::string ElementPath;
};

struct GetElementIsCheckedResponse {  // 22
  std::optional<bool> IsChecked;
};

struct ElementListRequest {};  // 23

struct ElementListResponse {  // 24
  std::vector<std::string> ElementPaths;
};

struct KillRequest {};  // 25

struct ActionChainsRequest {  // 26
  std::vector<ActionChains> Actions;
};

struct AppActionRequest {  // 27
  std::string Name;
  std::string Params;  // JSON text
};

struct AppActionResponse {  // 28
  std::optional<std::string> Data;  // JSON text; none when the action gave no value or failed
  std::string Error;
};

}  // namespace quor::appcore::messages
