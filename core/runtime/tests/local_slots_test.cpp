// Tests of local-slot table exchange: tasks keep their slot objects, threads get theirs back, and
// slot objects hear of every entry and exit.
#include "core/runtime/local_slots.h"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/session.h"
#include "gtest/gtest.h"

namespace {

using namespace quor;

// Checks how a LocalSlotsScope puts a task's slot table in place of the thread's and later gives
// the thread's table back. Probes placed in slots write their enter and leave calls to one shared
// Events log, so a test can compare the exact order of notifications. Each test body runs on a
// thread of its own, so it starts with a slot table that no other test has filled. The last test
// checks the same exchange through session values instead of probes.
struct Events {
  std::vector<std::string> log;
};

class Probe : public IContextVariable {
 public:
  // Only a reference to the log is kept, so the Events object must outlive the probe's use of it.
  Probe(Events& events, std::string name, bool throw_on_enter = false)
      : events_(events), name_(std::move(name)), throw_on_enter_(throw_on_enter) {}
  const std::type_info& Type() const noexcept override { return typeid(Probe); }
  void OnEnter() override {
    // The entry is logged before the throw, so a refused entry still shows in the log.
    events_.log.push_back("enter " + name_);
    if (throw_on_enter_) throw std::runtime_error("refused");
  }
  void OnLeave() override { events_.log.push_back("leave " + name_); }

 private:
  Events& events_;
  std::string name_;
  bool throw_on_enter_;
};

TEST(LocalSlots, ScopeExchangesAndRestoresTables) {
  std::thread([] {
    Events events;
    auto& own = detail::GetLocalSlots();
    own[1] = std::make_unique<Probe>(events, "thread");
    auto* thread_object = own[1].get();

    detail::LocalSlots task = detail::MakeLocalSlots();
    for (const auto& slot : task) EXPECT_EQ(slot, nullptr);
    task[2] = std::make_unique<Probe>(events, "task");
    auto* task_object = task[2].get();

    for (int run = 0; run < 2; ++run) {
      detail::LocalSlotsScope scope(task);
      EXPECT_EQ(detail::GetLocalSlots()[1], nullptr);
      EXPECT_EQ(detail::GetLocalSlots()[2].get(), task_object);
      // A plain assignment into the table calls no OnEnter. That is why run 0 logs "leave stored"
      // with no enter before it, while run 1 logs both.
      if (run == 0) detail::GetLocalSlots()[4] = std::make_unique<Probe>(events, "stored");
    }
    EXPECT_EQ(own[1].get(), thread_object);
    EXPECT_EQ(own[2], nullptr);
    EXPECT_EQ(own[4], nullptr);
    EXPECT_NE(task[4], nullptr);  // what the body stored stays with the task
    // Calls go in slot order, 2 before 4, on leaving as well as on entering. The thread's own
    // probe in slot 1 is never notified.
    EXPECT_EQ(events.log,
              (std::vector<std::string>{"enter task", "leave task", "leave stored", "enter task",
                                        "enter stored", "leave task", "leave stored"}));
    // The probe refers to events, a local of this lambda, so it is dropped while events still
    // exists.
    own[1].reset();
  }).join();
}

TEST(LocalSlots, NullScopeAndNestingAndFailedEntry) {
  std::thread([] {
    Events events;
    detail::GetLocalSlots()[3] = std::make_unique<Probe>(events, "thread");
    auto* mine = detail::GetLocalSlots()[3].get();
    { detail::LocalSlotsScope nothing(nullptr); }
    EXPECT_EQ(detail::GetLocalSlots()[3].get(), mine);
    EXPECT_TRUE(events.log.empty());

    detail::LocalSlots outer = detail::MakeLocalSlots(), inner = detail::MakeLocalSlots();
    outer[0] = std::make_unique<Probe>(events, "outer");
    {
      detail::LocalSlotsScope a(outer);
      {
        detail::LocalSlotsScope b(inner);
        EXPECT_EQ(detail::GetLocalSlots()[0], nullptr);
      }
      EXPECT_NE(detail::GetLocalSlots()[0], nullptr);
    }
    EXPECT_EQ(detail::GetLocalSlots()[3].get(), mine);

    // A slot object that refuses to enter leaves the thread with its own table.
    detail::LocalSlots refusing = detail::MakeLocalSlots();
    refusing[5] = std::make_unique<Probe>(events, "refusing", true);
    // The scope's constructor throws, so its destructor never runs; the constructor itself has to
    // put the thread's table back.
    EXPECT_THROW(detail::LocalSlotsScope scope(refusing), std::runtime_error);
    EXPECT_EQ(detail::GetLocalSlots()[3].get(), mine);
    EXPECT_NE(refusing[5], nullptr);
    detail::GetLocalSlots()[3].reset();
  }).join();
}

TEST(LocalSlots, SessionDataTravelsWithTheTask) {
  std::thread([] {
    SetContextValue(L"who", L"thread");
    detail::LocalSlots task = detail::MakeLocalSlots();
    {
      detail::LocalSlotsScope scope(task);
      EXPECT_EQ(GetContextValue(L"who"), nullptr);
      SetContextValue(L"who", L"task");
    }
    EXPECT_STREQ(GetContextValue(L"who"), L"thread");
    // The second thread borrows task by reference, and the immediate join keeps task alive until
    // that thread is done.
    std::thread([&task] {
      detail::LocalSlotsScope scope(task);
      EXPECT_STREQ(GetContextValue(L"who"), L"task");
    }).join();
  }).join();
}

}  // namespace
