// The installer window left idle on its welcome page, and on its checking page while the check is
// held, in a real GLFW window on a private Xvfb
// drawn by Mesa's llvmpipe, in the waiting frame loop the installer runs: the window controller
// against the same loop asked for a frame every 200 ms by a bare periodic task, with a
// Dear ImGui window whose shade changes every frame (the yardstick: what a window rendering and
// presenting five times a second costs).
// After the first frames have settled (QUOR_IDLE_SETTLE_MS, default 2000), both are measured over
// the benchmark's argument in milliseconds: cpu_share is the process's processor time over wall
// time (1.0 would be one busy core; the X server's own work is not counted), frames_per_s the
// frames built, presents_per_s those rendered and presented, and switches_per_s the process's
// context switches (its threads' wake-ups, voluntary or not).
//   build/bench/window_idle_bench --benchmark_repetitions=5 \
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "appcore/framework/async_thread.h"
#include "appcore/framework/dependency_table.h"
#include "appcore/framework/events.h"
#include "appcore/framework/resource_manager.h"
#include "appcore/graphics/animation_frames.h"
#include "appcore/graphics/draw_list.h"
#include "appcore/graphics/font_resources.h"
#include "appcore/graphics/gui_application.h"
#include "appcore/graphics/tests/xvfb_fixture.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/controller_context.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/program_options.h"
#include "installer/window/window_controller.h"

