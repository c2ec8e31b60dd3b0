// The immediate-mode platform back-end over the one GLFW window: feeds Dear ImGui's io (display
// size at the interface scale, time, mouse, keys, characters, focus, clipboard), sets the mouse
// cursor, keeps the monitor list (rebuilt when a watcher thread sees the desktop change) and
// answers the single-window layer (viewport_window.h). The ImGui context must be current.
//   imgui_glfw::Start(window, /*install_callbacks=*/true, "Installer");
//   imgui_glfw::NewFrame();  ImGui::NewFrame();  ...
//   imgui_glfw::Stop();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appcore/framework/unique_function.h"
#include "appcore/graphics/viewport_window.h"

struct GLFWwindow;
struct GLFWmonitor;

namespace quor::appcore::imgui_glfw {

// One monitor as the interface sees it: areas in interface units.
struct Monitor {
  ViewportArea main;
  ViewportArea work;
  float dpi_scale = 1.0f;
  GLFWmonitor* handle = nullptr;
};

// Registers the back-end with the current ImGui context for the window: the window becomes
// undecorated and not resizable (SetViewportOption decides), its shown title is the part of
// `title` before '#', and WM_CLASS and the role come from the rest. With `install_callbacks` the
// window's input callbacks feed the io, chaining to those installed before.
bool Start(GLFWwindow* window, bool install_callbacks, const std::string& title);
// Puts the previous callbacks back, stops the watcher and forgets the back-end. Nothing when none
// was started.
void Stop();
void NewFrame();
// The window's framebuffer size as NewFrame read it for the current library frame (or, after its
// Render, the last one); empty when the back-end did not start that frame for `window`. The
// graphics device sizes its viewport by it instead of asking the server again.
std::optional<std::pair<int, int>> FrameFramebufferSize(GLFWwindow* window);
// Window pixels per interface unit.
void SetScale(float scale);
float Scale();
// Called by the window when a repaint is due while the event loop is blocked; false (and the
// function dropped) without a back-end.
bool SetRedrawFunction(UniqueFunction<void()> function);
// Runs the redraw function unless one runs already.
void Redraw();

// The monitor list of the last rebuild, and how many rebuilds there were.
std::vector<Monitor> Monitors();
std::uint64_t MonitorListUpdates();
// What the monitor callback does (the watcher thread calls it too): mark the list stale and wake
// the event loop.
void MarkMonitorsDirty();

// Until the watcher thread of the current back-end listens (tests change the desktop after it);
// false when it could not start or there is no back-end.
bool WaitUntilWatching();

// Nearest multiple of 0.25, halves away from zero.
float RoundDpiScale(float scale);

}  // namespace quor::appcore::imgui_glfw
