// The session snapshot that tasks and queued client events carry to other threads: every part of
// the caller's session travels, and neither side sees what the other changes afterwards.
#include "blcore/executor/detail/capture_local_slots.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/runtime/local_slots.h"
#include "core/runtime/session.h"

namespace quor::detail {
namespace {

// What a piece of work sees of its session.
struct Seen {
  std::wstring marker;
  std::wstring method;
  std::uint64_t methodId = 0;
  std::wstring header;
  std::optional<std::wstring> cookie;
  std::shared_ptr<IContext> shared;
  std::size_t headerCount = 0;
};

Seen Look() {
  Seen seen;
  const wchar_t* marker = GetContextValue(StringView(L"hf-marker"));
  seen.marker = marker ? marker : L"<none>";
  if (!ContextEnvironment::GetSessionData().frames.empty()) {
    seen.method = Session::CurrentMethod().method;
    seen.methodId = Session::CurrentMethod().Id();
  }
  seen.header = Session::GetHeader(L"x-hf-probe").str();
  seen.cookie = Session::GetCookie(L"hf");
  seen.shared = Session::CurrentContextPtr();
  seen.headerCount = Session::Headers().Count();
  return seen;
}

// Runs the body on a new thread with the table installed.
template <class Body>
void RunWith(LocalSlots& slots, Body body) {
  std::thread([&] {
    LocalSlotsScope scope(slots);
    body();
  }).join();
}

TEST(CaptureLocalSlotsTest, EveryPartOfTheSessionTravelsAndStaysApart) {
  std::thread([] {
    const auto shared = std::make_shared<BaseContext>();
    BaseContext inner;
    ContextEnvironment::GetSessionData().shared_contexts.push_back(shared);
    Session::Headers().Add(L"X-HF-Probe", L"from-publisher");
    Session::Headers().Add(L"Cookie", L"hf=crumb");
    Session::MethodScope scope = Session::PushMethod(&inner, L"Shop.Pay", 42, 2);
    CurrentContext().SetValue(StringView(L"hf-marker"), L"from-publisher");
    LocalSlots slots = CaptureLocalSlots();

    // Changes after the capture stay with the publisher.
    CurrentContext().SetValue(StringView(L"hf-marker"), L"changed-later");
    Session::Headers().Add(L"X-Late", L"1");
    Seen before;
    RunWith(slots, [&] {
      before = Look();
      // What the work changes stays with the work.
      CurrentContext().SetValue(StringView(L"hf-marker"), L"set-by-work");
      Session::Headers().Add(L"X-Work", L"1");
    });
    EXPECT_EQ(before.marker, L"from-publisher");
    EXPECT_EQ(before.method, L"Shop.Pay");
    EXPECT_EQ(before.methodId, 42u);
    EXPECT_EQ(before.header, L"from-publisher");
    EXPECT_EQ(before.cookie, std::optional<std::wstring>(L"crumb"));
    EXPECT_EQ(before.shared, shared);
    EXPECT_EQ(before.headerCount, 2u);

    EXPECT_STREQ(GetContextValue(StringView(L"hf-marker")), L"changed-later");
    EXPECT_FALSE(Session::Headers().Contains(L"X-Work"));
    Seen again;
    RunWith(slots, [&] { again = Look(); });
    EXPECT_EQ(again.marker, L"set-by-work");
    EXPECT_EQ(again.headerCount, 3u);
    Session::PopMethod(scope);
  }).join();
}

TEST(CaptureLocalSlotsTest, AnEmptySessionGivesAnEmptyUsableSnapshot) {
  std::thread([] {
    LocalSlots slots = CaptureLocalSlots();
    EXPECT_FALSE(Session::Headers().Contains(L"X-Work"));
    Seen seen;
    RunWith(slots, [&] {
      seen = Look();
      Session::Headers().Add(L"X-Work", L"1");
      EXPECT_EQ(Session::GetHeader(L"x-work").str(), L"1");
    });
    EXPECT_EQ(seen.marker, L"<none>");
    EXPECT_TRUE(seen.method.empty());
    EXPECT_TRUE(seen.header.empty());
    EXPECT_EQ(seen.cookie, std::nullopt);
    EXPECT_EQ(seen.shared, nullptr);
    EXPECT_EQ(seen.headerCount, 0u);
    // The headers the work added live in the snapshot, not in the publisher's session.
    EXPECT_FALSE(Session::Headers().Contains(L"X-Work"));
    RunWith(slots, [] { EXPECT_EQ(Session::GetHeader(L"x-work").str(), L"1"); });
  }).join();
}

}  // namespace
}  // namespace quor::detail
