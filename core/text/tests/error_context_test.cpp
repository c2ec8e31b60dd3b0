// Error context: decoration of error details by the thread's described actions, the error-source
// item attached to exceptions, and the failure scope.
#include "core/text/error_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The user data is read as a NUL-terminated wide string, so an entry using this function must not
// carry anything else.
void DescribeByName(std::wstring& text, const void* user_data) {
  text += static_cast<const wchar_t*>(user_data);
}

const quor::ActionEntry kA{&DescribeByName, L"A"};
// An entry without a describing function acts as a barrier: it is not listed itself and hides the
// entries beneath it.
const quor::ActionEntry kBarrier{nullptr, nullptr};
const quor::ActionEntry kC{&DescribeByName, L"загрузка C"};
const quor::ActionEntry kD{&DescribeByName, L"D"};

// A decorated text is this header, one line starting with >> and a tab for each action, the footer
// and then the original text.
const std::wstring kHeader = L"При выполнении следующей последовательности действий:";
const std::wstring kFooter = L"\nпроизошла ошибка:\n";

TEST(DescribeActionsTest, NothingDescribedLeavesTextUnchanged) {
  EXPECT_EQ(quor::DescribeActions(L"disk full"), L"disk full");
  EXPECT_EQ(quor::DescribeActions(std::wstring()), L"");
}

TEST(DescribeActionsTest, ListsTheRunAboveTheTopmostBarrier) {
  struct Case {
    std::vector<const quor::ActionEntry*> stack;  // bottom first
    std::wstring expected_actions;                // empty: the text comes back unchanged
  };
  // In the third row A lies under the barrier and is left out, so only C and D are listed, the
  // older one first. In the fourth row nothing lies above the barrier, so there is nothing to list
  // and the header is left out as well.
  const Case cases[] = {
      {{&kA}, L"\n>>\tA"},
      {{&kA, &kD}, L"\n>>\tA\n>>\tD"},
      {{&kA, &kBarrier, &kC, &kD}, L"\n>>\tзагрузка C\n>>\tD"},
      {{&kA, &kBarrier}, L""},
      {{&kBarrier, &kD}, L"\n>>\tD"},
  };
  for (const Case& c : cases) {
    // The scopes are held by pointer so that each row can build a stack of its own depth and take
    // it down in reverse order before the next row starts.
    std::vector<std::unique_ptr<quor::ScopedAction>> scopes;
    for (const quor::ActionEntry* entry : c.stack) {
      scopes.push_back(std::make_unique<quor::ScopedAction>(*entry));
    }
    const std::wstring got = quor::DescribeActions(L"ошибка диска");
    if (c.expected_actions.empty()) {
      EXPECT_EQ(got, L"ошибка диска");
    } else {
      EXPECT_EQ(got, kHeader + c.expected_actions + kFooter + L"ошибка диска");
    }
    while (!scopes.empty()) scopes.pop_back();  // innermost first
  }
  EXPECT_EQ(quor::DescribeActions(L"x"), L"x");  // every scope has left the stack
}

TEST(DescribeActionsTest, AlreadyDecoratedTextPassesThrough) {
  quor::ScopedAction action(kA);
  // The text names B while A is in force, so a second decoration would be noticed by an added line
  // for A.
  const std::wstring decorated = kHeader + L"\n>>\tB" + kFooter + L"x";
  EXPECT_EQ(quor::DescribeActions(decorated), decorated);
  // The marker alone (24 characters) counts as decorated.
  EXPECT_EQ(quor::DescribeActions(L"При выполнении следующей"), L"При выполнении следующей");
  // 23 characters of the marker are never taken as decorated.
  const std::wstring short_text = L"При выполнении следующе";
  // Guards the literal itself: the case is only meaningful one character below the marker's length
  // of 24.
  ASSERT_EQ(short_text.size(), 23u);
  EXPECT_EQ(quor::DescribeActions(short_text), kHeader + L"\n>>\tA" + kFooter + short_text);
  // A view ending inside the marker is not decorated either, whatever follows it in memory.
  EXPECT_EQ(quor::DescribeActions(quor::StringView(decorated.data(), 23)),
            kHeader + L"\n>>\tA" + kFooter + short_text);
}

TEST(DescribeActionsTest, EachThreadHasItsOwnStack) {
  quor::ScopedAction action(kA);
  std::wstring other;
  // The new thread has described nothing, so its text stays plain although A is in force on this
  // one. Joining first makes the result ready to read.
  std::thread([&] { other = quor::DescribeActions(L"t"); }).join();
  EXPECT_EQ(other, L"t");
  EXPECT_EQ(quor::DescribeActions(L"t"), kHeader + L"\n>>\tA" + kFooter + L"t");
}

TEST(ErrorSourceTest, FirstAttachedItemStaysAndCopiesShareIt) {
  quor::Exception e(L"call failed");
  EXPECT_EQ(e.FindErrorInfo<quor::ErrorSourceFuncItem>(), nullptr);
  quor::AttachErrorSource(e, {L"Method.First", L"first"});
  // The copy is taken between the two attachments. It finds the very same item object afterwards,
  // so copying an exception shares the attached data and does not duplicate it.
  const quor::Exception copy = e;
  // The item closest to the failure wins: a later attachment is ignored, so outer layers can
  // attach their own source without hiding the first one.
  quor::AttachErrorSource(e, {L"Method.Second", L"second"});
  const auto* item = e.FindErrorInfo<quor::ErrorSourceFuncItem>();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Value().source, L"Method.First");
  EXPECT_EQ(item->Value().message, L"first");
  EXPECT_EQ(copy.FindErrorInfo<quor::ErrorSourceFuncItem>(), item);
}

TEST(ScopeFailTest, CallbackRunsOnlyWhenLeftByAnException) {
  int calls = 0;
  {
    quor::ScopeFail guard([&] { ++calls; });
    // No exception is leaving the block, so the guard reports false and its destructor leaves the
    // counter at 0.
    EXPECT_FALSE(guard.IsFailing());
  }
  EXPECT_EQ(calls, 0);

  try {
    // The guard is destroyed while the exception leaves the block, before the handler runs, so the
    // counter is already 1 when it is checked.
    quor::ScopeFail guard([&] { ++calls; });
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(calls, 1);

  {
    quor::ScopeFail empty(nullptr);  // no callback: nothing to call even while failing
    try {
      // The inner guard is the one left by the exception. The outer one sees it caught within its
      // own scope and is left normally.
      quor::ScopeFail inner(nullptr);
      throw 1;
    } catch (int) {
    }
  }
}

// Makes a ScopeFail during unwinding and leaves it normally.
struct MadeDuringUnwinding {
  int* calls;
  bool* failing_seen;
  ~MadeDuringUnwinding() {
    // The guard is born while another exception is already on its way. Merely asking whether an
    // exception is in flight would make it fire here; what counts is whether a new one leaves the
    // guard's own scope.
    quor::ScopeFail guard([this] { ++*calls; });
    *failing_seen = guard.IsFailing();
  }
};

TEST(ScopeFailTest, GuardMadeDuringUnwindingAndLeftNormallyDoesNotFire) {
  int calls = 0;
  // Starts as true so that the final check passes only if the destructor really ran and wrote
  // false.
  bool failing_seen = true;
  try {
    // Throwing destroys the witness during unwinding, which is what puts its inner guard into the
    // situation under test.
    MadeDuringUnwinding witness{&calls, &failing_seen};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(failing_seen);
}

}  // namespace
