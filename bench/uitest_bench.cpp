// What an outside UI-testing driver waits for one find + click: the driver (a loopback WebSocket
// server in this process) sends FindElements "/**/ClickMe", sends a Click on the path it got back,
// and the time runs until the click's GenericResponse arrives. The installer's side is the real
// one: a GUI application with UI testing on an in-process window on a private Xvfb (Mesa's
// llvmpipe), its UI-testing session connected to the driver and proven by the run's token.
// BM_FindAndClick/waiting:0 runs the frame loop polling, as the installer does under a driver;
// waiting:1 lets it sleep between frames, as an idle window does. With settled:0 each round trip
// follows the last at once, as a driver's script runs, and so also waits for the frames the last
// click left to present; with settled:1 it starts once the window has stopped presenting (a
// polling window never stops). Counters, per round trip: ms, frame_ms (one frame's time: the mean
// time between two presents while the window draws for the test), frames (ms over frame_ms),
// presented (frames presented in between) and find_ms (the FindElements answer alone, which needs
// no frame).
//   build/bench/uitest_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/framework/events.h"
#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/draw_list.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/gui_application.h"
#include "appcore/graphics/gui_context_factory.h"
#include "appcore/graphics/tests/xvfb_fixture.h"
#include "appcore/graphics/viewport_window.h"
#include "bench/scratch_directory.h"
#include "bench/uitest_bench_driver.h"
#include "uitest/driver_auth.h"
#include "uitest/ui_testing_session.h"

namespace {

using namespace quor::appcore;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kLimit = 20s;
constexpr char kQuery[] = "/**/ClickMe";

// The driver's side of the proof: the token the run left in its folder, read at each handshake.
std::string ProofFromTokenFile(const std::string& folder, const std::string& nonce) {
  std::ifstream file(folder + "/" + kUiTestingTokenFileName);
  std::string hex;
  file >> hex;
  std::array<unsigned char, 32> bytes{};
  if (hex.size() != 2 * bytes.size()) return {};
  try {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<unsigned char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    }
  } catch (const std::exception&) {
    // No proof: the installer refuses the driver and leaves its requests unanswered.
    return {};
  }
  return UiTestingDriverToken::FromBytes(bytes).Proof(nonce);
}

// The first path of a FindElementsResponse, as JSON string text; empty when there is none.
std::string FirstResult(const std::string& response) {
  constexpr std::string_view kStart = R"("Result":[")";
  const std::size_t start = response.find(kStart);
  if (start == std::string::npos) return {};
  const std::size_t from = start + kStart.size();
  const std::size_t end = response.find("\"]", from);
  return end == std::string::npos ? std::string() : response.substr(from, end - from);
}

// A window element as the installer's frame writes it, and one clickable control in it.
struct BenchWindow {
  std::atomic<int> clicks{0};

  void Draw(Element& root_element) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin(
        "Bench", nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    Element* root = &root_element;
    ui::ScopedElementRoot root_scope(root);
    Element* window = nullptr;
    ui::ScopedElement window_scope("Bench", &window);
    if (window != nullptr) {
      ui::WriteWindowElementState(*window, "Bench", GetViewportWindow(ImGui::GetMainViewport()));
    }
    ui::ClickableControl({.position = ImVec2(40, 40),
                          .size = ImVec2(160, 48),
                          .label = "ClickMe",
                          .onActivate = [this] { ++clicks; }},
                         [](int) {});
    ImGui::TextUnformatted("One control to click");
    ImGui::End();
  }
};

struct Sample {
  double seconds = 0;
  double find_seconds = 0;
  // Presents between the request's send and the response's arrival, in order.
  std::vector<Clock::time_point> presents;
  std::string error;
};

