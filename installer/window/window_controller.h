// The installer's window controller (a run without a window has SilentInstallController).
//   auto view = std::make_unique<WindowController>(&context);   // context.gui must be set
//   view->OnFrame();                                             // once per frame
#pragma once

#include <cstdint>

#include "appcore/framework/controller.h"

namespace quor::shared::setup::web {
struct ControllerContext;
}

namespace quor::shared::setup::web::installer {

class WindowController final : public appcore::IController {
 public:
  struct Signal {
    // The user asked to run the installation again.
    struct StartReinstall {};
  };

  // Throws std::invalid_argument when the context has no GUI part (a run without a window).
  explicit WindowController(ControllerContext* context);

  // Draws the window's view. The pages are not built yet: nothing is drawn.
  void OnFrame() override;

  // The run's kind as it was when the controller was made.
  std::int32_t Kind() const noexcept { return kind_; }

 private:
  ControllerContext* context_;
  std::int32_t kind_;
};

}  // namespace quor::shared::setup::web::installer
