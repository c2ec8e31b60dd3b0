// The installer's window controller.
#include "installer/window/window_controller.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <stdexcept>

#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/viewport_window.h"
#include "core/text/encoding.h"
#include "installer/startup/controller_context.h"
#include "installer/startup/parse_config.h"

namespace quor::shared::setup::web::installer {

namespace {

constexpr char kWindowName[] = "Installer";
constexpr float kWindowWidth = 640;
constexpr float kWindowHeight = 560;
constexpr ImU32 kBackground = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kTextColour = IM_COL32(33, 33, 33, 255);
constexpr float kMargin = 32;

ControllerContext* RequireGui(ControllerContext* context) {
  if (context == nullptr || !context->gui) {
    throw std::invalid_argument(
        "WindowController needs the GUI part of the controller context: this run has no window");
  }
  return context;
}

// The primary application's product name, UTF-8; empty when the configuration names none.
std::string ProductName() {
  try {
    return ToUtf8(ParseConfig::Instance().PrimaryAppSettings().ProductName);
  } catch (...) {
    return {};
  }
}

}  // namespace

WindowController::WindowController(ControllerContext* context)
    : context_(RequireGui(context)), kind_(context->kind), product_name_(ProductName()) {}

void WindowController::OnFrame() {
  // Drawing needs an open frame of the current UI context; outside one there is nothing to do.
  const ImGuiContext* ui = ImGui::GetCurrentContext();
  if (ui == nullptr || !ui->WithinFrameScope) return;
  appcore::GUIContext& gui = context_->gui->gui_context;
  gui.Root().GetChild(kWindowName, static_cast<std::uint64_t>(ImGui::GetFrameCount()));
  ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Once);
  ImGui::SetNextWindowSize(ImVec2(kWindowWidth, kWindowHeight), ImGuiCond_Always);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, kBackground);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoBringToFrontOnFocus;
  if (ImGui::Begin(kWindowName, nullptr, kFlags)) {
    appcore::DeclareViewportFillingWindow();
    if (!product_name_.empty()) {
      const ImVec2 origin = ImGui::GetWindowPos();
      ImGui::GetWindowDrawList()->AddText(ImVec2(origin.x + kMargin, origin.y + kMargin),
                                          kTextColour, product_name_.c_str());
    }
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  if (!shown_) {
    // Shown only once there is something to show: the window was made hidden.
    shown_ = true;
    appcore::IWindow& window = gui.Window();
    window.ShowAndFocus(window.GetHandle());
  }
}

}  // namespace quor::shared::setup::web::installer
