// AnyValue::Parse over UTF-8 bytes, which reads the bytes directly: whatever it reads must come out
// exactly as reading the decoded text does (values, positions counted in characters, error texts,
// exceptions), including for the texts the direct reader leaves to the decoding one.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/text/encoding.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"
#include "core/values/parse_error.h"
#include "core/values/tests/test_support.h"

namespace quor {
namespace {

using testing::StrictEqual;

// What one parse did: its result, the handler's text, or the exception that left it.
struct Outcome {
  std::size_t last = 0;
  std::wstring error;
  std::string thrown;  // the exception's type, empty when none
  std::wstring details;
  int code = 0;
  AnyValue value;

  bool operator==(const Outcome& other) const {
    return last == other.last && error == other.error && thrown == other.thrown &&
           details == other.details && code == other.code && StrictEqual(value, other.value);
  }
};

template <class Parse>
Outcome Run(Parse&& parse) {
  Outcome outcome;
  outcome.last = ParseFailedPosition;  // kept when an exception leaves the parse
  outcome.value = AnyValue(L"before");
  try {
    outcome.last = parse(outcome.value, [&](const std::wstring& e) { outcome.error = e; });
  } catch (const Exception& e) {
    outcome.thrown = typeid(e).name();
    outcome.details = e.Details();
    outcome.code = e.ErrorCode();
  }
  return outcome;
}

// The bytes through the UTF-8 entry point.
Outcome Direct(const std::string& bytes) {
  return Run([&](AnyValue& value, auto handler) {
    return value.Parse(bytes.data(), bytes.size(), Encoding::Utf8, handler);
  });
}

// The bytes decoded whole first, then read as wide text: what the entry point always did.
Outcome Decoded(const std::string& bytes) {
  return Run([&](AnyValue& value, auto handler) {
    const std::wstring text = DecodeToString<Encoding::Utf8>(bytes, ExceptionThrowPolicy{});
    return value.Parse(text, handler);
  });
}

std::string Describe(const Outcome& o) {
  std::ostringstream out;
  out << "last=" << o.last << " thrown=" << o.thrown << " code=" << o.code
      << " error=" << ToUtf8(o.error) << " details=" << ToUtf8(o.details) << " value=" << o.value;
  return out.str();
}

std::string Repeat(const std::string& unit, unsigned count) {
  std::string text;
  for (unsigned i = 0; i < count; ++i) text += unit;
  return text;
}

constexpr std::size_t kFailed = ParseFailedPosition;

TEST(JsonUtf8, ReadsAsTheDecodedTextReads) {
  struct Case {
    std::string bytes;
    std::size_t last;   // the result; kFailed for an error or an exception
    const char* value;  // the value written back as UTF-8, when the parse succeeds
  };
  const std::string deepest = Repeat("[", kMaxJsonDepth) + Repeat("]", kMaxJsonDepth);
  const std::string too_deep = Repeat("[", kMaxJsonDepth + 1) + Repeat("]", kMaxJsonDepth + 1);
  const Case cases[] = {
      // Keys and texts beyond ASCII; positions count characters, not bytes.
      {"{\"ключ\":\"значение\"}", 18, "{\"ключ\":\"значение\"}"},
      {"  [\"Жж\", 1 ]  tail", 11, "[\"Жж\",1]"},
      {"{\"😀\":\"a😀b\",\"é\":1}", 16, "{\"é\":1,\"😀\":\"a😀b\"}"},
      // Escapes: surrogate pairs joined, the short ones, and unknown ones keeping the backslash.
      {"\"\\uD83D\\uDE00\\u0416\\u00e9\"", 25, "\"😀Жé\""},
      {"\"a\\/\\a\\v\\q\\é\\\\\"", 14, "\"a/\\u0007\\u000B\\\\q\\\\é\\\\\""},
      {"\"\\u0000x\"", 8, "\"\\u0000x\""},
      // Broken escapes leave as JsonUnescape's internal error, without the handler.
      {"\"\\uD800\"", kFailed, nullptr},
      {"[\"ok\",\"\\uDC00\"]", kFailed, nullptr},
      {"\"\\uD83D\\u0041\"", kFailed, nullptr},
      {"\"\\uD83Dx\"", kFailed, nullptr},
      {"\"\\u12\"", kFailed, nullptr},
      {"{\"\\uZZZZ\":1}", kFailed, nullptr},
      // Invalid UTF-8 anywhere, after the value too, fails the decoding as a whole.
      {"[\"\xFF\"]", kFailed, nullptr},
      {"[1,\xC3]", kFailed, nullptr},
      {"\"\xE2\x82\"", kFailed, nullptr},
      {"\"\xED\xA0\x80\"", kFailed, nullptr},
      {"\"\xC0\x80\"", kFailed, nullptr},
      {"{\"a\":1}\xED\xA0\x80", kFailed, nullptr},
      {"[1] \xC3", kFailed, nullptr},
      {"\"\\\xFF\"", kFailed, nullptr},
      // A byte order mark is a character like any other, and no white space.
      {"\xEF\xBB\xBF{}", kFailed, nullptr},
      // White space beyond ASCII as the platform knows it.
      {"\xC2\xA0[1,\xE2\x80\x87 2]\xE2\x80\xAF", 7, "[1,2]"},
      {"{\"a\"\xC2\xA0:\xC2\xA0true}", 11, "{\"a\":true}"},
      // Text after the value is not read, be it ASCII or not.
      {"1\xD9\xA3", 0, "1"},
      {"[1]]", 2, "[1]"},
      {"nullЖ", 3, "null"},
      {"[1\xD9\xA3]", kFailed, nullptr},
      // Numbers.
      {"9223372036854775807", 18, "9223372036854775807"},
      {"-9223372036854775808", 19, "-9223372036854775808"},
      {"9223372036854775808", kFailed, nullptr},
      {"[1e400]", 6, "[null]"},
      {"123456789012345678901234567890.5", 31, "1.23456789012346e+29"},
      {"0." + std::string(100, '1'), 101, "0.111111111111111"},
      {"[+5,.5,5.,-0,1E2]", 16, "[5,0.5,5.0,0,100.0]"},
      {"0x10", 0, "0"},
      // Integers on both sides of 18 digits, with leading zeros and signs, and broken ones.
      {"[999999999999999999,-999999999999999999,000000000000000000012,-0000000000000000001,18]",
       85, "[999999999999999999,-999999999999999999,12,-1,18]"},
      {"[1234567890123456789,-1234567890123456789]", 41,
       "[1234567890123456789,-1234567890123456789]"},
      {"[-]", kFailed, nullptr},
      {"[1-2]", kFailed, nullptr},
      {"[--1]", kFailed, nullptr},
      {"[-+1]", kFailed, nullptr},
      // Literals in any case.
      {"[TrUe,nULL,False]", 16, "[true,null,false]"},
      {"tru", kFailed, nullptr},
      // Control characters stand in strings as they are.
      {"\"a\x01\tb\"", 5, "\"a\\u0001\\tb\""},
      // Repeated keys keep their first value; members come out in key order.
      {"{\"b\":1,\"a\":2,\"b\":{\"x\":[3]}}", 26, "{\"a\":2,\"b\":1}"},
      // Errors of every parser.
      {"", kFailed, nullptr},
      {" \n ", kFailed, nullptr},
      {"[1 2]", kFailed, nullptr},
      {"{\"ж\" 1}", kFailed, nullptr},
      {"{\"ж\":1,}", kFailed, nullptr},
      {"[\"ж\",", kFailed, nullptr},
      {"\"жж", kFailed, nullptr},
      // The nesting limit.
      {deepest, 2 * kMaxJsonDepth - 1, deepest.c_str()},
      {too_deep, kFailed, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size() < 200 ? c.bytes : c.bytes.substr(0, 20) + "...");
    const Outcome direct = Direct(c.bytes);
    const Outcome decoded = Decoded(c.bytes);
    EXPECT_TRUE(direct == decoded)
        << "direct:  " << Describe(direct) << "\ndecoded: " << Describe(decoded);
    EXPECT_EQ(direct.last, c.last) << Describe(direct);
    if (c.value) {
      EXPECT_EQ(ToUtf8(direct.value.ToString()), c.value);
    } else {
      // A failure leaves the value as it was, whichever way it was reported.
      EXPECT_EQ(direct.value.GetText(), L"before");
      EXPECT_TRUE(!direct.error.empty() || !direct.thrown.empty()) << Describe(direct);
    }
  }
}

TEST(JsonUtf8, ErrorsAreThoseOfTheDecodedText) {
  // The reasons and positions (in characters) come from reading the decoded text.
  const std::string bytes = "{\"имя\":[1,2 3]}";
  const Outcome outcome = Direct(bytes);
  EXPECT_EQ(outcome.last, kFailed);
  EXPECT_EQ(outcome.error,
            L"Строка \"{\"имя\":[1,2 3]}\" в позиции 12 не соответствует формату "
            L"JSON-массива:\nНе удалось прочитать разделитель между значениями "
            L"массива из строки. Отсутствует символ ','");
  // Without a handler the entry point throws its own exception with the same text.
  AnyValue value;
  try {
    value.Parse(bytes, Encoding::Utf8);
    ADD_FAILURE();
  } catch (const AnyValueBadStringException& e) {
    EXPECT_EQ(e.Details(), outcome.error);
  }
  // Invalid UTF-8 is the decoder's error, before any JSON is read.
  EXPECT_THROW(value.Parse(std::string("[1,,\xFF]"), Encoding::Utf8), EncodeException);
  // A broken escape is JsonUnescape's internal error, the handler never called.
  const Outcome escape = Direct("[\"\\uDE00\"]");
  EXPECT_TRUE(escape.error.empty());
  EXPECT_EQ(escape.code, -1);
  EXPECT_FALSE(escape.thrown.empty());
}

// Random edits of valid documents: whatever the direct reader makes of them equals what reading
// the decoded text makes of them.
TEST(JsonUtf8, EditedDocumentsReadAsTheirDecodedText) {
  const std::vector<std::string> documents = {
      "{\"name\":\"component-1\",\"title\":\"Компонент\",\"size\":123,\"ratio\":1.5,"
      "\"depends\":[\"a\",\"b\"],\"on\":true,\"off\":false,\"none\":null}",
      "[{\"k\\\"q\":\"x\\ny\\u0416\\uD83D\\uDE00\"},[[],{}],-0.25e-3,\"😀\",\"é\"]",
      "{\n  \"ключ\": [\n    1,\n    2\n  ],\n  \"b\": {\"a\": \"z\"}\n}",
  };
  const std::vector<std::string> insertions = {"[",
                                               "]",
                                               "{",
                                               "}",
                                               ",",
                                               ":",
                                               "\"",
                                               "\\",
                                               "\\u",
                                               "\\uD800",
                                               "\\uDC00",
                                               "1",
                                               "e",
                                               "-",
                                               ".",
                                               "true",
                                               "nul",
                                               " ",
                                               "\n",
                                               "\xC2\xA0",
                                               "\xE2\x80\xAF",
                                               "\xEF\xBB\xBF",
                                               "\xFF",
                                               "\xC3",
                                               "\xED\xA0\x80",
                                               "Ж",
                                               "😀",
                                               "\x01",
                                               "\xD9\xA3"};
  std::mt19937 random(20261213);
  int agreed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = documents[random() % documents.size()];
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
      const std::size_t at = random() % (bytes.size() + 1);
      switch (random() % 4) {
        case 0:
          if (at < bytes.size()) bytes.erase(at, 1);
          break;
        case 1:
          bytes.insert(at, insertions[random() % insertions.size()]);
          break;
        case 2:
          bytes.resize(at);
          break;
        default:
          if (at < bytes.size()) bytes[at] = static_cast<char>(random());
          break;
      }
    }
    const Outcome direct = Direct(bytes);
    const Outcome decoded = Decoded(bytes);
    if (direct == decoded) {
      ++agreed;
    } else {
      ADD_FAILURE() << "bytes: " << bytes << "\ndirect:  " << Describe(direct)
                    << "\ndecoded: " << Describe(decoded);
    }
  }
  EXPECT_EQ(agreed, 3000);
}

}  // namespace
}  // namespace quor
