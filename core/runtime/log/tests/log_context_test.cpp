// Global and thread log contexts: forks, adoption by another thread, root walks and scopes.
#include "core/runtime/log/log_context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "core/runtime/log/log_record.h"
#include "core/runtime/log/tests/log_test_support.h"
#include "core/runtime/process_info.h"
#include "core/runtime/thread.h"

namespace quor::log {
namespace {

TEST(LogContextTest, ForkedChildRecordsCarryTheChildsProcessId) {
  // The global context has to exist before the fork, so that the child starts with an inherited
  // one holding the parent's id.
  const std::int64_t parent = GetOrMakeGlobalContext()->process_id;
  ASSERT_EQ(parent, ::getpid());
  ASSERT_EQ(testing::RunInChild([parent] {
              CHILD_CHECK(GetGlobalContext()->process_id == ::getpid());
              CHILD_CHECK(GetGlobalContext()->process_id != parent);
              // The record is tested for null before its context is read, and that context too
              // must show the child's id.
              LogRecordPtr record = AllocateRecord(1);
              CHILD_CHECK(record && record->global_context->process_id == ::getpid());
            }),
            0);
  // The child refreshes its own copy of the memory, so the parent's context keeps its id.
  EXPECT_EQ(GetGlobalContext()->process_id, parent);
}

TEST(LogContextTest, ContextSetOnAnotherThreadIsCopiedWithThatThreadsIdAndName) {
  auto made_here = std::make_shared<ThreadContext>(*MakeThreadContext(nullptr));
  made_here->method_name.assign(L"Install", 7);
  const std::int64_t here = made_here->thread_id;
  std::int64_t seen_id = 0;
  std::wstring seen_name, seen_method;
  // The lambda writes to locals by reference; join() makes those writes visible before the checks
  // below read them.
  std::thread([&] {
    SetCurrentThreadName(L"worker-7");
    // The scope object must stay alive while the context is read, since its destruction puts the
    // earlier context back.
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

// The chain is third -> second -> first. The walk passes over second, although it has a method
// name of its own, and ends at the context without a parent.
TEST(LogContextTest, RootWalkFindsTheFirstContextOfTheChain) {
  auto first = std::make_shared<ThreadContext>();
  first->method_name.assign(L"First", 5);
  first->method_number = 12;
  auto second = std::make_shared<ThreadContext>();
  second->parent = first;
  second->method_name.assign(L"Second", 6);
  ThreadContext third;
  third.parent = second;
  EXPECT_EQ(third.Root(), first);
  EXPECT_EQ(third.RootMethodName().str(), L"First");
  EXPECT_EQ(third.RootMethodNumber(), 12);
  // A context without a parent has a null root rather than itself, which is why alone below
  // answers an empty name and -1.
  EXPECT_EQ(first->Root(), nullptr);
  EXPECT_EQ(second->RootMethodName().str(), L"First");
  ThreadContext alone;
  EXPECT_TRUE(alone.RootMethodName().empty());
  EXPECT_EQ(alone.RootMethodNumber(), -1);
  // A copy keeps every field and descends from the same parent.
  third.task_number = 5;
  third.first_label.assign(L"label", 5);
  const auto copy = MakeThreadContext(&third);
  // The copy becomes a sibling of third, not its child.
  EXPECT_EQ(copy->parent, second);
  EXPECT_EQ(copy->task_number, 5);
  EXPECT_EQ(std::wstring(copy->first_label.data(), copy->first_label.size()), L"label");
}

TEST(LogContextTest, NestedScopesRestoreTheOriginalContext) {
  // A fresh thread keeps these switches away from the context of the thread that runs the tests.
  std::thread([] {
    const auto original = CurrentOrNewThreadContext();
    auto a = std::make_shared<ThreadContext>();
    auto b = std::make_shared<ThreadContext>();
    {
      auto outer = SetCurrentThreadContext(a);
      // Pointers are compared: here the very object is installed, not a copy of it.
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

}  // namespace
}  // namespace quor::log
