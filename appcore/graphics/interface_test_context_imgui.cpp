// The frame-driven UI test context: a test is a script of input steps, one played per frame on
// the window thread; the operation that queued it waits in the test-wait function until the
// finished callback reports it.
#include "appcore/graphics/interface_test_context_imgui.h"

#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "appcore/framework/generic_log.h"
#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/screen_capture.h"
#include "appcore/graphics/viewport_screen_rect.h"
#include "appcore/graphics/viewport_window.h"
#include "appcore/graphics/window.h"
#include "core/text/encoding.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace quor::appcore {

namespace {

using generic::logging::GenericLogLevel;
using generic::logging::Log;
using generic::logging::LogFormatted;

constexpr char kRunTestScope[] = "InterfaceTestContextImGui::RunTest";
constexpr char kBodyScope[] = "(anonymous class)::operator()";
constexpr char kAlreadyRunning[] = "Test is already running";

std::wstring Wide(const std::string& text) {
  return DecodeToString<Encoding::Utf8>(text, quor::detail::BaseReplacePolicy<wchar_t>(L'?'));
}

void LogBody(const wchar_t* text) { Log(GenericLogLevel::kDebug, text, kBodyScope); }

// The item id an item reference names: the number, or the path hashed as the library hashes a
// window's name and then each label below it.
ImGuiID ResolveItem(const ItemId& item) {
  // Empty segments are skipped, so "/Installer/Ok" and "Installer/Ok" give the same id. For the
  // first, at runs 0, 1, 11, 14: nothing, then "Installer" hashed without a seed, then "Ok" seeded
  // with that hash. An empty path, or one of slashes only, gives 0.
  if (const std::uint32_t* id = std::get_if<std::uint32_t>(&item)) return *id;
  const std::string& path = std::get<std::string>(item);
  ImGuiID id = 0;
  std::size_t at = 0;
  bool first = true;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    // ImHashStr takes a length of 0 to mean "up to the terminator", so an empty segment must not
    // reach it: it would hash the whole rest of the path.
    if (end > at) {
      id = first ? ImHashStr(path.data() + at, end - at)
                 : ImHashStr(path.data() + at, end - at, id);
      first = false;
    }
    at = end + 1;
  }
  return id;
}

// The installer's own window follows the OS window; popups, tooltips and child windows live
// inside it.
bool IsOsWindow(const ImGuiWindow& window) {
  // Decided by flags alone: a window that is no popup, child or tooltip counts as the OS window,
  // whatever its name. Moving or resizing such a window acts on the main viewport.
  return (window.Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_ChildWindow |
                          ImGuiWindowFlags_Tooltip)) == 0;
}

constexpr int kCtrlKeys[] = {GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL};
constexpr int kShiftKeys[] = {GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT};
constexpr int kAltKeys[] = {GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT};

// Filled by two reports: ItemAdded writes the rectangle and frame, ItemInfo the label and flags.
// While only ItemInfo has reported an item, frame stays -1 and FindItem does not return it once
// frames are counted.
struct ItemRecord {
  ImRect rect;
  std::string label;
  int statusFlags = 0;
  int frame = -1;
};

// The context whose items the toolkit's reports go to; window thread.
InterfaceTestContextImGui::Impl* g_reporting = nullptr;

}  // namespace

class InterfaceTestContextImGui::Impl {
 public:
  // What a step tells OnFrame: kNext moves on to the following step in the next frame, kAgain
  // plays the same step again in the next frame, kFailed ends the test as failed and leaves the
  // remaining steps unplayed.
  enum class StepResult { kNext, kAgain, kFailed };
  using Step = std::function<StepResult(Impl&)>;

  explicit Impl(TestRunSpeed speed) : speed_(speed) {}

  TestRunSpeed Speed() const noexcept { return speed_; }

  // The GUI's ImGui context must be current here: it is remembered, and OnFrame does nothing while
  // another one is current.
  void Start(IWindow& window) {
    window_ = &window;
    context_ = ImGui::GetCurrentContext();
    g_reporting = this;
    // Static because the toolkit is given a pointer to it, which has to stay valid after this
    // call.
    static const ui::TestEngineItemHooks hooks{&ItemAdded, &ItemInfo};
    ui::SetTestEngineItemHooks(&hooks);
    if (context_ != nullptr) context_->TestEngineHookItems = true;
  }

