// The log lines of the GUI application and the back-end choice, captured in a child process
// because the log pipeline is process-wide.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "appcore/framework/events.h"
#include "appcore/graphics/gui_application.h"
#include "core/log/log.h"
#include "core/log/tests/log_test_support.h"

namespace quor::appcore {
namespace {

// The tests run a GUI application in a child process, send its log into a vector in memory and
// look for exact lines there. Capture installs the sink and must run before the application is
// created, or its first lines would be missed. The sink and the checks share the vector and take
// this mutex around each access. The checks run inside the child, and the parent sees only its
// exit code, which must be 0.
std::mutex& CapturedMutex() {
  static std::mutex mutex;
  return mutex;
}
// Hold CapturedMutex while using the result. Nothing clears the vector, so lines from several
// applications in one child add up.
std::vector<std::wstring>& Captured() {
  static std::vector<std::wstring> lines;
  return lines;
}

class CaptureSink final : public log::FilteredSink {
 public:
  // Copies the text, so the line stays valid after the record is gone.
  void Write(const log::LogRecordPtr& record) override {
    std::lock_guard<std::mutex> lock(CapturedMutex());
    Captured().emplace_back(record->text.data(), record->text.size());
  }
  // The cast picks the const overload above; without it this method would call itself without end.
  void Write(log::LogRecordPtr& record) override {
    Write(static_cast<const log::LogRecordPtr&>(record));
  }
  void Flush() override {}
};

// The tests look for TRACE and DEBUG lines too, so the level parameter is set to its minimal value
// once the sink is in place.
void Capture() {
  auto pipeline = std::make_shared<log::Pipeline>();
  pipeline->Add(std::make_unique<CaptureSink>());
  log::GetLogPipelineHolder().Replace(pipeline);
  log::testing::SetParameter(L"Ядро.Логирование.Уровень", L"минимальный");
}

// Matches a whole line, level and source included, not a part of it. It takes the mutex itself,
// which is not recursive, so don't call it with the lock held.
bool Logged(const std::wstring& line) {
  std::lock_guard<std::mutex> lock(CapturedMutex());
  return std::find(Captured().begin(), Captured().end(), line) != Captured().end();
}

TEST(GuiLogTest, LogicThreadFailuresAndTheLoopsDecisionsAreLogged) {
  const int code = log::testing::RunInChild([] {
    Capture();
    GuiApplicationSettings settings;
    settings.context.forced_window_backend_type = 2;
    settings.event_handling_mode = EventHandlingMode::kWaiting;
    auto app = GuiApplication::Create(settings, [](GuiApplicationStart& start) {
      GuiApplicationStart* s = &start;
      // Holds a pointer to `start`, so it may be used only inside this callback. The tasks it
      // posts capture nothing.
      auto post = [s](task_queue::Work work) {
        s->logic_queue.Post(std::make_shared<task_queue::Task>(std::move(work)));
      };
      // A standard exception is logged with its text and a thrown int with a general line. Neither
      // may end the thread, or the third task would not run.
      post([] { throw std::runtime_error("boom"); });
      post([] { throw 42; });
      // Ending the logic thread from a task makes its last step, and so its exit line, certain.
      post([] { LogicThreadPolicy::Current()->EndThread(); });
    });
    CHILD_CHECK(app != nullptr);
    CHILD_CHECK(app->Execute() == 0);
    CHILD_CHECK(
        Logged(L"INFO <GuiApplication::GuiApplication> Application initialized with event "
               L"handling mode : waiting"));
    CHILD_CHECK(
        Logged(L"INFO <GuiContextBuilder::Create> Forced backends with window backend "
               L"type: 2"));
    CHILD_CHECK(
        Logged(L"DEBUG <GuiContextBuilder::Create> Trying to create gui context "
               L"[window=NONE, graphics=NONE, render=SOFTWARE]"));
    CHILD_CHECK(Logged(L"INFO <GUIContext::SetUiScalingMode> set scaling mode CONSTANT"));
    CHILD_CHECK(
        Logged(L"ERROR <LogicThreadPolicy::ThreadMain> Исключение при обработке "
               L"очереди: boom"));
    CHILD_CHECK(Logged(L"ERROR <LogicThreadPolicy::ThreadMain> Неизвестное исключение"));
    CHILD_CHECK(Logged(L"TRACE <LogicThreadPolicy::ThreadMain> EXITING THE APPLICATION"));

    // Forcing hardware with no GPU count leaves no candidate, so Create must return null and log
    // both the reason and the failure.
    settings.context.forced_window_backend_type.reset();
    settings.context.forced_rendering_type = 0;
    CHILD_CHECK(GuiApplication::Create(settings, [](GuiApplicationStart&) {}) == nullptr);
    CHILD_CHECK(
        Logged(L"INFO <GuiContextBuilder::Create> GPUs not found, hardware rendering "
               L"type will be disabled"));
    CHILD_CHECK(Logged(L"ERROR <GuiApplication::Create> Could not create imgui render context"));
  });
  EXPECT_EQ(code, 0);
}

// The ordinary exit: the window thread stops the logic thread while it waits for tasks. The
// thread still takes leave exactly once.
TEST(GuiLogTest, AnOrdinaryExitWritesTheExitingLineOnce) {
  const int code = log::testing::RunInChild([] {
    Capture();
    // Both modes run in one child and write to the same vector, which is why two lines are
    // expected in the end.
    for (const auto mode : {EventHandlingMode::kWaiting, EventHandlingMode::kPolling}) {
      GuiApplicationSettings settings;
      settings.context.forced_window_backend_type = 2;
      settings.event_handling_mode = mode;
      auto app = GuiApplication::Create(settings, [](GuiApplicationStart& start) {
        // The exit event is emitted before Execute is called and must not be lost: its code 3
        // comes back as Execute's result.
        Emit(start.event_bus, Events::System::Exit{3});
      });
      CHILD_CHECK(app != nullptr);
      CHILD_CHECK(app->Execute() == 3);
      // Ends this application before the next mode starts and before the lines are counted.
      app.reset();
    }
    // Counts under its own lock, because Logged tells only whether a line is there, not how often.
    std::lock_guard<std::mutex> lock(CapturedMutex());
    const auto lines = std::count(Captured().begin(), Captured().end(),
                                  L"TRACE <LogicThreadPolicy::ThreadMain> EXITING THE APPLICATION");
    CHILD_CHECK(lines == 2);
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace quor::appcore
