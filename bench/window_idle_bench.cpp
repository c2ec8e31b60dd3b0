// The installer window left idle on its welcome page: the null back-end's waiting frame loop with
// the window controller (its ticker asks for five frames a second), against the same loop with a
// bare 200 ms redraw task as yardstick. cpu_share is processor time over wall time (1.0 would be
// one busy core); frames_per_s counts the frames drawn: five a second means an idle frame asks
// for no further frame and posts nothing that would.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "appcore/framework/async_thread.h"
#include "appcore/framework/dependency_table.h"
#include "appcore/framework/events.h"
#include "appcore/framework/resource_manager.h"
#include "appcore/graphics/draw_list.h"
#include "appcore/graphics/gui_application.h"
#include "installer/startup/controller_context.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/program_options.h"
#include "installer/window/window_controller.h"

namespace quor::shared::setup::web::installer {
namespace {

struct NoPictures final : appcore::IResourceManager {
  std::span<const unsigned char> GetData(std::wstring_view) override { return {}; }
};

double ProcessCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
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

appcore::GuiApplicationSettings NullWaitingSettings() {
  appcore::GuiApplicationSettings settings;
  settings.context.forced_window_backend_type = 2;
  settings.event_handling_mode = appcore::EventHandlingMode::kWaiting;
  return settings;
}

// Runs the waiting loop for `idle`; `setup` makes what the frames draw (on the logic thread).
template <class Setup>
void RunIdle(benchmark::State& state, Setup setup) {
  UseBenchConfig();
  const auto idle = std::chrono::milliseconds(state.range(0));
  double cpu_total = 0;
  double wall_total = 0;
  std::int64_t frames_total = 0;
  for (auto _ : state) {
    std::thread timer;
    std::unique_ptr<appcore::AsyncThread> worker = appcore::AsyncThread::CreateNamed();
    ProgramOptions options;
    NoPictures pictures;
    std::unique_ptr<appcore::DrawListHandler> handler;
    std::unique_ptr<ControllerContext> context;
    std::unique_ptr<appcore::IController> controller;
    std::shared_ptr<appcore::task_queue::ITask> ticker;
    std::atomic<std::int64_t> frames{0};
    auto app = appcore::GuiApplication::Create(
        NullWaitingSettings(), [&](appcore::GuiApplicationStart& start) {
          appcore::GuiApplicationStart* s = &start;
          context = std::make_unique<ControllerContext>(
              ControllerContext{start.Context(), *worker, options, *start.dependencies,
                                ControllerGuiPart{start.gui_context, pictures}, kWindowedInstall});
          controller = setup(*context, ticker);
          handler = std::make_unique<appcore::DrawListHandler>(start.frame_context.draw_list);
          handler->Add([&] {
            controller->OnFrame();
            ++frames;
          });
          start.dependencies->AddTeardown([&] {
            handler.reset();
            controller.reset();
            if (ticker) ticker->Cancel();
          });
          timer = std::thread([s, idle] {
            std::this_thread::sleep_for(idle);
            s->logic_queue.Post(std::make_shared<appcore::task_queue::Task>(
                [s] { appcore::Emit(s->event_bus, appcore::Events::System::Exit{0}); }));
          });
        });
    const double cpu_before = ProcessCpuSeconds();
    const auto wall_before = std::chrono::steady_clock::now();
    app->Execute();
    timer.join();
    cpu_total += ProcessCpuSeconds() - cpu_before;
    wall_total +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    frames_total += frames.load();
  }
  state.counters["cpu_share"] = cpu_total / wall_total;
  state.counters["frames_per_s"] = static_cast<double>(frames_total) / wall_total;
}

// The window controller on its welcome page, nothing happening.
void BM_WindowControllerIdle(benchmark::State& state) {
  RunIdle(state, [](ControllerContext& context, std::shared_ptr<appcore::task_queue::ITask>&) {
    return std::make_unique<WindowController>(&context);
  });
}
BENCHMARK(BM_WindowControllerIdle)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Yardstick: the same loop asked for a frame every 200 ms by a bare periodic task; frames draw
// nothing.
struct NothingToDraw final : appcore::IController {
  void OnFrame() override {}
};
void BM_BareTickerIdle(benchmark::State& state) {
  RunIdle(
      state, [](ControllerContext& context, std::shared_ptr<appcore::task_queue::ITask>& ticker) {
        appcore::task_queue::TaskQueueSystem* queue = &context.app.logic_queue;
        appcore::EventBus* bus = &context.app.event_bus;
        ticker = std::make_shared<appcore::task_queue::PeriodicTask>(
            [queue, bus] {
              queue->Post([bus] { appcore::Emit(*bus, appcore::Events::System::RedrawUiEvent{}); });
            },
            std::chrono::milliseconds(200), false, false);
        queue->Post(ticker);
        return std::make_unique<NothingToDraw>();
      });
}
BENCHMARK(BM_BareTickerIdle)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quor::shared::setup::web::installer