  // A test still running is ended as failed and reported, so that its caller does not wait for
  // frames that will not come. The report goes out after the mutex is released, as in OnFrame.
  void Stop() {
    std::optional<std::uint64_t> ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (test_ && test_->status < 0) {
        test_->log += "Stopped while running\n";
        test_->status = 1;
        ended = test_->sequence;
      }
    }
    if (ended) ReportFinished(*ended);
    // Another instance may have started since and taken over the reports; its hooks must then stay
    // in place.
    if (g_reporting == this) {
      g_reporting = nullptr;
      ui::SetTestEngineItemHooks(nullptr);
    }
    if (context_ != nullptr) context_->TestEngineHookItems = false;
    window_ = nullptr;
  }

  // Plays at most one step of the running test, then lays the test's input over the real one.
  // Steps run with mutex_ held, and it is not recursive, so a step must not call anything that
  // locks it, such as RunTest, Abort or Transform.
  void OnFrame() {
    if (context_ == nullptr || ImGui::GetCurrentContext() != context_) return;
    context_->TestEngineHookItems = true;
    ImGuiIO& io = ImGui::GetIO();
    std::optional<std::uint64_t> ended;
    const ImVec2 origin = Origin();
    const float scale = GetViewportScreenScale();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      transform_ = ScreenTransform{origin.x, origin.y, scale};
      if (test_ && test_->status < 0) {
        Test& test = *test_;
        // Checked before the step is played, so an abort takes effect at the next frame start and
        // no further step runs.
        if (test.aborted) {
          test.log += "Aborted\n";
          test.status = 1;
        } else if (test.next >= test.steps.size()) {
          // A test without steps, or one whose last frame was discarded unpresented: a test
          // ends in the post-swap of the frame that played its last step.
          test.status = 0;
          test.bodyResult = true;
        } else {
          switch (test.steps[test.next](*this)) {
            case StepResult::kNext:
              ++test.next;
              break;
            case StepResult::kAgain:
              break;
            case StepResult::kFailed:
              test.status = 1;
              break;
          }
        }
        // Only noted here and reported after the lock is gone: the callback may resume the caller,
        // which needs mutex_ to take the test out of its slot.
        if (test.status >= 0) ended = test.sequence;
      } else {
        // Also reached while a finished test still sits in the slot, so held input is let go
        // without waiting for the caller.
        ReleaseHeldInput();
      }
      // Must follow the step, so that a button or key the step has just set is seen by the library
      // in this same frame.
      ApplyInput(io);
    }
    if (ended) ReportFinished(*ended);
  }

  // Second half of a frame: serves the capture a step asked for in OnFrame, then ends the test if
  // its last step has been played. A click of two steps presses in frame N, releases in N+1 and
  // passes in the post-swap of N+1.
  void OnPostSwap() {
    bool running = false;
    std::optional<std::uint64_t> ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (capture_ && !capture_->done) TakeCapture(*capture_);
      // A request is good for one post-swap. The step keeps its own reference to the job and reads
      // the outcome from there.
      capture_.reset();
      // The status check keeps a test that failed in OnFrame from being reported twice. With next
      // at 0 nothing has been played yet, so a test without steps is left to OnFrame.
      if (test_ && test_->status < 0 && !test_->aborted && test_->next > 0 &&
          test_->next >= test_->steps.size()) {
        // This frame played the last step and has been drawn: the test is over now. Waiting for
        // the next frame's start would keep the caller a whole frame longer.
        test_->status = 0;
        test_->bodyResult = true;
        ended = test_->sequence;
      }
      running = test_ && test_->status < 0;
    }
    if (ended) ReportFinished(*ended);
    // A waiting frame loop draws the next frame only when woken.
    if (IWindow* window = window_.load(); running && window != nullptr) window->PostEmptyEvent();
  }

  void SetFinished(TestFinishedCallback callback) {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    // Held by shared pointer so that ReportFinished can copy it and call it without the lock; a
    // callback replaced during its own call lives until that call returns.
    finished_ = std::make_shared<TestFinishedCallback>(std::move(callback));
  }

  void SetWait(TestWaitFunction wait) {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    wait_ = std::make_shared<TestWaitFunction>(std::move(wait));
  }

  // Only marks the test. The next OnFrame ends it and reports it, so the finished callback runs on
  // the window thread here too.
  void Abort() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (test_ && test_->status < 0) test_->aborted = true;
  }

  std::optional<std::uint64_t> RunningSequence() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A test that has ended still counts until RunTest takes it out of the slot.
    if (!test_) return std::nullopt;
    return test_->sequence;
  }

  ScreenTransform Transform() {
    std::lock_guard<std::mutex> lock(mutex_);
    return transform_;
  }

  // Queues the steps, wakes the window thread, blocks in the wait function and then takes the test
  // back to read its outcome. Called from the caller's thread, not from a step. True only if every
  // step was played without a failure.
  bool RunTest(const char* category, const std::string& name, std::vector<Step> steps) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The slot is occupied from queuing until the caller has taken the test out, so a second
      // call in between throws and leaves the first test untouched.
      if (test_) {
        Log(GenericLogLevel::kError, L"Test is already running", kRunTestScope);
        throw std::logic_error(kAlreadyRunning);
      }
      test_ = std::make_unique<Test>();
      // Incremented first, so the first test has number 1 and each later one a higher number.
      test_->sequence = ++sequence_;
      test_->category = category;
      test_->name = name;
      test_->steps = std::move(steps);
    }
    // Comes after the slot is filled, so that the frame it wakes finds the test.
    if (IWindow* window = window_.load()) window->PostEmptyEvent();
    std::shared_ptr<TestWaitFunction> wait;
    {
      std::lock_guard<std::mutex> lock(callback_mutex_);
      wait = wait_;
    }
    // Without a wait function the call goes straight on and takes the test out at once; a test not
    // yet played through then has status -1 and counts as failed.
    if (wait && *wait) {
      try {
        (*wait)();
      } catch (...) {
        // A wait that gave up (or a caller unwound) leaves no test behind to block the next.
        std::lock_guard<std::mutex> lock(mutex_);
        test_.reset();
        throw;
      }
    }
    // The window thread reaches a test only through test_ and under the mutex: once taken out,
    // the test is the caller's alone, played to its end or not.
    std::unique_ptr<Test> done;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done = std::move(test_);
    }
    // The log is read without a lock: the test is no longer reachable from the window thread.
    LogFormatted(GenericLogLevel::kDebug, kRunTestScope, L"\n%1%", Wide(done->log));
    return done->status == 0 && done->bodyResult;
  }

  // ---- what the steps use; window thread, under the mutex ----------------------------------

  // The item's rectangle (interface units) when it was drawn in the last frame or the one before.
  const ItemRecord* FindItem(const ItemId& item) const {
    const auto found = items_.find(ResolveItem(item));
    // OnFrame runs before the library counts the new frame, so GetFrameCount still gives the last
    // one. At count 42 a record of frame 41 or 42 is accepted, one of frame 40 is not. Records are
    // never erased, so this check is what hides items no longer drawn.
    if (found == items_.end() || found->second.frame + 1 < ImGui::GetFrameCount()) return nullptr;
    return &found->second;
  }

  static ImGuiWindow* FindWindow(const ItemId& item) {
    const ImGuiID id = ResolveItem(item);
    // An id of 0 comes from an empty path and is treated as no window.
    return id == 0 ? nullptr : ImGui::FindWindowByID(id);
  }

  // Does not lock: the steps that call it already run under mutex_.
  void TestLog(const std::string& line) {
    if (test_) test_->log += line + "\n";
  }

  void MoveMouse(ImVec2 position) { mouse_ = position; }
  // The position the test holds wins over the real pointer, so relative moves add up from step to
  // step. If the library knows no valid position, they start from (0, 0).
  ImVec2 MousePosition() const {
    if (mouse_) return *mouse_;
    const ImVec2 position = ImGui::GetIO().MousePos;
    return ImGui::IsMousePosValid(&position) ? position : ImVec2(0, 0);
  }
  void SetButton(int button, bool down) {
    // A button out of range is ignored, as it would index past the array.
    if (button >= 0 && button < ImGuiMouseButton_COUNT) buttons_[button] = down;
  }
  void SetKey(int key, bool down) {
    // ApplyInput uses the key as an index into KeysDown, so the bounds are checked here once. 0 is
    // what WebDriverKeyMap returns for no key.
    if (key > 0 && key < static_cast<int>(IM_ARRAYSIZE(ImGuiIO::KeysDown))) keys_[key] = down;
  }
  // Looks at the keys the test presses, not at what the user holds on the real keyboard.
  bool AnyHeld(const int (&keys)[2]) const {
    for (const int key : keys) {
      const auto found = keys_.find(key);
      if (found != keys_.end() && found->second) return true;
    }
    return false;
  }
  // Goes straight into the library's character queue and not through the held state, so the text
  // is entered once and not again in each frame.
  void TypeCharacters(const std::string& text) { ImGui::GetIO().AddInputCharactersUTF8(text.c_str()); }

  // Shared by the step that asks and the post-swap that answers. min and size are in interface
  // units. done is set on failure too; image then stays empty, which is how the step tells the two
  // apart.
  struct CaptureJob {
    ImVec2 min;
    ImVec2 size;
    bool done = false;
    std::optional<ImageByteArray> image;
  };
  void RequestCapture(std::shared_ptr<CaptureJob> job) { capture_ = std::move(job); }

  // Screen pixels from interface units and back: the OS window's position is added once here.
  ImVec2 Origin() const {
    const std::optional<ScreenRect> rect = GetViewportScreenRect(ImGui::GetMainViewport());
    return rect ? ImVec2(static_cast<float>(rect->x), static_cast<float>(rect->y)) : ImVec2(0, 0);
  }
  // With the window at (100, 50) and scale 2, the point (10, 20) becomes (120, 90), and FromScreen
  // turns that back into (10, 20). For points only: a size is scaled without adding the origin.
  ImVec2 ToScreen(ImVec2 point) const { return Origin() + point * GetViewportScreenScale(); }
  ImVec2 FromScreen(ImVec2 point) const {
    return (point - Origin()) / GetViewportScreenScale();
  }

 private:
  // One queued test. Steps before next have been played; the step at next is the one the coming
  // frame plays. The window thread changes it under mutex_ until RunTest takes it out.
  struct Test {
    std::uint64_t sequence = 0;
    std::string category;
    std::string name;
    std::vector<Step> steps;
    std::size_t next = 0;
    // -1 until the test ends, then 0 passed or 1 failed.
    int status = -1;
    bool bodyResult = false;
    bool aborted = false;
    std::string log;
  };

  // The hooks are plain functions without an instance, so they reach the running context through
  // g_reporting. Called while the interface is drawn, on the window thread and without mutex_.
  static void ItemAdded(ImGuiID id, ImVec2 min, ImVec2 max) {
    if (g_reporting == nullptr) return;
    ItemRecord& record = g_reporting->items_[id];
    record.rect = ImRect(min, max);
    record.frame = ImGui::GetFrameCount();
  }

  static void ItemInfo(ImGuiID id, std::string_view label, int status_flags) {
    if (g_reporting == nullptr) return;
    ItemRecord& record = g_reporting->items_[id];
    // Leaves the frame number alone: whether an item counts as drawn depends on ItemAdded only.
    record.label.assign(label);
    record.statusFlags = status_flags;
  }

  // Must be called without mutex_ held. The callback is copied under its own lock and called
  // outside it, so it may set a new callback or resume a caller that queues the next test.
  void ReportFinished(std::uint64_t sequence) {
    std::shared_ptr<TestFinishedCallback> finished;
    {
      std::lock_guard<std::mutex> lock(callback_mutex_);
      finished = finished_;
    }
    if (finished && *finished) (*finished)(sequence);
  }

  // Between tests the pointer and keys are the user's again, once what a test held is released.
  void ReleaseHeldInput() {
    // Takes two frames. In the first, pressed buttons and keys turn to false and ApplyInput still
    // writes them, so the library sees a release, with the pointer still in place. In the next
    // nothing is held, and the overrides are dropped.
    bool held = false;
    for (auto& button : buttons_) {
      if (button && *button) {
        *button = false;
        held = true;
      }
    }
    for (auto& [key, down] : keys_) {
      held |= down;
      down = false;
    }
    if (held) return;
    mouse_.reset();
    buttons_.fill(std::nullopt);
    keys_.clear();
  }

  // Applied every frame: the back-end's frame start has just written the real input.
  void ApplyInput(ImGuiIO& io) const {
    // Only what the test has set is overwritten; an empty optional leaves the user's real value.
    if (mouse_) io.MousePos = *mouse_;
    for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) {
      if (buttons_[b]) io.MouseDown[b] = *buttons_[b];
    }
    // Without test keys the modifier flags written by the back-end stand. Otherwise they are
    // recomputed below, after the keys are written, from KeysDown, which still has the user's
    // state for keys the test did not touch.
    if (keys_.empty()) return;
    for (const auto& [key, down] : keys_) io.KeysDown[key] = down;
    const auto any = [&io](const int (&keys)[2]) { return io.KeysDown[keys[0]] || io.KeysDown[keys[1]]; };
    io.KeyCtrl = any(kCtrlKeys);
    io.KeyShift = any(kShiftKeys);
    io.KeyAlt = any(kAltKeys);
  }

  static void TakeCapture(CaptureJob& job) {
    const int width = static_cast<int>(job.size.x);
    const int height = static_cast<int>(job.size.y);
    // Set before the early returns, so that a failed capture also ends the step's waiting.
    job.done = true;
    // The sizes were cut to whole numbers, so a width of 0.5 becomes 0 and gives no image.
    if (width <= 0 || height <= 0) return;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    ScreenCaptureData data{kMainViewportId, &FindCaptureViewport};
    if (!ImGuiScreenCapture::ScreenCapture_Func(kMainViewportId, static_cast<int>(job.min.x),
                                                static_cast<int>(job.min.y), width, height,
                                                pixels.data(), &data)) {
      return;
    }
    ImageByteArray image({width, height}, PixelFormat::kRgba);
    // The smaller of the two sizes bounds the copy, so neither buffer is overrun if they differ.
    std::memcpy(image.Pixels(), pixels.data(),
                std::min<std::size_t>(image.ByteSize(), pixels.size() * sizeof(std::uint32_t)));
    job.image = std::move(image);
  }

  const TestRunSpeed speed_;
  // Read by the test's caller to wake the frame loop.
  std::atomic<IWindow*> window_{nullptr};
  // Taken in Start from the current context; Stop still writes to it, so it must live until then.
  ImGuiContext* context_ = nullptr;

  // The slot of the one test, its sequence and the capture it asked for.
  std::mutex mutex_;
  // Null when no test is queued. RunTest fills and empties it; the window thread only works on the
  // test inside.
  std::unique_ptr<Test> test_;
  std::uint64_t sequence_ = 0;
  std::shared_ptr<CaptureJob> capture_;
  // Read by the UI inspection on the logic thread, written each frame.
  ScreenTransform transform_;

  // Input a test holds; window thread.
  std::optional<ImVec2> mouse_;
  // Three states per button: empty leaves the real button, true holds it down, false forces it up.
  // The key map works alike, with a missing key as the empty state.
  std::array<std::optional<bool>, ImGuiMouseButton_COUNT> buttons_{};
  std::map<int, bool> keys_;
  // Items as the toolkit last reported them; window thread.
  std::unordered_map<ImGuiID, ItemRecord> items_;

  // Guards the two functions below and is never held together with mutex_, so no lock order has to
  // be kept between them.
  std::mutex callback_mutex_;
  std::shared_ptr<TestFinishedCallback> finished_;
  std::shared_ptr<TestWaitFunction> wait_;
};