// The GUI application with its UI-testing session on a window thread of its own, and the driver
// it is connected to.
class Scene {
 public:
  explicit Scene(EventHandlingMode mode) {
    std::string folder = quor::bench::ScratchRoot() + "/quor-uitest-bench-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
      failure_ = "no folder for the token";
      return;
    }
    folder_ = folder;
    driver_ = std::make_unique<quor::bench::LoopbackUiTestingDriver>(
        kUiTestingNonceHeader, kUiTestingProofHeader,
        [folder = folder_](const std::string& nonce) { return ProofFromTokenFile(folder, nonce); });
    ::setenv("QUOR_UITEST_DRIVER_PORT", std::to_string(driver_->Port()).c_str(), 1);
    std::future<GuiApplicationStart*> started = started_.get_future();
    window_thread_ = std::thread([this, mode] { RunApplication(mode); });
    start_ = started.get();
    if (start_ == nullptr) {
      failure_ = "no OpenGL window on a private Xvfb";
      return;
    }
    if (!driver_->WaitOpen(kLimit)) {
      failure_ = "the installer's side never connected to the driver";
      return;
    }
    failure_ = WaitForTheControl();
    for (int i = 0; i < 5 && failure_.empty(); ++i) failure_ = FindAndClick().error;
  }

  ~Scene() {
    if (start_ != nullptr) {
      EventBus& bus = start_->event_bus;
      start_->logic_queue.Post([&bus] { Emit(bus, Events::System::Exit{0}); });
    }
    if (window_thread_.joinable()) window_thread_.join();
    driver_.reset();
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  const std::string& Failure() const { return failure_; }

  // The driver may be served before the window has drawn the control: asks again, with a frame
  // each time, until the control is found. Empty when it is.
  std::string WaitForTheControl() {
    const Clock::time_point end = Clock::now() + kLimit;
    std::string answer = "no answer";
    while (Clock::now() < end) {
      const std::optional<std::string> found = Ask(FindRequest());
      if (!found) return "FindElements was not answered";
      if (!FirstResult(*found).empty()) return {};
      answer = *found;
      EventBus& bus = start_->event_bus;
      start_->logic_queue.Post([&bus] { Emit(bus, Events::System::RedrawUiEvent{}); });
      std::this_thread::sleep_for(20ms);
    }
    return "FindElements found nothing: " + answer;
  }

  // Until the window has presented nothing for a while (a polling loop never settles).
  void Settle() {
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(10ms);
      std::lock_guard lock(mutex_);
      if (presents_.empty() || Clock::now() - presents_.back() > 30ms) return;
    }
  }

  Sample FindAndClick() {
    Sample sample;
    const int clicks = window_.clicks.load();
    {
      std::lock_guard lock(mutex_);
      presents_.clear();
    }
    const Clock::time_point start = Clock::now();
    const std::optional<std::string> found = Ask(FindRequest());
    const Clock::time_point found_at = Clock::now();
    const std::string path = found ? FirstResult(*found) : std::string();
    if (path.empty()) {
      sample.error = "FindElements found nothing: " + found.value_or("no answer");
      return sample;
    }
    const std::optional<std::string> clicked =
        Ask(R"({"type_id":1,"data":{"ElementPath":")" + path + "\"}}");
    const Clock::time_point end = Clock::now();
    if (!clicked || clicked->find(R"("type_id":6)") == std::string::npos ||
        clicked->find(R"("Success":true)") == std::string::npos) {
      sample.error = "the click failed: " + clicked.value_or("no answer");
      return sample;
    }
    if (window_.clicks.load() != clicks + 1) {
      sample.error = "the click was answered but the control was not activated once";
      return sample;
    }
    sample.seconds = std::chrono::duration<double>(end - start).count();
    sample.find_seconds = std::chrono::duration<double>(found_at - start).count();
    std::lock_guard lock(mutex_);
    for (const Clock::time_point present : presents_) {
      if (present >= start && present <= end) sample.presents.push_back(present);
    }
    return sample;
  }

 private:
  static std::string FindRequest() {
    return std::string(R"({"type_id":13,"data":{"Query":")") + kQuery + "\"}}";
  }

  // Sends the request and waits for the next message; none when the driver has no connection
  // or the answer does not come.
  std::optional<std::string> Ask(const std::string& request) {
    try {
      driver_->Send(request);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    return driver_->Next(kLimit);
  }

  // The window thread: makes the GUI context and runs the frame loop until the exit event.
  void RunApplication(EventHandlingMode mode) {
    GuiContextDescription description;
    description.title = "uitest-bench";
    description.width = 640;
    description.height = 560;
    description.vsync = false;
    description.ui_testing = {true, 0};
    std::optional<GUIContext> made = GUIContextFactory::Create(
        description,
        {WindowBackendType::kGlfw, GraphicsBackendType::kOpenGl2, RenderingType::kSoftware});
    if (!made) {
      started_.set_value(nullptr);
      return;
    }
    made->Window().ShowAndFocus(made->Window().GetHandle());
    GuiApplication application(mode, std::move(*made), [this](GuiApplicationStart& start) {
      DependencyTable& table = *start.dependencies;
      table.Register<DrawListHandler>(start.frame_context.draw_list);
      GUIContext& gui = start.gui_context;
      table.Resolve<DrawListHandler>().Add([this, &gui] { window_.Draw(gui.Root()); });
      // A waiting loop drew its first frame before the control was there.
      Emit(start.event_bus, Events::System::RedrawUiEvent{});
      try {
        table.Register<UiTestingSession>(start.Context(), gui, L"org.example.bench", folder_);
      } catch (const std::exception&) {
        // Without a session there is nothing to measure: the loop ends at once.
        started_.set_value(nullptr);
        Emit(start.event_bus, Events::System::Exit{1});
        return;
      }
      started_.set_value(&start);
    });
    application.SetBeforePresentHook([this](GUIContext&) {
      const Clock::time_point now = Clock::now();
      std::lock_guard lock(mutex_);
      presents_.push_back(now);
    });
    application.Execute();
  }

  std::string folder_;
  std::string failure_;
  std::unique_ptr<quor::bench::LoopbackUiTestingDriver> driver_;
  BenchWindow window_;
  std::promise<GuiApplicationStart*> started_;
  GuiApplicationStart* start_ = nullptr;
  std::thread window_thread_;
  std::mutex mutex_;
  std::vector<Clock::time_point> presents_;
};

