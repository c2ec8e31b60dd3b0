// The installer's window controller (a run without a window has SilentInstallController): it owns
// the window's model and the view that draws it.
//   auto view = std::make_unique<WindowController>(&context);   // context.gui must be set
//   view->OnFrame();                                             // once per frame
#pragma once

#include <cstdint>
#include <memory>

#include "appcore/framework/controller.h"
#include "appcore/graphics/resource_manager_with_scale.h"
#include "installer/pages/window_model.h"

namespace quor::shared::setup::web {
struct ControllerContext;
}

namespace quor::shared::setup::web::installer {

class WindowView;

class WindowController final : public appcore::IController {
 public:
  struct Signal {
    // The user asked to run the installation again.
    struct StartReinstall {};
  };

  // Throws std::invalid_argument when the context has no GUI part (a run without a window).
  explicit WindowController(ControllerContext* context);

  ~WindowController() override;

  // Draws the window's view inside the current frame (outside one it does nothing): the frame of
  // the model's theme with the page of its state. The first frame drawn shows and focuses the OS
  // window.
  void OnFrame() override;

  // The run's kind as it was when the controller was made.
  std::int32_t Kind() const noexcept { return kind_; }
  const WindowModel& Model() const noexcept { return model_; }

 private:
  ControllerContext* context_;
  std::int32_t kind_;
  WindowModel model_;
  appcore::ResourceManagerWithScale resources_;
  std::unique_ptr<WindowView> view_;
};

}  // namespace quor::shared::setup::web::installer
