// What the windowed GUI context tests share: running the X tools (xdotool, xprop, xwininfo,
// xrdb) on the private Xvfb, drawing one frame as the frame loop does, and waiting for a window
// to be mapped.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/tests/support/x_test_screen.h"
#include "core/text/tests/support/eventually.h"

namespace quor::appcore::window_testing {

struct ToolResult {
  int code = -1;
  std::string out;
};

// Runs the program (found on PATH) on the process's private screen; standard output is collected.
inline ToolResult RunTool(const std::vector<std::string>& args) {
  const char* display = std::getenv("DISPLAY");
  const test::ToolResult run = test::RunToolOnDisplay(display != nullptr ? display : "", args);
  return ToolResult{run.exit_code, run.output};
}

// One frame as the GUI application draws it, with `body` where the views draw. False when the
// frame was discarded (the font atlas was rebuilt during it).
inline bool DrawFrame(GUIContext& gui, const std::function<void()>& body = {}) {
  gui.Renderer().NewFrame();
  gui.Platform().NewFrame();
  gui.Interface().NewFrame();
  if (body) body();
  const bool fresh = gui.Interface().Render();
  if (!fresh) gui.Renderer().OnFontsRebuilt();
  gui.Device().BeginFrame({0.2f, 0.3f, 0.4f, 1.0f});
  gui.Renderer().Render(gui.Interface().GetDrawData());
  gui.Device().PresentAndFlush();
  return fresh;
}

// Pumps events and draws frames for the duration, calling `body` in each.
inline void PumpFrames(GUIContext& gui, std::chrono::milliseconds duration,
                       const std::function<void()>& body = {}) {
  const auto end = std::chrono::steady_clock::now() + duration;
  do {
    gui.Window().PollEvents();
    DrawFrame(gui, body);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
}

// Pumps until the condition holds (a generous limit ends a hang); the condition's last answer.
inline bool PumpUntil(GUIContext& gui, const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = testing_support::kHangLimit) {
  return testing_support::Eventually(
      [&] {
        if (condition()) return true;
        gui.Window().PollEvents();
        DrawFrame(gui);
        return false;
      },
      limit);
}

}  // namespace quor::appcore::window_testing
