// What the windowed GUI context tests share: running the X tools (xdotool, xprop, xwininfo,
// xrdb) on the private Xvfb, drawing one frame as the frame loop does, waiting for a window to be
// mapped, clicking in the main viewport's window and reading back its pixels.
#pragma once

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/screen_capture.h"
#include "appcore/graphics/tests/support/reference_image.h"
#include "appcore/graphics/tests/support/x_test_screen.h"
#include "appcore/graphics/viewport_window.h"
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

// Pumps events and draws `frames` frames, calling `body` in each; a short pause after each lets
// the X server's answers arrive. A count, not a duration: a loaded machine draws as many frames.
inline void PumpFrames(GUIContext& gui, int frames, const std::function<void()>& body = {}) {
  for (int frame = 0; frame < frames; ++frame) {
    gui.Window().PollEvents();
    DrawFrame(gui, body);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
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

// Pumps events and draws frames with `body` until the condition holds after a frame (a generous
// limit ends a hang); the condition's last answer.
inline bool DrawUntil(GUIContext& gui, const std::function<void()>& body,
                      const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = testing_support::kHangLimit) {
  return testing_support::Eventually(
      [&] {
        gui.Window().PollEvents();
        DrawFrame(gui, body);
        return condition();
      },
      limit);
}

// A few frames more, so that the atlas holds every glyph drawn and the picture is settled.
inline void Settle(GUIContext& gui, const std::function<void()>& body, int frames = 10) {
  for (int i = 0; i < frames; ++i) {
    gui.Window().PollEvents();
    DrawFrame(gui, body);
  }
}

// Moves the pointer to the point of the main viewport's window, settles the frames drawn with
// `body`, and clicks the first button; false when xdotool failed.
inline bool ClickAt(GUIContext& gui, const std::function<void()>& body, ImVec2 point) {
  const std::string window = std::to_string(GetViewportNativeHandle(ImGui::GetMainViewport()));
  if (RunTool({"xdotool", "mousemove", "--window", window, "--sync",
               std::to_string(static_cast<int>(point.x)),
               std::to_string(static_cast<int>(point.y))})
          .code != 0) {
    return false;
  }
  Settle(gui, body);
  return RunTool({"xdotool", "click", "1"}).code == 0;
}

// The rectangle of the main viewport as the last frame drew it; no pixels when it could not be
// read.
inline test::RgbaPicture CaptureMainViewport(int x, int y, int width, int height) {
  ScreenCaptureData data{kMainViewportId, &FindCaptureViewport};
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  test::RgbaPicture picture;
  picture.width = width;
  picture.height = height;
  if (!ImGuiScreenCapture::ScreenCapture_Func(0, x, y, width, height, pixels.data(), &data)) {
    return picture;
  }
  picture.pixels.resize(pixels.size() * 4);
  std::memcpy(picture.pixels.data(), pixels.data(), picture.pixels.size());
  return picture;
}

}  // namespace quor::appcore::window_testing
