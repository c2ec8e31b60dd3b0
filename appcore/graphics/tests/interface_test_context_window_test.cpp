// The frame-driven UI test context in a running GUI application on the test's private Xvfb with
// openbox: a small window of controls (a button that toggles a check box, a text input, a
// slider, a popup and a painted block) is clicked, typed into, dragged, moved, resized and
// captured through the context, from another thread or from the logic thread, as a user would.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "appcore/framework/coroutine.h"
#include "appcore/framework/events.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/element_tree_view.h"
#include "appcore/graphics/gui_application.h"
#include "appcore/graphics/gui_context_factory.h"
#include "appcore/graphics/interface_test_context_imgui.h"
#include "appcore/graphics/tests/openbox_fixture.h"
#include "appcore/graphics/tests/window_support.h"
#include "appcore/graphics/tests/xvfb_fixture.h"
#include "appcore/graphics/text_input.h"
#include "appcore/graphics/viewport_window.h"
#include "core/log/tests/log_test_support.h"
#include "core/text/tests/support/eventually.h"

namespace quor::appcore {
namespace {

using namespace std::chrono_literals;
using window_testing::RunTool;

// Plays tests through the context while a real application draws, then checks the controls, the
// log and the X server's view of the window. Run builds the application, installs the finish and
// wait callbacks and starts a tester thread for the scenario, while the application executes on
// the calling thread. A call on the context blocks in the wait function until the finish callback
// has recorded its sequence number. Two mutexes split the shared state: the one in Controls guards
// what drawing records, the fixture's guards the finished tests and the wait count. Scenarios go
// through Read, Finished and OnLogicThread to reach that state from outside.
constexpr auto kLimit = testing_support::kHangLimit;
// The capture test looks for these red, green and blue values in the first three bytes of each
// pixel.
constexpr std::uint32_t kBlockColour = IM_COL32(10, 200, 30, 255);
// Relative to the window's origin. The block spans x 250 to 310 and y 150 to 190, so the captured
// part, 20 by 10 from (255, 155), lies wholly inside.
const ImVec2 kBlockAt(250, 150);
const ImVec2 kBlockSize(60, 40);

// A press or release of the left button where the pointer is.
PointerInputAction ButtonAction(std::int32_t type) {
  PointerInputAction action;
  action.type = type;
  return action;
}

// The first frame in which the field showed this text, with the library's time in seconds.
struct FieldChange {
  int frame = 0;
  double time = 0;
  std::string text;
};

// What the window draws, and what its controls record; guarded by the mutex on both threads.
struct Controls {
  // Draw holds it from start to end, so a reader sees the values of a complete frame.
  std::mutex mutex;
  int frame = 0;
  bool checked = false;
  int clicks = 0;
  // -1 until the first press, and never changed after it, whereas activate_frame follows each
  // activation. The two can be compared only before a second click.
  int press_frame = -1;
  int activate_frame = -1;
  // Room for 63 bytes and the terminator; a Cyrillic letter takes two of them.
  char field[64] = "";
  std::vector<FieldChange> changes;
  float slider = 50.0f;
  // Set by the scenario and taken back by Draw, because OpenPopup has to be called inside a frame
  // and within the window that owns the popup.
  bool open_popup = false;
  ImVec2 popup_pos;
  ImGuiID main_id = 0;
  // Zero until the popup has been drawn for the first time.
  ImGuiID popup_id = 0;
  ImGuiID toggle_id = 0;
  ImGuiID field_id = 0;
  ImGuiID slider_id = 0;
  ImVec2 display;