namespace {

using Impl = InterfaceTestContextImGui::Impl;
using StepResult = Impl::StepResult;
using Step = Impl::Step;

// A step that repeats itself until the time has passed. For 0.05 s at 0.02 s a frame, elapsed runs
// 0, 0.02, 0.04, 0.06, so it ends in its fourth frame. In fast mode the pause still costs one
// frame, as every step does.
Step Sleep(float seconds) {
  return [seconds, elapsed = -1.0f](Impl& c) mutable {
    if (c.Speed() == TestRunSpeed::kFast) return StepResult::kNext;
    // Frame time counts from the frame after the one the pause began in.
    elapsed = elapsed < 0.0f ? 0.0f : elapsed + ImGui::GetIO().DeltaTime;
    return elapsed >= seconds ? StepResult::kNext : StepResult::kAgain;
  };
}

Step KeyStep(int key, bool down) {
  return [key, down](Impl& c) {
    c.SetKey(key, down);
    return StepResult::kNext;
  };
}

// Pointer to the item's centre and press; release in the next frame.
void AddClick(std::vector<Step>& steps, const ItemId& item) {
  // The item is looked up when the step plays, not when the test is queued, so it is pressed where
  // it was last drawn. If it is missing, the test fails before any button goes down.
  steps.push_back([item](Impl& c) {
    const ItemRecord* record = c.FindItem(item);
    if (record == nullptr) {
      c.TestLog("Unable to find item " + std::to_string(ResolveItem(item)));
      return StepResult::kFailed;
    }
    c.MoveMouse(record->rect.GetCenter());
    c.SetButton(ImGuiMouseButton_Left, true);
    return StepResult::kNext;
  });
  steps.push_back([](Impl& c) {
    c.SetButton(ImGuiMouseButton_Left, false);
    return StepResult::kNext;
  });
}

// The characters a key types, as a keyboard would: printable keys without Ctrl or Alt.
std::string KeyCharacters(std::int32_t value) {
  // Space has a code in the special range, so it is handled before the range check drops the
  // others. 'a' gives "a", Enter (0xE007) gives nothing. The values that pass are the ASCII ones
  // WebDriverKeyMap knows, so the cast to char loses nothing.
  if (value == 0xE00D) return " ";
  if (value < 0x20 || value >= 0xE000 || WebDriverKeyMap(value) == 0) return {};
  return std::string(1, static_cast<char>(value));
}

// Durations are in milliseconds and Sleep takes seconds: 250 becomes 0.25. The action's fields are
// copied into the step, which does not refer to the action afterwards.
Step KeyAction(const KeyInputAction& action) {
  if (action.type == KeyInputAction::Pause) return Sleep(action.duration * 0.001f);
  const bool down = action.type == KeyInputAction::KeyDown;
  const std::int32_t value = action.value;
  return [value, down](Impl& c) {
    const int key = WebDriverKeyMap(value);
    // A value without a key does not fail the test; its step just uses up a frame.
    if (key == 0) return StepResult::kNext;
    c.SetKey(key, down);
    // The key is set first, so a modifier pressed by an earlier step or by this one counts. With
    // Ctrl held, 'a' presses the key but types no character, leaving it to act as a shortcut.
    if (down && !c.AnyHeld(kCtrlKeys) && !c.AnyHeld(kAltKeys)) {
      const std::string typed = KeyCharacters(value);
      if (!typed.empty()) c.TypeCharacters(typed);
    }
    return StepResult::kNext;
  };
}

Step PointerAction(const PointerInputAction& action) {
  switch (action.type) {
    case PointerInputAction::Pause:
      return Sleep(action.duration * 0.001f);
    case PointerInputAction::PointerUp:
    case PointerInputAction::PointerDown: {
      const bool down = action.type == PointerInputAction::PointerDown;
      const int button = action.button;
      return [button, down](Impl& c) {
        c.SetButton(button, down);
        return StepResult::kNext;
      };
    }
    // Everything that is neither a pause nor a button change is a move, handled below.
    default:
      break;
  }
  const ImVec2 offset(static_cast<float>(action.x), static_cast<float>(action.y));
  if (action.origin == "pointer") {
    return [offset](Impl& c) {
      // Relative to where the pointer is when the step plays: from (50, 20) an offset of (5, -5)
      // leads to (55, 15), and a second such step to (60, 10).
      c.MoveMouse(c.MousePosition() + offset);
      return StepResult::kNext;
    };
  }
  const std::uint32_t target = action.targetElementId;
  return [target, offset](Impl& c) {
    if (target == 0) return StepResult::kNext;
    const ItemRecord* record = c.FindItem(ItemId{target});
    if (record == nullptr) {
      c.TestLog("Unable to find item " + std::to_string(target));
      return StepResult::kFailed;
    }
    // The offset counts from the centre of the item, not from its corner.
    c.MoveMouse(record->rect.GetCenter() + offset);
    return StepResult::kNext;
  };
}

}  // namespace

