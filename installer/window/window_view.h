// The installer window's view: once per frame it draws the frame with its zones, the page of the
// model's state inside the content zone, and the popups. It never changes the installer's state:
// a user action becomes a task on the logic queue that emits a signal on the event bus. What it
// writes is its own: textures, the native window handle, the visibility flag, the language
// popup's anchor and request, and the redraw flag.
//   WindowView view(&bus, {&logic_queue, &bus}, &gui, &resources, &model);
//   view.Draw();                              // every frame, on the window thread
#pragma once

#include <array>
#include <cstddef>

#include "appcore/framework/view.h"
#include "appcore/graphics/function_ref.h"
#include "installer/pages/least_pages.h"
#include "installer/pages/page_context.h"
#include "installer/pages/window_model.h"
#include "installer/pages/window_view_events.h"
#include "installer/window/window_frame.h"
#include "installer/pages/window_pictures.h"

namespace quor::appcore {
class EventBus;
class GUIContext;
class ResourceManagerWithScale;
}  // namespace quor::appcore

namespace quor::shared::setup::web::installer {

class WindowView final : public appcore::IView {
 public:
  // None is owned; all outlive the view.
  WindowView(appcore::EventBus* bus, SignalTarget target, appcore::GUIContext* gui,
             appcore::ResourceManagerWithScale* resources, const WindowModel* model);
  WindowView(const WindowView&) = delete;
  WindowView& operator=(const WindowView&) = delete;
  ~WindowView() override;

  // One frame of the window.
  void Draw() override;
  // The frame's content: the page of the model's state, then the cancel, language and proxy
  // popups.
  void DrawPage();

  // The five zones of the frame's body: background, content, logo, top bar and, while a modal
  // popup is open, the foreground overlay.
  static void DrawZones(const WindowFrame& frame, appcore::ui::FunctionRef<void()> content);

  // The page drawers.
  void DrawProgressPage();
  void DrawActualVersionPage();
  void DrawOSSupportMaybePage();
  void DrawWelcomePage();
  void DrawErrorPage();
  void DrawFinishPage();
  void DrawNewVersionPage();
  void DrawPopups();
  void DrawLanguagePopup();
  void DrawProxyMenu();

  // The frame's actions.
  void Close();
  void Collapse();
  void Language(float x, float y);
  void ShowAndFocus();
  void NotResizable();

  // The language popup's request: where it opens (relative to the OS window) and whether it was
  // asked for and has opened.
  using LanguageRequest = pages::PopupRequest;
  ImVec2 LanguageAnchor() const noexcept { return fields_.LanguagePopup.Anchor; }
  const LanguageRequest& LanguageRequestState() const noexcept { return fields_.LanguagePopup; }
  // What every page draws from: the model, the logic queue and bus, the GUI context, the
  // resources and pictures, and the view's page fields.
  pages::PageContext PageContext() noexcept;
  pages::PageFields& Fields() noexcept { return fields_; }
  // The OS window of the frame, once the frame has seen it.
  void* NativeHandle() const noexcept { return native_handle_; }
  const WindowPictures& Pictures() const noexcept { return pictures_; }

 private:
  appcore::EventBus* bus_;
  SignalTarget target_;
  appcore::GUIContext* gui_;
  appcore::ResourceManagerWithScale* resources_;
  const WindowModel* model_;
  WindowPlacement placement_;
  void* native_handle_ = nullptr;
  WindowVisibility visibility_;
  WindowPictures pictures_;
  bool redraw_ = false;
  pages::PageFields fields_;
};

}  // namespace quor::shared::setup::web::installer