  void Draw(Element& root_element) {
    std::lock_guard<std::mutex> lock(mutex);
    frame = ImGui::GetFrameCount();
    display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    // The window fills the display, so its rectangle is also that of the OS window.
    ImGui::SetNextWindowSize(display);
    // Without padding: the toolkit's item rectangles start at the content origin, the positions
    // it records at the window's.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin(
        "Main", nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
    // Begin has already read the padding, so it can be restored here, and the popup keeps the
    // usual one.
    ImGui::PopStyleVar();
    main_id = ImGui::GetCurrentWindow()->ID;
    Element* root = &root_element;
    // The controls below are recorded under the application's root element, where the geometry
    // test finds the button as /Toggle.
    ui::ScopedElementRoot scope(root);
    // Hashed with the window's own ID as the seed, which is why the path Main/Toggle leads to the
    // same item.
    toggle_id = ImGui::GetID("Toggle");
    ui::ClickableState state;
    ui::ClickableControl({.position = ImVec2(10, 10),
                          .size = ImVec2(100, 30),
                          .label = "Toggle",
                          .onActivate =
                              [&] {
                                checked = !checked;
                                ++clicks;
                                activate_frame = frame;
                              },
                          .state = &state},
                         [](int) {});
    if (state.interaction == ui::kInteractionHeld && press_frame < 0) press_frame = frame;
    ImGui::SetCursorPos(ImVec2(130, 15));
    // Bound to the same flag that the button flips, so a click on the button shows in the box.
    ImGui::Checkbox("##box", &checked);
    ImGui::SetCursorPos(ImVec2(10, 60));
    ImGui::SetNextItemWidth(200);
    ui::InputText("##field", field, sizeof field);
    // Refers to the last submitted item, so it has to be read before another item is added.
    field_id = ImGui::GetItemID();
    ui::ReportLastItemToTestEngine("field");
    // Only a changed text adds an entry. The first draw records the empty field, and each later
    // entry marks the frame in which a new text appeared.
    if (changes.empty() || changes.back().text != field) {
      changes.push_back({frame, ImGui::GetTime(), field});
    }
    ImGui::SetCursorPos(ImVec2(10, 100));
    ImGui::SetNextItemWidth(200);
    ImGui::SliderFloat("##slider", &slider, 0.0f, 100.0f);
    slider_id = ImGui::GetItemID();
    ui::ReportLastItemToTestEngine("slider");
    const ImVec2 origin = ImGui::GetWindowPos();
    // Draw lists take absolute coordinates, hence the added window position. The vector sums need
    // the math operators enabled at the top.
    ImGui::GetWindowDrawList()->AddRectFilled(origin + kBlockAt, origin + kBlockAt + kBlockSize,
                                              kBlockColour);
    if (open_popup) {
      ImGui::OpenPopup("Popup");
      open_popup = false;
    }
    // EndPopup may be called only when BeginPopup returned true. While the popup is closed, the
    // last recorded ID and position remain.
    if (ImGui::BeginPopup("Popup")) {
      popup_id = ImGui::GetCurrentWindow()->ID;
      popup_pos = ImGui::GetWindowPos();
      ImGui::TextUnformatted("popup");
      ImGui::EndPopup();
    }
    ImGui::End();
  }
};

// The window's geometry as another X client sees it.
struct Geometry {
  // A field stays at -1 when the tool printed no line for it, so a failed query cannot pass for a
  // wanted geometry.
  int x = -1;
  int y = -1;
  int width = -1;
  int height = -1;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.x << "," << g.y << " " << g.width << "x" << g.height;
}

// Asks the xwininfo tool and tries each output line against four patterns. The leading blank in a
// pattern matches any indentation, and the literal text lets only its own line yield a number.
Geometry XWinInfo(std::uint64_t window) {
  const auto info = RunTool({"xwininfo", "-id", std::to_string(window)});
  Geometry g;
  std::istringstream lines(info.out);
  for (std::string line; std::getline(lines, line);) {
    int value = 0;
    if (std::sscanf(line.c_str(), " Absolute upper-left X: %d", &value) == 1) g.x = value;
    if (std::sscanf(line.c_str(), " Absolute upper-left Y: %d", &value) == 1) g.y = value;
    if (std::sscanf(line.c_str(), " Width: %d", &value) == 1) g.width = value;
    if (std::sscanf(line.c_str(), " Height: %d", &value) == 1) g.height = value;
  }
  return g;
}

// The pointers among the members are set by Run and refer to parts of the application that it
// creates, so they can be used only while a scenario is running. The mutex here covers the wait
// count and the two lists of finished tests, not the controls.
class InterfaceTestContextWindowTest : public test::OpenboxSuite<appcore::testing::LogCaptureTest> {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    log::testing::SetParameter(L"Ядро.Логирование.Уровень", L"минимальный");
    // A fatal failure inside a helper returns only from that helper; the wrapper makes SetUp stop
    // as well.
    ASSERT_NO_FATAL_FAILURE(AssertScreenReady());
  }

