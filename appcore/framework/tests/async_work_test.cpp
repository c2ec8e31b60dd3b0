// Asynchronous worker tests: order, failures, item identifiers and instance names; and awaiting
// blocking work from a coroutine, including a coroutine unwound while the work runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "appcore/framework/async_thread.h"
#include "appcore/framework/await_async_work.h"
#include "appcore/framework/coroutine_task.h"
#include "appcore/framework/tests/framework_test_support.h"

namespace quor::appcore {
namespace {

using namespace std::chrono_literals;

// Exercises a worker thread that runs submitted callables one after another, and the await call
// through which a coroutine hands it blocking work. The plain worker tests mostly read their
// results after the worker's scope closes: destruction runs what is queued and joins, so ordinary
// locals need no lock. The await tests add a task queue and a coroutine stack, with the test
// thread in the part of the logic thread: a posted coroutine suspends, the worker runs the body,
// and processing the queue continues the coroutine. Where a test must act at a certain moment of
// the work, promises fix the order.
class AsyncThreadTest : public testing::LogCaptureTest {};

TEST_F(AsyncThreadTest, ItemsRunOneAtATimeInSubmissionOrder) {
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  {
    AsyncThread worker("ordered");
    for (int i = 0; i < 20; ++i) {
      // The index is captured by copy because the item may run long after its loop iteration is
      // over.
      worker.Submit([&, i] {
        // fetch_add returns the value before the addition, so anything but 0 means another item is
        // still inside its body.
        if (running.fetch_add(1) != 0) overlapped = true;
        // The sleep widens the window in which a second item could overlap this one.
        std::this_thread::sleep_for(100us);
        order.push_back(i);
        running.fetch_sub(1);
      });
    }
  }  // destruction runs what was queued, then joins
  // Fatal on a mismatch, because the loop below indexes all 20 elements.
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
  EXPECT_TRUE(Log().Has(L"DEBUG <AsyncThread::AsyncThread> AsyncThread ordered created!"));
}

// The threads of this process, as the kernel lists them.
std::size_t ThreadCount() {
  // The kernel keeps one entry per thread in this directory, and the iterator leaves out "." and
  // "..", so the number of entries is the number of threads.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

TEST_F(AsyncThreadTest, TheThreadStartsWithTheFirstWorkFromAnyThread) {
  // A sanitizer runtime starts a helper thread of its own at the process's first thread: one
  // thread made and joined first keeps it out of the count.
  std::thread([] {}).join();
  const std::size_t before = ThreadCount();
  {
    AsyncThread idle("idle");
    EXPECT_EQ(ThreadCount(), before) << "nothing submitted, no thread";
  }  // nothing to join
  EXPECT_TRUE(Log().Has(L"DEBUG <AsyncThread::AsyncThread> AsyncThread idle created!"));

  std::vector<int> order;
  // A default identifier stands for no thread, so the check against it below fails if the second
  // work never ran.
  std::thread::id ran_on;
  {
    AsyncThread worker("late");
    // The first work comes from two threads at once; one worker thread serves both.
    std::thread other([&] { worker.Submit([&] { order.push_back(1); }); });
    worker.Submit([&] { ran_on = std::this_thread::get_id(); });
    // Joined before the last submission, so the 1 is queued ahead of the 2 and the expected order
    // is certain. The work that sets ran_on may fall on either side of the 1, which is why it
    // stays out of the vector.
    other.join();
    worker.Submit([&] { order.push_back(2); });
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_NE(ran_on, std::thread::id());
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // Back to the starting count: the helper thread was joined above and the worker by its
  // destructor.
  EXPECT_EQ(ThreadCount(), before);
}

// What held work did, in order, as the test and the worker note it.
struct HeldWorkRecord {
  // Guards the events, which the test and the worker both append to and read.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;

  void Note(std::string event) {
    {
      const std::lock_guard lock(mutex);
      // The inner scope frees the mutex before the notification, so a woken waiter can take it at
      // once.
      events.push_back(std::move(event));
    }
    changed.notify_all();
  }
  // Whether the event came within `limit`.
  bool WaitFor(const std::string& event, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping, so an event noted earlier is found too; at the
    // limit the result is the predicate's last value.
    return changed.wait_for(lock, limit, [&] {
      return std::find(events.begin(), events.end(), event) != events.end();
    });
  }
  std::vector<std::string> Events() {
    const std::lock_guard lock(mutex);
    return events;
  }
};

TEST_F(AsyncThreadTest, HeldWorkWaitsForReleaseThenRunsInOrder) {
  // Declared before the worker so that it is destroyed after it: work still queued at destruction
  // refers to this record.
  HeldWorkRecord record;
  AsyncThread worker("held");
  // An hour is far beyond the test's run, so the hold cannot expire by itself and only Release
  // lets the work through.
  worker.Hold(std::chrono::hours(1));
  worker.Submit([&] { record.Note("first"); });
  worker.Submit([&] { record.Note("second"); });
  // A worker that ignored the hold would have run the work well within this.
  EXPECT_FALSE(record.WaitFor("first", 300ms));
  // Noted before Release; the other way round the worker could record "first" ahead of it.
  record.Note("released");
  worker.Release();
  // Items run in order, so once "second" is there "first" is too, and the record is complete for
  // the comparison.
  ASSERT_TRUE(record.WaitFor("second", 30s));
  EXPECT_EQ(record.Events(), (std::vector<std::string>{"released", "first", "second"}));
  // Released, the worker serves new work at once again.
  worker.Submit([&] { record.Note("third"); });
  EXPECT_TRUE(record.WaitFor("third", 30s));
}

TEST_F(AsyncThreadTest, AHoldEndsAtItsLimitWithoutRelease) {
  HeldWorkRecord record;
  AsyncThread worker("limited");
  worker.Hold(50ms);
  worker.Submit([&] { record.Note("ran"); });
  // The 30 seconds are only a ceiling for a slow machine; the wait ends as soon as the work is
  // noted.
  EXPECT_TRUE(record.WaitFor("ran", 30s));
}

TEST_F(AsyncThreadTest, ClosingRunsHeldWork) {
  HeldWorkRecord record;
  {
    AsyncThread worker("closing");
    // If closing waited for the hold to expire, the end of this scope would block for an hour.
    worker.Hold(std::chrono::hours(1));
    worker.Submit([&] { record.Note("ran"); });
  }
  EXPECT_EQ(record.Events(), std::vector<std::string>{"ran"});
}

TEST_F(AsyncThreadTest, FailingItemIsLoggedAndTheNextStillRuns) {
  std::promise<void> next_ran;
  {
    AsyncThread worker("failing");
    worker.Submit([] { throw std::runtime_error("disk full"); });
    // An int is not a std::exception, so there is no text to report and the shorter record checked
    // at the end is written.
    worker.Submit([] { throw 1; });
    worker.Submit([&] { next_ran.set_value(); });
  }
  // A zero wait only polls: the worker has been joined, so the promise must already be fulfilled.
  EXPECT_EQ(next_ran.get_future().wait_for(0s), std::future_status::ready);
  const std::vector<std::wstring> texts = Log().Texts();
  const auto failure =
      std::find(texts.begin(), texts.end(),
                L"ERROR <AsyncThread::Execute> AsyncThread failing EXCEPTION: disk full");
  ASSERT_NE(failure, texts.end());
  // Makes sure a record follows the failure before the next check dereferences it.
  ASSERT_NE(failure + 1, texts.end());
  // A failed item still gets its "executed" record, directly after the error. With position 0,
  // rfind can match only at the start, which makes this a prefix test that ignores the varying
  // identifier.
  EXPECT_EQ((failure + 1)->rfind(L"DEBUG <(anonymous class)::operator()> executed async task ", 0),
            0u);
  EXPECT_TRUE(Log().Has(L"ERROR <AsyncThread::Execute> AsyncThread failing EXCEPTION!"));
}

TEST_F(AsyncThreadTest, EverySubmissionGetsAFreshVersionFourUuid) {
  {
    AsyncThread worker("ids");
    for (int i = 0; i < 8; ++i) worker.Submit([] {});
  }
  // The third group must start with the version digit 4 and the fourth with 8, 9, a or b, the
  // variant bits; the outer parentheses capture the identifier.
  const std::wregex submitted(
      L"DEBUG <AsyncThread::Submit> submitting async task ids: "
      L"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  std::vector<std::wstring> ids;
  for (const std::wstring& text : Log().Texts()) {
    std::wsmatch match;
    if (std::regex_match(text, match, submitted)) ids.push_back(match[1]);
  }
  ASSERT_EQ(ids.size(), 8u);
  // std::unique drops only neighbouring duplicates, so equal identifiers must be brought together
  // first; it returns the end when nothing was dropped.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  // Ties the two records together: the identifier logged on submission is the one logged on
  // execution.
  EXPECT_EQ(Log().Count(L"executing async task " + ids[0]), 1u);
}

TEST_F(AsyncThreadTest, NamedInstancesAliveTogetherHaveDifferentUuidNames) {
  // Both instances must be alive at once: the name comes from the address, which a later instance
  // could reuse after the first is gone.
  auto first = AsyncThread::CreateNamed();
  auto second = AsyncThread::CreateNamed();
  const std::regex v5("[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(first->Name(), v5)) << first->Name();
  EXPECT_NE(first->Name(), second->Name());
}

TEST(AsyncThreadNames, NameIsTheSha1UuidOfTheInstanceAddress) {
  // sha1sum as the oracle: the hash of the DNS namespace bytes followed by the address bytes,
  // in the machine's order; the name is its first 16 bytes with version 5 and the RFC variant.
  auto worker = AsyncThread::CreateNamed();
  const void* address = worker.get();
  unsigned char bytes[sizeof address];
  std::memcpy(bytes, &address, sizeof address);
  const unsigned char dns_namespace[16] = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                           0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  std::string escaped;  // octal escapes: the shell's printf knows no hexadecimal ones
  const auto escape = [&escaped](unsigned char b) {
    // A backslash, three octal digits and the terminator take 5 bytes. For example 0x6b is 107 =
    // 1*64 + 5*8 + 3 and becomes \153.
    char four[8];
    std::snprintf(four, sizeof four, "\\%03o", b);
    escaped += four;
  };
  for (unsigned char b : dns_namespace) escape(b);
  for (unsigned char b : bytes) escape(b);
  const std::string command = "printf '" + escaped + "' | sha1sum";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  ::pclose(pipe);
  // sha1sum prints 40 hexadecimal digits and then the input's name; the first 32 digits are the 16
  // bytes the name uses.
  std::string hex(line, 32);
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  const char digits[] = "0123456789abcdef";
  hex[12] = '5';
  // Keeps the two low bits of the digit and sets the top ones to binary 10: 'e' is 14, 14 & 3 = 2,
  // 2 | 8 = 10, which gives 'a'.
  hex[16] = digits[(nibble(hex[16]) & 0x3) | 0x8];
  const std::string expected = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) +
                               "-" + hex.substr(16, 4) + "-" + hex.substr(20, 12);
  EXPECT_EQ(worker->Name(), expected);
}

class AwaitAsyncWorkTest : public testing::LogCaptureTest {
 protected:
  // The queue and the caller share the task, so a test can still cancel it after posting.
  std::shared_ptr<CoroutineTask> Post(task_queue::Work function) {
    auto task = std::make_shared<CoroutineTask>(std::move(function), stack, L"awaiting", queue);
    queue.Post(task);
    return task;
  }
  // Drains the queue until the condition holds.
  template <class Done>
  void DrainUntil(Done done) {
    // Tested before each Wait, so a condition that already holds never leads to waiting for a task
    // that will not come.
    while (!done()) {
      queue.Wait();
      queue.ProcessTasks();
    }
  }

  // The worker ends before the log capture does, so its last records are captured too.
  void TearDown() override {
    worker_holder.reset();
    LogCaptureTest::TearDown();
  }

  task_queue::TaskQueueSystem queue;
  CoroutineStack stack;
  // Optional so that TearDown can end the worker while the other members still exist.
  std::optional<AsyncThread> worker_holder{std::in_place, "await"};
  // Must follow the holder, which it dereferences when initialised, and must not be used once
  // TearDown has reset it.
  AsyncThread& worker = *worker_holder;
};

TEST_F(AwaitAsyncWorkTest, ResultComesBackOnTheLogicThread) {
  std::optional<int> result;
  std::thread::id body_thread;
  std::thread::id resumed_thread;
  Post([&] {
    result = task_queue::AwaitAsyncWork(stack, queue, worker, [&] {
      body_thread = std::this_thread::get_id();
      return 6 * 7;
    });
    resumed_thread = std::this_thread::get_id();
  });
  // Runs the coroutine up to its suspension in the await; the loop below handles the resume that
  // the worker's result brings.
  queue.ProcessTasks();
  DrainUntil([&] { return result.has_value(); });
  EXPECT_EQ(*result, 42);
  EXPECT_NE(body_thread, std::this_thread::get_id());
  EXPECT_EQ(resumed_thread, std::this_thread::get_id());
}

TEST_F(AwaitAsyncWorkTest, BodyThatThrowsResumesTheCoroutineWithTheFailure) {
  bool done = false;
  Post([&] {
    // The await throws inside the coroutine, so a plain statement after it would be skipped; the
    // guard sets the flag during unwinding.
    ScopeExit mark([&] { done = true; });
    task_queue::AwaitAsyncWork(stack, queue, worker,
                               []() -> int { throw std::runtime_error("download failed"); });
  });
  queue.ProcessTasks();
  DrainUntil([&] { return done; });
  EXPECT_TRUE(
      Log().Has(L"ERROR <Coroutine::OnException> awaiting: CO_ERROR EXCEPTION: download failed"));
}

TEST_F(AwaitAsyncWorkTest, CancelWhileTheBodyRunsTouchesNothingOfTheStage) {
  // The promises belong to the test, not to the coroutine's frame, so the body can still use them
  // after the coroutine has been unwound.
  std::promise<void> body_started;
  std::promise<void> let_body_finish;
  std::promise<void> body_finished;
  bool after_await = false;
  auto task = Post([&] {
    task_queue::AwaitAsyncWork(stack, queue, worker, [&] {
      body_started.set_value();
      let_body_finish.get_future().wait();
      return std::string("late result");
    });
    after_await = true;
  });
  queue.ProcessTasks();
  // Without this wait the cancel could come before the body starts, which is the case of the next
  // test.
  body_started.get_future().wait();
  task->Cancel();
  queue.ProcessTasks();  // unwinds the coroutine: its guards die with its frame
  let_body_finish.set_value();
  // The worker runs one item at a time, so when this one runs the cancelled body and its
  // completion are over, and a resume task would already be in the queue.
  worker.Submit([&] { body_finished.set_value(); });
  body_finished.get_future().wait();
  queue.ProcessTasks();
  EXPECT_FALSE(after_await);
  EXPECT_TRUE(queue.IsEmpty());  // no resume task was posted
}

TEST_F(AwaitAsyncWorkTest, CancelBeforeTheWorkerStartsSkipsTheBody) {
  std::promise<void> blocker_started;
  std::promise<void> release_blocker;
  // Occupies the only worker thread, so the awaited body has to stay queued behind it.
  worker.Submit([&] {
    blocker_started.set_value();
    release_blocker.get_future().wait();
  });
  blocker_started.get_future().wait();
  std::atomic<bool> body_ran{false};
  auto task = Post([&] {
    task_queue::AwaitAsyncWork(stack, queue, worker, [&] {
      body_ran = true;
      return 0;
    });
  });
  queue.ProcessTasks();
  task->Cancel();
  queue.ProcessTasks();
  // Freed only after the coroutine is unwound, so the worker reaches the body's item with the
  // cancellation already done.
  release_blocker.set_value();
  std::promise<void> drained;
  // Queued behind the awaited body: once it has run, the body has been either run or skipped for
  // good.
  worker.Submit([&] { drained.set_value(); });
  drained.get_future().wait();
  EXPECT_FALSE(body_ran.load());
}

TEST_F(AwaitAsyncWorkTest, OutsideACoroutineItThrows) {
  EXPECT_THROW(task_queue::AwaitAsyncWork(stack, queue, worker, [] { return 1; }),
               std::runtime_error);
}

}  // namespace
}  // namespace quor::appcore
