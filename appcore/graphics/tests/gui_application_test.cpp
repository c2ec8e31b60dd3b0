// The GUI frame loop headless: start task, logic and frame queues under the logic mutex, redraw
// and exit events, discarded frames and the exit path.
#include "appcore/graphics/gui_application.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "appcore/framework/events.h"
#include "appcore/graphics/tests/gui_test_parts.h"

namespace quor::appcore {

// A failing case shows the mode's name.
void PrintTo(EventHandlingMode mode, std::ostream* out) {
  *out << (mode == EventHandlingMode::kPolling ? "Polling" : "Waiting");
}

namespace {

using task_queue::Task;
using testing::Journal;
using testing::MakeRecordingContext;

GuiApplicationSettings NullSettings(EventHandlingMode mode) {
  GuiApplicationSettings settings;
  settings.context.forced_window_backend_type = 2;
  settings.event_handling_mode = mode;
  return settings;
}

void PostLogic(GuiApplicationStart& start, UniqueFunction<void()> work) {
  start.logic_queue.Post(std::make_shared<Task>(std::move(work)));
}

void EmitExit(GuiApplicationStart& start, std::int32_t code) {
  Emit(start.event_bus, Events::System::Exit{code});
}

class GuiApplicationModes : public ::testing::TestWithParam<EventHandlingMode> {};

// An application on the recording context: Run's start adds `frame` as a draw callback (called in
// every frame with the start; its handler goes with the dependency table, on the logic thread),
// then does `also`.
class GuiApplicationTest : public ::testing::Test {
 protected:
  using StartWork = std::function<void(GuiApplicationStart&)>;

  int Run(EventHandlingMode mode, StartWork frame, StartWork also = {}) {
    GuiApplication app(mode, MakeRecordingContext(journal), [&](GuiApplicationStart& start) {
      GuiApplicationStart* s = &start;
      handler_ = std::make_unique<DrawListHandler>(start.frame_context.draw_list);
      handler_->Add([&frame, s] { frame(*s); });
      start.dependencies->AddTeardown([this] { handler_.reset(); });
      if (also) also(start);
    });
    const int code = app.Execute();
    counts = app.Counts();
    return code;
  }

  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  FrameCounts counts;

