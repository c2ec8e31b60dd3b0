// Named stoppable threads, kernel thread names and the per-thread local-slot table.
#include "core/runtime/thread.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>

namespace quor {
namespace {

using namespace std::chrono_literals;

// The kernel names of every thread of this process.
std::set<std::string> TaskNames() {
  std::set<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  // With no list to read the set stays empty, so a caller's count check fails instead of the
  // helper crashing.
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    // Skips "." and ".."; the other entries are thread ids.
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    // A thread may exit between the listing and this read; name then stays empty, which matches no
    // expected name.
    std::getline(comm, name);
    names.insert(name);
  }
  closedir(dir);
  return names;
}

TEST(ThreadTest, DestructionStopsTheBodyAndWaitsForIt) {
  std::atomic<bool> body_returned{false};
  std::shared_ptr<Condition> finished;
  {
    // The wait lasts an hour, so the test ends promptly only if the stop request wakes it.
    Thread thread(L"StopMe", [&](const StopToken& stop) {
      while (!stop.IsStopRequested()) stop.StopWaitable()->WaitFor(1h);
      body_returned = true;
    });
    // Taken while the thread is live: the destructor drops the object's own reference and
    // Launchpad holds only a weak one, so this copy keeps the condition alive.
    finished = thread.Finished();
    EXPECT_TRUE(thread.Joinable());
  }
  EXPECT_TRUE(body_returned.load());
  EXPECT_TRUE(finished->IsSet());
}

TEST(ThreadTest, InterruptedBodyEndsQuietlyAndSetsFinished) {
  Thread thread(L"Sleeper", [](const StopToken& stop) { stop.SleepFor(1h); });
  // Must come before Join, which resets the pointer.
  std::shared_ptr<Condition> finished = thread.Finished();
  thread.RequestStop();
  EXPECT_TRUE(finished->WaitFor(60s));
  thread.Join();
  EXPECT_FALSE(thread.Joinable());
  EXPECT_EQ(thread.Finished(), nullptr);
}

TEST(ThreadTest, BodyWithoutTokenAndMoveAssignment) {
  std::atomic<int> runs{0};
  Thread first(L"One", [&] { ++runs; });
  Thread second(L"Two", [&](const StopToken& stop) {
    stop.SleepFor(1h);  // ended by the stop that the assignment below requests
  });
  // The assignment blocks until "Two" has ended. "One" keeps running or finishes undisturbed,
  // since Launchpad got its own copies and no pointer to first.
  second = std::move(first);  // stops and joins "Two", takes over "One"
  EXPECT_FALSE(first.Joinable());
  EXPECT_TRUE(second.Joinable());
  second.Join();
  EXPECT_EQ(runs.load(), 1);
  Thread empty;
  EXPECT_FALSE(empty.Joinable());
  empty.RequestStop();
}

TEST(ThreadTest, GetIdMatchesTheIdSeenOnTheThreadAndTokenIsReachable) {
  // Plain variables suffice: the thread writes them and the test reads them only after Join, which
  // orders the accesses.
  Thread::Id seen{};
  bool had_token = false;
  Thread thread(L"Ids", [&](const StopToken&) {
    seen = Thread::GetCurrentId();
    had_token = GetCurrentThreadStopToken().HasState();
  });
  // Read before Join, after which the handle no longer names a thread.
  const Thread::Id id = thread.GetId();
  thread.Join();
  EXPECT_TRUE(pthread_equal(seen, id));
  EXPECT_TRUE(had_token);
  // Launchpad fills the slot of its own thread only, so the test's thread still has a default
  // token.
  EXPECT_FALSE(GetCurrentThreadStopToken().HasState());
}

TEST(ThreadNameTest, NamesReachTheKernelCutAndAsciiOnly) {
  struct Case {
    std::wstring given;
    std::wstring expected;
  };
  // The kernel keeps 15 bytes, so the 25-letter name loses its last ten. Each non-ASCII character
  // becomes one '?', not one per UTF-8 byte: five Cyrillic letters give five marks.
  const Case cases[] = {
      {L"SignalProcessor", L"SignalProcessor"},
      {L"AVeryLongThreadNameIndeed", L"AVeryLongThread"},
      {L"Поток", L"?????"},
      {L"ab\u00e9c", L"ab?c"},
  };
  for (const Case& c : cases) {
    std::wstring got;
    std::set<std::string> names;
    Condition named;
    Condition done;
    std::thread t([&] {
      SetCurrentThreadName(c.given);
      got = GetCurrentThreadName();
      named.Set();
      done.Wait();
    });
    // Two-way handshake: named says the name is set, and done keeps the thread alive so that its
    // /proc entry still exists while TaskNames runs.
    named.Wait();
    names = TaskNames();
    done.Set();
    t.join();
    EXPECT_EQ(got, c.expected);
    const std::string narrow(c.expected.begin(), c.expected.end());
    EXPECT_EQ(names.count(narrow), 1u) << narrow;
  }
}

TEST(ThreadNameTest, QuorThreadIsNamedInProc) {
  Condition started;
  Thread thread(L"NamedWorker", [&](const StopToken& stop) {
    started.Set();
    stop.StopWaitable()->Wait();
  });
  // Launchpad sets the name before it calls the body, so once started is set the name is visible.
  started.Wait();
  EXPECT_EQ(TaskNames().count("NamedWorker"), 1u);
}

TEST(LocalSlotsTest, EachThreadHasItsOwnTableDestroyedWithTheThread) {
  struct Tracked : detail::LocalSlotObject {
    explicit Tracked(std::atomic<int>& c) : counter(c) {}
    ~Tracked() override { ++counter; }
    std::atomic<int>& counter;
  };
  std::atomic<int> destroyed{0};
  // Asked for on the test's thread, so it is the address of that thread's table.
  detail::LocalSlots* main_table = &detail::GetLocalSlots();
  std::thread t([&] {
    detail::LocalSlots& slots = detail::GetDefaultLocalSlots();
    EXPECT_NE(&slots, main_table);
    EXPECT_EQ(slots.size(), 9u);
    for (const auto& slot : slots) EXPECT_EQ(slot, nullptr);
    slots[0] = std::make_unique<Tracked>(destroyed);
    slots[8] = std::make_unique<Tracked>(destroyed);
    EXPECT_EQ(&detail::GetLocalSlots(), &slots);
  });
  t.join();
  // Thread-local objects are destroyed before join returns, so both filled slots have counted: 0 +
  // 1 + 1 = 2.
  EXPECT_EQ(destroyed.load(), 2);
}

}  // namespace
}  // namespace quor
