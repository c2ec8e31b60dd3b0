// The application with a window: the main thread pumps window events and draws frames, the
// "LogicThread" drains the logic queue; one logic mutex keeps the two off the model at once.
//   auto app = GuiApplication::Create(settings, [](GuiApplicationStart& start) { ... });
//   int code = app->Execute();   // after a logic task emitted Events::System::Exit{code}
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "appcore/framework/application.h"
#include "appcore/framework/controlled_thread.h"
#include "appcore/framework/coroutine.h"
#include "appcore/framework/dependency_table.h"
#include "appcore/framework/event_bus.h"
#include "appcore/framework/task_queue.h"
#include "appcore/framework/unique_function.h"
#include "appcore/graphics/draw_list.h"
#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/gui_context_settings.h"

struct ImDrawData;

namespace quor::appcore {

class DrawDataRecord;

enum class EventHandlingMode : std::uint8_t {
  // Draws and presents continuously.
  kPolling = 0,
  // Sleeps until the window system or the application (redraw or exit event) wakes it; a frame
  // that draws what the screen already shows is neither rendered nor presented.
  kWaiting = 1,
};

// Frames of one run: built (the UI drawn), and of those rendered and presented.
struct FrameCounts {
  std::uint64_t built = 0;
  std::uint64_t presented = 0;
};

struct GuiApplicationSettings {
  GuiContextSettings context;
  EventHandlingMode event_handling_mode = EventHandlingMode::kPolling;
};

// What the window thread owns for the frames. Other threads reach it by posting to frame_queue;
// a post does not wake a waiting window thread, the task runs with the next frame.
struct FrameContext {
  task_queue::TaskQueueSystem frame_queue;
  DrawList draw_list;
  IGraphicsDevice* device = nullptr;
  task_queue::TaskQueueSystem* frame_queue_address = nullptr;
  // Shared objects of the frame context's users, released when the loop ends.
  std::map<std::uint64_t, std::shared_ptr<void>> shared_objects;
};

// What the start function receives; it runs as the first task of the "LogicThread".
struct GuiApplicationStart {
  EventBus& event_bus;
  task_queue::TaskQueueSystem*& queue_holder;
  GUIContext& gui_context;
  CoroutineStack& coroutine_stack;
  task_queue::TaskQueueSystem& logic_queue;
  FrameContext& frame_context;
  std::optional<DependencyTable>& dependencies;

  AppContext Context() const noexcept {
    return AppContext{event_bus, queue_holder, coroutine_stack, logic_queue};
  }
};

// Drains the logic queue under the logic mutex until Wake.
class LogicThreadPolicy final : public generic::threading::IControlledThreadPolicy {
 public:
  LogicThreadPolicy(std::mutex& logic_mutex, task_queue::TaskQueueSystem& logic_queue,
                    EventBus& bus) noexcept
      : logic_mutex_(logic_mutex), logic_queue_(logic_queue), connections_(bus) {}
  ~LogicThreadPolicy() override { connections_.DisconnectAll(); }

  // Sets the stop flag and wakes the queue; the next step runs the queue once more and ends.
  void Wake(std::int32_t thread_id) override;
  bool ThreadMain() override;

  // The policy whose ThreadMain runs on the calling thread, or null: lets a logic task end the
  // logic thread after its batch without an exit event.
  static LogicThreadPolicy* Current() noexcept;
  void EndThread() noexcept { stop_.store(true); }

 private:
  std::mutex& logic_mutex_;
  task_queue::TaskQueueSystem& logic_queue_;
  ScopedConnections connections_;
  std::atomic<bool> stop_{false};
};

class GuiApplication {
 public:
  using StartFunction = UniqueFunction<void(GuiApplicationStart&)>;

  // Null after logging an ERROR when no back-end can be built.
  static std::unique_ptr<GuiApplication> Create(const GuiApplicationSettings& settings,
                                                StartFunction start);
  GuiApplication(EventHandlingMode mode, GUIContext context, StartFunction start);
  GuiApplication(const GuiApplication&) = delete;
  GuiApplication& operator=(const GuiApplication&) = delete;
  ~GuiApplication();

  // Consecutive frames discarded for a redraw request before the next one is presented.
  static constexpr int kMaxDiscardedFrames = 4;

  // Runs on the window thread after the renderer drew a frame and before the frame is presented:
  // the back buffer then holds what the screen is about to show.
  using BeforePresentHook = UniqueFunction<void(GUIContext&)>;

  // For the caller to finish set-up (the font list) before Execute.
  GUIContext& GetGuiContext() noexcept { return context_; }
  // Set before Execute; replaces an earlier hook.
  void SetBeforePresentHook(BeforePresentHook hook) { before_present_ = std::move(hook); }
  EventBus& GetEventBus() noexcept { return event_bus_; }

  // Runs the frame loop on the calling (main) thread; returns the exit code's low 8 bits, or 0
  // when the "LogicThread" ended without an exit event. A failure inside terminates the process.
  int Execute() noexcept;

  // The frames so far. Any thread.
  FrameCounts Counts() const noexcept {
    return {built_.load(std::memory_order_relaxed), presented_.load(std::memory_order_relaxed)};
  }

 private:
  // Draws frames until one is presented, unless frames are already being drawn. A redraw asked
  // for in every frame cannot hold the window: after kMaxDiscardedFrames discarded frames the
  // next one is presented anyway and one more frame is asked of the window.
  void DrawFrames(FrameContext& frame, std::mutex& logic_mutex);
  // False when the frame was discarded (a redraw was requested during it and present_anyway was
  // off). When present_anyway is on, a request made during the frame is returned through
  // requested_again.
  bool DrawFrame(FrameContext& frame, std::mutex& logic_mutex, bool present_anyway,
                 bool& requested_again);
  // Whether the finished frame must go to the screen: always while polling; while waiting, when
  // it draws something else than the frame presented last, a texture it may draw changed, a
  // present was requested, or a UI test plays (its steps and captures follow presented frames).
  bool ShowsSomethingNew(const ImDrawData* data);

  EventHandlingMode mode_;
  EventBus event_bus_;
  GUIContext context_;
  bool frame_in_progress_ = false;
  StartFunction start_;
  BeforePresentHook before_present_;
  // What the screen shows: the draw data and the device's texture changes of the last present.
  std::unique_ptr<DrawDataRecord> shown_;
  std::uint64_t shown_texture_changes_ = 0;
  std::atomic<std::uint64_t> built_{0};
  std::atomic<std::uint64_t> presented_{0};
};

}  // namespace quor::appcore
