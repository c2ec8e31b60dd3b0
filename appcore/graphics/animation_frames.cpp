// Animated frames and the redraw ticker that follows them.
#include "appcore/graphics/animation_frames.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <unordered_map>

#include "appcore/framework/events.h"

namespace quor::appcore {

namespace ui {
namespace {

// The last noted frame of each library context, forgotten when the context shuts down (a new
// context at the same address starts with none). Window thread.
using NotedFrames = std::unordered_map<const ImGuiContext*, int>;

NotedFrames& Noted() {
  static NotedFrames noted;
  return noted;
}

}  // namespace

void NoteAnimatedFrame() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) return;
  auto [found, inserted] = Noted().try_emplace(context, -1);
  if (inserted) {
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = [](ImGuiContext* gone, ImGuiContextHook*) { Noted().erase(gone); };
    ImGui::AddContextHook(context, &hook);
  }
  found->second = ImGui::GetFrameCount();
}

bool FrameIsAnimated() noexcept {
  const ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) return false;
  const auto found = Noted().find(context);
  return found != Noted().end() && found->second == ImGui::GetFrameCount();
}

}  // namespace ui

std::shared_ptr<task_queue::PeriodicTask> MakeRedrawTickerTask(
    task_queue::TaskQueueSystem& queue, EventBus& bus, std::chrono::nanoseconds period,
    const task_queue::ITaskClock& clock) {
  return std::make_shared<task_queue::PeriodicTask>(
      [queue = &queue, bus = &bus] {
        queue->Post([bus] { Emit(*bus, Events::System::RedrawUiEvent{}); });
      },
      period, false, false, clock);
}

void AnimationTicker::Keep(bool animating) {
  if (animating == (task_ != nullptr)) return;
  if (!animating) {
    task_->Cancel();
    task_.reset();
    return;
  }
  task_ = MakeRedrawTickerTask(queue_, bus_, period_, clock_);
  queue_.Post(task_);
}

}  // namespace quor::appcore