  // Runs the application with UI testing in `mode` and the scenario on a thread of its own; the
  // application ends when the scenario returns.
  void Run(std::int32_t mode, const std::function<void()>& scenario) {
    GuiContextDescription description;
    description.title = "ui-test";
    description.width = 360;
    description.height = 240;
    description.vsync = false;
    description.ui_testing = {true, mode};
    std::optional<GUIContext> made = GUIContextFactory::Create(
        description,
        {WindowBackendType::kGlfw, GraphicsBackendType::kOpenGl2, RenderingType::kSoftware});
    ASSERT_TRUE(made.has_value());
    // Taken before the context is moved into the application and used long after, so it relies on
    // the move leaving the test context at its address.
    context_ = dynamic_cast<InterfaceTestContextImGui*>(&made->TestContext());
    ASSERT_NE(context_, nullptr);
    // Modes 1 and 2 play at normal speed, any other value at fast speed.
    EXPECT_EQ(context_->Speed(),
              mode == 1 || mode == 2 ? TestRunSpeed::kNormal : TestRunSpeed::kFast);
    window_ = &made->Window();
    x_window_ = GetViewportNativeHandle(ImGui::GetMainViewport());
    window_->ShowAndFocus(window_->GetHandle());
    // Runs within the frame that ends the test, so the frame count read here can be compared with
    // the one the controls recorded.
    context_->SetTestFinishedCallback([this](std::uint64_t sequence) {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_.push_back(sequence);
      callback_frames_.push_back(ImGui::GetFrameCount());
      changed_.notify_all();
    });
    context_->SetTestWaitFunction([this] { WaitForTheEnd(); });

    // Hands the start object to the tester thread, which blocks until the draw handler has been
    // added.
    std::promise<GuiApplicationStart*> started;
    GuiApplication application(
        EventHandlingMode::kWaiting, std::move(*made), [&](GuiApplicationStart& start) {
          start.dependencies->Register<DrawListHandler>(start.frame_context.draw_list);
          GUIContext& gui = start.gui_context;
          start.dependencies->Resolve<DrawListHandler>().Add(
              [this, &gui] { controls_.Draw(gui.Root()); });
          started.set_value(&start);
        });
    std::thread tester([&] {
      start_ = started.get_future().get();
      // The window is shown and has drawn.
      Frames(3);
      scenario();
      // An ASSERT that fails in a scenario returns only from its lambda, so the exit is still
      // posted and Execute returns.
      EventBus& bus = start_->event_bus;
      start_->logic_queue.Post([&bus] { Emit(bus, Events::System::Exit{0}); });
    });
    EXPECT_EQ(application.Execute(), 0);
    // The tester uses locals of this method, so it has to end before they go.
    tester.join();
  }

  // The test-wait function of a caller off the logic thread: one finished test per wait.
  void WaitForTheEnd() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The nth wait expects n finished tests. If the test ended before the wait began, the list is
    // already long enough and the wait returns at once.
    const std::size_t expected = ++waits_;
    // Wakes scenarios that watch waits_ to learn that a test on another thread has been started.
    changed_.notify_all();
    // At the limit the wait just returns; the failure then shows in the outcome of the call.
    changed_.wait_for(lock, kLimit, [&] { return finished_.size() >= expected; });
  }

  // Until `count` more frames were drawn.
  void Frames(int count) {
    int target = 0;
    {
      std::lock_guard<std::mutex> lock(controls_.mutex);
      target = controls_.frame + count;
    }
    const auto end = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < end) {
      {
        // The lock covers only the comparison. Held through the sleep, it would keep Draw from
        // producing the awaited frame.
        std::lock_guard<std::mutex> lock(controls_.mutex);
        if (controls_.frame >= target) return;
      }
      // The application handles events in waiting mode, so an idle window needs an event to wake
      // it for another frame.
      window_->PostEmptyEvent();
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "no frames drawn";
  }

  template <class Reader>
  auto Read(Reader read) {
    // The plain auto return type makes the result a copy taken under the lock, never a reference
    // into the controls.
    std::lock_guard<std::mutex> lock(controls_.mutex);
    return read(controls_);
  }

  // Runs the function on the logic thread (under the logic mutex) and waits for it.
  template <class Function>
  auto OnLogicThread(Function function) {
    using Result = decltype(function());
    // A packaged task cannot be copied; the shared pointer lets the posted lambda be copied and
    // keeps the task alive until it has run.
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(function));
    std::future<Result> result = task->get_future();
    start_->logic_queue.Post([task] { (*task)(); });
    // Blocks the caller, so calling this from the logic thread would wait for a task that can no
    // longer start. An exception thrown by the function comes out here.
    return result.get();
  }

  bool PollGeometry(const std::function<bool(const Geometry&)>& wanted, Geometry& seen) {
    // The window manager applies changes in its own time, so the geometry is asked for repeatedly
    // with a frame drawn in between. The last answer stays in seen for the failure message.
    return testing_support::Eventually([&] {
      seen = XWinInfo(x_window_);
      if (wanted(seen)) return true;
      Frames(1);
      return false;
    });
  }

  std::vector<std::uint64_t> Finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }

  Controls controls_;
  InterfaceTestContextImGui* context_ = nullptr;
  IWindow* window_ = nullptr;
  std::uint64_t x_window_ = 0;
  GuiApplicationStart* start_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Counts the waits begun, not those ended: at least 1 means that the first test's caller has
  // reached its wait.
  std::size_t waits_ = 0;
  // Sequence numbers in the order in which the tests ended, counted from 1.
  std::vector<std::uint64_t> finished_;
  std::vector<int> callback_frames_;
};

