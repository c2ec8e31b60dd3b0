// The frame-driven UI test context headless, on the null GUI context's UI, one frame at a time as
// the frame loop runs them: which frames a test plays its steps in and where in a frame its end
// is reported. A driver's click waits exactly for the frames it needs.
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/gui_context_null.h"
#include "appcore/graphics/interface_test_context_imgui.h"

namespace quor::appcore {
namespace {

using namespace std::chrono_literals;

constexpr auto kEndLimit = 20s;

// Where in a frame the test context was called.
enum class Phase { kFrameStart, kPostSwap };

std::ostream& operator<<(std::ostream& out, Phase phase) {
  return out << (phase == Phase::kFrameStart ? "frame start" : "post-swap");
}

struct EndReport {
  int frame = 0;
  Phase phase = Phase::kFrameStart;
};

class InterfaceTestContextFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gui_.has_value());
    // The UI's own library context is current from here on.
    DrawFrame();
    context_ = InterfaceTestContextImGui::Create({true, 0});
    ASSERT_NE(context_, nullptr);
    context_->Start(gui_->Backend(), gui_->Window(), gui_->Device(), gui_->Fonts());
    context_->SetTestFinishedCallback([this](std::uint64_t) {
      std::lock_guard lock(mutex_);
      ends_.push_back({ImGui::GetFrameCount(), phase_});
      changed_.notify_all();
    });
    // The caller's side: once queued, wait for the test's end.
    context_->SetTestWaitFunction([this] {
      std::unique_lock lock(mutex_);
      const std::size_t ends = ends_.size();
      queued_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, kEndLimit, [&] { return ends_.size() > ends; });
    });
    // The button is known to the context.
    for (int i = 0; i < 3; ++i) Frame();
  }

  void TearDown() override {
    if (context_ != nullptr) context_->Stop();
    context_.reset();
  }

  // One frame as the frame loop draws it, the test context's calls included.
  void Frame() {
    gui_->Renderer().NewFrame();
    gui_->Platform().NewFrame();
    phase_ = Phase::kFrameStart;
    context_->OnFrame();
    DrawFrame();
    phase_ = Phase::kPostSwap;
    context_->OnPostSwap();
  }

  void DrawFrame() {
    gui_->Interface().NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 200));
    ImGui::Begin("Main", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    button_ = ImGui::GetID("Button");
    ui::ClickableState state;
    ui::ClickableControl({.position = ImVec2(20, 20),
                          .size = ImVec2(100, 30),
                          .label = "Button",
                          .onActivate = [this] { activations_.push_back(ImGui::GetFrameCount()); },
                          .state = &state},
                         [](int) {});
    if (state.interaction == ui::kInteractionHeld) presses_.push_back(ImGui::GetFrameCount());
    ImGui::End();
    gui_->Interface().Render();
  }

  // Runs the test on a caller thread of its own and draws frames until it has ended; returns
  // its outcome, the frames drawn from its queueing to its end and where the end was reported.
  struct Run {
    bool outcome = false;
    int frames = 0;
    std::optional<EndReport> end;
  };
  Run Play(const std::function<bool(IInterfaceTestContext&)>& test) {
    {
      std::lock_guard lock(mutex_);
      queued_ = false;
      ends_.clear();
    }
    std::future<bool> outcome =
        std::async(std::launch::async, [this, test] { return test(*context_); });
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, kEndLimit, [&] { return queued_; })) return {};
    }
    Run run;
    for (; run.frames < 20 && !Ended(); ++run.frames) Frame();
    run.outcome = outcome.get();
    std::lock_guard lock(mutex_);
    if (ends_.size() == 1) run.end = ends_.front();
    return run;
  }

  bool Ended() {
    std::lock_guard lock(mutex_);
    return !ends_.empty();
  }

  std::optional<GUIContext> gui_ = GuiContextNull::Create({});
  std::unique_ptr<InterfaceTestContextImGui> context_;
  ImGuiID button_ = 0;
  std::vector<int> presses_;
  std::vector<int> activations_;

  std::mutex mutex_;
  std::condition_variable changed_;
  Phase phase_ = Phase::kFrameStart;
  bool queued_ = false;
  std::vector<EndReport> ends_;
};

TEST_F(InterfaceTestContextFramesTest, AClickEndsInThePostSwapOfItsReleaseFrame) {
  const Run run = Play([this](IInterfaceTestContext& c) {
    return c.RunClickTest("/Main/Button", ItemId{button_});
  });
  EXPECT_TRUE(run.outcome);
  ASSERT_EQ(activations_.size(), 1u);
  ASSERT_FALSE(presses_.empty());
  // Pressed in the first frame, released and activated in the second, which reports the end
  // once drawn: no third frame is needed.
  EXPECT_EQ(activations_[0], presses_.front() + 1);
  EXPECT_EQ(run.frames, 2);
  ASSERT_TRUE(run.end.has_value());
  EXPECT_EQ(run.end->frame, activations_[0]);
  EXPECT_EQ(run.end->phase, Phase::kPostSwap);
  // The ended test is not reported again.
  Frame();
  Frame();
  EXPECT_TRUE(Ended());
  std::lock_guard lock(mutex_);
  EXPECT_EQ(ends_.size(), 1u);
}

// Tests of each shape: with steps they end in the post-swap of their last step's frame, without
// steps or with a step that fails in the start of the first frame.
TEST_F(InterfaceTestContextFramesTest, EachTestEndsInTheFrameOfItsLastStep) {
  const auto key = [](KeyInputAction::Type type, std::int32_t value) {
    return KeyInputAction{type, value, 0};
  };
  const std::vector<ActionChains> two_keys{
      {{key(KeyInputAction::KeyDown, 'a'), key(KeyInputAction::KeyUp, 'a')}}};
  const std::vector<ActionChains> three_keys{{{key(KeyInputAction::KeyDown, 'b'),
                                               key(KeyInputAction::KeyUp, 'b'),
                                               key(KeyInputAction::KeyDown, 'c')}},
                                             {{key(KeyInputAction::KeyUp, 'c')}}};
  struct Case {
    const char* name;
    std::function<bool(IInterfaceTestContext&)> test;
    bool outcome;
    int frames;
    Phase phase;
  };
  const Case cases[] = {
      {"two keys", [&](IInterfaceTestContext& c) { return c.RunActionChainTest("k", two_keys); },
       true, 2, Phase::kPostSwap},
      {"two chains of four items",
       [&](IInterfaceTestContext& c) { return c.RunActionChainTest("k", three_keys); }, true, 4,
       Phase::kPostSwap},
      {"no chains", [](IInterfaceTestContext& c) { return c.RunActionChainTest("none", {}); },
       true, 1, Phase::kFrameStart},
      {"an item nobody draws",
       [](IInterfaceTestContext& c) { return c.RunClickTest("missing", ItemId{12345u}); }, false,
       1, Phase::kFrameStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Run run = Play(c.test);
    EXPECT_EQ(run.outcome, c.outcome);
    EXPECT_EQ(run.frames, c.frames);
    ASSERT_TRUE(run.end.has_value());
    EXPECT_EQ(run.end->phase, c.phase);
  }
}

}  // namespace
}  // namespace quor::appcore
