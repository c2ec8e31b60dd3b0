// What a page draws from and where its actions go. A page is a function of its page context: it
// reads the model (under the logic-policy mutex the frame holds), keeps its own few values in the
// view's page fields, and turns every user action into a signal posted to the logic queue, whose
// task emits it on the bus. The window view owns the fields and hands the context to each page.
//   pages::PostSignal<WindowViewEvents::Signal::AutoStart>(context, !context.Model->IsAutoStart);
//   PostSignal<WindowViewEvents::Signal::RetryInstallClicked>(context);
#pragma once

#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "appcore/framework/event_bus.h"
#include "appcore/framework/task_queue.h"
#include "installer/pages/popup_frames.h"
#include "installer/pages/welcome_layout.h"
#include "installer/pages/window_model.h"
#include "installer/pages/window_view_events.h"

namespace quor::appcore {
class GUIContext;
class IResourceManager;
}  // namespace quor::appcore

namespace quor::shared::setup::web::installer {
class WindowPictures;
}  // namespace quor::shared::setup::web::installer

namespace quor::shared::setup::web::installer::pages {

// A popup the view opens on a later frame: asked for by an action, opened by the popup's drawer.
// An action asking for it sets the open request and clears the close request; the popup clears
// both when it opens, and its own actions set the close request.
struct PopupRequest {
  bool OpenRequested = false;
  bool CloseRequested = false;
  // Where it opens, relative to the OS window.
  ImVec2 Anchor{0, 0};
};

// The values the pages keep between frames; only the window thread touches them.
struct PageFields {
  // The install path field's edit buffer: up to 4096 bytes of UTF-8 and the terminating NUL.
  static constexpr std::size_t kPathCapacity = 4096;
  std::array<char, kPathCapacity + 1> PathEditBuffer{};
  std::uint16_t PathEditLength = 0;
  // The path last copied into the field, as bytes: a field left with the text shown for it
  // (U+FFFD for each byte that is not UTF-8) commits these bytes.
  std::string PathBytes;
  bool PathEditMode = false;
  bool PathFocusRequest = false;

  // The welcome page's layout, kept while what it depends on stays the same.
  WelcomeLayoutCache WelcomeCache;

  // Sizes that controls measured in an earlier frame, by their element name.
  std::map<std::string, ImVec2, std::less<>> MeasuredSizes;

  PopupRequest LanguagePopup;
  PopupRequest ProxyMenu;
  // The cancel popup's frame: whether its opening was handled, and the pivot it is placed by on
  // the next frame (the centre after it opened or its size changed).
  ModalPopupState CancelPopup;
  std::optional<ImVec2> PopupPivot;

  // The proxy menu's inputs: server, port, login, password; each up to 4095 bytes of UTF-8 and
  // the terminating NUL. Wiped when the fields go: one of them is a password.
  static constexpr std::size_t kProxyInputCapacity = 4096;
  std::array<std::array<char, kProxyInputCapacity>, 4> ProxyBuffers{};
  // The field a focus request of the controller was carried out for, or -1: the field takes the
  // keyboard once per request, not again every frame until the controller answers (which would
  // take the press of a click meant for another row).
  int ProxyFocusTaken = -1;

  // The path buffer's text up to its first NUL.
  std::string_view PathText() const noexcept {
    return {PathEditBuffer.data(), std::char_traits<char>::length(PathEditBuffer.data())};
  }
  // Replaces the path buffer's text, cut at the capacity (never inside a UTF-8 character).
  void SetPathText(std::string_view text) noexcept;
  // The size measured under that name, or (0, 0).
  ImVec2 MeasuredSize(std::string_view name) const;

  PageFields() = default;
  PageFields(const PageFields&) = delete;
  PageFields& operator=(const PageFields&) = delete;
  ~PageFields();
};

// None is owned; all outlive the page's frame. Resources and pictures may be null where a page
// has no picture to show (a test's context).
struct PageContext {
  const WindowModel* Model = nullptr;
  appcore::task_queue::TaskQueueSystem* LogicQueue = nullptr;
  appcore::EventBus* Bus = nullptr;
  appcore::GUIContext* Gui = nullptr;
  appcore::IResourceManager* Resources = nullptr;
  WindowPictures* Pictures = nullptr;
  PageFields* Fields = nullptr;
};

// Posts a task to the logic queue that emits the signal, made of the payload, on the bus. The
// payload is taken now, on the window thread; the task holds only the bus pointer and the signal,
// never the view or the model, so it stays valid after the view is gone.
template <class Signal, class... Payload>
void PostSignal(const PageContext& context, Payload&&... payload) {
  context.LogicQueue->Post([bus = context.Bus, signal = Signal{std::forward<Payload>(payload)...}] {
    appcore::Emit(*bus, signal);
  });
}

}  // namespace quor::shared::setup::web::installer::pages
