// The installer's window controller.
#include "installer/window/window_controller.h"

#include <stdexcept>

#include "installer/startup/controller_context.h"

namespace quor::shared::setup::web::installer {

namespace {

ControllerContext* RequireGui(ControllerContext* context) {
  if (context == nullptr || !context->gui) {
    throw std::invalid_argument(
        "WindowController needs the GUI part of the controller context: this run has no window");
  }
  return context;
}

}  // namespace

WindowController::WindowController(ControllerContext* context)
    : context_(RequireGui(context)), kind_(context->kind) {}

void WindowController::OnFrame() {}

}  // namespace quor::shared::setup::web::installer