// Returns 0 for a value without a key, which callers take as nothing to press. The ranges rely on
// GLFW numbering letters, digits, keypad digits and function keys consecutively: 'c' gives
// GLFW_KEY_C, 0xE01C keypad 2, 0xE033 F3.
int WebDriverKeyMap(std::int32_t value) {
  if (value >= 'a' && value <= 'z') return GLFW_KEY_A + (value - 'a');
  if (value >= '0' && value <= '9') return GLFW_KEY_0 + (value - '0');
  if (value >= 0xE01A && value <= 0xE023) return GLFW_KEY_KP_0 + (value - 0xE01A);
  if (value >= 0xE031 && value <= 0xE03C) return GLFW_KEY_F1 + (value - 0xE031);
  static const std::unordered_map<std::int32_t, int> kKeys = {
      {'\'', GLFW_KEY_APOSTROPHE},   {',', GLFW_KEY_COMMA},          {'-', GLFW_KEY_MINUS},
      {'.', GLFW_KEY_PERIOD},        {'/', GLFW_KEY_SLASH},          {';', GLFW_KEY_SEMICOLON},
      {'=', GLFW_KEY_EQUAL},         {'[', GLFW_KEY_LEFT_BRACKET},   {'\\', GLFW_KEY_BACKSLASH},
      {']', GLFW_KEY_RIGHT_BRACKET}, {'`', GLFW_KEY_GRAVE_ACCENT},   {0xE003, GLFW_KEY_BACKSPACE},
      {0xE004, GLFW_KEY_TAB},        {0xE007, GLFW_KEY_ENTER},       {0xE008, GLFW_KEY_LEFT_SHIFT},
      {0xE009, GLFW_KEY_LEFT_CONTROL}, {0xE00A, GLFW_KEY_LEFT_ALT},  {0xE00B, GLFW_KEY_PAUSE},
      {0xE00C, GLFW_KEY_ESCAPE},     {0xE00D, GLFW_KEY_SPACE},       {0xE00E, GLFW_KEY_PAGE_UP},
      {0xE00F, GLFW_KEY_PAGE_DOWN},  {0xE010, GLFW_KEY_END},         {0xE011, GLFW_KEY_HOME},
      {0xE012, GLFW_KEY_LEFT},       {0xE013, GLFW_KEY_UP},          {0xE014, GLFW_KEY_RIGHT},
      {0xE015, GLFW_KEY_DOWN},       {0xE016, GLFW_KEY_INSERT},      {0xE017, GLFW_KEY_DELETE},
      {0xE024, GLFW_KEY_KP_MULTIPLY}, {0xE025, GLFW_KEY_KP_ADD},     {0xE027, GLFW_KEY_KP_SUBTRACT},
      {0xE028, GLFW_KEY_KP_DECIMAL}, {0xE029, GLFW_KEY_KP_DIVIDE},   {0xE050, GLFW_KEY_RIGHT_SHIFT},
      {0xE051, GLFW_KEY_RIGHT_CONTROL}, {0xE052, GLFW_KEY_RIGHT_ALT},
  };
  const auto found = kKeys.find(value);
  return found == kKeys.end() ? 0 : found->second;
}

