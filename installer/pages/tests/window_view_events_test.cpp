// Posted signals reach the bus only when the logic queue runs them, with their payload.
#include "installer/pages/page_context.h"
#include "installer/pages/window_view_events.h"

#include <gtest/gtest.h>

#include <string>

namespace quor::shared::setup::web::installer {
namespace {

namespace Signal = WindowViewEvents::Signal;

TEST(WindowViewEventsTest, APostedSignalIsEmittedOnTheBusWhenTheQueueRuns) {
  appcore::task_queue::TaskQueueSystem queue;
  appcore::EventBus bus;
  appcore::ScopedConnections connections(bus);
  std::vector<std::string> seen;
  appcore::Subscribe<Signal::InputChanged>(connections, [&](const Signal::InputChanged& s) {
    seen.push_back(std::to_string(s.Index) + ":" + s.Text);
  });
  appcore::Subscribe<Signal::CancelInstallDecision<true>>(
      connections, [&](const Signal::CancelInstallDecision<true>&) { seen.push_back("yes"); });
  appcore::Subscribe<Signal::CancelInstallDecision<false>>(
      connections, [&](const Signal::CancelInstallDecision<false>&) { seen.push_back("no"); });

  {
    // The poster (a view) may be gone before the task runs: the task holds only the bus.
    const pages::PageContext context{.LogicQueue = &queue, .Bus = &bus};
    std::string text = "proxy.example";
    pages::PostSignal<Signal::InputChanged>(context, 1, text);
    text.clear();
    pages::PostSignal<Signal::CancelInstallDecision<false>>(context);
    pages::PostSignal<Signal::CancelInstallDecision<true>>(context);
  }
  EXPECT_TRUE(seen.empty()) << "posting must not emit on the poster's thread";
  queue.ProcessTasks();
  EXPECT_EQ(seen, (std::vector<std::string>{"1:proxy.example", "no", "yes"}));
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
