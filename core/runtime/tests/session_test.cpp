// Tests of the session: contexts and their values, method and module scopes, cookies from the
// headers, session-identifier numbers, per-thread state and execution-context storage.
#include "core/runtime/session.h"

#include <atomic>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/execution_context.h"
#include "core/runtime/local_slots.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "gtest/gtest.h"

namespace {

using namespace quor;

// Runs body on a thread of its own, so it starts with a fresh session.
template <class F>
void RunOnFreshThread(F body) {
  // The join keeps the caller's locals alive for as long as body can use them, which is why tests
  // may capture by reference. An exception that leaves body ends the process, so tests catch
  // inside it.
  std::thread(body).join();
}

// One list for the whole process, with no lock around it. The test that uses it clears it first
// and logs from a single thread at a time.
std::vector<std::wstring>& LoggedErrors() {
  static std::vector<std::wstring> errors;
  return errors;
}
// Records of other types are dropped, so a test can compare the whole list with the errors it
// expects.
void CaptureError(int, int type, StringView text) {
  if (type == kErrorRecordType) LoggedErrors().push_back(text.str());
}

TEST(SessionContext, DefaultContextIsStableAndHoldsValues) {
  RunOnFreshThread([] {
    IContext& first = CurrentContext();
    EXPECT_EQ(&first, &CurrentContext());
    // A key that was never set reads as null, not as an empty text.
    EXPECT_EQ(GetContextValue(L"OVERRIDE_LANGUAGE"), nullptr);
    SetContextValue(L"OVERRIDE_LANGUAGE", L"en");
    EXPECT_STREQ(GetContextValue(L"OVERRIDE_LANGUAGE"), L"en");
    // The literal 0 picks the integer-key overload, not a null text key. Nothing is stored under
    // that number, and setting a text key did not change that.
    EXPECT_EQ(GetContextValue(0), nullptr);
  });
  // The value went into the first thread's default context, so a second fresh thread must not find
  // it.
  RunOnFreshThread([] { EXPECT_EQ(GetContextValue(L"OVERRIDE_LANGUAGE"), nullptr); });
}

TEST(SessionContext, BaseContextKeysValuesAndClones) {
  BaseContext context;
  auto object = std::make_shared<int>(7);
  EXPECT_TRUE(context.SetValue(5, L"number"));
  // The number 5 and the text "5" are separate keys; writing one must not overwrite the other.
  EXPECT_TRUE(context.SetValue(L"5", L"text"));
  EXPECT_TRUE(context.SetObject(6, object));
  EXPECT_TRUE(context.SetValue(L"obj", L"x"));
  EXPECT_TRUE(context.SetObject(L"obj", object));  // replaces the text

  EXPECT_STREQ(context.GetValue(5), L"number");
  EXPECT_STREQ(context.GetValue(L"5"), L"text");
  EXPECT_EQ(context.GetValue(6), nullptr);   // holds an object
  EXPECT_EQ(context.GetObject(5), nullptr);  // holds a text
  EXPECT_EQ(context.GetObject(6), object);
  // A key holds either a text or an object. Storing the object under "obj" removed the text, so
  // the text getter now gives null.
  EXPECT_EQ(context.GetValue(L"obj"), nullptr);
  EXPECT_EQ(context.GetObject(L"obj"), object);

  // The clone has its own entries but shares the stored objects: changing its entries leaves the
  // original alone, while the use count of the object goes up.
  auto copy = context.Clone();
  copy->SetValue(5, L"changed");
  copy->SetValue(L"5", nullptr);
  // Storing null lets go of the clone's reference under key 6. Without that the use count checked
  // at the end would be 5 instead of 4.
  copy->SetObject(6, nullptr);
  EXPECT_STREQ(context.GetValue(5), L"number");
  EXPECT_STREQ(context.GetValue(L"5"), L"text");
  EXPECT_EQ(context.GetObject(6), object);
  EXPECT_STREQ(copy->GetValue(5), L"changed");
  EXPECT_EQ(copy->GetValue(L"5"), nullptr);
  EXPECT_EQ(copy->GetObject(6), nullptr);
  EXPECT_EQ(object.use_count(), 4);  // here, the map's two entries, the copy's "obj"
}

TEST(SessionScopes, FramesContextsAndNames) {
  RunOnFreshThread([] {
    // The writer is shared beyond this thread, so the previous one is kept and put back at the end
    // of the body.
    auto previous = SetErrorLogWriter(&CaptureError);
    LoggedErrors().clear();
    try {
      // With no frame pushed, asking for the current method throws instead of giving an empty
      // frame.
      Session::CurrentMethod();
      ADD_FAILURE() << "no frame, no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Details(),
                L"Сессия не содержит информации о контексте текущего выполняемого "
                L"метода/модуля");
    }

    // Discards whatever the exception above may have logged, so the exact comparison below sees
    // just the records of the pushes.
    LoggedErrors().clear();
    BaseContext outer, inner;
    // A module frame brings its own context, but it has no method name to report as the outermost
    // one.
    auto module = Session::PushModule(&outer, L"Module");
    EXPECT_EQ(&CurrentContext(), &outer);
    EXPECT_TRUE(Session::OutermostMethodName().empty());
    // An empty name is logged as an error, yet the frame is still pushed: its context, id 42 and
    // protocol 3 are all in effect.
    auto method = Session::PushMethod(&inner, L"", 42, 3);
    EXPECT_EQ(&CurrentContext(), &inner);
    EXPECT_EQ(Session::CurrentMethod().Id(), 42u);
    EXPECT_EQ(Session::CurrentMethod().protocol, 3);
    // Comparing the whole list also shows that pushing the properly named module logged nothing.
    EXPECT_EQ(LoggedErrors(),
              std::vector<std::wstring>{L"Установка в сессию пустого названия метода."});
    // The method frame below has an empty name, so the outermost name reported is that of this
    // deeper frame.
    auto named = Session::PushMethod(&inner, L"Deep.Call", 7, 1);
    EXPECT_EQ(Session::OutermostMethodName().str(), L"Deep.Call");
    // Scopes are closed innermost first. Popping out of order ends the process, as the death test
    // below checks.
    Session::PopMethod(named);
    Session::PopMethod(method);
    // With both method frames gone, the module's frame is the current one, and it carries its name
    // in the modules list rather than as a method.
    EXPECT_EQ(Session::CurrentMethod().modules, std::vector<std::wstring>{L"Module"});
    EXPECT_EQ(&CurrentContext(), &outer);
    // Module scopes are closed by PopMethod as well; there is one stack of frames for both kinds.
    auto empty_module = Session::PushModule(&outer, L"");
    Session::PopMethod(empty_module);
    Session::PopMethod(module);
    // No frame is left, so the current context is no longer one that was pushed.
    EXPECT_NE(&CurrentContext(), &outer);
    EXPECT_EQ(LoggedErrors().back(), L"Установка в сессию пустого названия модуля.");
    SetErrorLogWriter(previous);
  });
}