namespace quor::shared::setup::web::installer {
namespace {

struct NoPictures final : appcore::IResourceManager {
  std::span<const unsigned char> GetData(std::wstring_view) override { return {}; }
};

// Context switches of the whole process so far: each one is a thread that went to sleep or was
// woken (what a wake-up costs shows here even when its work is small).
long ProcessSwitches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

double ProcessCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::chrono::milliseconds SettleTime() {
  const char* text = std::getenv("QUOR_IDLE_SETTLE_MS");
  return std::chrono::milliseconds(text != nullptr ? std::atoi(text) : 2000);
}

void UseBenchConfig() {
  ParseConfig config;
  AppSettings primary;
  primary.Manufacturer = L"Zemo";
  primary.InternalName = L"wexor";
  primary.ProductName = L"Wexor";
  InstallPackage simple;
  simple.OS = TargetPlatform::kLinux;
  simple.Type = L"simple";
  simple.InstallPath = L"/opt";
  primary.SetupSettings.InstallTypes.Types = {simple};
  primary.SetupSettings.InstallTypes.DefaultType = L"simple";
  config.Apps = {primary};
  config.PrimaryIndex = 0;
  config.WebSetupSettings.Primary = L"wexor";
  config.WebSetupSettings.PreviewInfo = {{L"a.png", L"A", L"a"}};
  ParseConfig::Instance() = std::move(config);
}

// The installer's window settings: its size, the hardware candidates (an OpenGL context on
// whatever the display offers, llvmpipe here) and the waiting loop.
appcore::GuiApplicationSettings WindowSettings() {
  appcore::GuiApplicationSettings settings;
  settings.context.application_name = "Installer";
  settings.context.title = "Installer";
  settings.context.width = 676;
  settings.context.height = 596;
  settings.context.gpu_count = 1;
  settings.context.gpus_detected = true;
  settings.event_handling_mode = appcore::EventHandlingMode::kWaiting;
  return settings;
}

struct Measured {
  long switches = 0;
  double cpu_seconds = 0;
  double wall_seconds = 0;
  appcore::FrameCounts frames;
};

// Runs the waiting loop until it has settled, then measures it for `idle`; `setup` makes what the
// frames draw (on the logic thread).
template <class Setup>
bool RunIdle(std::chrono::milliseconds idle, Setup setup, Measured& measured) {
  std::thread timer;
  std::unique_ptr<appcore::AsyncThread> worker = appcore::AsyncThread::CreateNamed();
  ProgramOptions options;
  NoPictures pictures;
  std::unique_ptr<appcore::DrawListHandler> handler;
  std::unique_ptr<ControllerContext> context;
  std::unique_ptr<appcore::IController> controller;
  std::unique_ptr<appcore::AnimationTicker> ticker;
  appcore::GuiApplication* running = nullptr;
  auto app =
      appcore::GuiApplication::Create(WindowSettings(), [&](appcore::GuiApplicationStart& start) {
        appcore::GuiApplicationStart* s = &start;
        context = std::make_unique<ControllerContext>(
            ControllerContext{start.Context(), *worker, options, *start.dependencies,
                              ControllerGuiPart{start.gui_context, pictures}, kWindowedInstall});
        controller = setup(*context, ticker);
        handler = std::make_unique<appcore::DrawListHandler>(start.frame_context.draw_list);
        handler->Add([&] { controller->OnFrame(); });
        start.dependencies->AddTeardown([&] {
          handler.reset();
          controller.reset();
          ticker.reset();
        });
        timer = std::thread([s, idle, &measured, &running] {
          std::this_thread::sleep_for(SettleTime());
          const long switches = ProcessSwitches();
          const double cpu = ProcessCpuSeconds();
          const auto wall = std::chrono::steady_clock::now();
          const appcore::FrameCounts frames = running->Counts();
          std::this_thread::sleep_for(idle);
          measured.cpu_seconds = ProcessCpuSeconds() - cpu;
          // Less this measuring thread's own one: it left the processor for its sleep.
          measured.switches = ProcessSwitches() - switches - 1;
          measured.wall_seconds =
              std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
          const appcore::FrameCounts after = running->Counts();
          measured.frames = {after.built - frames.built, after.presented - frames.presented};
          s->logic_queue.Post(std::make_shared<appcore::task_queue::Task>(
              [s] { appcore::Emit(s->event_bus, appcore::Events::System::Exit{0}); }));
        });
      });
  if (!app) return false;
  running = app.get();
  appcore::FontResources fonts = appcore::GetBasicFontResources();
  const appcore::FontResources inter = appcore::GetInterFontResources();
  fonts.insert(fonts.end(), inter.begin(), inter.end());
  app->GetGuiContext().Interface().SetFontResources(std::move(fonts));
  app->Execute();
  timer.join();
  return true;
}

template <class Setup>
void MeasureIdle(benchmark::State& state, Setup setup) {
  if (!appcore::test::PrivateXvfb::Ensure()) {
    state.SkipWithError("no private Xvfb");
    return;
  }
  UseBenchConfig();
  Measured total;
  for (auto _ : state) {
    Measured one;
    if (!RunIdle(std::chrono::milliseconds(state.range(0)), setup, one)) {
      state.SkipWithError("no window");
      return;
    }
    total.cpu_seconds += one.cpu_seconds;
    total.switches += one.switches;
    total.wall_seconds += one.wall_seconds;
    total.frames.built += one.frames.built;
    total.frames.presented += one.frames.presented;
  }
  state.counters["cpu_share"] = total.cpu_seconds / total.wall_seconds;
  state.counters["switches_per_s"] = static_cast<double>(total.switches) / total.wall_seconds;
  state.counters["frames_per_s"] = static_cast<double>(total.frames.built) / total.wall_seconds;
  state.counters["presents_per_s"] =
      static_cast<double>(total.frames.presented) / total.wall_seconds;
}

// The window controller on its welcome page, nothing happening.
void BM_WindowControllerIdle(benchmark::State& state) {
  MeasureIdle(state, [](ControllerContext& context, std::unique_ptr<appcore::AnimationTicker>&) {
    auto controller = std::make_unique<WindowController>(&context);
    appcore::Emit(context.app.event_bus, UI::Slot::Welcome{});
    return controller;
  });
}
BENCHMARK(BM_WindowControllerIdle)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The window controller on the checking page while the check is held (no pipeline runs, so it
// reports nothing): a page of running work that shows no change.
void BM_WindowControllerCheckHeld(benchmark::State& state) {
  MeasureIdle(state, [](ControllerContext& context, std::unique_ptr<appcore::AnimationTicker>&) {
    auto controller = std::make_unique<WindowController>(&context);
    appcore::Emit(context.app.event_bus, UI::Slot::CheckEnvironment{});
    return controller;
  });
}
BENCHMARK(BM_WindowControllerCheckHeld)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Yardstick: the same loop asked for a frame every 200 ms, drawing a window whose one rectangle
// changes its shade every frame, so that the waiting loop renders and presents each frame.
struct EmptyWindow final : appcore::IController {
  void OnFrame() override {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(640, 560));
    ImGui::Begin("Empty", nullptr, ImGuiWindowFlags_NoDecoration);
    const ImU32 shade =
        (frames_++ % 2) == 0 ? IM_COL32(250, 250, 250, 255) : IM_COL32(245, 245, 245, 255);
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(640, 560), shade);
    ImGui::End();
  }

 private:
  unsigned frames_ = 0;
};
void BM_BareTickerIdle(benchmark::State& state) {
  MeasureIdle(state,
              [](ControllerContext& context, std::unique_ptr<appcore::AnimationTicker>& ticker) {
                ticker = std::make_unique<appcore::AnimationTicker>(
                    context.app.logic_queue, context.app.event_bus, std::chrono::milliseconds(200));
                ticker->Keep(true);
                return std::make_unique<EmptyWindow>();
              });
}
BENCHMARK(BM_BareTickerIdle)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quor::shared::setup::web::installer