std::unique_ptr<InterfaceTestContextImGui> InterfaceTestContextImGui::Create(
    const UiTestingSettings& settings) {
  // Null means UI testing is off, so the caller has to check the result.
  if (!settings.enabled) return nullptr;
  // Modes 1 and 2 play pauses in real time; any other value selects the fast speed, in which Sleep
  // does not wait.
  const bool normal = settings.mode == 1 || settings.mode == 2;
  return std::unique_ptr<InterfaceTestContextImGui>(
      new InterfaceTestContextImGui(normal ? TestRunSpeed::kNormal : TestRunSpeed::kFast));
}

InterfaceTestContextImGui::InterfaceTestContextImGui(TestRunSpeed speed)
    : impl_(std::make_unique<Impl>(speed)) {}

// Defined here because the unique_ptr can only destroy Impl where that type is complete.
InterfaceTestContextImGui::~InterfaceTestContextImGui() = default;

TestRunSpeed InterfaceTestContextImGui::Speed() const noexcept { return impl_->Speed(); }

void InterfaceTestContextImGui::Start(const GUIContextBackend&, IWindow& window, IGraphicsDevice&,
                                      IFontContext&) {
  impl_->Start(window);
}

void InterfaceTestContextImGui::Stop() { impl_->Stop(); }
void InterfaceTestContextImGui::OnFrame() { impl_->OnFrame(); }
void InterfaceTestContextImGui::OnPostSwap() { impl_->OnPostSwap(); }