TEST(SessionScopes, AFrameStaysWhereItIsWhileCallsNestAndCopiesAreApart) {
  RunOnFreshThread([] {
    // Reading the session data or a header on a fresh thread must work before anything has been
    // pushed.
    EXPECT_TRUE(ContextEnvironment::GetSessionData().frames.empty());
    EXPECT_TRUE(Session::GetHeader(L"x-none").empty());
    BaseContext context;
    auto outer = Session::PushMethod(&context, L"Outer.Call", 1, 1);
    // This reference is held across 300 more pushes, so the stack may grow only in ways that leave
    // existing frames at their addresses.
    const MethodContext& kept = Session::CurrentMethod();
    // Enough nesting to outgrow any first block of frames.
    std::vector<Session::MethodScope> nested;
    // Ids run from 100 to 399. Together with the outer frame that makes 301 frames, the last with
    // id 399.
    for (int i = 0; i < 300; ++i) {
      nested.push_back(Session::PushMethod(&context, L"Nested.Call", 100 + i, 1));
    }
    // Comparing addresses, not just contents, shows that the first frame was not moved when the
    // stack grew.
    EXPECT_EQ(&kept, &ContextEnvironment::GetSessionData().frames.begin()[0]);
    EXPECT_EQ(kept.method, L"Outer.Call");
    EXPECT_EQ(Session::CurrentMethod().Id(), 399u);

    const SessionData& session = ContextEnvironment::GetSessionData();
    // The copy owns its frames: popping the session's stack down to one must leave all 301 in the
    // copy.
    FrameStack copy = session.frames;
    EXPECT_EQ(copy.size(), 301u);
    for (auto it = nested.rbegin(); it != nested.rend(); ++it) Session::PopMethod(*it);
    EXPECT_EQ(session.frames.size(), 1u);
    EXPECT_EQ(copy.size(), 301u);
    EXPECT_EQ(copy.back().Id(), 399u);
    // Assignment replaces the contents, so the copy shrinks from 301 frames to 1, and below from 1
    // to none.
    copy = session.frames;
    EXPECT_EQ(copy.size(), 1u);
    Session::PopMethod(outer);
    EXPECT_TRUE(session.frames.empty());
    // A stack emptied by pops may still hold storage, but iterating over it must visit nothing.
    EXPECT_EQ(session.frames.begin(), session.frames.end());
    copy = session.frames;
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy.begin(), copy.end());
  });
}

