// The UI-inspection controller's window operations and screenshots.
#include <utility>

#include "appcore/framework/generic_log.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element.h"
#include "appcore/graphics/element_tree_view.h"
#include "appcore/graphics/image_codec.h"
#include "appcore/graphics/interface_test_context.h"
#include "uitest/inspection_controller.h"
#include "core/text/encoding.h"
#include "core/values/base64.h"

namespace quor::appcore {

namespace {

using generic::logging::GenericLogLevel;
using generic::logging::LogFormatted;

constexpr const char* kWindowTaskScope = "(anonymous class)::operator()";

void WindowDebug(const char* scope, const wchar_t* format, std::string_view path) {
  LogFormatted(GenericLogLevel::kDebug, scope, format, FromUtf8(path));
}

// The image text stays empty on failure, as Error does on success.
messages::ScreenShotResponse ScreenShotFailure(std::string error) {
  return {"", std::move(error)};
}

}  // namespace

std::string EncodeScreenshot(const ImageByteArray& image) {
  // The encoder gets a copy, so the caller's image stays as it was whatever encoding does to its
  // argument.
  ImageByteArray copy = image;
  const std::vector<std::uint8_t> png = ImageEncoder::EncodePNG(copy);
  // Both calls must pass the same line-break flag, or the buffer would be sized for another
  // layout. EncodeBlock returns the length it wrote, and the text is trimmed to that.
  std::string text(Base64::EncodedSize(png.size(), true), '\0');
  text.resize(Base64::EncodeBlock(text.data(), reinterpret_cast<const char*>(png.data()),
                                  png.size(), true));
  return text;
}

messages::WindowListResponse UiInspectionController::WindowList() {
  std::vector<Element*> windows;
  CollectWindowElements(root_, windows);
  const ElementTreeView view(root_);
  messages::WindowListResponse response;
  for (const Element* window : windows) {
    // A window whose full path cannot be built is left out without a message, so the list may be
    // shorter than the set of windows collected.
    if (std::optional<std::string> path = view.GetFullPath(*window)) {
      response.Windows.push_back(std::move(*path));
    }
  }
  return response;
}

WindowInfoRecord UiInspectionController::WindowInfo(const messages::WindowInfoRequest& request) {
  Element* window = FindElement(request.Window);
  if (window == nullptr) {
    generic::logging::Log(GenericLogLevel::kDebug,
                          L"Unable to find window element: " + FromUtf8(request.Window),
                          "UiInspectionController::WindowInfo");
    return {};
  }
  return GetWindowInfo(*window);
}

// Success is set only once the state, the Id and the test context's answer are all there; the
// other exits return a default record. Callers must check Success before they use the corners.
WindowInfoRecord UiInspectionController::GetWindowInfo(Element& window) {
  constexpr const char* kScope = "UiInspectionController::GetWindowInfo";
  const ui::ElementState* state = ui::FindElementState(window);
  if (state == nullptr) {
    generic::logging::Log(GenericLogLevel::kDebug, L"Window without element state", kScope);
    return {};
  }
  if (!state->itemId) {
    generic::logging::Log(GenericLogLevel::kDebug, L"Window without Id", kScope);
    return {};
  }
  const std::optional<TestItemInfo> info =
      tests_.GetWindowInfo("Get window info", ItemId{*state->itemId});
  if (!info) {
    generic::logging::Log(GenericLogLevel::kDebug, L"Window info not found", kScope);
    return {};
  }
  WindowInfoRecord record;
  record.Success = true;
  record.Title = state->text.value_or("");
  record.AppId = app_id_;
  record.X1 = info->x;
  record.Y1 = info->y;
  // An x of 100 and a width of 300 give X1 100 and X2 400; ScreenShot and WindowMove subtract the
  // corners to get the size back.
  record.X2 = info->x + info->width;
  record.Y2 = info->y + info->height;
  record.State = 0;
  return record;
}

// The steps run as check, move, resize: a refused State changes nothing, but a failed resize
// leaves the window already moved. A request that names no change succeeds once the window is
// found.
messages::GenericResponse UiInspectionController::WindowMove(
    const messages::WindowMoveRequest& request) {
  const std::optional<std::uint32_t> id = GetElementId(request.Window);
  // The Id alone is not enough: the later steps fill missing numbers from the window's record, so
  // that must be obtainable too.
  if (!id || !WindowInfo({request.Window}).Success) {
    WindowDebug(kWindowTaskScope, L"Unable to find window to move: %1%", request.Window);
    return {false, "Window not found or does not have id"};
  }
  // Only 1, 2 and 3 end the request here; 0 and other values go on to the move and resize.
  if (request.State) {
    switch (*request.State) {
      case 1:
        return {false, "Minimize not implemented"};
      case 2:
        return {false, "Maximize not implemented"};
      case 3:
        return {false, "Fullscreen not implemented"};
      default:
        break;
    }
  }
  if (request.X || request.Y) {
    const WindowInfoRecord now = WindowInfo({request.Window});
    // A coordinate left out keeps its present value: with X 50 alone and a window at 10, 20 the
    // target is 50, 20.
    const IInterfaceTestContext::Point to{request.X.value_or(now.X1), request.Y.value_or(now.Y1)};
    if (!tests_.RunWindowMove(request.Window, ItemId{*id}, to)) {
      return {false, "Failed to execute RunWindowMove"};
    }
  }
  if (request.Width || request.Height) {
    // The record is read again because the move above may have changed it. With Width 300 alone
    // and a window from 10, 20 to 210, 120, the size asked for is 300 by 100.
    const WindowInfoRecord now = WindowInfo({request.Window});
    const IInterfaceTestContext::Point size{request.Width.value_or(now.X2 - now.X1),
                                            request.Height.value_or(now.Y2 - now.Y1)};
    if (!tests_.RunWindowResize(request.Window, ItemId{*id}, size)) {
      return {false, "Failed to execute RunWindowResize"};
    }
  }
  return {true, ""};
}

messages::ScreenShotResponse UiInspectionController::ScreenShot(
    const messages::ScreenShotRequest& request) {
  const std::optional<std::uint32_t> id = GetElementId(request.WindowPath);
  if (!id) {
    WindowDebug(kWindowTaskScope, L"Unable to find window: %1%", request.WindowPath);
    return ScreenShotFailure("Window not found or does not have id");
  }
  const WindowInfoRecord info = WindowInfo({request.WindowPath});
  if (!info.Success) return ScreenShotFailure("Unable to find window info");
  const std::optional<ImageByteArray> image = tests_.ScreenCapture(
      "capture screen", ItemId{*id}, info.X1, info.Y1, info.X2 - info.X1, info.Y2 - info.Y1);
  if (!image) return ScreenShotFailure("Get image failed");
  return {EncodeScreenshot(*image), ""};
}

messages::ScreenShotResponse UiInspectionController::ElementScreenShot(
    const messages::ElementScreenShotRequest& request) {
  const std::string& path = request.ElementPath;
  const Element* element = FindElement(path);
  if (element == nullptr) {
    WindowDebug(kWindowTaskScope, L"Unable to find element: %1%", path);
    return ScreenShotFailure("Window not found or does not have id");
  }
  // This rectangle is already in screen pixels, as the capture takes it, so it is passed on
  // without conversion.
  const std::optional<messages::ElementRect> rect = GetElementRect({path}).Rect;
  if (!rect) {
    WindowDebug(kWindowTaskScope, L"Unable to find element's rect: %1%", path);
    return ScreenShotFailure("Unable to get element rect");
  }
  // Testing for "not greater than zero" refuses NaN along with zero and negative sizes.
  if (!(rect->Width > 0) || !(rect->Height > 0)) {
    WindowDebug(kWindowTaskScope, L"Element has zero rect, skipping screenshot: %1%", path);
    return ScreenShotFailure("Element has zero rect");
  }
  // The search starts at the element itself, so a path to a window captures that window;
  // FocusElementWindow starts one level higher.
  const Element* window = element;
  while (window != nullptr) {
    const ui::ElementState* state = ui::FindElementState(*window);
    if (state != nullptr && state->isWindow) break;
    window = window->Parent();
  }
  if (window == nullptr) {
    WindowDebug(kWindowTaskScope, L"Unable to find window for element: %1%", path);
    return ScreenShotFailure("Unable to find element's window");
  }
  const ui::ElementState* window_state = ui::FindElementState(*window);
  if (window_state == nullptr) {
    WindowDebug(kWindowTaskScope, L"Elements window without element state: %1%", path);
    return ScreenShotFailure("Unable to find window element state");
  }
  if (!window_state->itemId) {
    WindowDebug(kWindowTaskScope, L"Elements window without id: %1%", path);
    return ScreenShotFailure("Unable to find window id");
  }
  // The Id is the window's but the rectangle is the element's: the capture is aimed at the window
  // and cut to the element.
  const std::optional<ImageByteArray> image =
      tests_.ScreenCapture("capture element screen", ItemId{*window_state->itemId}, rect->X,
                           rect->Y, rect->Width, rect->Height);
  if (!image) return ScreenShotFailure("Get image failed");
  return {EncodeScreenshot(*image), ""};
}

}  // namespace quor::appcore
