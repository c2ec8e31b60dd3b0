// The GUI application's frame loop, its logic thread and its exit path.
#include "appcore/graphics/gui_application.h"

#include <chrono>
#include <exception>
#include <future>
#include <string>

#include "appcore/framework/events.h"
#include "appcore/framework/generic_log.h"
#include "appcore/graphics/draw_data_record.h"
#include "appcore/graphics/gui_context_builder.h"
#include "core/text/encoding.h"
#include "core/text/format.h"

namespace quor::appcore {

namespace {

namespace logging = generic::logging;
using generic::threading::ControlledThread;

// Transparent: on a compositing desktop what the views leave undrawn (the soft shadow around the
// window's card) shows the desktop behind it; an opaque window covers all of itself anyway.
constexpr ClearColor kClearColour{0.0f, 0.0f, 0.0f, 0.0f};
constexpr wchar_t kLogicThreadName[] = L"LogicThread";
// How often the exit path looks whether the "LogicThread" is still there to run its final task.
constexpr auto kExitPollInterval = std::chrono::milliseconds(20);

// "exit requested" and the code's low byte, written in one store by the logic thread.
constexpr std::uint16_t kExitRequested = 0x100;

const wchar_t* ModeName(EventHandlingMode mode) {
  return mode == EventHandlingMode::kWaiting ? L"waiting" : L"polling";
}

}  // namespace

void LogicThreadPolicy::Wake(std::int32_t) {
  stop_.exchange(true);
  logic_queue_.WakeUp();
}

namespace {
thread_local LogicThreadPolicy* t_current_policy = nullptr;
}  // namespace

LogicThreadPolicy* LogicThreadPolicy::Current() noexcept { return t_current_policy; }

bool LogicThreadPolicy::ThreadMain() {
  constexpr char kScope[] = "LogicThreadPolicy::ThreadMain";
  t_current_policy = this;
  std::unique_lock<std::mutex> lock(logic_mutex_);
  try {
    logic_queue_.ProcessTasks();
  } catch (const std::exception& e) {
    logging::Log(logging::GenericLogLevel::kError,
                 Format(L"Исключение при обработке очереди: %1%", e), kScope);
  } catch (...) {
    logging::Log(logging::GenericLogLevel::kError, L"Неизвестное исключение", kScope);
  }
  if (stop_.load()) {
    logging::Log(logging::GenericLogLevel::kTrace, L"EXITING THE APPLICATION", kScope);
    return true;
  }
  lock.unlock();
  logic_queue_.Wait();
  // A stop that woke the wait comes with the thread's running flag already cleared, so the
  // thread's loop would not call again: drain and take leave now.
  if (stop_.load()) return ThreadMain();
  return false;
}

std::unique_ptr<GuiApplication> GuiApplication::Create(const GuiApplicationSettings& settings,
                                                       StartFunction start) {
  constexpr char kScope[] = "GuiApplication::Create";
  const std::vector<GUIContextBackend> candidates = GetGuiBackendCandidates();
  if (candidates.empty()) {
    logging::Log(logging::GenericLogLevel::kError, L"Graphics Backends not found", kScope);
    return nullptr;
  }
  std::optional<GUIContext> context = GuiContextBuilder::Create(settings.context, candidates);
  if (!context) {
    logging::Log(logging::GenericLogLevel::kError, L"Could not create imgui render context",
                 kScope);
    return nullptr;
  }
  return std::make_unique<GuiApplication>(settings.event_handling_mode, std::move(*context),
                                          std::move(start));
}

GuiApplication::GuiApplication(EventHandlingMode mode, GUIContext context, StartFunction start)
    : mode_(mode),
      context_(std::move(context)),
      start_(std::move(start)),
      shown_(std::make_unique<DrawDataRecord>()) {
  logging::Log(logging::GenericLogLevel::kInfo,
               Format(L"Application initialized with event handling mode : %1%", ModeName(mode)),
               "GuiApplication::GuiApplication");
}

GuiApplication::~GuiApplication() = default;

int GuiApplication::Execute() noexcept {
  IWindow& window = context_.Window();

  task_queue::TaskQueueSystem logic_queue;
  CoroutineStack coroutine_stack;
  task_queue::TaskQueueSystem* queue_holder = &logic_queue;
  auto frame = std::make_unique<FrameContext>();
  frame->device = &context_.Device();
  frame->frame_queue_address = &frame->frame_queue;
  std::optional<DependencyTable> dependencies(std::in_place);

  // The window code emits the redraw event many times per run.
  GetConnectionList<Events::System::RedrawUiEvent>(event_bus_).SetLogging(false);

  std::mutex logic_mutex;
  auto policy = std::make_shared<LogicThreadPolicy>(logic_mutex, logic_queue, event_bus_);
  auto logic_thread = std::make_unique<ControlledThread>(kLogicThreadName, policy);
  policy.reset();

  GuiApplicationStart start{event_bus_,  queue_holder, context_,    coroutine_stack,
                            logic_queue, *frame,       dependencies};
  logic_queue.Post([this, &start] { start_(start); });

  std::atomic<std::uint16_t> exit_state{0};
  ScopedConnections subscriber(event_bus_);
  if (mode_ == EventHandlingMode::kWaiting) {
    // The first wait returns at once, so the first frame is drawn without delay.
    window.PostEmptyEvent();
    Subscribe<Events::System::RedrawUiEvent>(
        subscriber, [&window](const Events::System::RedrawUiEvent&) { window.PostEmptyEvent(); });
  }
  Subscribe<Events::System::Exit>(
      subscriber, [&window, &exit_state](const Events::System::Exit& event) {
        exit_state.store(static_cast<std::uint16_t>(
            kExitRequested | (static_cast<std::uint32_t>(event.code) & 0xFF)));
        window.PostEmptyEvent();
      });

  logic_thread->Start();

  FrameContext& frame_context = *frame;
  // The window was exposed: what it showed is gone, so the next frame is presented even when it
  // is unchanged. The event ends the wait, and the loop draws that frame.
  window.SetRedrawCallback([this] { context_.RequestPresent(); });

  while ((exit_state.load() & kExitRequested) == 0) {
    if (!logic_thread->IsRunning()) break;
    if (mode_ == EventHandlingMode::kWaiting) {
      window.WaitEvents();
    } else {
      window.PollEvents();
    }
    if (window.IsCloseRequested()) {
      EventBus& bus = event_bus_;
      logic_queue.Post([&bus] { Emit(bus, Events::System::Signal::ExitRequested{}); });
    }
    DrawFrames(frame_context, logic_mutex);
  }

  // Everything of the application is destroyed on the logic thread, under the logic mutex.
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  logic_queue.Post([&dependencies, &done] {
    if (dependencies) dependencies.reset();
    done.set_value();
  });
  // A "LogicThread" that ended on its own never runs that task: do not wait for it then.
  while (finished.wait_for(kExitPollInterval) != std::future_status::ready) {
    if (!logic_thread->IsRunning()) break;
  }
  logic_thread->Stop();

  const std::uint16_t state = exit_state.load();
  subscriber.DisconnectAll();
  logic_thread.reset();
  if (dependencies) {
    std::lock_guard<std::mutex> lock(logic_mutex);
    dependencies.reset();
  }
  window.SetRedrawCallback(nullptr);
  frame.reset();
  return (state & kExitRequested) != 0 ? (state & 0xFF) : 0;
}

void GuiApplication::DrawFrames(FrameContext& frame, std::mutex& logic_mutex) {
  if (frame_in_progress_) return;
  frame_in_progress_ = true;
  struct ClearMark {
    bool& mark;
    ~ClearMark() { mark = false; }
  } clear_mark{frame_in_progress_};
  int discarded = 0;
  bool requested_again = false;
  while (!DrawFrame(frame, logic_mutex, discarded == kMaxDiscardedFrames, requested_again)) {
    ++discarded;
  }
  if (requested_again) {
    // The presented frame asked for another: wake the waiting loop for one more.
    context_.Window().PostEmptyEvent();
  }
}

bool GuiApplication::DrawFrame(FrameContext& frame, std::mutex& logic_mutex, bool present_anyway,
                               bool& requested_again) {
  IInterfaceContext& ui = context_.Interface();
  IRenderer& renderer = context_.Renderer();
  renderer.NewFrame();
  context_.Platform().NewFrame();
  // The test context's input enters the io between the back-end's frame and the library's.
  context_.TestContext().OnFrame();
  ui.NewFrame();
  {
    std::lock_guard<std::mutex> lock(logic_mutex);
    if (!frame.frame_queue.IsEmpty()) frame.frame_queue.ProcessTasks();
    for (DrawCallback& entry : frame.draw_list.callbacks) entry.callback();
  }
  if (!ui.Render()) {
    // The font atlas was rebuilt during the frame: its glyphs are stale.
    context_.SetRequestFlag(1);
    renderer.OnFontsRebuilt();
  }
  built_.fetch_add(1, std::memory_order_relaxed);
  if (context_.TakeRedrawRequest()) {
    if (!present_anyway) return false;
    requested_again = true;
  }
  ImDrawData* data = ui.GetDrawData();
  if (!ShowsSomethingNew(data)) return true;
  IGraphicsDevice& device = context_.Device();
  device.BeginFrame(kClearColour);
  renderer.Render(data);
  // The back buffer holds the frame now: the test context's captures read it.
  context_.TestContext().OnPostSwap();
  if (before_present_) before_present_(context_);
  device.PresentAndFlush();
  // Uploads made while rendering are on screen now.
  shown_texture_changes_ = device.TextureChanges();
  presented_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool GuiApplication::ShowsSomethingNew(const ImDrawData* data) {
  const bool asked = context_.TakePresentRequest();
  if (mode_ != EventHandlingMode::kWaiting) return true;
  const bool textures_changed = context_.Device().TextureChanges() != shown_texture_changes_;
  const bool testing = context_.TestContext().RunningTestSequence().has_value();
  if (data == nullptr) {
    shown_->Clear();
    return true;
  }
  if (shown_->Matches(*data) && !asked && !textures_changed && !testing) return false;
  shown_->Assign(*data);
  return true;
}

}  // namespace quor::appcore
