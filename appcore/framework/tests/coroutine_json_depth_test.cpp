// JSON at the readers' nesting limit on a coroutine's small stack: the logic thread's coroutines
// read configuration and messages, so the deepest document the readers accept must be read,
// written back and released there without touching the guard page; one level more is refused.
#include <gtest/gtest.h>

#include <string>

#include "appcore/framework/coroutine.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"
#include "core/values/parse_error.h"

namespace quor::appcore {
namespace {

// `depth` containers opened by `open` and closed by `close` around the innermost scalar.
std::wstring Nest(const std::wstring& open, const std::wstring& inner, const std::wstring& close,
                  unsigned depth) {
  std::wstring text;
  for (unsigned i = 0; i < depth; ++i) text += open;
  text += inner;
  for (unsigned i = 0; i < depth; ++i) text += close;
  return text;
}

// The reader's error for the container that goes one level too deep, at `position`.
std::wstring TooDeep(const std::wstring& text, std::size_t position) {
  return L"Строка \"" + text + L"\" в позиции " + std::to_wstring(position) +
         L" не соответствует JSON-формату:\nПревышена допустимая глубина вложенности массивов и "
         L"объектов";
}

struct Outcome {
  std::wstring written;        // the document at the limit, written back
  std::size_t parsed_end = 0;  // where the array reader stopped on it
  std::size_t deeper_end = 0;  // what the reader returned one level deeper
  std::wstring deeper_error;   // the text its handler received
  std::wstring thrown;         // the exception of the throwing entry point
  bool body_finished = false;
};

// Each shape ends in a scalar whose reading needs the most stack of its kind (an escaped string,
// a float), and one shape repeats keys, whose later values are read into a scratch slot.
struct Shape {
  const char* name;
  unsigned containers;  // opened by one `open`
  std::wstring open;
  std::wstring inner;
  std::wstring close;
  std::wstring written;  // the writer's text of the document at the limit
};

TEST(CoroutineJsonDepthTest, DocumentAtTheLimitFitsACoroutineStack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer makes every frame several times larger (650-950 bytes a "
                  "level here); the budget is that of uninstrumented builds";
#endif
  static_assert(kMaxJsonDepth % 2 == 0);
  constexpr unsigned n = kMaxJsonDepth;
  const Shape shapes[] = {
      {"arrays", 1, L"[", L"-1.5e-7", L"]", Nest(L"[", L"-1.5e-07", L"]", n)},
      {"objects", 1, L"{\"k\":", L"\"\\u0416\\n\"", L"}", Nest(L"{\"k\":", L"\"Ж\\n\"", L"}", n)},
      {"object in array", 2, L"[{\"a\":", L"true", L"}]", Nest(L"[{\"a\":", L"true", L"}]", n / 2)},
      {"repeated keys", 1, L"{\"a\":1,\"a\":", L"null", L"}", L"{\"a\":1}"},
  };

  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const std::wstring at_limit =
        Nest(shape.open, shape.inner, shape.close, kMaxJsonDepth / shape.containers);
    // One more container around the innermost scalar.
    const std::size_t innermost = at_limit.rfind(shape.open) + shape.open.size();
    const std::wstring deeper = at_limit.substr(0, innermost) + L"[" + shape.inner + L"]" +
                                at_limit.substr(innermost + shape.inner.size());
    Outcome outcome;
    CoroutineStack stack;
    Coroutine co(stack, L"json", false, nullptr);
    co.Start([&] {
      try {
        {
          const AnyValue value = AnyValue::FromString(at_limit);
          outcome.written = value.ToString();
        }  // released here, on this stack
        if (at_limit.front() == L'[') {
          MixedArray array;
          outcome.parsed_end = array.Parse(at_limit);
        } else {
          HashTable table;
          outcome.parsed_end = table.FromString(at_limit);
        }
        AnyValue value;
        outcome.deeper_end =
            value.Parse(deeper, [&](const std::wstring& error) { outcome.deeper_error = error; });
        try {
          AnyValue::FromString(deeper);
        } catch (const AnyValueBadStringException& e) {
          outcome.thrown = e.Details();
        }
        outcome.body_finished = true;
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    });
    ASSERT_TRUE(outcome.body_finished);
    EXPECT_FALSE(co.IsSuspended());
    EXPECT_EQ(outcome.written, shape.written);
    EXPECT_EQ(outcome.parsed_end, at_limit.size() - 1);
    EXPECT_EQ(outcome.deeper_end, ParseFailedPosition);
    EXPECT_EQ(outcome.deeper_error, TooDeep(deeper, innermost));
    EXPECT_EQ(outcome.thrown, TooDeep(deeper, innermost));
  }
}

}  // namespace
}  // namespace quor::appcore