 private:
  std::unique_ptr<DrawListHandler> handler_;
};

// One run through every path of the loop; the logic mutex is checked by both threads marking
// themselves inside the shared state.
TEST_P(GuiApplicationModes, WholeLoopRunsHeadless) {
  const std::thread::id main_thread = std::this_thread::get_id();
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  auto enter = [&] {
    if (inside.fetch_add(1) != 0) overlap = true;
  };
  auto leave = [&] { inside.fetch_sub(1); };
  std::thread::id start_thread;
  std::thread::id frame_task_thread;
  int frames_with_ui = 0;
  std::atomic<int> logic_tasks{0};
  std::unique_ptr<DrawListHandler> handler;

  auto app = GuiApplication::Create(NullSettings(GetParam()), [&](GuiApplicationStart& start) {
    start_thread = std::this_thread::get_id();
    EXPECT_EQ(start.queue_holder, &start.logic_queue);
    EXPECT_EQ(start.gui_context.Backend().window, WindowBackendType::kNone);
    GuiApplicationStart* s = &start;
    handler = std::make_unique<DrawListHandler>(start.frame_context.draw_list);
    handler->Add([&, s] {
      enter();
      ImGui::Begin("main");
      ImGui::Text("frame %d", frames_with_ui);
      ImGui::End();
      ++frames_with_ui;
      if (frames_with_ui < 2) {
        // Waiting mode draws again when the logic side says the model changed.
        PostLogic(*s, [s] { Emit(s->event_bus, Events::System::RedrawUiEvent{}); });
      }
      if (frames_with_ui == 2) {
        // From the window thread: a frame task, then logic work that ends the run.
        s->frame_context.frame_queue.Post(std::make_shared<Task>([&, s] {
          frame_task_thread = std::this_thread::get_id();
          for (int i = 0; i < 20; ++i) {
            PostLogic(*s, [&] {
              enter();
              ++logic_tasks;
              leave();
            });
          }
          PostLogic(*s, [s] {
            Emit(s->event_bus, Events::System::RedrawUiEvent{});
            EmitExit(*s, 258);
          });
        }));
      }
      leave();
    });
    PostLogic(start, [&] {
      enter();
      ++logic_tasks;
      leave();
    });
    // The handler goes with the dependency table, on the logic thread.
    start.dependencies->AddTeardown([&] { handler.reset(); });
  });
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->Execute(), 2);
  EXPECT_NE(start_thread, main_thread);
  EXPECT_EQ(frame_task_thread, main_thread);
  EXPECT_GE(frames_with_ui, 2);
  EXPECT_EQ(logic_tasks, 21);
  EXPECT_FALSE(overlap);
  EXPECT_EQ(handler, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modes, GuiApplicationModes,
                         ::testing::Values(EventHandlingMode::kPolling,
                                           EventHandlingMode::kWaiting),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

TEST_F(GuiApplicationTest, ReturnsTheExitCodesLowByte) {
  const std::pair<std::int32_t, int> cases[] = {{0, 0},   {3, 3},   {255, 255},
                                                {256, 0}, {258, 2}, {-1, 255}};
  for (const auto& [code, expected] : cases) {
    auto app = GuiApplication::Create(
        NullSettings(EventHandlingMode::kPolling),
        [code = code](GuiApplicationStart& start) { EmitExit(start, code); });
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->Execute(), expected) << code;
  }
}

TEST_F(GuiApplicationTest, NoUsableBackendGivesNoApplication) {
  GuiApplicationSettings settings;
  settings.context.forced_rendering_type = 0;  // hardware without a GPU leaves nothing
  EXPECT_EQ(GuiApplication::Create(settings, [](GuiApplicationStart&) {}), nullptr);
}

TEST_F(GuiApplicationTest, TeardownRunsOnTheLogicThreadBeforeExecuteReturns) {
  std::vector<std::string> order;
  std::thread::id teardown_thread;
  auto app = GuiApplication::Create(
      NullSettings(EventHandlingMode::kWaiting), [&](GuiApplicationStart& start) {
        start.dependencies->AddTeardown([&] { order.push_back("A"); });
        start.dependencies->AddTeardown([&] {
          order.push_back("B");
          teardown_thread = std::this_thread::get_id();
        });
        EmitExit(start, 0);
      });
  ASSERT_NE(app, nullptr);
  app->Execute();
  EXPECT_EQ(order, (std::vector<std::string>{"B", "A"}));
  EXPECT_NE(teardown_thread, std::this_thread::get_id());
}

TEST_F(GuiApplicationTest, FailingLogicTaskIsLoggedAndLaterTasksRun) {
  bool later = false;
  auto app = GuiApplication::Create(NullSettings(EventHandlingMode::kPolling),
                                    [&](GuiApplicationStart& start) {
                                      GuiApplicationStart* s = &start;
                                      PostLogic(start, [] { throw std::runtime_error("boom"); });
                                      PostLogic(start, [] { throw 42; });
                                      PostLogic(start, [&, s] {
                                        later = true;
                                        EmitExit(*s, 7);
                                      });
                                    });
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->Execute(), 7);
  EXPECT_TRUE(later);
}

TEST_F(GuiApplicationTest, LogicThreadEndingOnItsOwnEndsTheLoopWithZero) {
  std::atomic<bool> torn_down{false};
  auto app = GuiApplication::Create(
      NullSettings(EventHandlingMode::kPolling), [&](GuiApplicationStart& start) {
        start.dependencies->AddTeardown([&] { torn_down = true; });
        // The logic thread ends after this batch, with nobody left to drain its queue.
        PostLogic(start, [] { LogicThreadPolicy::Current()->EndThread(); });
      });
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->Execute(), 0);
  EXPECT_TRUE(torn_down);
}