TEST_F(InterfaceTestContextWindowTest, AClickTogglesTheBoxAndEndsAfterTheReleaseFrameIsDrawn) {
  Run(0, [&] {
    const ImGuiID toggle = Read([](Controls& c) { return c.toggle_id; });
    EXPECT_TRUE(context_->RunClickTest("/Toggle", ItemId{toggle}));
    EXPECT_TRUE(Read([](Controls& c) { return c.checked; }));
    const auto [press, activate] =
        Read([](Controls& c) { return std::pair(c.press_frame, c.activate_frame); });
    // Pressed in one frame, released in the next, reported before a third is drawn.
    EXPECT_EQ(activate, press + 1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Checked before the further clicks below, each of which adds an entry.
      ASSERT_EQ(callback_frames_.size(), 1u);
      EXPECT_EQ(callback_frames_[0], activate);
    }
    // A path names the item as the library hashes it.
    EXPECT_TRUE(context_->RunClickTest("path", ItemId{std::string("Main/Toggle")}));
    EXPECT_FALSE(Read([](Controls& c) { return c.checked; }));
    // An item nobody draws fails the test.
    EXPECT_FALSE(context_->RunClickTest("missing", ItemId{12345u}));
    EXPECT_EQ(Read([](Controls& c) { return c.clicks; }), 2);
    // The failed test took a number and reported its end like the other two.
    EXPECT_EQ(Finished(), (std::vector<std::uint64_t>{1, 2, 3}));
  });
}

TEST_F(InterfaceTestContextWindowTest, InputValueReplacesTheTextAndAnEmptyValueClearsIt) {
  Run(0, [&] {
    const ImGuiID field = Read([](Controls& c) { return c.field_id; });
    EXPECT_TRUE(context_->RunInputValue("/field", ItemId{field}, "first"));
    EXPECT_STREQ(Read([](Controls& c) { return std::string(c.field); }).c_str(), "first");
    // Six letters in twelve bytes. Had the value been appended, the field would read "first"
    // followed by the new word.
    EXPECT_TRUE(context_->RunInputValue("/field", ItemId{field}, "Замена"));
    EXPECT_EQ(Read([](Controls& c) { return std::string(c.field); }), "Замена");
    EXPECT_TRUE(context_->RunInputValue("/field", ItemId{field}, ""));
    EXPECT_EQ(Read([](Controls& c) { return std::string(c.field); }), "");
  });
}

KeyInputAction Key(KeyInputAction::Type type, std::int32_t value) {
  // The last member is the duration, which only a pause uses; PauseBetweenKeys passes 250 there.
  return KeyInputAction{type, value, 0};
}

TEST_F(InterfaceTestContextWindowTest, KeyChainsTypeAndPlayInterleaved) {
  Run(0, [&] {
    const ImGuiID field = Read([](Controls& c) { return c.field_id; });
    // The click gives the field the keyboard focus, without which the typed keys would not reach
    // it.
    ASSERT_TRUE(context_->RunClickTest("/field", ItemId{field}));
    const std::vector<ActionChains> ab{
        {{Key(KeyInputAction::KeyDown, 'a'), Key(KeyInputAction::KeyUp, 'a'),
          Key(KeyInputAction::KeyDown, 'b'), Key(KeyInputAction::KeyUp, 'b')}}};
    EXPECT_TRUE(context_->RunActionChainTest("ab", ab));
    EXPECT_EQ(Read([](Controls& c) { return std::string(c.field); }), "ab");
    // A capital letter names no key: nothing is pressed or typed.
    const std::vector<ActionChains> capital{
        {{Key(KeyInputAction::KeyDown, 'A'), Key(KeyInputAction::KeyUp, 'A')}}};
    EXPECT_TRUE(context_->RunActionChainTest("A", capital));
    EXPECT_EQ(Read([](Controls& c) { return std::string(c.field); }), "ab");
    // Lengths 3 and 1: first items of both, then the first chain's second and third.
    const std::vector<ActionChains> two{
        {{Key(KeyInputAction::KeyDown, 'c'), Key(KeyInputAction::KeyUp, 'c'),
          Key(KeyInputAction::KeyDown, 'd')}},
        {{Key(KeyInputAction::KeyDown, 'x')}}};
    // The items play as c down, x down, c up, d down, so the field grows to abc, abcx and abcxd.
    EXPECT_TRUE(context_->RunActionChainTest("interleaved", two));
    EXPECT_EQ(Read([](Controls& c) { return std::string(c.field); }), "abcxd");
    // Each item had a frame of its own.
    const std::vector<FieldChange> changes = Read([](Controls& c) { return c.changes; });
    ASSERT_GE(changes.size(), 3u);
    const auto at = [&](const char* text) {
      for (const FieldChange& change : changes) {
        if (change.text == text) return change.frame;
      }
      // A text that never appeared cannot satisfy the sums below: with both missing, -99 is
      // compared with -100.
      return -100;
    };
    EXPECT_EQ(at("abc") + 1, at("abcx"));
    // The release of c takes up the frame between x and d.
    EXPECT_EQ(at("abcx") + 2, at("abcxd"));
    // An empty list passes at once.
    EXPECT_TRUE(context_->RunActionChainTest("empty", {}));
  });
}