void InterfaceTestContextImGui::SetTestFinishedCallback(TestFinishedCallback callback) {
  impl_->SetFinished(std::move(callback));
}

void InterfaceTestContextImGui::SetTestWaitFunction(TestWaitFunction wait) {
  impl_->SetWait(std::move(wait));
}

void InterfaceTestContextImGui::AbortTest() { impl_->Abort(); }

std::optional<std::uint64_t> InterfaceTestContextImGui::RunningTestSequence() {
  return impl_->RunningSequence();
}

ScreenTransform InterfaceTestContextImGui::LastScreenTransform() { return impl_->Transform(); }

// True means the press and the release were played on an item that was found; it says nothing
// about how the item reacted.
bool InterfaceTestContextImGui::RunClickTest(const std::string& name, const ItemId& item) {
  std::vector<Step> steps;
  AddClick(steps, item);
  return impl_->RunTest("ClickTest", name, std::move(steps));
}

bool InterfaceTestContextImGui::RunInputValue(const std::string& name, const ItemId& item,
                                              const std::string& value) {
  std::vector<Step> steps;
  AddClick(steps, item);
  // Ctrl+A selects the whole text and Delete removes it, so that an empty value clears it.
  steps.push_back([](Impl& c) {
    // Keys are set directly and not through KeyAction, so no "a" is typed into the field.
    c.SetKey(GLFW_KEY_LEFT_CONTROL, true);
    c.SetKey(GLFW_KEY_A, true);
    return StepResult::kNext;
  });
  steps.push_back([](Impl& c) {
    c.SetKey(GLFW_KEY_A, false);
    // Released before the next step, so that Delete arrives as a plain key and not with Ctrl.
    c.SetKey(GLFW_KEY_LEFT_CONTROL, false);
    return StepResult::kNext;
  });
  steps.push_back(KeyStep(GLFW_KEY_DELETE, true));
  steps.push_back(KeyStep(GLFW_KEY_DELETE, false));
  if (!value.empty()) {
    // A step of its own, after Delete has been released, so that the new text does not fall under
    // the deletion.
    steps.push_back([value](Impl& c) {
      c.TypeCharacters(value);
      return StepResult::kNext;
    });
  }
  steps.push_back(KeyStep(GLFW_KEY_ENTER, true));
  steps.push_back(KeyStep(GLFW_KEY_ENTER, false));
  return impl_->RunTest("InputValue", name, std::move(steps));
}