TEST_F(GuiApplicationTest, RedrawRequestDiscardsTheFrameAndDrawsAnother) {
  int callbacks = 0;
  int presents_at_first = -1;
  int presents_at_second = -1;
  EXPECT_EQ(Run(EventHandlingMode::kPolling,
                [&](GuiApplicationStart& s) {
                  ++callbacks;
                  if (callbacks == 1) {
                    presents_at_first = journal->presents;
                    s.gui_context.SetRequestFlag(1);
                  }
                  if (callbacks == 2) {
                    presents_at_second = journal->presents;
                    PostLogic(s, [s = &s] { EmitExit(*s, 1); });
                  }
                }),
            1);
  // The first frame was not presented: the second ran before any present.
  EXPECT_EQ(presents_at_second, presents_at_first);
}

// A control that asks for a redraw in every frame must not freeze the window: every fifth frame
// is presented and wakes the waiting loop for one more.
TEST_F(GuiApplicationTest, AFrameAskingForRedrawEveryTimeIsPresentedEveryFifthFrame) {
  std::vector<int> presents_seen;  // presents counted when each frame began
  std::vector<int> wakes_seen;
  EXPECT_EQ(Run(
                EventHandlingMode::kWaiting,
                [&](GuiApplicationStart& s) {
                  presents_seen.push_back(journal->presents.load());
                  wakes_seen.push_back(journal->post_empty_events.load());
                  if (presents_seen.size() == 12) PostLogic(s, [s = &s] { EmitExit(*s, 4); });
                  s.gui_context.SetRequestFlag(1);
                },
                // The first frames may have passed: ask for one with the callback.
                [](GuiApplicationStart& start) {
                  Emit(start.event_bus, Events::System::RedrawUiEvent{});
                }),
            4);
  ASSERT_GE(presents_seen.size(), 12u);
  // Frames 1-5 of the callback come before its first present, 6-10 before the second.
  const int base = presents_seen[0];
  for (std::size_t frame = 0; frame < 11; ++frame) {
    EXPECT_EQ(presents_seen[frame], base + static_cast<int>(frame / 5)) << "frame " << frame + 1;
  }
  // The fifth frame's present woke the waiting loop for the sixth.
  EXPECT_EQ(wakes_seen[5], wakes_seen[4] + 1);
  EXPECT_EQ(wakes_seen[4], wakes_seen[0]) << "discarded frames do not wake the loop";
}

TEST_F(GuiApplicationTest, RebuiltFontsDiscardTheFrame) {
  std::atomic<int> callbacks{0};
  std::atomic<int> presents_at_first{-1};
  std::atomic<int> presents_at_third{-1};
  Run(EventHandlingMode::kPolling, [&](GuiApplicationStart& s) {
    if (++callbacks == 1) {
      // This frame and the next report a rebuilt font atlas.
      journal->renders_stale = 2;
      presents_at_first = journal->presents.load();
    }
    if (callbacks == 3) {
      presents_at_third = journal->presents.load();
      PostLogic(s, [s = &s] { EmitExit(*s, 0); });
    }
  });
  EXPECT_EQ(presents_at_third, presents_at_first);
  EXPECT_EQ(journal->fonts_rebuilt, 2);
}

TEST_F(GuiApplicationTest, WaitingModeWakesTheWindowForRedrawAndExit) {
  std::atomic<int> wakes_before{-1};
  std::atomic<int> wakes_after_redraw{-1};
  GuiApplication app(EventHandlingMode::kWaiting, MakeRecordingContext(journal),
                     [&](GuiApplicationStart& start) {
                       wakes_before = journal->post_empty_events.load();
                       Emit(start.event_bus, Events::System::RedrawUiEvent{});
                       wakes_after_redraw = journal->post_empty_events.load();
                       EmitExit(start, 5);
                     });
  EXPECT_EQ(app.Execute(), 5);
  EXPECT_EQ(wakes_before, 1);  // the first wait returns at once
  EXPECT_EQ(wakes_after_redraw, 2);
  EXPECT_EQ(journal->post_empty_events, 3);
}

