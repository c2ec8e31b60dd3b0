// The single-window layer's records; the parts that touch the OS window live with the GLFW
// back-end (imgui_impl_glfw.cpp), which registers itself through the hooks below.
#include "appcore/graphics/viewport_window.h"

#include <imgui.h>

#include <memory>
#include <unordered_map>

namespace quor::appcore {
namespace {

// Window thread only: every caller runs there.
std::unordered_map<ImGuiViewport*, std::unique_ptr<ViewportWindowRecord>>& Records() {
  static auto* records =
      new std::unordered_map<ImGuiViewport*, std::unique_ptr<ViewportWindowRecord>>();
  return *records;
}

}  // namespace

ViewportWindowRecord* FindViewportRecord(ImGuiViewport* viewport) {
  const auto found = Records().find(viewport);
  return found == Records().end() ? nullptr : found->second.get();
}

ViewportWindowRecord& GetOrCreateViewportRecord(ImGuiViewport* viewport) {
  std::unique_ptr<ViewportWindowRecord>& record = Records()[viewport];
  if (!record) record = std::make_unique<ViewportWindowRecord>();
  return *record;
}

void ForgetViewportRecord(ImGuiViewport* viewport) { Records().erase(viewport); }

ImGuiViewport* FindViewportById(std::uint32_t id) {
  if (id != kMainViewportId || ImGui::GetCurrentContext() == nullptr) return nullptr;
  return ImGui::GetMainViewport();
}

}  // namespace quor::appcore