// Flattens the chains into one list with one action per step. Chains of a1, a2, a3 and b1 play as
// a1, b1, a2, a3: the actions of one round follow each other in separate frames, and a pause in
// one chain holds up the others.
bool InterfaceTestContextImGui::RunActionChainTest(const std::string& name,
                                                   const std::vector<ActionChains>& chains) {
  std::size_t longest = 0;
  for (const ActionChains& chain : chains) longest = std::max(longest, chain.actions.size());
  std::vector<Step> steps;
  // All chains' first items, then all second items, and so on.
  for (std::size_t i = 0; i < longest; ++i) {
    for (const ActionChains& chain : chains) {
      if (i >= chain.actions.size()) continue;
      const InputAction& action = chain.actions[i];
      if (const auto* key = std::get_if<KeyInputAction>(&action)) {
        steps.push_back(KeyAction(*key));
      } else if (const auto* pointer = std::get_if<PointerInputAction>(&action)) {
        steps.push_back(PointerAction(*pointer));
      } else {
        steps.push_back(Sleep(std::get<PauseAction>(action).duration * 0.001f));
      }
    }
  }
  return impl_->RunTest("ActionChainTest", name, std::move(steps));
}

bool InterfaceTestContextImGui::RunWindowMove(const std::string& name, const ItemId& item,
                                              Point position) {
  std::vector<Step> steps;
  steps.push_back([item, position](Impl& c) {
    ImGuiWindow* window = Impl::FindWindow(item);
    if (window == nullptr) {
      LogBody(L"Window not found");
      return StepResult::kFailed;
    }
    // The OS window is moved in screen pixels, cut to whole numbers. Any other window lives in the
    // library's coordinates, so its position is converted first.
    if (IsOsWindow(*window)) {
      SetViewportScreenPosition(ImGui::GetMainViewport(), static_cast<int>(position.first),
                                static_cast<int>(position.second));
    } else {
      ImGui::SetWindowPos(window, c.FromScreen(ImVec2(position.first, position.second)),
                          ImGuiCond_Always);
    }
    return StepResult::kNext;
  });
  return impl_->RunTest("WindowMove", name, std::move(steps));
}

bool InterfaceTestContextImGui::RunWindowResize(const std::string& name, const ItemId& item,
                                                Point size) {
  std::vector<Step> steps;
  steps.push_back([item, size](Impl&) {
    ImGuiWindow* window = Impl::FindWindow(item);
    if (window == nullptr) {
      LogBody(L"Window not found");
      return StepResult::kFailed;
    }
    if (IsOsWindow(*window)) {
      SetViewportScreenSize(ImGui::GetMainViewport(), static_cast<int>(size.first),
                            static_cast<int>(size.second));
    } else {
      // A size is a length, so it is only divided by the scale: 300 by 200 pixels at scale 2
      // become 150 by 100 units.
      ImGui::SetWindowSize(window, ImVec2(size.first, size.second) / GetViewportScreenScale(),
                           ImGuiCond_Always);
    }
    return StepResult::kNext;
  });
  return impl_->RunTest("WindowResize", name, std::move(steps));
}