TEST(SessionScopesDeathTest, BrokenNestingEndsTheProcess) {
  // The statements below start threads. This style runs the test binary anew for each death check
  // instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A default-made scope belongs to no push, so there is no frame it could close.
  EXPECT_DEATH(RunOnFreshThread([] {
                 Session::MethodScope scope;
                 Session::PopMethod(scope);
               }),
               "");
  EXPECT_DEATH(RunOnFreshThread([] {
                 BaseContext a, b;
                 auto first = Session::PushMethod(&a, L"A", 1, 1);
                 auto second = Session::PushMethod(&b, L"B", 2, 1);
                 (void)second;
                 // The frame of the second scope is still on top, so closing the first would break
                 // the nesting.
                 Session::PopMethod(first);
               }),
               "");
}

TEST(SessionCookies, ParsedOncePerOutermostScope) {
  RunOnFreshThread([] {
    // Covers the parsing rules in one text: blanks around names and values are dropped, the first
    // "=" splits a pair so b keeps "two=2", and empty pieces between semicolons are skipped.
    Session::Headers().Add(L"cookie", L" a = 1 ; b=two=2;;");
    Session::Headers().Add(L"X-Other", L"a=9");
    // Header names match in any case, so this is a second cookie header. Its a=3 replaces the a=1
    // from the first.
    Session::Headers().Add(L"COOKIE", L"a=3");
    BaseContext context;
    auto scope = Session::PushMethod(&context, L"M", 1, 1);
    EXPECT_EQ(Session::GetCookie(L"a"), std::optional<std::wstring>(L"3"));
    EXPECT_EQ(Session::GetCookie(std::wstring(L"b")), std::optional<std::wstring>(L"two=2"));
    // Cookie names, unlike header names, are case-sensitive.
    EXPECT_EQ(Session::GetCookie(L"A"), std::nullopt);
    // Parsing sets the flags to 0, whereas a default-made Cookie starts with 1.
    EXPECT_EQ(ContextEnvironment::GetSessionData().cookies->at(L"a").flags, 0);
    EXPECT_EQ(Cookie().flags, 1);
    EXPECT_EQ(Session::GetHeader(L"x-other").str(), L"a=9");
    EXPECT_TRUE(Session::GetHeader(L"missing").empty());

    // Still within the scope: the parsed map is kept even when the headers change.
    Session::Headers().Add(L"Cookie", L"c=4");
    EXPECT_EQ(Session::GetCookie(L"c"), std::nullopt);
    // Closing the outermost scope ends the life of the parsed map, so the next lookup reads the
    // headers again and finds c.
    Session::PopMethod(scope);
    EXPECT_EQ(Session::GetCookie(L"c"), std::optional<std::wstring>(L"4"));
  });
}

