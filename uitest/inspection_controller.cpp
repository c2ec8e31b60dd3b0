// The UI-inspection controller: element look-ups, input and the element operations.
#include "uitest/inspection_controller.h"

#include <utility>

#include "appcore/framework/coroutine_task.h"
#include "appcore/framework/generic_log.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element.h"
#include "appcore/graphics/element_tree_view.h"
#include "appcore/graphics/graphics_device.h"
#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/interface_test_context.h"
#include "appcore/graphics/window.h"
#include "core/text/encoding.h"

namespace quor::appcore {

namespace {

using generic::logging::GenericLogLevel;
using generic::logging::LogFormatted;

// The scope of the messages of the operations that start tests.
constexpr const char* kTaskScope = "(anonymous class)::operator()";

void InspectionDebug(const char* scope, const wchar_t* format, std::string_view path) {
  LogFormatted(GenericLogLevel::kDebug, scope, format, FromUtf8(path));
}

}  // namespace

// The order keeps anything from acting halfway: the redraw ticker stops first, then alive_ is
// dropped so that callbacks checking it find the controller gone, then the tasks are cancelled,
// and the subscriptions go last.
UiInspectionController::~UiInspectionController() {
  if (ticker_) {
    ticker_->Cancel();
    ticker_.reset();
  }
  alive_.reset();
  for (const std::weak_ptr<CoroutineTask>& task : tasks_) {
    // A task that has finished and been freed no longer locks and is passed over; the locked
    // pointer keeps a live one in existence until its Cancel returns.
    if (std::shared_ptr<CoroutineTask> held = task.lock()) held->Cancel();
  }
  connections_.DisconnectAll();
}

// An embedded NUL ends the path as it would a C string: "/App/Ok\0tail" is looked up as "/App/Ok".
// Each call searches from the root again, so no result of an earlier search is kept here.
Element* UiInspectionController::FindElement(std::string_view path) {
  const std::size_t nul = path.find('\0');
  if (nul != std::string_view::npos) path = path.substr(0, nul);
  return ElementTreeView(root_).FindByPath(path);
}

const ui::ElementState* UiInspectionController::FindElementState(const char* scope,
                                                                std::string_view path) {
  const Element* element = FindElement(path);
  if (element == nullptr) {
    InspectionDebug(scope, L"Unable to find element: %1%", path);
    return nullptr;
  }
  const ui::ElementState* state = ui::FindElementState(*element);
  if (state == nullptr) InspectionDebug(scope, L"Element without element state: %1%", path);
  return state;
}

// The operations that start tests come through here, because the test context is given an item's
// Id and not its element. An Id of 0 is still an Id; only an empty result means there is none.
std::optional<std::uint32_t> UiInspectionController::GetElementId(std::string_view path) {
  constexpr const char* kScope = "UiInspectionController::GetElementId";
  const ui::ElementState* state = FindElementState(kScope, path);
  if (state == nullptr) return std::nullopt;
  if (!state->itemId) {
    InspectionDebug(kScope, L"Element without Id: %1%", path);
    return std::nullopt;
  }
  return *state->itemId;
}

bool UiInspectionController::FocusElementWindow(std::string_view path) {
  const Element* element = FindElement(path);
  if (element == nullptr) return false;
  const ui::ElementState* window = nullptr;
  // The search begins at the parent, so a path to a window element itself finds only a window
  // further out. Ancestors without state are stepped over, and the nearest window ends the search
  // even if it has no native handle.
  for (const Element* up = element->Parent(); up != nullptr && window == nullptr;
       up = up->Parent()) {
    const ui::ElementState* state = ui::FindElementState(*up);
    if (state != nullptr && state->isWindow) window = state;
  }
  if (window == nullptr || window->nativeWindow == nullptr) return false;
  IWindow::Handle handle = window->nativeWindow;
  IWindow& os_window = gui_.Window();
  // Focusing is left to a task that runs after a present, so true means asked for, not done. The
  // task captures the window object and the handle, and needs neither the controller nor the
  // element when it runs.
  gui_.Device().AddPostPresentTask([&os_window, handle] { os_window.ShowAndFocus(handle); });
  return true;
}

messages::GenericResponse UiInspectionController::Click(const messages::ClickRequest& request) {
  // The focus request comes before the Id check and its answer is ignored: the click is still
  // tried when there is no native window to focus.
  FocusElementWindow(request.ElementPath);
  const std::optional<std::uint32_t> id = GetElementId(request.ElementPath);
  if (!id) {
    InspectionDebug(kTaskScope, L"Unable to find element: %1%", request.ElementPath);
    return {false, "Element not found or does not have id"};
  }
  return {tests_.RunClickTest(request.ElementPath, ItemId{*id}), ""};
}

messages::GenericResponse UiInspectionController::InputValue(
    const messages::InputValueRequest& request) {
  const std::optional<std::uint32_t> id = GetElementId(request.ElementPath);
  if (!id) {
    InspectionDebug(kTaskScope, L"Unable to find element: %1%", request.ElementPath);
    return {false, "Element not found or does not have id"};
  }
  return {tests_.RunInputValue(request.ElementPath, ItemId{*id}, request.Value), ""};
}

messages::GenericResponse UiInspectionController::Clear(const messages::ClearRequest& request) {
  // Clearing has no test of its own. It goes through InputValue and so shares its Id check, log
  // message and error text.
  return InputValue({request.ElementPath, ""});
}

messages::FindElementsResponse UiInspectionController::FindElements(
    const messages::FindElementsRequest& request) {
  constexpr const char* kScope = "UiInspectionController::FindElements";
  const Element* element = FindElement(request.Query);
  if (element == nullptr) {
    InspectionDebug(kScope, L"Unable to find element: %1%", request.Query);
    return {};
  }
  std::optional<std::string> path = ElementTreeView(root_).GetFullPath(*element);
  if (!path) {
    InspectionDebug(kScope, L"Unable to get full path for element: %1%", request.Query);
    return {};
  }
  return {{std::move(*path)}};
}

messages::GetElementTextResponse UiInspectionController::GetElementText(
    const messages::GetElementTextRequest& request) {
  constexpr const char* kScope = "UiInspectionController::GetElementText";
  const Element* element = FindElement(request.ElementPath);
  if (element == nullptr) {
    InspectionDebug(kScope, L"Unable to find element: %1%", request.ElementPath);
    return {};
  }
  // The state is looked up directly, not through the member helper, so that a missing state and a
  // missing text give the same message. The ui:: is needed, as the plain name means the member
  // here.
  const ui::ElementState* state = ui::FindElementState(*element);
  if (state == nullptr || !state->text) {
    InspectionDebug(kScope, L"Element without text: %1%", request.ElementPath);
    return {};
  }
  return {*state->text};
}

messages::GetElementRectResponse UiInspectionController::GetElementRect(
    const messages::GetElementRectRequest& request) {
  constexpr const char* kScope = "UiInspectionController::GetElementRect";
  const ui::ElementState* state = FindElementState(kScope, request.ElementPath);
  if (state == nullptr) return {};
  if (!state->globalPosition) {
    InspectionDebug(kScope, L"Element without global position: %1%", request.ElementPath);
    return {};
  }
  if (!state->size) {
    InspectionDebug(kScope, L"Element without size: %1%", request.ElementPath);
    return {};
  }
  // The same screen pixels the test context reports and takes.
  const ScreenTransform screen = tests_.LastScreenTransform();
  // The position is scaled and then shifted, the size only scaled. With an offset of 100, a scale
  // of 2, an x of 10 and a width of 50, X is 100 + 10 * 2 = 120 and Width is 50 * 2 = 100.
  return {messages::ElementRect{screen.x + state->globalPosition->x * screen.scale,
                                screen.y + state->globalPosition->y * screen.scale,
                                state->size->x * screen.scale, state->size->y * screen.scale}};
}

messages::GetElementEnabledResponse UiInspectionController::GetElementEnabled(
    const messages::GetElementEnabledRequest& request) {
  constexpr const char* kScope = "UiInspectionController::GetElementEnabled";
  const ui::ElementState* state = FindElementState(kScope, request.ElementPath);
  if (state == nullptr) return {};
  if (!state->state) {
    InspectionDebug(kScope, L"Element without state: %1%", request.ElementPath);
    return {};
  }
  // Every state other than disabled counts as enabled.
  return {*state->state != ui::kControlDisabled};
}

messages::GetElementIsCheckedResponse UiInspectionController::GetElementIsChecked(
    const messages::GetElementIsCheckedRequest& request) {
  constexpr const char* kScope = "UiInspectionController::GetElementIsChecked";
  const ui::ElementState* state = FindElementState(kScope, request.ElementPath);
  if (state == nullptr) return {};
  if (!state->checked) {
    InspectionDebug(kScope, L"Element without state: %1%", request.ElementPath);
    return {};
  }
  return {*state->checked};
}

messages::ElementListResponse UiInspectionController::ElementList() {
  messages::ElementListResponse response;
  ElementTreeView(root_).Walk([&response](const std::string& path, Element&) {
    response.ElementPaths.push_back(path);
    return true;
  });
  return response;
}

messages::GenericResponse UiInspectionController::ActionChains(
    const messages::ActionChainsRequest& request) {
  // The target Ids have to be filled in and the request is const, so the chains are copied. The
  // type needs its namespace because ActionChains alone names this method here.
  std::vector<appcore::ActionChains> chains = request.Actions;
  bool focused = false;
  for (appcore::ActionChains& chain : chains) {
    for (InputAction& action : chain.actions) {
      auto* pointer = std::get_if<PointerInputAction>(&action);
      if (pointer == nullptr) continue;
      const std::optional<std::uint32_t> id = GetElementId(pointer->origin);
      // A pointer action whose origin gives no Id goes on with target 0 instead of failing the
      // whole request.
      pointer->targetElementId = id.value_or(0);
      // Asking stops after the first success: if the first pointer has no Id and the second one's
      // window accepts, the third asks for nothing.
      if (id && !focused) focused = FocusElementWindow(pointer->origin);
    }
  }
  return {tests_.RunActionChainTest("actions", chains), ""};
}

}  // namespace quor::appcore
