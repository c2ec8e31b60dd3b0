// Windowless application loop tests: the exit event's code, failing tasks and start functions,
// teardown of the dependency table and work posted from other threads.
#include "appcore/framework/application.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "appcore/framework/coroutine_task.h"
#include "appcore/framework/event_awaiter.h"
#include "appcore/framework/events.h"
#include "appcore/framework/tests/framework_test_support.h"

namespace quor::appcore {
namespace {

using task_queue::Task;

// Runs whole applications without a window. Each test gives Application::Create a start function
// that posts tasks, emits events or throws; Execute runs it as the loop's first task and returns
// the exit code. Tasks append words to the shared trace, so its final text shows what ran and in
// which order, while the captured log shows what the loop reported.
class ApplicationTest : public testing::LogCaptureTest {
 protected:
  std::string trace;
};

TEST_F(ApplicationTest, ReturnsTheExitCodeAfterTheRestOfThatBatch) {
  struct Case {
    std::int32_t code;
  };
  // 300 and -7 do not fit in an unsigned byte, so they show that the code comes back whole; 0
  // shows that a zero code also ends the loop.
  for (const Case c : {Case{3}, Case{300}, Case{-7}, Case{0}}) {
    // The trace and the log are shared by the four rounds; without clearing, the second round
    // would see "start start " and two exit records.
    trace.clear();
    Log().Clear();
    auto app = Application::Create([&, c](ApplicationStart& start) {
      start.logic_queue.Post(std::make_shared<Task>([&] { trace += "after "; }));
      start.logic_queue.Post(std::make_shared<Task>([&] { trace += "never "; }));
      Emit(start.event_bus, Events::System::Exit{c.code});
      trace += "start ";
    });
    EXPECT_EQ(app->Execute(), c.code);
    // The start task's batch ends before the tasks it posted run.
    EXPECT_EQ(trace, "start ");
    EXPECT_EQ(Log().Count(L"TRACE <Application::Execute> EXITING THE APPLICATION"), 1u);
  }
}

TEST_F(ApplicationTest, ExitFromALaterTaskStillRunsTheRestOfItsBatch) {
  auto app = Application::Create([&](ApplicationStart& start) {
    auto& bus = start.event_bus;
    // Both tasks are posted while the start task runs, so they form the next batch together. The
    // exit event does not cut that batch short: the second task still runs before Execute returns
    // 9.
    start.logic_queue.Post(std::make_shared<Task>([&] { Emit(bus, Events::System::Exit{9}); }));
    start.logic_queue.Post(std::make_shared<Task>([&] { trace += "same-batch "; }));
  });
  EXPECT_EQ(app->Execute(), 9);
  EXPECT_EQ(trace, "same-batch ");
}

TEST_F(ApplicationTest, FailingTasksAreLoggedAndTheLoopGoesOn) {
  auto app = Application::Create([&](ApplicationStart& start) {
    auto& queue = start.logic_queue;
    auto& bus = start.event_bus;
    // The throw leaves ProcessTasks at once, but the task behind it goes back into the queue and
    // runs on the next pass, which is why "next " still appears.
    queue.Post(std::make_shared<Task>([] { throw std::runtime_error("boom"); }));
    queue.Post(std::make_shared<Task>([&] {
      trace += "next ";
      // An int is not a std::exception, so it reaches the log as the unknown exception, without a
      // text. The exit task queued behind it survives the throw in the same way.
      queue.Post(std::make_shared<Task>([] { throw 17; }));
      queue.Post(std::make_shared<Task>([&] { Emit(bus, Events::System::Exit{4}); }));
    }));
  });
  EXPECT_EQ(app->Execute(), 4);
  EXPECT_EQ(trace, "next ");
  EXPECT_TRUE(Log().Has(L"ERROR <Application::Execute> Исключение при обработке очереди: boom"));
  EXPECT_TRUE(Log().Has(L"ERROR <Application::Execute> Неизвестное исключение"));
}

TEST_F(ApplicationTest, StartFunctionThatThrowsEndsTheLoopWithAnErrorCode) {
  auto app = Application::Create([](ApplicationStart&) { throw std::runtime_error("no config"); });
  // No exit event was emitted; the failure of the start function alone ends the loop, with code 1.
  EXPECT_EQ(app->Execute(), 1);
  EXPECT_TRUE(
      Log().Has(L"ERROR <Application::Execute> Исключение при обработке очереди: no config"));
}

TEST_F(ApplicationTest, DependencyTableIsTornDownInReverseWhenTheLoopEnds) {
  auto app = Application::Create([&](ApplicationStart& start) {
    start.dependencies->AddTeardown([&] { trace += "A "; });
    start.dependencies->AddTeardown([&] { trace += "B "; });
    Emit(start.event_bus, Events::System::Exit{0});
  });
  EXPECT_EQ(app->Execute(), 0);
  // The trace is checked while app still exists, so the teardown has to happen within Execute and
  // not in the destructor.
  EXPECT_EQ(trace, "B A ");
}

TEST_F(ApplicationTest, ContextSharesTheLoopsQueueBusAndCoroutineStack) {
  auto app = Application::Create([&](ApplicationStart& start) {
    const AppContext context = start.Context();
    EXPECT_EQ(context.queue_holder, &context.logic_queue);
    // The watcher is posted ahead of the emitting task, so it is already waiting when the event
    // comes. It copies the context, because the local one is gone once the start function returns.
    context.logic_queue.Post(std::make_shared<CoroutineTask>(
        [&, context] {
          const Events::System::Exit exit =
              AwaitEvent<Events::System::Exit>(context.coroutine_stack, context.event_bus);
          trace += "saw exit " + std::to_string(exit.code);
        },
        context.coroutine_stack, L"watcher", context.logic_queue));
    context.logic_queue.Post(std::make_shared<Task>(
        [&, context] { Emit(context.event_bus, Events::System::Exit{12}); }));
  });
  EXPECT_EQ(app->Execute(), 12);
  // The watcher's resume was requested but the loop ended before it ran.
  EXPECT_EQ(trace, "");
}

TEST_F(ApplicationTest, WorkPostedFromAnotherThreadWakesTheWaitingLoop) {
  // Declared outside the start function so that it can be joined after Execute; destroying a
  // thread that is still joinable would terminate the process.
  std::thread other;
  auto app = Application::Create([&](ApplicationStart& start) {
    auto* queue = &start.logic_queue;
    auto* bus = &start.event_bus;
    other = std::thread([queue, bus] {
      // The pause gives the loop time to run out of work and block in its wait, so that the post
      // has to wake it.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      queue->Post(std::make_shared<Task>([bus] { Emit(*bus, Events::System::Exit{21}); }));
    });
  });
  EXPECT_EQ(app->Execute(), 21);
  other.join();
}

// Eight threads post while the loop drains; the last task of all emits the exit event.
TEST_F(ApplicationTest, ConcurrentPostingFromEightThreadsWhileTheLoopDrains) {
  static constexpr int kThreads = 8;
  static constexpr int kPerThread = 1000;
  // A plain int is enough: the posting threads only pass its address on, and the tasks that
  // increment it run one after another on the draining thread.
  int ran = 0;
  std::vector<std::thread> posters;
  auto app = Application::Create([&](ApplicationStart& start) {
    auto* queue = &start.logic_queue;
    auto* bus = &start.event_bus;
    for (int t = 0; t < kThreads; ++t) {
      // The two pointers are copied because the locals holding them end with the start function,
      // while the threads go on posting.
      posters.emplace_back([&, queue, bus] {
        for (int i = 0; i < kPerThread; ++i) {
          queue->Post(std::make_shared<Task>([&ran, bus] {
            // Counting runs finds the last task whatever order the threads post in: the exit comes
            // on run 8 * 1000 = 8000. A lost task would leave the count short and the loop
            // waiting.
            if (++ran == kThreads * kPerThread) Emit(*bus, Events::System::Exit{8});
          }));
        }
      });
    }
  });
  EXPECT_EQ(app->Execute(), 8);
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(ran, kThreads * kPerThread);
}

}  // namespace
}  // namespace quor::appcore