TEST_F(InterfaceTestContextWindowTest, APointerChainDragsTheSlider) {
  Run(0, [&] {
    const ImGuiID slider = Read([](Controls& c) { return c.slider_id; });
    // Goes to the middle of the target element, which is the handle's place at the starting value
    // of 50. The next move counts from the pointer instead.
    PointerInputAction onto{PointerInputAction::PointerMove, 0, "element"};
    onto.targetElementId = slider;
    PointerInputAction right{PointerInputAction::PointerMove, 0, "pointer", 60, 0};
    const std::vector<ActionChains> drag{{{onto, ButtonAction(PointerInputAction::PointerDown),
                                           right, ButtonAction(PointerInputAction::PointerUp)}}};
    EXPECT_TRUE(context_->RunActionChainTest("drag", drag));
    const float value = Read([](Controls& c) { return c.slider; });
    // 60 of the slider's 200 pixels to the right of its middle.
    EXPECT_GT(value, 70.0f);
    // 60 of 200 pixels are 30 units, so about 80. The handle narrows the usable track, which lets
    // the value come out somewhat higher.
    EXPECT_LT(value, 95.0f);
    // A move with another origin and no element does nothing.
    const std::vector<ActionChains> nowhere{
        {{PointerInputAction{PointerInputAction::PointerMove, 0, "nothing", 30, 30},
          ButtonAction(PointerInputAction::PointerDown),
          ButtonAction(PointerInputAction::PointerUp)}}};
    EXPECT_TRUE(context_->RunActionChainTest("nowhere", nowhere));
    EXPECT_EQ(Read([](Controls& c) { return c.slider; }), value);
  });
}

// A pause between two typed keys: its frames as the text field saw them.
std::pair<int, double> PauseBetweenKeys(IInterfaceTestContext& context, ImGuiID field,
                                        Controls& controls) {
  // The field has to be empty beforehand: after other text its contents would never be exactly p
  // and pq, and the records below would stay at zero.
  EXPECT_TRUE(context.RunClickTest("/field", ItemId{field}));
  const std::vector<ActionChains> chain{
      {{Key(KeyInputAction::KeyDown, 'p'), KeyInputAction{KeyInputAction::Pause, 0, 250},
        Key(KeyInputAction::KeyDown, 'q')}}};
  EXPECT_TRUE(context.RunActionChainTest("pause", chain));
  std::lock_guard<std::mutex> lock(controls.mutex);
  FieldChange p;
  FieldChange q;
  for (const FieldChange& change : controls.changes) {
    // Both records are found by the whole text of the field, so the difference runs from the frame
    // that first showed p to the one that first showed pq.
    if (change.text == "p") p = change;
    if (change.text == "pq") q = change;
  }
  return {q.frame - p.frame, q.time - p.time};
}

TEST_F(InterfaceTestContextWindowTest, APauseAtNormalSpeedLastsItsFrameTime) {
  Run(1, [&] {
    const auto [frames, seconds] =
        PauseBetweenKeys(*context_, Read([](Controls& c) { return c.field_id; }), controls_);
    // The pause of 250 is in milliseconds and is measured with the library's own clock.
    EXPECT_GE(seconds, 0.25);
    EXPECT_GT(frames, 2);
  });
}

TEST_F(InterfaceTestContextWindowTest, APauseAtFastSpeedIsOneFrame) {
  Run(0, [&] {
    const auto [frames, seconds] =
        PauseBetweenKeys(*context_, Read([](Controls& c) { return c.field_id; }), controls_);
    // 'p' in one frame, the pause in the next, 'q' in the one after.
    EXPECT_EQ(frames, 2);
    // The requested duration does not count at this speed; the time is merely that of two frames.
    EXPECT_LT(seconds, 0.25);
  });
}

