// The installer's window controller.
#include "installer/window/window_controller.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <stdexcept>

#include "installer/startup/controller_context.h"
#include "installer/window/window_view.h"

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
    : context_(RequireGui(context)),
      kind_(context->kind),
      model_(&context->app.event_bus),
      resources_(context->gui->resource_manager) {
  model_.RunKind = kind_;
  view_ = std::make_unique<WindowView>(
      &context_->app.event_bus, SignalTarget{&context_->app.logic_queue, &context_->app.event_bus},
      &context_->gui->gui_context, &resources_, &model_);
}

WindowController::~WindowController() = default;

void WindowController::OnFrame() {
  // Drawing needs an open frame of the current UI context; outside one there is nothing to do.
  const ImGuiContext* ui = ImGui::GetCurrentContext();
  if (ui == nullptr || !ui->WithinFrameScope) return;
  view_->Draw();
}

}  // namespace quor::shared::setup::web::installer