void BM_FindAndClick(benchmark::State& state) {
  if (!test::PrivateXvfb::Ensure()) {
    state.SkipWithError("no private Xvfb");
    return;
  }
  const auto mode = static_cast<EventHandlingMode>(state.range(0));
  const bool settled = state.range(1) != 0;
  Scene scene(mode);
  if (!scene.Failure().empty()) {
    state.SkipWithError(scene.Failure().c_str());
    return;
  }
  double seconds = 0;
  double find_seconds = 0;
  double frame_seconds = 0;
  double frame_intervals = 0;
  double presented = 0;
  for (auto _ : state) {
    if (settled) {
      state.PauseTiming();
      scene.Settle();
      state.ResumeTiming();
    }
    const Sample sample = scene.FindAndClick();
    if (!sample.error.empty()) {
      state.SkipWithError(sample.error.c_str());
      return;
    }
    state.SetIterationTime(sample.seconds);
    seconds += sample.seconds;
    find_seconds += sample.find_seconds;
    presented += static_cast<double>(sample.presents.size());
    for (std::size_t i = 1; i < sample.presents.size(); ++i) {
      frame_seconds +=
          std::chrono::duration<double>(sample.presents[i] - sample.presents[i - 1]).count();
      ++frame_intervals;
    }
  }
  const double iterations = static_cast<double>(state.iterations());
  if (iterations == 0) return;
  const double frame_ms = frame_intervals > 0 ? 1e3 * frame_seconds / frame_intervals : 0;
  const double ms = 1e3 * seconds / iterations;
  state.counters["ms"] = ms;
  state.counters["find_ms"] = 1e3 * find_seconds / iterations;
  state.counters["frame_ms"] = frame_ms;
  state.counters["frames"] = frame_ms > 0 ? ms / frame_ms : 0;
  state.counters["presented"] = presented / iterations;
}
BENCHMARK(BM_FindAndClick)
    ->ArgNames({"waiting", "settled"})
    ->Args({static_cast<int>(EventHandlingMode::kPolling), 0})
    ->Args({static_cast<int>(EventHandlingMode::kWaiting), 0})
    ->Args({static_cast<int>(EventHandlingMode::kWaiting), 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
