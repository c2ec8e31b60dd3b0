// The installer's window controller (a run without a window has SilentInstallController).
//   auto view = std::make_unique<WindowController>(&context);   // context.gui must be set
//   view->OnFrame();                                             // once per frame
#pragma once

#include <cstdint>
#include <string>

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

  // Draws the window's view: for now one window "Installer" of 640 × 560 that fills the OS window
  // and shows the product name, registered as "/Installer". The first frame drawn shows and
  // focuses the OS window.
  void OnFrame() override;

  // The run's kind as it was when the controller was made.
  std::int32_t Kind() const noexcept { return kind_; }

 private:
  ControllerContext* context_;
  std::int32_t kind_;
  std::string product_name_;
  bool shown_ = false;
};

}  // namespace quor::shared::setup::web::installer
