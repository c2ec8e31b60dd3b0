// The GUI frame loop on the null back-end: frames per second while drawing continuously, and the
// processor time the loop takes while it waits for events with nothing to do.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "appcore/framework/events.h"
#include "appcore/graphics/gui_application.h"

namespace quor::appcore {
namespace {

GuiApplicationSettings NullSettings(EventHandlingMode mode) {
  GuiApplicationSettings settings;
  settings.context.forced_window_backend_type = 2;
  settings.event_handling_mode = mode;
  return settings;
}

double ProcessCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One run of the polling loop that draws a small window per frame until `frames` were drawn.
void BM_NullLoopFramesPerSecond(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  std::int64_t drawn_total = 0;
  for (auto _ : state) {
    int drawn = 0;
    std::unique_ptr<DrawListHandler> handler;
    auto app = GuiApplication::Create(
        NullSettings(EventHandlingMode::kPolling), [&](GuiApplicationStart& start) {
          GuiApplicationStart* s = &start;
          handler = std::make_unique<DrawListHandler>(start.frame_context.draw_list);
          handler->Add([&, s] {
            ImGui::Begin("bench");
            ImGui::Text("frame %d", drawn);
            ImGui::Button("button");
            ImGui::End();
            if (++drawn == frames) {
              s->logic_queue.Post(std::make_shared<task_queue::Task>(
                  [s] { Emit(s->event_bus, Events::System::Exit{0}); }));
            }
          });
          start.dependencies->AddTeardown([&] { handler.reset(); });
        });
    app->Execute();
    drawn_total += drawn;
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(drawn_total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NullLoopFramesPerSecond)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The waiting loop left alone for a while: it must sleep, not spin. cpu_share is processor time
// over wall time (1.0 would be one busy core).
void BM_NullLoopIdleCpu(benchmark::State& state) {
  const auto idle = std::chrono::milliseconds(state.range(0));
  double cpu_total = 0;
  double wall_total = 0;
  for (auto _ : state) {
    std::thread timer;
    auto app = GuiApplication::Create(
        NullSettings(EventHandlingMode::kWaiting), [&](GuiApplicationStart& start) {
          GuiApplicationStart* s = &start;
          timer = std::thread([s, idle] {
            std::this_thread::sleep_for(idle);
            s->logic_queue.Post(std::make_shared<task_queue::Task>(
                [s] { Emit(s->event_bus, Events::System::Exit{0}); }));
          });
        });
    const double cpu_before = ProcessCpuSeconds();
    const auto wall_before = std::chrono::steady_clock::now();
    app->Execute();
    timer.join();
    cpu_total += ProcessCpuSeconds() - cpu_before;
    wall_total +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  }
  state.counters["cpu_share"] = cpu_total / wall_total;
}
BENCHMARK(BM_NullLoopIdleCpu)
    ->Arg(2500)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quor::appcore