TEST_F(InterfaceTestContextWindowTest, WindowsMoveResizeAndMaximiseAndReportTheirRectangles) {
  Run(0, [&] {
    const ImGuiID main = Read([](Controls& c) { return c.main_id; });
    Geometry seen;
    EXPECT_TRUE(context_->RunWindowMove("/Main", ItemId{main}, {200.0f, 150.0f}));
    EXPECT_TRUE(PollGeometry([](const Geometry& g) { return g.x == 200 && g.y == 150; }, seen))
        << seen;
    EXPECT_TRUE(context_->RunWindowResize("/Main", ItemId{main}, {300.0f, 220.0f}));
    EXPECT_TRUE(
        PollGeometry([](const Geometry& g) { return g.width == 300 && g.height == 220; }, seen))
        << seen;
    // Gives the application a few frames to take over the new geometry before it is asked for its
    // own figures.
    Frames(3);

    // The window's and an item's rectangles, in screen pixels.
    const std::optional<TestItemInfo> window = context_->GetWindowInfo("/Main", ItemId{main});
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->x, 200.0f);
    EXPECT_EQ(window->y, 150.0f);
    EXPECT_EQ(window->width, 300.0f);
    EXPECT_EQ(window->height, 220.0f);
    // The element tree is read on the logic thread, and a copy of the state comes back. A missing
    // element gives an empty state, which the assertion after it catches.
    const auto state = OnLogicThread([this] {
      Element* toggle = ElementTreeView(start_->gui_context.Root()).FindByPath("/Toggle");
      EXPECT_NE(toggle, nullptr);
      return toggle == nullptr ? ui::ElementState{} : *ui::FindElementState(*toggle);
    });
    ASSERT_TRUE(state.itemId && state.globalPosition && state.size);
    const std::optional<TestItemInfo> item =
        context_->GetElementInfo("/Toggle", ItemId{*state.itemId});
    ASSERT_TRUE(item.has_value());
    // The recorded position counts from the window, so the window's 200 and 150 have to be added
    // to reach screen pixels.
    EXPECT_EQ(item->x, 200.0f + state.globalPosition->x);
    EXPECT_EQ(item->y, 150.0f + state.globalPosition->y);
    EXPECT_EQ(item->width, state.size->x);
    EXPECT_EQ(item->height, state.size->y);
    // The last frame's mapping turns the element's record into the same screen pixels.
    const ScreenTransform transform = context_->LastScreenTransform();
    EXPECT_EQ(transform.x, 200.0f);
    EXPECT_EQ(transform.y, 150.0f);
    EXPECT_EQ(transform.scale, 1.0f);
    EXPECT_FALSE(context_->GetWindowInfo("none", ItemId{4321u}).has_value());
    EXPECT_FALSE(context_->GetElementInfo("none", ItemId{4321u}).has_value());
    EXPECT_TRUE(Log().Has(L"DEBUG <(anonymous class)::operator()> Window info not found"));
    EXPECT_TRUE(Log().Has(L"DEBUG <(anonymous class)::operator()> Element info not found"));

    // The popup moves inside the OS window.
    Read([](Controls& c) { return c.open_popup = true; });
    Frames(3);
    const ImGuiID popup = Read([](Controls& c) { return c.popup_id; });
    ASSERT_NE(popup, 0u);
    // The target is in screen pixels, while the popup's position is recorded relative to the OS
    // window at (200, 150): 230 - 200 = 30 and 190 - 150 = 40. This has to come before the window
    // is maximised, which moves that origin.
    EXPECT_TRUE(context_->RunWindowMove("popup", ItemId{popup}, {230.0f, 190.0f}));
    Frames(2);
    const ImVec2 at = Read([](Controls& c) { return c.popup_pos; });
    EXPECT_EQ(at.x, 30.0f);
    EXPECT_EQ(at.y, 40.0f);
    EXPECT_FALSE(context_->RunWindowMove("none", ItemId{4321u}, {0.0f, 0.0f}));
    EXPECT_TRUE(Log().Has(L"DEBUG <(anonymous class)::operator()> Window not found"));

    // Maximised: the work area the window manager announces.
    const std::string area = RunTool({"xprop", "-root", "_NET_WORKAREA"}).out;
    // The property lists four numbers for each desktop; the pattern reads the first four, those of
    // the first desktop.
    Geometry work;
    ASSERT_EQ(std::sscanf(area.c_str(), "_NET_WORKAREA(CARDINAL) = %d, %d, %d, %d", &work.x,
                          &work.y, &work.width, &work.height),
              4)
        << area;
    EXPECT_TRUE(context_->RunWindowMaximize("/Main", ItemId{main}));
    // Compares all four values, so the position has to match as well as the size.
    EXPECT_TRUE(PollGeometry([&](const Geometry& g) { return g == work; }, seen))
        << seen << " wanted " << work;
  });
}

TEST_F(InterfaceTestContextWindowTest, CapturesAKnownRectangleAndLogsAnUnknownWindow) {
  Run(0, [&] {
    const ImGuiID main = Read([](Controls& c) { return c.main_id; });
    // The capture takes screen coordinates, so the window's own position is needed to find the
    // block.
    const std::optional<TestItemInfo> window = context_->GetWindowInfo("/Main", ItemId{main});
    ASSERT_TRUE(window.has_value());
    const std::optional<ImageByteArray> image = context_->ScreenCapture(
        "/Main", ItemId{main}, window->x + kBlockAt.x + 5, window->y + kBlockAt.y + 5, 20, 10);
    // What the capture logged says why it failed.
    ASSERT_TRUE(image.has_value()) << ::testing::PrintToString(Log().Texts());
    EXPECT_EQ(image->Width(), 20);
    EXPECT_EQ(image->Height(), 10);
    ASSERT_EQ(image->ByteSize(), 20u * 10u * 4u);
    int matching = 0;
    for (std::size_t i = 0; i < image->ByteSize(); i += 4) {
      const std::uint8_t* p = image->Pixels() + i;
      // Adds one for each pixel with the block's colour; the fourth byte is not compared.
      matching += p[0] == 10 && p[1] == 200 && p[2] == 30;
    }
    // All 20 x 10 pixels, so a capture shifted past the block's edge fails.
    EXPECT_EQ(matching, 200);
    EXPECT_TRUE(Log().Has(L"DEBUG <(anonymous class)::operator()> Make screenshot on rectangle{x:" +
                          std::to_wstring(static_cast<int>(window->x + kBlockAt.x + 5)) + L", y:" +
                          std::to_wstring(static_cast<int>(window->y + kBlockAt.y + 5)) +
                          L", width:20, height:10}"));

    EXPECT_FALSE(context_->ScreenCapture("none", ItemId{4321u}, 0, 0, 10, 10).has_value());
    EXPECT_TRUE(Log().Has(
        L"DEBUG <(anonymous class)::operator()> Capture screenshot failed, Window not found"));
  });
}

