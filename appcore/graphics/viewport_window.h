// The single-window layer: the viewport services the toolkit and the installer's view ask of the
// one OS window (there are no secondary platform windows). Each viewport touched here gets a
// record, made on first use; the GLFW back-end applies what the record says to the OS window.
//   SetViewportOption(ImGui::GetMainViewport(), true);             // before the window shows
//   ViewportRect card{10, 10, 20, 15};
//   SetViewportRects(ImGui::GetMainViewport(), &card, 1);         // input only there
// All functions run on the window thread, with the viewport's ImGui context current.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "appcore/framework/unique_function.h"

struct ImGuiViewport;
struct GLFWwindow;

namespace quor::appcore {

// A rectangle in interface units: x0 ≤ x < x1, y0 ≤ y < y1.
struct ViewportRect {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;

  friend bool operator==(const ViewportRect&, const ViewportRect&) = default;
};

// A rectangle of the screen in interface units (a monitor's work area).
struct ViewportArea {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

// A custom hit test: 2 means the point takes input.
using ViewportHitTest = UniqueFunction<int(ImGuiViewport*, std::pair<float, float>)>;

// What the layer keeps for one viewport.
struct ViewportWindowRecord {
  // The OS window, not owned; null until the back-end registers one.
  GLFWwindow* Window = nullptr;
  // Framebuffer pixels per interface unit, computed each frame by the back-end.
  float FramebufferScale = 1.0f;
  // Whether the user may resize the OS window; empty: not resizable (the window is undecorated).
  std::optional<bool> Resizable;
  // The OS window has a transparent framebuffer.
  bool Transparent = true;
  ViewportHitTest HitTest;
  // -1: no shape set, so the whole window takes input; otherwise the number of rectangles.
  std::int32_t InputShapeCount = -1;
  std::int32_t BoundingShapeCount = -1;
  std::vector<ViewportRect> InputShape;
  std::vector<ViewportRect> BoundingShape;
};

// The viewport's record, or null when it has none yet.
ViewportWindowRecord* FindViewportRecord(ImGuiViewport* viewport);
// The viewport's record, made with the defaults above when it has none.
ViewportWindowRecord& GetOrCreateViewportRecord(ImGuiViewport* viewport);
// Drops the viewport's record (its ImGui context goes away).
void ForgetViewportRecord(ImGuiViewport* viewport);

// ---- the four viewport functions of the pages and controls ------------------------------------

// The record's FramebufferScale; 1.0 for a viewport without a record.
float GetViewportScale(ImGuiViewport* viewport);
// The input shape: `count` rectangles relative to the viewport (0: no input anywhere, negative:
// the whole window). Applied to the OS window at once when it changed. Always true.
bool SetViewportRects(ImGuiViewport* viewport, const ViewportRect* rects, std::int32_t count);
// Whether the OS window may be resized by the user.
void SetViewportOption(ImGuiViewport* viewport, bool resizable);
// Whether the OS window's framebuffer is transparent; true for a viewport without a window.
bool IsViewportTransparent(ImGuiViewport* viewport);

// ---- the OS window behind a viewport ----------------------------------------------------------

// The GLFW window, or null.
GLFWwindow* GetViewportWindow(ImGuiViewport* viewport);
// The X11 window id, or 0 (no window, or not on X11).
std::uint64_t GetViewportNativeHandle(ImGuiViewport* viewport);
// The work area of the monitor holding the window's centre, in interface units; empty without a
// window or monitor.
std::optional<ViewportArea> GetViewportWorkArea(ImGuiViewport* viewport);
// Whether the OS window has the input focus.
bool IsViewportFocused(ImGuiViewport* viewport);
// There is one viewport, with id 0: the current context's main viewport; null for other ids or
// without a current ImGui context.
ImGuiViewport* FindViewportById(std::uint32_t id);
inline constexpr std::uint32_t kMainViewportId = 0;

// ---- the library window that fills the OS window ----------------------------------------------

// Called every frame by the view between ImGui::Begin and ImGui::End of the library window that
// covers the OS window: the OS window takes that window's size × the scale; a position given to
// SetNextWindowPos moves the OS window by as much and the library window goes back to (0, 0);
// a drag of the window's background is handed to the window manager.
void DeclareViewportFillingWindow();

// Whether the window point (window pixels) takes input: the record's hit test when it has one
// (1 when it answers 2), else the input shape. The window library has no hook for it: it decides
// nothing alone.
int HitTestViewport(ImGuiViewport* viewport, float x, float y);

// Offers a window drag to the window manager (button 1 must be held); true when it took it.
bool BeginViewportMove(ImGuiViewport* viewport);

}  // namespace quor::appcore