TEST_F(GuiApplicationTest, PollingModeDoesNotListenForRedraw) {
  GuiApplication app(EventHandlingMode::kPolling, MakeRecordingContext(journal),
                     [&](GuiApplicationStart& start) {
                       Emit(start.event_bus, Events::System::RedrawUiEvent{});
                       EmitExit(start, 0);
                     });
  app.Execute();
  EXPECT_EQ(journal->post_empty_events, 1);  // the exit handler's only
}

// While waiting, a frame that draws what the screen already shows is neither rendered nor
// presented; a new picture, a present request, a changed texture or a playing UI test is.
TEST_F(GuiApplicationTest, WaitingPresentsOnlyFramesThatShowSomethingNew) {
  testing::OneTriangleFrame picture;
  journal->draw_data = &picture.data;
  struct Step {
    const char* what;
    std::function<void(GuiApplicationStart&)> act;
    bool presented;
  };
  const std::vector<Step> steps = {
      // Frames may have been drawn before this callback was added: it starts with a new picture.
      {"a new picture", [&](GuiApplicationStart&) { picture.list.VtxBuffer[1].col = 0xFF000000; },
       true},
      {"the same picture", [](GuiApplicationStart&) {}, false},
      {"the same picture again", [](GuiApplicationStart&) {}, false},
      {"a vertex moved", [&](GuiApplicationStart&) { picture.list.VtxBuffer[0].pos.x += 1; }, true},
      {"the moved picture", [](GuiApplicationStart&) {}, false},
      {"a present request", [](GuiApplicationStart& s) { s.gui_context.RequestPresent(); }, true},
      {"a texture's pixels changed",
       [](GuiApplicationStart& s) { s.gui_context.Device().NoteTextureChange(); }, true},
      {"a UI test plays", [&](GuiApplicationStart&) { journal->test_running = true; }, true},
      {"the UI test ended", [&](GuiApplicationStart&) { journal->test_running = false; }, false},
  };
  std::vector<int> presents_before;  // at the start of each frame
  EXPECT_EQ(Run(
                EventHandlingMode::kWaiting,
                [&](GuiApplicationStart& s) {
                  const std::size_t frame = presents_before.size();
                  presents_before.push_back(journal->presents.load());
                  if (frame < steps.size()) {
                    steps[frame].act(s);
                    PostLogic(s, [s = &s] { Emit(s->event_bus, Events::System::RedrawUiEvent{}); });
                  } else {
                    PostLogic(s, [s = &s] { EmitExit(*s, 6); });
                  }
                },
                [](GuiApplicationStart& start) {
                  Emit(start.event_bus, Events::System::RedrawUiEvent{});
                }),
            6);
  ASSERT_GT(presents_before.size(), steps.size());
  for (std::size_t frame = 0; frame < steps.size(); ++frame) {
    SCOPED_TRACE(steps[frame].what);
    EXPECT_EQ(presents_before[frame + 1] - presents_before[frame], steps[frame].presented ? 1 : 0);
  }
  // Nothing is rendered that is not presented.
  EXPECT_EQ(journal->renders, journal->presents);
  EXPECT_EQ(counts.presented, static_cast<std::uint64_t>(journal->presents.load()));
  EXPECT_GE(counts.built, presents_before.size());
}

// Polling draws for a driver that wants every frame: each is presented.
TEST_F(GuiApplicationTest, PollingPresentsEveryFrameEvenUnchanged) {
  testing::OneTriangleFrame picture;
  journal->draw_data = &picture.data;
  int frames = 0;
  Run(EventHandlingMode::kPolling, [&](GuiApplicationStart& s) {
    if (++frames == 5) PostLogic(s, [s = &s] { EmitExit(*s, 0); });
  });
  EXPECT_GE(frames, 5);
  EXPECT_GE(journal->presents, 5);
  EXPECT_EQ(journal->renders, journal->presents);
}

}  // namespace
}  // namespace quor::appcore
