// The OS window behind a viewport in screen pixels, for the UI tests that move, resize and
// maximise the installer's window as a user would. Window thread.
//   if (auto rect = GetViewportScreenRect(ImGui::GetMainViewport())) Report(rect->x, rect->y);
#pragma once

#include <optional>

struct ImGuiViewport;

namespace quor::appcore {

// A rectangle of the virtual screen: a monitor's work area, or a window's frame.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The OS window's client area; empty without a window.
std::optional<ScreenRect> GetViewportScreenRect(ImGuiViewport* viewport);
// The work area of the monitor holding the window's centre; empty without a window or monitor.
std::optional<ScreenRect> GetViewportScreenWorkArea(ImGuiViewport* viewport);
// Moves or resizes the OS window (the window manager may still place it); false without one.
bool SetViewportScreenPosition(ImGuiViewport* viewport, int x, int y);
bool SetViewportScreenSize(ImGuiViewport* viewport, int width, int height);
// Window pixels per interface unit.
float GetViewportScreenScale();

}  // namespace quor::appcore
