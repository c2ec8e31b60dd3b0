// The CPU one frame of the installer's window costs its window thread on Mesa's llvmpipe, at
// 640 × 560 in an in-process window on a private Xvfb: from the interface's new frame to the
// renderer's submission of the draw data (the present is left out), measured on the thread's CPU
// clock. BM_WindowFrame/<state> draws the view (frame, zones, top bar and the least page of that
// page state); BM_EmptyFrame, the yardstick, draws an empty Dear ImGui frame on the same context.
//   build/bench/window_frame_bench --benchmark_repetitions=9 \
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <time.h>

#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

#include "appcore/framework/event_bus.h"
#include "appcore/framework/resource_manager.h"
#include "appcore/framework/task_queue.h"
#include "appcore/graphics/font_resources.h"
#include "appcore/graphics/gui_context_factory.h"
#include "appcore/graphics/resource_manager_with_scale.h"
#include "appcore/graphics/tests/xvfb_fixture.h"
#include "installer/startup/parse_config.h"
#include "installer/window/window_view.h"

namespace {

using namespace quor::appcore;
namespace installer = quor::shared::setup::web::installer;

double ThreadSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct NoResources final : IResourceManager {
  std::span<const unsigned char> GetData(std::wstring_view) override { return {}; }
};

// One window with the installer's fonts, its model and view, for the whole run.
struct Scene {
  Scene() {
    if (!test::PrivateXvfb::Ensure()) return;
    quor::shared::setup::web::ParseConfig& config =
        quor::shared::setup::web::ParseConfig::Instance();
    config.Apps.emplace_back().InternalName = L"wexor";
    config.PrimaryIndex = 0;
    GuiContextDescription description;
    description.title = "Installer";
    description.width = 640;
    description.height = 560;
    description.vsync = false;
    std::optional<GUIContext> made = GUIContextFactory::Create(
        description,
        {WindowBackendType::kGlfw, GraphicsBackendType::kOpenGl2, RenderingType::kSoftware});
    if (!made) return;
    gui.emplace(std::move(*made));
    FontResources fonts = GetBasicFontResources();
    const FontResources inter = GetInterFontResources();
    fonts.insert(fonts.end(), inter.begin(), inter.end());
    gui->Interface().SetFontResources(fonts);
    view.emplace(&bus, installer::SignalTarget{&queue, &bus}, &*gui, &resources, &model);
    model.WelcomeTitle = "Установка приложения";
    model.Progress = 40;
    model.ErrorPage = installer::ErrorPage{"Не удалось установить приложение", nullptr};
    // Every page once, until its fonts and pictures are made and the window has its size.
    for (int state = 0; state <= 11; ++state) {
      model.PageState = static_cast<installer::PageState>(state);
      for (int frame = 0; frame < 20; ++frame) Frame([&] { view->Draw(); });
    }
  }

  // One frame; the seconds of thread CPU from the new frame to the submission.
  template <class Draw>
  double Frame(Draw&& draw) {
    gui->Window().PollEvents();
    const double start = ThreadSeconds();
    gui->Renderer().NewFrame();
    gui->Platform().NewFrame();
    gui->Interface().NewFrame();
    draw();
    if (!gui->Interface().Render()) gui->Renderer().OnFontsRebuilt();
    gui->Device().BeginFrame({0.0f, 0.0f, 0.0f, 0.0f});
    gui->Renderer().Render(gui->Interface().GetDrawData());
    const double seconds = ThreadSeconds() - start;
    gui->Device().PresentAndFlush();
    gui->TakeRedrawRequest();
    queue.ProcessTasks();
    return seconds;
  }

  EventBus bus;
  task_queue::TaskQueueSystem queue;
  NoResources no_resources;
  ResourceManagerWithScale resources{no_resources};
  installer::WindowModel model{&bus};
  std::optional<GUIContext> gui;
  std::optional<installer::WindowView> view;
};

// What the last frame handed the renderer: draw lists, draw commands and vertices.
void ReportDrawData(benchmark::State& state) {
  const ImDrawData* data = ImGui::GetDrawData();
  if (data == nullptr) return;
  int commands = 0;
  for (int i = 0; i < data->CmdListsCount; ++i) commands += data->CmdLists[i]->CmdBuffer.Size;
  state.counters["draw_lists"] = data->CmdListsCount;
  state.counters["commands"] = commands;
  state.counters["vertices"] = data->TotalVtxCount;
}

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_WindowFrame(benchmark::State& state) {
  Scene& scene = TheScene();
  if (!scene.view) {
    state.SkipWithError("no OpenGL window on a private Xvfb");
    return;
  }
  scene.model.PageState = static_cast<installer::PageState>(state.range(0));
  for (int frame = 0; frame < 5; ++frame) scene.Frame([&] { scene.view->Draw(); });
  for (auto _ : state) state.SetIterationTime(scene.Frame([&] { scene.view->Draw(); }));
  ReportDrawData(state);
}
// Progress, actual version, OS support, welcome, error, finish, usual update.
BENCHMARK(BM_WindowFrame)
    ->Arg(4)->Arg(1)->Arg(2)->Arg(3)->Arg(7)->Arg(8)->Arg(9)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_EmptyFrame(benchmark::State& state) {
  Scene& scene = TheScene();
  if (!scene.gui) {
    state.SkipWithError("no OpenGL window on a private Xvfb");
    return;
  }
  const auto empty = [] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(640, 560));
    ImGui::Begin("Empty", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::End();
  };
  for (int frame = 0; frame < 5; ++frame) scene.Frame(empty);
  for (auto _ : state) state.SetIterationTime(scene.Frame(empty));
  ReportDrawData(state);
}
BENCHMARK(BM_EmptyFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
