// The CPU one frame of the installer's window costs its window thread on Mesa's llvmpipe, at
// 640 × 560 in an in-process window on a private Xvfb: from the interface's new frame to the
// renderer's submission of the draw data (the present is left out), measured on the thread's CPU
// clock. BM_WindowFrame/<state> draws the view (frame, zones, top bar and the least page of that
// page state); BM_EmptyFrame, the yardstick, draws an empty Dear ImGui frame on the same context,
// and each state's row shows it beside the state too: `empty_us` is the median of as many empty
// frames drawn right after the state's (at most 200).
//   build/bench/window_frame_bench --benchmark_repetitions=9 \
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>

#include "appcore/framework/resource_manager.h"
#include "bench/installer_window_scene.h"
#include "installer/window/window_view.h"

namespace {

using namespace quor::appcore;
namespace installer = quor::shared::setup::web::installer;

struct NoResources final : IResourceManager {
  std::span<const unsigned char> GetData(std::wstring_view) override { return {}; }
};

// The installer's window without pictures, every page drawn once, for the whole run.
struct Scene : quor::bench::InstallerWindowScene {
  Scene() : InstallerWindowScene(std::make_unique<NoResources>()) {
    if (!view) return;
    model.WelcomeTitle = "Установка приложения";
    model.Progress = 40;
    model.ErrorPage = installer::ErrorPage{"Не удалось установить приложение", nullptr};
    // Every page once, until its fonts and pictures are made and the window has its size.
    for (int state = 0; state <= 11; ++state) {
      model.PageState = static_cast<installer::PageState>(state);
      for (int frame = 0; frame < 20; ++frame) Frame([&] { view->Draw(); });
    }
  }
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
  state.counters["empty_us"] = quor::bench::EmptyFrameMedianMicroseconds(
      scene, static_cast<int>(std::min<benchmark::IterationCount>(state.iterations(), 200)));
}
// Progress, actual version, OS support, welcome, error, finish, usual update.
BENCHMARK(BM_WindowFrame)
    ->Arg(4)->Arg(1)->Arg(2)->Arg(3)->Arg(7)->Arg(8)->Arg(9)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_EmptyFrame(benchmark::State& state) {
  quor::bench::RunEmptyFrames(state, TheScene(), ReportDrawData);
}
BENCHMARK(BM_EmptyFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