TEST_F(InterfaceTestContextWindowTest, ASecondTestWhileOneRunsIsRefusedAndTheFirstGoesOn) {
  // Normal speed is essential here: at fast speed the long pause would be over in one frame.
  Run(1, [&] {
    const ImGuiID toggle = Read([](Controls& c) { return c.toggle_id; });
    // The first test is a pause no frame rate can finish early, so the second surely meets it.
    std::vector<ActionChains> long_pause{{{PauseAction{60000}}}};
    std::promise<bool> first;
    std::future<bool> first_outcome = first.get_future();
    // A thread that is still joinable when destroyed ends the process. The checks up to the join
    // are therefore EXPECT, since a failing ASSERT would return past it.
    std::thread runner([&] { first.set_value(context_->RunActionChainTest("first", long_pause)); });
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Once a wait has been counted, the first test is in place and the second call has something
      // to collide with.
      changed_.wait_for(lock, kLimit, [&] { return waits_ >= 1; });
    }
    try {
      context_->RunClickTest("second", ItemId{toggle});
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "Test is already running");
    }
    Frames(2);
    // A timeout at zero seconds means that the first call has not returned, so the refusal did not
    // end it.
    EXPECT_EQ(first_outcome.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(context_->RunningTestSequence(), std::optional<std::uint64_t>(1));
    // Without the abort, the get below would block until the first test's own wait ran out.
    context_->AbortTest();
    EXPECT_FALSE(first_outcome.get());
    runner.join();
    EXPECT_EQ(context_->RunningTestSequence(), std::nullopt);
    EXPECT_EQ(Read([](Controls& c) { return c.clicks; }), 0);
    EXPECT_TRUE(Log().Has(L"ERROR <InterfaceTestContextImGui::RunTest> Test is already running"));
    // Only the first test has an end to report; the refused one never entered the list.
    EXPECT_EQ(Finished(), (std::vector<std::uint64_t>{1}));
  });
}

TEST_F(InterfaceTestContextWindowTest, AnAbortedTestReportsFailure) {
  Run(1, [&] {
    std::vector<ActionChains> long_pause{{{PauseAction{60000}}}};
    // The pause lasts a minute: only the abort ends the test with a failure.
    std::promise<bool> outcome;
    std::thread runner(
        [&] { outcome.set_value(context_->RunActionChainTest("long", long_pause)); });
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The abort must meet a test that is under way, so the scenario holds back until its caller
      // is waiting.
      changed_.wait_for(lock, kLimit, [&] { return waits_ >= 1; });
    }
    Frames(2);
    context_->AbortTest();
    EXPECT_FALSE(outcome.get_future().get());
    runner.join();
    // An aborted test reports its end once, under its own number.
    EXPECT_EQ(Finished(), (std::vector<std::uint64_t>{1}));
    // The slot is free again.
    EXPECT_TRUE(context_->RunActionChainTest("after", {}));
  });
}

// A caller that gives up waiting (its wait throws) takes its test with it: the next one runs.
TEST_F(InterfaceTestContextWindowTest, AWaitThatThrowsLeavesNoTestBehind) {
  Run(1, [&] {
    std::vector<ActionChains> long_pause{{{PauseAction{60000}}}};
    // Replaces the wait installed by Run. The exception passes through RunActionChainTest to the
    // caller, and the test has been given up by then.
    context_->SetTestWaitFunction([this] {
      context_->AbortTest();
      throw std::runtime_error("Test timed out");
    });
    try {
      context_->RunActionChainTest("long", long_pause);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Test timed out");
    }
    // The slot must be free as soon as the exception has arrived, without waiting for another
    // frame.
    EXPECT_EQ(context_->RunningTestSequence(), std::nullopt);
    // The window thread may still report the aborted test's end; the wait is for the next one.
    context_->SetTestWaitFunction([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_for(lock, kLimit, [&] {
        // Looks for number 2 itself, because a count could be met by the late report of test 1.
        return std::find(finished_.begin(), finished_.end(), 2u) != finished_.end();
      });
    });
    EXPECT_TRUE(context_->RunActionChainTest("after", {}));
    const std::vector<std::uint64_t> finished = Finished();
    ASSERT_FALSE(finished.empty());
    EXPECT_EQ(finished.back(), 2u);
    // The list is either {2} or {1, 2}, depending on whether the aborted test's end was still
    // reported.
    EXPECT_LE(finished.size(), 2u);
  });
}

