// Output windows: growth and trimming of the target, fixed buffers, holds and write scopes.
#include "core/text/allocator.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/text/exception.h"
#include "core/text/stack_string.h"

namespace quor {
namespace {

// A window over a std::wstring that records every Resize and can be told to fail.
class RecordingAllocator : public Allocator<wchar_t> {
 public:
  wchar_t* Resize(std::size_t n) override {
    calls.push_back(n);
    if (fail) throw std::runtime_error("resize refused");
    text.resize(n);
    return text.data();
  }
  std::wstring text;
  std::vector<std::size_t> calls;
  bool fail = false;
};

TEST(Allocator, UnheldWindowResizesExactlyOnEveryWrite) {
  std::wstring s = L"base";
  StlContainerAllocator<std::wstring> w(s);
  EXPECT_EQ(w.base, 4u);
  w.Write(L"abc", 3);
  EXPECT_EQ(s, L"baseabc");
  w.Write(L"xy", 2);  // same start: overwrites and shrinks the target
  EXPECT_EQ(s, L"basexy");
  EXPECT_EQ(w.end, 2u);
  EXPECT_EQ(w.reserved, 2u);
}

TEST(Allocator, UnheldWindowFollowsATargetChangedBehindItsBack) {
  std::wstring s;
  StlContainerAllocator<std::wstring> w(s, 0);
  w.Write(L"abc", 3);
  s = std::wstring(100, L'z');  // moves the storage; the window must not write into the old one
  w.Write(L"de", 2);
  EXPECT_EQ(s, L"de");
  EXPECT_EQ(w.data, s.data());
}

TEST(Allocator, HeldWindowOnlyGrowsAndTrimsOnceAtTheLastRelease) {
  RecordingAllocator w;
  {
    AllocatorHold outer(&w);
    {
      AllocatorHold inner(&w);
      w.Write(L"hello", 5);
      w.start = w.end;
      w.Write(L"!", 1);
      w.start = 0;
      w.Write(L"h", 1);  // a smaller write under a hold does not shrink the target
    }
    EXPECT_EQ(w.hold_count, 1);
    EXPECT_EQ(w.text.size(), 6u);  // inner release did not trim
    EXPECT_EQ((std::vector<std::size_t>{5, 6}), w.calls);
  }
  EXPECT_EQ(w.hold_count, 0);
  EXPECT_EQ(w.text, L"h");
  EXPECT_EQ((std::vector<std::size_t>{5, 6, 1}), w.calls);
}

TEST(Allocator, NullHoldHoldsNothing) {
  RecordingAllocator w;
  {
    AllocatorHold null_hold(nullptr);
    w.Write(L"hello", 5);
    w.Write(L"h", 1);  // unheld: shrinks at once
    EXPECT_EQ(w.hold_count, 0);
    EXPECT_EQ(w.text, L"h");
  }
  // Its end trims nothing and releases no hold it never took.
  EXPECT_EQ(w.hold_count, 0);
  EXPECT_EQ((std::vector<std::size_t>{5, 1}), w.calls);
}

TEST(Allocator, AppendAndFillMoveTheEnd) {
  std::string s;
  StlContainerAllocator<std::string> w(s);
  AllocatorHold hold(&w);
  w.Append("ab", 2);
  w.Append("cd", 2);
  EXPECT_EQ(w.start, 0u);
  EXPECT_EQ(w.end, 4u);
  w.start = w.end;
  w.Fill('-', 3);
  w.start = 0;
  EXPECT_EQ(std::string(w.View().sv()), "abcd---");
}

TEST(Allocator, WindowOverStackStringGrowsIt) {
  BinaryStackString<8> s("pre", 3);
  {
    StlContainerAllocator<BinaryStackString<8>> w(s);
    AllocatorHold hold(&w);
    w.Write("0123456789", 10);
  }
  EXPECT_EQ(std::string(s.data(), s.size()), "pre0123456789");
  EXPECT_EQ(s.capacity(), 13u);
  EXPECT_EQ(s.data()[13], '\0');
}

TEST(StaticAllocator, AcceptsUpToItsCapacityAndThenThrows) {
  wchar_t buffer[36];
  StaticAllocator<wchar_t> w(buffer, 36);
  const std::wstring full(36, L'x');
  w.Write(full.data(), 36);
  EXPECT_EQ(w.end, 36u);
  EXPECT_EQ(w.data, buffer);

  const std::wstring more(37, L'y');
  try {
    w.Write(more.data(), 37);
    FAIL() << "a 37-character write into 36 positions must throw";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Details(), L"Превышение размера выделеного для статического алокатора");
    EXPECT_EQ(e.ErrorCode(), -1);
  }
  // Fields and text as before the failed write.
  EXPECT_EQ(w.end, 36u);
  EXPECT_EQ(w.reserved, 36u);
  EXPECT_EQ(w.data, buffer);
  EXPECT_EQ(std::wstring(buffer, 36), full);
}

TEST(StringWriter, AppendsBehindExistingTextAndSizesExactly) {
  std::wstring s = L"ab";
  s.reserve(100);
  StlContainerAllocator<std::wstring> w(s);
  StringWriter scope(w);
  EXPECT_EQ(w.hold_count, 1);
  w.Write(L"cde", 3);
  scope.Add(w.end - w.start);
  scope.Commit();
  EXPECT_EQ(s, L"abcde");
  EXPECT_EQ(s.size(), 5u);
  EXPECT_EQ(w.hold_count, 0);
}

TEST(StringWriter, SumsSeveralPiecesAndTrimsAnOverEstimate) {
  RecordingAllocator w;
  {
    StringWriter scope(w);
    w.Ensure(50);  // an estimate that turns out too large
    const std::size_t start = w.start;
    for (const wchar_t* piece : {L"one", L"-", L"two"}) {
      w.start = start + scope.Written();
      w.Write(piece, std::wcslen(piece));
      scope.Add(w.end - w.start);
    }
    w.start = start;
  }  // destruction commits
  EXPECT_EQ(w.text, L"one-two");
  EXPECT_EQ(w.hold_count, 0);
}

TEST(StringWriter, CommitSwallowsResizeErrorsAndStillReleasesTheHold) {
  RecordingAllocator w;
  w.Hold();  // someone further out holds the window too
  {
    StringWriter scope(w);
    w.Write(L"abcdef", 6);
    scope.Add(3);  // commit must shrink to 3
    w.fail = true;
    EXPECT_NO_THROW(scope.Commit());
    EXPECT_EQ(w.hold_count, 1);
  }
  EXPECT_EQ(w.end, 3u);
  // The release by the outer holder tries to trim again; AllocatorHold-style release may throw
  // through Release(), but a scope never does.
  w.fail = false;
  w.Release();
  EXPECT_EQ(w.text, L"abc");
}

TEST(StringWriter, CommitRunsWhileAnotherExceptionPropagates) {
  RecordingAllocator w;
  try {
    StringWriter scope(w);
    w.Write(L"partial", 7);
    scope.Add(7);
    w.fail = true;
    throw std::logic_error("writer failed");
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "writer failed");
  }
  EXPECT_EQ(w.hold_count, 0);
}

TEST(StringWriter, ContainerCommitSizesToStartPlusWritten) {
  std::wstring s = L"xx";
  StlContainerAllocator<std::wstring> w(s);
  w.hold_count = 1;
  w.Write(L"12345", 5);
  w.Commit(2);
  EXPECT_EQ(s, L"xx12");
}

}  // namespace
}  // namespace quor
