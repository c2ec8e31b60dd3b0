// The frame benchmarks' installer window: one 640 × 560 window on a private Xvfb (GLFW, OpenGL 2
// on Mesa's llvmpipe) with the installer's fonts, its model and view, and the frame they time:
// from the interface's new frame to the renderer's submission of the draw data (the present is
// left out), on the thread's CPU clock.
//   InstallerWindowScene scene(std::make_unique<PackResources>());
//   if (scene.view) seconds = scene.Frame([&] { scene.view->Draw(); });
#pragma once

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "appcore/framework/event_bus.h"
#include "appcore/framework/resource_manager.h"
#include "appcore/framework/task_queue.h"
#include "appcore/graphics/font_resources.h"
#include "appcore/graphics/gui_context_factory.h"
#include "appcore/graphics/resource_manager_with_scale.h"
#include "appcore/graphics/tests/xvfb_fixture.h"
#include "installer/startup/parse_config.h"
#include "installer/window/window_view.h"

namespace quor::bench {

inline double ThreadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Without a private Xvfb or an OpenGL window, gui (and view) stay empty.
struct InstallerWindowScene {
  // The pictures come from `pictures`.
  explicit InstallerWindowScene(std::unique_ptr<appcore::IResourceManager> pictures)
      : pictures_(std::move(pictures)), resources{*pictures_} {
    namespace installer = shared::setup::web::installer;
    if (!appcore::test::PrivateXvfb::Ensure()) return;
    shared::setup::web::ParseConfig& config = shared::setup::web::ParseConfig::Instance();
    config.Apps.emplace_back().InternalName = L"wexor";
    config.PrimaryIndex = 0;
    appcore::GuiContextDescription description;
    description.title = "Installer";
    description.width = 640;
    description.height = 560;
    description.vsync = false;
    std::optional<appcore::GUIContext> made = appcore::GUIContextFactory::Create(
        description, {appcore::WindowBackendType::kGlfw, appcore::GraphicsBackendType::kOpenGl2,
                      appcore::RenderingType::kSoftware});
    if (!made) return;
    gui.emplace(std::move(*made));
    appcore::FontResources fonts = appcore::GetBasicFontResources();
    const appcore::FontResources inter = appcore::GetInterFontResources();
    fonts.insert(fonts.end(), inter.begin(), inter.end());
    gui->Interface().SetFontResources(fonts);
    view.emplace(&bus, installer::SignalTarget{&queue, &bus}, &*gui, &resources, &model);
  }

  // One frame; the seconds of thread CPU from the new frame to the submission. Counts the frames
  // the view asked for and the tasks it posted.
  template <class Draw>
  double Frame(Draw&& draw) {
    gui->Window().PollEvents();
    const double start = ThreadCpuSeconds();
    gui->Renderer().NewFrame();
    gui->Platform().NewFrame();
    gui->Interface().NewFrame();
    draw();
    if (!gui->Interface().Render()) gui->Renderer().OnFontsRebuilt();
    gui->Device().BeginFrame({0.0f, 0.0f, 0.0f, 0.0f});
    gui->Renderer().Render(gui->Interface().GetDrawData());
    const double seconds = ThreadCpuSeconds() - start;
    gui->Device().PresentAndFlush();
    if (gui->TakeRedrawRequest()) ++redraws;
    if (!queue.IsEmpty()) ++posts;
    queue.ProcessTasks();
    return seconds;
  }

  // Before the pictures and the model: their textures go back to the window's graphics device,
  // which must still be there when they are destroyed.
  std::optional<appcore::GUIContext> gui;
  // Before the view: it reads pictures through `resources` from its construction on.
  std::unique_ptr<appcore::IResourceManager> pictures_;
  appcore::EventBus bus;
  appcore::task_queue::TaskQueueSystem queue;
  appcore::ResourceManagerWithScale resources;
  shared::setup::web::installer::WindowModel model{&bus};
  std::optional<shared::setup::web::installer::WindowView> view;
  int redraws = 0;
  int posts = 0;
};

// The yardstick's frame: an empty Dear ImGui window of the scene's size.
inline void DrawEmptyWindow() {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(640, 560));
  ImGui::Begin("Empty", nullptr, ImGuiWindowFlags_NoDecoration);
  ImGui::End();
}

// The yardstick: empty frames, a few first, then timed; `report` adds the benchmark's counters
// of the last frame's draw data.
template <class Report>
void RunEmptyFrames(benchmark::State& state, InstallerWindowScene& scene, Report&& report) {
  if (!scene.gui) {
    state.SkipWithError("no OpenGL window on a private Xvfb");
    return;
  }
  for (int frame = 0; frame < 5; ++frame) scene.Frame(DrawEmptyWindow);
  for (auto _ : state) state.SetIterationTime(scene.Frame(DrawEmptyWindow));
  report(state);
}

// The yardstick beside a case: the median microseconds of `frames` empty frames drawn right after
// it, on the same scene and under the same load, a few frames first.
inline double EmptyFrameMedianMicroseconds(InstallerWindowScene& scene, int frames) {
  for (int frame = 0; frame < 5; ++frame) scene.Frame(DrawEmptyWindow);
  std::vector<double> seconds;
  seconds.reserve(static_cast<std::size_t>(frames));
  for (int frame = 0; frame < frames; ++frame) seconds.push_back(scene.Frame(DrawEmptyWindow));
  if (seconds.empty()) return 0;
  const auto middle = seconds.begin() + static_cast<std::ptrdiff_t>(seconds.size() / 2);
  std::nth_element(seconds.begin(), middle, seconds.end());
  return *middle * 1e6;
}

}  // namespace quor::bench