TEST_F(InterfaceTestContextWindowTest, BackToBackTestsFromTheLogicThreadCompleteOnceEachInOrder) {
  Run(0, [&] {
    const ImGuiID toggle = Read([](Controls& c) { return c.toggle_id; });
    std::promise<std::vector<bool>> results;
    // The logic thread's test task: it suspends in the wait and is resumed by a posted task.
    OnLogicThread([&] {
      CoroutineStack& stack = start_->coroutine_stack;
      auto coroutine = std::make_shared<Coroutine>(stack, L"TestTask", false, CoroutineHandle{});
      task_queue::TaskQueueSystem& queue = start_->logic_queue;
      // Suspends the coroutine instead of blocking, so the logic thread stays free for the task
      // that resumes it.
      context_->SetTestWaitFunction([&stack] { GetYield(stack)(); });
      // The callback holds the coroutine by shared pointer, which keeps it alive after the posted
      // function has returned.
      context_->SetTestFinishedCallback([this, &queue, coroutine](std::uint64_t sequence) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          finished_.push_back(sequence);
        }
        // The coroutine is resumed by a task on the logic queue, not from within the callback
        // itself.
        queue.Post([coroutine] { coroutine->Resume(); });
      });
      // Runs until the first click waits; then Start returns while the tests are still being
      // played. The body refers to locals of the scenario, which therefore stays until the results
      // have arrived.
      coroutine->Start([&] {
        std::vector<bool> outcomes;
        for (int i = 0; i < 3; ++i) outcomes.push_back(context_->RunClickTest("t", ItemId{toggle}));
        results.set_value(outcomes);
      });
      return 0;
    });
    // Blocks the tester thread until the coroutine has been resumed after its third click and has
    // stored the outcomes.
    EXPECT_EQ(results.get_future().get(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(Read([](Controls& c) { return c.clicks; }), 3);
    EXPECT_EQ(Finished(), (std::vector<std::uint64_t>{1, 2, 3}));
    // The coroutine and its callbacks go before the test's objects.
    OnLogicThread([&] {
      context_->SetTestFinishedCallback({});
      context_->SetTestWaitFunction({});
      return 0;
    });
  });
}

TEST(WebDriverKeyMapTest, NamesGlfwKeysForTheListedValuesOnly) {
  // A letter is named by its lower-case form only: 'a' gives 65, the code of 'A', while 'A' itself
  // gives 0. Zero stands for no key, also for unlisted values next to listed ones and for a
  // negative one.
  const struct {
    std::int32_t value;
    int key;
  } cases[] = {
      {'a', 65},     {'z', 90},     {'0', 48},     {'9', 57},     {'\'', 39},    {'/', 47},
      {'`', 96},     {'\\', 92},    {0xE003, 259}, {0xE004, 258}, {0xE007, 257}, {0xE008, 340},
      {0xE009, 341}, {0xE00A, 342}, {0xE00C, 256}, {0xE00D, 32},  {0xE012, 263}, {0xE015, 264},
      {0xE017, 261}, {0xE01A, 320}, {0xE023, 329}, {0xE025, 334}, {0xE029, 331}, {0xE031, 290},
      {0xE03C, 301}, {0xE050, 344}, {0xE052, 346}, {'A', 0},      {'Z', 0},      {' ', 0},
      {0xE000, 0},   {0xE026, 0},   {0xE053, 0},   {-1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(WebDriverKeyMap(c.value), c.key) << c.value;
}

TEST(InterfaceTestContextImGuiTest, IsMadeOnlyWhenUiTestingIsOn) {
  EXPECT_EQ(InterfaceTestContextImGui::Create({false, 1}), nullptr);
  // Values outside the known modes, such as 3 and -1, still make a context and fall back to fast
  // speed.
  for (const std::int32_t mode : {0, 1, 2, 3, -1}) {
    auto context = InterfaceTestContextImGui::Create({true, mode});
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->Speed(),
              mode == 1 || mode == 2 ? TestRunSpeed::kNormal : TestRunSpeed::kFast);
  }
  // Without a wait function the test has not run when the outcome is read.
  auto context = InterfaceTestContextImGui::Create({true, 0});
  // The same empty list passes once it is played, so the failure here comes only from reading the
  // outcome too early.
  EXPECT_FALSE(context->RunActionChainTest("unplayed", {}));
}

}  // namespace
}  // namespace quor::appcore
