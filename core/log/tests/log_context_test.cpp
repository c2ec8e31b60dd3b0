// Global and thread log contexts: forks, adoption by another thread, root walks and scopes.
#include "core/log/log_context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "core/runtime/execution_context.h"
#include "core/log/log_level.h"
#include "core/log/log_record.h"
#include "core/log/tests/log_test_support.h"
#include "core/runtime/process_info.h"
#include "core/runtime/thread.h"

namespace quor::log {
namespace {

TEST(LogContextTest, ForkedChildRecordsCarryTheChildsProcessId) {
  // Made before the fork on purpose: the child then inherits a context that already holds the
  // parent's id, which is the case under test.
  const std::int64_t parent = GetOrMakeGlobalContext()->process_id;
  ASSERT_EQ(parent, ::getpid());
  ASSERT_EQ(testing::RunInChild([parent] {
              CHILD_CHECK(GetGlobalContext()->process_id == ::getpid());
              CHILD_CHECK(GetGlobalContext()->process_id != parent);
              LogRecordPtr record = AllocateRecord(1);
              CHILD_CHECK(record && record->global_context->process_id == ::getpid());
            }),
            0);
  // The child works on its own copy of the memory, so its new id must not show here.
  EXPECT_EQ(GetGlobalContext()->process_id, parent);
}

TEST(LogContextTest, ContextSetOnAnotherThreadIsCopiedWithThatThreadsIdAndName) {
  // Copied into a fresh object so that the test can change the method name before handing it over.
  auto made_here = std::make_shared<ThreadContext>(*MakeThreadContext(nullptr));
  made_here->method_name.assign(L"Install", 7);
  const std::int64_t here = made_here->thread_id;
  std::int64_t seen_id = 0;
  std::wstring seen_name, seen_method;
  std::thread([&] {
    // Named before the context is set, because the copy is expected to carry the name the thread
    // has at that moment.
    SetCurrentThreadName(L"worker-7");
    // The scope ends with the lambda, so the values are copied out as strings and numbers; join
    // makes them readable afterwards.
    auto scope = SetCurrentThreadContext(made_here);
    const auto& current = CurrentThreadContext();
    seen_id = current->thread_id;
    seen_name.assign(current->thread_name.data(), current->thread_name.size());
    seen_method.assign(current->method_name.data(), current->method_name.size());
  }).join();
  EXPECT_NE(seen_id, here);
  EXPECT_EQ(seen_name, L"worker-7");
  EXPECT_EQ(seen_method, L"Install");
  EXPECT_EQ(made_here->thread_id, here);  // the source is untouched
}

TEST(LogContextTest, RootWalkFindsTheFirstContextOfTheChain) {
  auto first = std::make_shared<ThreadContext>();
  first->method_name.assign(L"First", 5);
  first->method_number = 12;
  auto second = std::make_shared<ThreadContext>();
  second->parent = first;
  second->method_name.assign(L"Second", 6);
  // The chain is third, second, first. The last link can live on the stack because only parents
  // are held by shared pointers.
  ThreadContext third;
  third.parent = second;
  EXPECT_EQ(third.Root(), first);
  EXPECT_EQ(third.RootMethodName().str(), L"First");
  EXPECT_EQ(third.RootMethodNumber(), 12);
  // A context without a parent has no root, not even itself; that is why the lone context below
  // gives an empty name and -1 rather than its own values.
  EXPECT_EQ(first->Root(), nullptr);
  EXPECT_EQ(second->RootMethodName().str(), L"First");
  ThreadContext alone;
  EXPECT_TRUE(alone.RootMethodName().empty());
  EXPECT_EQ(alone.RootMethodNumber(), -1);
  // A copy keeps every field and descends from the same parent.
  third.task_number = 5;
  third.first_label.assign(L"label", 5);
  const auto copy = MakeThreadContext(&third);
  // The copy is a sibling of third, not its child: its parent is second.
  EXPECT_EQ(copy->parent, second);
  EXPECT_EQ(copy->task_number, 5);
  EXPECT_EQ(std::wstring(copy->first_label.data(), copy->first_label.size()), L"label");
}

TEST(LogContextTest, NestedScopesRestoreTheOriginalContext) {
  // Runs on a thread of its own, so the contexts set here never touch the slot of the test's main
  // thread.
  std::thread([] {
    const auto original = CurrentOrNewThreadContext();
    auto a = std::make_shared<ThreadContext>();
    auto b = std::make_shared<ThreadContext>();
    {
      auto outer = SetCurrentThreadContext(a);
      // Compares pointers: a context made on this very thread is installed itself, whereas one
      // from another thread is copied.
      EXPECT_EQ(CurrentThreadContext(), a);
      {
        auto inner = SetCurrentThreadContext(b);
        EXPECT_EQ(CurrentThreadContext(), b);
      }
      EXPECT_EQ(CurrentThreadContext(), a);
    }
    EXPECT_EQ(CurrentThreadContext(), original);
  }).join();
}

// One execution context shared by whichever thread runs its work.
class MapStorage final : public IExecutionContextStorage {
 public:
  // The storage owns its values: each cleanup runs once here, without a null check, so Set needs a
  // real function.
  ~MapStorage() override {
    for (auto& [key, entry] : values_) entry.second(entry.first);
  }
  void* Get(const ExecutionContextKey& key) override {
    auto it = values_.find(Key(key));
    return it == values_.end() ? nullptr : it->second.first;
  }
  // There is no lock, so threads sharing the storage must take turns, as the join calls below make
  // them.
  void Set(const ExecutionContextKey& key, void* value, void (*cleanup)(void*)) override {
    values_[Key(key)] = {value, cleanup};
  }