bool InterfaceTestContextImGui::RunWindowMaximize(const std::string& name, const ItemId& item) {
  std::vector<Step> steps;
  steps.push_back([item](Impl& c) {
    ImGuiWindow* window = Impl::FindWindow(item);
    // The work area is asked for only if the window exists, so an empty area covers both failures,
    // and past the check window is not null.
    const std::optional<ScreenRect> area =
        window != nullptr ? GetViewportScreenWorkArea(ImGui::GetMainViewport()) : std::nullopt;
    if (!area) {
      LogBody(L"Window not found");
      return StepResult::kFailed;
    }
    if (IsOsWindow(*window)) {
      ImGuiViewport* viewport = ImGui::GetMainViewport();
      SetViewportScreenPosition(viewport, area->x, area->y);
      SetViewportScreenSize(viewport, area->width, area->height);
    } else {
      const ImVec2 at(static_cast<float>(area->x), static_cast<float>(area->y));
      const ImVec2 size(static_cast<float>(area->width), static_cast<float>(area->height));
      ImGui::SetWindowPos(window, c.FromScreen(at), ImGuiCond_Always);
      ImGui::SetWindowSize(window, size / GetViewportScreenScale(), ImGuiCond_Always);
    }
    return StepResult::kNext;
  });
  return impl_->RunTest("WindowMaximize", name, std::move(steps));
}

std::optional<TestItemInfo> InterfaceTestContextImGui::GetWindowInfo(const std::string& name,
                                                                     const ItemId& item) {
  // Written by the step on the window thread and read here after RunTest returns. Being shared, it
  // stays valid for the step even if this call is left by an exception from the wait.
  auto info = std::make_shared<std::optional<TestItemInfo>>();
  std::vector<Step> steps;
  steps.push_back([item, info](Impl& c) {
    ImGuiWindow* window = Impl::FindWindow(item);
    if (window == nullptr) {
      LogBody(L"Window info not found");
      return StepResult::kFailed;
    }
    const ImVec2 min = c.ToScreen(window->Pos);
    // Only scaled, while the position above also gets the OS window's origin.
    const ImVec2 size = window->Size * GetViewportScreenScale();
    *info = TestItemInfo{min.x, min.y, size.x, size.y, 0};
    return StepResult::kNext;
  });
  if (!impl_->RunTest("WindowInfo", name, std::move(steps))) return std::nullopt;
  return *info;
}

std::optional<TestItemInfo> InterfaceTestContextImGui::GetElementInfo(const std::string& name,
                                                                      const ItemId& item) {
  auto info = std::make_shared<std::optional<TestItemInfo>>();
  std::vector<Step> steps;
  steps.push_back([item, info](Impl& c) {
    // Unlike a window, which the library finds by id, an element is known only from the reports of
    // the last frames, so one that is not being drawn is not found.
    const ItemRecord* record = c.FindItem(item);
    if (record == nullptr) {
      LogBody(L"Element info not found");
      return StepResult::kFailed;
    }
    const ImVec2 min = c.ToScreen(record->rect.Min);
    const ImVec2 size = record->rect.GetSize() * GetViewportScreenScale();
    *info = TestItemInfo{min.x, min.y, size.x, size.y, record->statusFlags};
    return StepResult::kNext;
  });
  if (!impl_->RunTest("ElementInfo", name, std::move(steps))) return std::nullopt;
  return *info;
}

std::optional<ImageByteArray> InterfaceTestContextImGui::ScreenCapture(const std::string& name,
                                                                       const ItemId& item,
                                                                       float x, float y,
                                                                       float width,
                                                                       float height) {
  LogFormatted(GenericLogLevel::kDebug, kBodyScope,
               L"Make screenshot on rectangle{x:%1%, y:%2%, width:%3%, height:%4%}", x, y, width,
               height);
  auto job = std::make_shared<Impl::CaptureJob>();
  std::vector<Step> steps;
  // Asked for in one frame, read between that frame's drawing and its presentation.
  steps.push_back([item, job, x, y, width, height, asked = false](Impl& c) mutable {
    if (!asked) {
      // The item only has to name an existing window; what is captured is set by the rectangle
      // alone.
      if (Impl::FindWindow(item) == nullptr) {
        LogBody(L"Capture screenshot failed, Window not found");
        return StepResult::kFailed;
      }
      job->min = c.FromScreen(ImVec2(x, y));
      job->size = ImVec2(width, height) / GetViewportScreenScale();
      c.RequestCapture(job);
      asked = true;
      // The same step is played again in the next frame. Asked in frame N, the job is filled in
      // the post-swap of N, seen as done in N+1, and the test passes in the post-swap of N+1.
      return StepResult::kAgain;
    }
    // If the frame was dropped before its post-swap, the request is still pending, so the step
    // goes on waiting instead of asking again.
    if (!job->done) return StepResult::kAgain;
    if (!job->image) {
      LogBody(L"Capture screenshot failed");
      return StepResult::kFailed;
    }
    return StepResult::kNext;
  });
  if (!impl_->RunTest("ScreenCapture", name, std::move(steps)) || !job->image) return std::nullopt;
  return std::move(job->image);
}

}  // namespace quor::appcore