TEST(SessionIdentifier, NumbersFromKeyZero) {
  // The first character is skipped, whatever it is; then come eight hex digits, a separator and
  // eight more. So 0000001f gives 31 and 000000ff gives 255. A text shorter than 39 characters, a
  // group with a non-hex character and a null id give 0.
  const struct {
    const wchar_t* id;
    std::uint64_t first, second;
  } cases[] = {
      {L"{0000001f-000000ff-0000-0000-0000-00000000000}", 31, 255},  // 47 characters
      {L"x0000001f-ABCDEF01-xxxxxxxxxxxxxxxxxxxx", 31, 0xABCDEF01},  // 39 characters
      {L"x0000001f-ABCDEF01-xxxxxxxxxxxxxxxxxxx", 0, 0},             // 38 characters
      {L"x00g0001f-0000001z-xxxxxxxxxxxxxxxxxxxxx", 0, 0},
      {nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    // A new thread for each case keeps the identifier of one case from reaching the next.
    RunOnFreshThread([&] {
      // The session identifier is read from the current context under the integer key 0.
      CurrentContext().SetValue(0, c.id);
      EXPECT_EQ(Session::SessionIdFirstNumber(), c.first) << (c.id ? c.id : L"");
      EXPECT_EQ(Session::SessionIdSecondNumber(), c.second);
    });
  }
}

TEST(SessionThreads, EachThreadHasItsOwnState) {
  EXPECT_EQ(ExecutionContext::CurrentStorage(), nullptr);
  std::atomic<SessionData*> seen[2] = {nullptr, nullptr};
  std::atomic<int*> depth[2] = {nullptr, nullptr};
  std::thread threads[2];
  std::latch both(2);  // keeps both threads alive while the addresses are compared
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      EXPECT_EQ(ExecutionContext::CurrentStorage(), nullptr);
      seen[i] = &ContextEnvironment::GetSessionData();
      // This returns a reference to the counter itself, while Session::CallDepth() gives its
      // value.
      depth[i] = &detail::CurrentCallDepth();
      EXPECT_EQ(Session::CallDepth(), 0);
      // The threads add 1 and 2 respectively, so a counter shared by mistake would show a wrong
      // sum in one of them.
      detail::CurrentCallDepth() += i + 1;
      EXPECT_EQ(Session::CallDepth(), i + 1);
      // With no frame pushed the pointer form gives null, where CurrentContext() still returns a
      // context.
      EXPECT_EQ(Session::CurrentContextPtr(), nullptr);
      // Had one thread ended early, its freed state could be handed to the other at the same
      // address, and the comparison below would fail for no reason.
      both.arrive_and_wait();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_NE(seen[0].load(), seen[1].load());
  EXPECT_NE(depth[0].load(), depth[1].load());
}

TEST(SessionThreads, ForeignObjectInSlotZeroIsAMismatch) {
  RunOnFreshThread([] {
    // Slot 0 is where the session data lives. Filling it with a variable of another type before
    // the first access makes the type check fail.
    detail::GetLocalSlots()[0] =
        std::make_unique<ContextEnvironment::DefaultTypedContextVariable<int>>();
    try {
      ContextEnvironment::GetSessionData();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      // "expected" names the type found in the slot and "requested" the one asked for. Both are
      // mangled typeid names as GCC and Clang spell them, so the text depends on that ABI.
      EXPECT_EQ(e.Details(), L"Context type mismatch: expected = i requested = " +
                                 std::wstring(L"N4quor11SessionDataE"));
    }
  });
}

// An execution-context host of the simplest kind: one context with one storage.
class TestStorage : public IExecutionContextStorage {
 public:
  // The storage owns its values only through the cleanup stored beside each one; destroying it is
  // what frees them.
  ~TestStorage() override {
    for (auto& [key, entry] : values) entry.second(entry.first);
  }
  void* Get(const ExecutionContextKey& key) override {
    auto it = values.find(Bytes(key));
    return it == values.end() ? nullptr : it->second.first;
  }
  void Set(const ExecutionContextKey& key, void* value, void (*cleanup)(void*)) override {
    values[Bytes(key)] = {value, cleanup};
  }
  // The length is given explicitly, so zero bytes inside a key do not cut it short, and keys
  // compare by all 16 bytes.
  static std::string Bytes(const ExecutionContextKey& key) {
    return std::string(reinterpret_cast<const char*>(key.bytes), 16);
  }
  std::map<std::string, std::pair<void*, void (*)(void*)>> values;
};
class TestContext : public IExecutionContext {
 public:
  IExecutionContextStorage* Storage() override { return storage; }
  // Not owned. Null stands for a context without storage, a case the test checks.
  IExecutionContextStorage* storage = nullptr;
};
class TestRegistry : public IExecutionContextRegistry {
 public:
  IExecutionContext* Current() override { return current; }
  IExecutionContext* current = nullptr;
};

TEST(SessionExecutionContext, ValuesLiveInTheContextStorageWhenThereIsOne) {
  TestRegistry registry;
  TestContext context;
  auto storage = std::make_unique<TestStorage>();
  // SetRegistry returns the registry it replaces; null shows that none was left installed before
  // this test.
  ASSERT_EQ(ExecutionContext::SetRegistry(&registry), nullptr);
  EXPECT_EQ(ExecutionContext::CurrentStorage(), nullptr);  // no current context
  registry.current = &context;
  EXPECT_EQ(ExecutionContext::CurrentStorage(), nullptr);  // no storage
  context.storage = storage.get();
  EXPECT_EQ(ExecutionContext::CurrentStorage(), storage.get());

  // Two threads in one execution context share its session and call depth.
  SessionData* first = nullptr;
  // Each thread is joined before the next starts, so the shared session needs no locking here.
  std::thread([&] {
    first = &ContextEnvironment::GetSessionData();
    SetContextValue(L"k", L"shared");
    detail::CurrentCallDepth() = 5;
  }).join();
  std::thread([&] {
    EXPECT_EQ(&ContextEnvironment::GetSessionData(), first);
    EXPECT_STREQ(GetContextValue(L"k"), L"shared");
    EXPECT_EQ(Session::CallDepth(), 5);
  }).join();
  // One entry is the session data, the other the call depth; the second thread reused both and
  // added none.
  EXPECT_EQ(storage->values.size(), 2u);

  // The registry goes first, so that no later lookup can reach the storage about to be freed.
  ExecutionContext::SetRegistry(nullptr);
  EXPECT_EQ(GetContextValue(L"k"), nullptr);  // back to this thread's own session
  EXPECT_EQ(Session::CallDepth(), 0);
  storage.reset();  // frees the session data and the counter
}

}  // namespace