 private:
  static std::string Key(const ExecutionContextKey& key) {
    // The length is passed explicitly, so a zero byte inside the key does not cut it short.
    return std::string(reinterpret_cast<const char*>(key.bytes), sizeof key.bytes);
  }
  std::map<std::string, std::pair<void*, void (*)(void*)>> values_;
};

// Registry and context in one object: while active, every thread that asks is told it runs inside
// this same context.
class OneContext final : public IExecutionContext, public IExecutionContextRegistry {
 public:
  IExecutionContextStorage* Storage() override { return &storage; }
  IExecutionContext* Current() override { return active ? this : nullptr; }
  MapStorage storage;
  std::atomic<bool> active{true};
};

TEST(LogContextTest, InsideAnExecutionContextTheSlotAndTheReentryFlagFollowTheContext) {
  ASSERT_EQ(testing::RunInChild([] {
              // Static, because the registry still points to it after the lambda returns; the
              // child process keeps the registration away from other tests.
              static OneContext context;
              ExecutionContext::SetRegistry(&context);
              auto made = std::make_shared<ThreadContext>();
              made->task_number = 31;
              auto scope = SetCurrentThreadContext(made);
              std::int64_t seen_task = -1;
              bool reentry_seen = false;
              {
                log::detail::ReentryScope guard;
                // The new thread sets nothing itself. It can see 31 and the raised flag only if
                // both are kept in the shared context rather than per thread.
                std::thread([&] {
                  seen_task = CurrentThreadContext() ? CurrentThreadContext()->task_number : -1;
                  reentry_seen = log::detail::ReentryFlag();
                }).join();
              }
              CHILD_CHECK(seen_task == 31);
              CHILD_CHECK(reentry_seen);
              context.active = false;  // outside the context each thread has its own slot
              std::thread([&] { seen_task = CurrentThreadContext() ? 1 : 0; }).join();
              CHILD_CHECK(seen_task == 0);
              // Switched back before scope is destroyed, so that it restores the slot it changed,
              // the one in the context.
              context.active = true;
            }),
            0);
}

}  // namespace
}  // namespace quor::log
