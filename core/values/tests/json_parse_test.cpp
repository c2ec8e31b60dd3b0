// The JSON readers of values, arrays and objects: the shared error protocol (template, position,
// reason, the entry point's exception), the nesting limit, and what a failed parse leaves.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"

namespace quor {
namespace {

// Runs the JSON readers of AnyValue, MixedArray and HashTable on whole texts and checks the value,
// the returned position and the error wording. Entry selects which of the three is called; each
// error case goes through ThrownError, which catches the exception, and, except for trailing text,
// through ParseError, which collects the message by a handler. Both must give the same message.
// The remaining tests cover the nesting limit, the content kept after a failure, blanks, repeated
// and similar keys, and the escapes of the writer, with some texts read from UTF-8 as well.
enum class Entry { Value, Array, Object };

// These words follow the position in a message and tell which parser met the error, not which
// entry point was called: "[1" given to a value is reported with the words for arrays.
constexpr const wchar_t* kValue = L"не соответствует JSON-формату";
constexpr const wchar_t* kArray = L"не соответствует формату JSON-массива";
constexpr const wchar_t* kObject = L"не соответствует формату JSON-объекта";

// One text with the error expected from it. The position counts characters from 0. Where the text
// ends too soon it is that of the last character, 6 for "[1, 2  ", and 0 for an empty text.
struct ErrorCase {
  Entry entry;
  std::wstring text;
  const wchar_t* template_words;  // which parser found the error
  std::size_t position;
  std::wstring reason;
};

// Runs the entry point with a handler that keeps the text; returns it (empty when no error).
std::wstring ParseError(Entry entry, const std::wstring& text) {
  std::wstring error;
  // The handler receives the full message; with it the parser reports failure by its return value
  // instead of throwing its format exception.
  auto keep = [&](const std::wstring& e) { error = e; };
  std::size_t result = 0;
  switch (entry) {
    case Entry::Value: {
      AnyValue value;
      result = value.Parse(text, keep);
      break;
    }
    case Entry::Array: {
      MixedArray array;
      result = array.Parse(text, keep);
      break;
    }
    case Entry::Object: {
      HashTable table;
      result = table.FromString(text, keep);
      break;
    }
  }
  // Exactly one of the two must happen: a message with ParseFailedPosition, or no message with a
  // real position.
  EXPECT_EQ(error.empty(), result != ParseFailedPosition);
  return error;
}

// The error as the entry point throws it without a handler; FromString for values, so that the
// trailing-text check runs too.
std::wstring ThrownError(Entry entry, const std::wstring& text) {
  // Each catch below stands for one entry point. An error found deep inside still leaves as the
  // exception of the outermost call, so "[1" read as a value throws AnyValueBadStringException
  // although its words speak of an array.
  try {
    switch (entry) {
      case Entry::Value:
        AnyValue::FromString(text);
        break;
      case Entry::Array: {
        MixedArray array;
        array.Parse(text);
        break;
      }
      case Entry::Object: {
        HashTable table;
        table.FromString(text);
        break;
      }
    }
  } catch (const AnyValueBadStringException& e) {
    EXPECT_EQ(entry, Entry::Value) << "exception type follows the entry point";
    return e.Details();
  } catch (const MixedArrayBadStringException& e) {
    EXPECT_EQ(entry, Entry::Array) << "exception type follows the entry point";
    return e.Details();
  } catch (const HashTableBadStringException& e) {
    EXPECT_EQ(entry, Entry::Object) << "exception type follows the entry point";
    return e.Details();
  }
  // Reached when nothing was thrown. The empty text then fails the comparison in the caller.
  return L"";
}

TEST(JsonParseErrors, TemplatePositionAndReason) {
  // Reasons that several rows share are named once here; the others are written out in their rows.
  const std::wstring comma =
      L"Не удалось прочитать разделитель между значениями массива из "
      L"строки. Отсутствует символ ','";
  const std::wstring no_close =
      L"Не удалось прочитать следующее значение массива из строки. Отсутствует закрывающий "
      L"символ ']'";
  // Reported where the quote should stand: 1 for "{a:1}", and 8 for the 2 in {"a":1, 2}. If the
  // text ends after the comma, it is the position of the comma.
  const std::wstring open_key =
      L"Ошибка функции разбора строки, ожидалась открывающая кавычка ключа ассоциативного массива";
  // An unclosed key is reported at its opening quote, not at the end of the text.
  const std::wstring close_key =
      L"Ошибка функции разбора строки, ожидалась закрывающая кавычка ключа ассоциативного массива";
  // The position is that of the first character after the blanks: in {"a" 1} the 1 stands at 5.
  const std::wstring colon = L"Ожидается разделитель между ключом и значением ':'";
  // Rows are grouped by entry point. A token that reads well but is followed by more text fails at
  // the first leftover character: "0x10" gives the integer 0 and then fails at 1, on the x. A
  // token that cannot be read fails at its own start, leading blanks counted, so " tru" gives 1.
  const ErrorCase cases[] = {
      // Values.
      {Entry::Value, L"", kValue, 0, L"Передана пустая строка"},
      {Entry::Value, L"   ", kValue, 2, L"Передана пустая строка"},
      {Entry::Value, L"1 2", kValue, 2,
       L"Непробельные символы после распознанного значения типа int."},
      {Entry::Value, L"nullx", kValue, 4,
       L"Непробельные символы после распознанного значения типа null."},
      {Entry::Value, L"0x10", kValue, 1,
       L"Непробельные символы после распознанного значения типа int."},
      {Entry::Value, L"\"a\" \"b\"", kValue, 4,
       L"Непробельные символы после распознанного значения типа text."},
      {Entry::Value, L"nul", kValue, 0, L"Ожидался null-литерал"},
      {Entry::Value, L" tru", kValue, 1, L"Ожидался true-литерал"},
      {Entry::Value, L"fals", kValue, 0, L"Ожидался false-литерал"},
      {Entry::Value, L"fAlsy", kValue, 0, L"Ожидался false-литерал"},
      {Entry::Value, L"\"abc", kValue, 0,
       L"Для строкового значения не найдена закрывающая кавычка"},
      {Entry::Value, L"\"ab\\\"", kValue, 0,
       L"Для строкового значения не найдена закрывающая кавычка"},
      {Entry::Value, L"x", kValue, 0, L"Ожидался числовой литерал"},
      {Entry::Value, L"9223372036854775808", kValue, 0,
       L"Не удалось разобрать значение целочисленного литерала"},
      {Entry::Value, L"-9223372036854775809", kValue, 0,
       L"Не удалось разобрать значение целочисленного литерала"},
      {Entry::Value, L"-", kValue, 0, L"Не удалось разобрать значение целочисленного литерала"},
      {Entry::Value, L"1-2", kValue, 0, L"Не удалось разобрать значение целочисленного литерала"},
      {Entry::Value, L".", kValue, 0, L"Не удалось разобрать значение вещественного литерала"},
      {Entry::Value, L" e5", kValue, 1, L"Не удалось разобрать значение вещественного литерала"},
      {Entry::Value, L"1.2.3", kValue, 0, L"Не удалось разобрать значение вещественного литерала"},
      {Entry::Value, L"nan", kValue, 0, L"Ожидался null-литерал"},
      {Entry::Value, L"inf", kValue, 0, L"Ожидался числовой литерал"},
      {Entry::Value, L"[1,]", kValue, 3, L"Ожидался числовой литерал"},
      {Entry::Value, L"[1", kArray, 1, no_close},
      {Entry::Value, L"{\"a\" 1}", kObject, 5, colon},
      // Arrays.
      {Entry::Array, L"", kArray, 0, L"Отсутствует открывающий символ '['"},
      {Entry::Array, L"x", kArray, 0, L"Отсутствует открывающий символ '['"},
      {Entry::Array, L"  {}", kArray, 2, L"Отсутствует открывающий символ '['"},
      {Entry::Array, L"[1", kArray, 1, no_close},
      {Entry::Array, L"[1, 2  ", kArray, 6, no_close},
      {Entry::Array, L"[1 2]", kArray, 3, comma},
      {Entry::Array, L"[1,]", kValue, 3, L"Ожидался числовой литерал"},
      {Entry::Array, L"[,1]", kValue, 1, L"Ожидался числовой литерал"},
      {Entry::Array, L"[1,,2]", kValue, 3, L"Ожидался числовой литерал"},
      {Entry::Array, L"[1,", kValue, 2, L"Передана пустая строка"},
      {Entry::Array, L"[[1],{\"a\":tru}]", kValue, 10, L"Ожидался true-литерал"},
      // Objects.
      {Entry::Object, L"", kObject, 0, L"Нет открывающей скобки {"},
      {Entry::Object, L"[1]", kObject, 0, L"Нет открывающей скобки {"},
      {Entry::Object, L"   ", kObject, 2, L"Нет открывающей скобки {"},
      {Entry::Object, L"{\"a\" 1}", kObject, 5, colon},
      {Entry::Object, L"{\"a\"", kObject, 3, colon},
      {Entry::Object, L"{\"a\":1 \"b\":2}", kObject, 7,
       L"Ожидается разделитель между элементами в виде запятой ','"},
      {Entry::Object, L"{\"a\":1", kObject, 5, L"Не найдена закрывающая скобка '}'"},
      {Entry::Object, L"{\"a\":1  ", kObject, 7, L"Не найдена закрывающая скобка '}'"},
      {Entry::Object, L"{", kObject, 0, L"Не найдена закрывающая скобка '}'"},
      {Entry::Object, L"{a:1}", kObject, 1, open_key},
      {Entry::Object, L"{\"a:1}", kObject, 1, close_key},
      {Entry::Object, L"{\"a\":1,", kObject, 6, open_key},
      {Entry::Object, L"{\"a\":1, 2}", kObject, 8, open_key},
      {Entry::Object, L"{\"a\":}", kValue, 5, L"Ожидался числовой литерал"},
      {Entry::Object, L"{\"a\":[1 2]}", kArray, 8, comma},
  };
  for (const ErrorCase& c : cases) {
    // For "[1 2]" the message quotes the whole text, then gives position 3, the words for arrays,
    // a colon, a line break and the reason.
    const std::wstring expected = L"Строка \"" + c.text + L"\" в позиции " +
                                  std::to_wstring(c.position) + L" " + c.template_words + L":\n" +
                                  c.reason;
    EXPECT_EQ(ThrownError(c.entry, c.text), expected);
    // The handler receives the same text; FromString's trailing check is not part of Parse.
    if (c.reason.find(L"Непробельные") == std::wstring::npos) {
      EXPECT_EQ(ParseError(c.entry, c.text), expected);
    }
  }
}

TEST(JsonParseErrors, UnescapeErrorsLeaveWithoutTheHandler) {
  bool called = false;
  AnyValue value;
  // The escape is a high surrogate with no low one after it. This error passes the handler by, so
  // a caller that gives a handler must still expect exceptions.
  EXPECT_THROW(value.Parse(L"[\"\\uD800\"]", [&](const std::wstring&) { called = true; }),
               Exception);
  EXPECT_FALSE(called);
}

TEST(JsonParseErrors, DeepNestingIsRefusedWithoutACrash) {
  for (const wchar_t open : {L'[', L'{'}) {
    std::wstring text;
    // None of these containers is closed. The depth limit has to stop the reader before its
    // recursion uses up the stack, and an object needs a key before the next one can open inside
    // it.
    for (int i = 0; i < 100000; ++i) {
      text.push_back(open);
      if (open == L'{') text += L"\"k\":";
    }
    std::wstring error;
    // The old text shows below that a refused document leaves the value as it was.
    AnyValue value(L"kept");
    EXPECT_EQ(value.Parse(text, [&](const std::wstring& e) { error = e; }), ParseFailedPosition);
    EXPECT_NE(error.find(L"Превышена допустимая глубина вложенности"), std::wstring::npos);
    EXPECT_EQ(value.GetText(), L"kept");
    EXPECT_THROW(AnyValue::FromString(text), AnyValueBadStringException);
    MixedArray array;
    HashTable table;
    // Only the entry point that matches the bracket is tried, since the other would stop at the
    // first character and not reach the limit.
    if (open == L'[') {
      EXPECT_THROW(array.Parse(text), MixedArrayBadStringException);
    } else {
      EXPECT_THROW(table.FromString(text), HashTableBadStringException);
    }
  }
  // A document at the limit reads and writes back; one container more is refused at its bracket.
  std::wstring deep;
  // Each round opens two containers, an object and an array, so half the limit in rounds comes to
  // the limit when it is even.
  for (unsigned i = 0; i < kMaxJsonDepth / 2; ++i) deep += L"{\"a\":[";
  deep += L"1";
  for (unsigned i = 0; i < kMaxJsonDepth / 2; ++i) deep += L"]}";
  EXPECT_EQ(AnyValue::FromString(deep).ToString(), deep);
  // The digit appears once in the text, so its place is also where the added bracket of the deeper
  // text stands and where the error is expected.
  const std::size_t innermost = deep.find(L'1');
  const std::wstring deeper = deep.substr(0, innermost) + L"[1]" + deep.substr(innermost + 1);
  std::wstring error;
  AnyValue value;
  EXPECT_EQ(value.Parse(deeper, [&](const std::wstring& e) { error = e; }), ParseFailedPosition);
  EXPECT_EQ(error, L"Строка \"" + deeper + L"\" в позиции " + std::to_wstring(innermost) +
                       L" не соответствует JSON-формату:\nПревышена допустимая глубина "
                       L"вложенности массивов и объектов");
}

TEST(JsonParse, FailedParseKeepsTheOldContent) {
  MixedArray array;
  array.Parse(L"[1,2]");
  // The 3 is read before the text ends, yet it must not show in the array: new content replaces
  // the old only after a full parse.
  EXPECT_EQ(array.Parse(L"[3,", [](const std::wstring&) {}), ParseFailedPosition);
  EXPECT_EQ(AnyValue(array).ToString(), L"[1,2]");
  // The closing bracket is at 5. The parse replaces [1,2] rather than adding to it, and the tail
  // is ignored.
  EXPECT_EQ(array.Parse(L" [ 4 ]tail"), 5u);
  EXPECT_EQ(AnyValue(array).ToString(), L"[4]");

  HashTable table;
  table.FromString(L"{\"a\":1}");
  EXPECT_EQ(table.FromString(L"{\"b\":", [](const std::wstring&) {}), ParseFailedPosition);
  EXPECT_EQ(table.ToString(), L"{\"a\":1}");
  // The form that throws keeps the old content just as the form with a handler does.
  EXPECT_THROW(table.FromString(L"{\"b\":"), Exception);
  EXPECT_EQ(table.ToString(), L"{\"a\":1}");

  AnyValue value(5);
  EXPECT_EQ(value.Parse(L"[1,x]", [](const std::wstring&) {}), ParseFailedPosition);
  EXPECT_EQ(value.GetInt(), 5);
}

TEST(JsonParse, ValuesAndPositions) {
  struct Case {
    std::wstring text;
    std::wstring written;  // the parsed value written back
    std::size_t last;      // position of its last character
  };
  // A point or an exponent makes a number a float, so "1e2" is written back as 100.0 while "100"
  // stays an integer, and "-0" is the integer 0. Literals are read in any letter case.
  const Case cases[] = {
      {L" 7 ", L"7", 1},
      {L"TRUE", L"true", 3},
      {L"Null", L"null", 3},
      {L"fAlSe", L"false", 4},
      {L"1.0", L"1.0", 2},
      {L"1e2", L"100.0", 2},
      {L"100", L"100", 2},
      {L"+5", L"5", 1},
      {L".5", L"0.5", 1},
      {L"5.", L"5.0", 1},
      {L"-0", L"0", 1},
      {L"9223372036854775807", L"9223372036854775807", 18},
      {L"-9223372036854775808", L"-9223372036854775808", 19},
      {L"\"a\\u0041\\n\"", L"\"aA\\n\"", 10},
      {L"[]", L"[]", 1},
      {L"[ 1 , \"x\" ,null ]", L"[1,\"x\",null]", 16},
      {L"{ }", L"{}", 2},
      {L"\u00A0{\u2007\"a\"\u202F:\t1\n}\r\n", L"{\"a\":1}", 11},
      {L"{\"a\":1,\"a\":2}", L"{\"a\":1}", 12},  // the first value of a repeated key stays
      {L"{\"q\\\"k\":[true]}", L"{\"q\\\"k\":[true]}", 14},
      {L"[1]]", L"[1]", 2},
  };
  for (const Case& c : cases) {
    AnyValue value;
    // Parse returns the position of the last character it used, not the one after it: 1 for " 7 "
    // and 2 for "[1]]".
    EXPECT_EQ(value.Parse(c.text), c.last) << c.text.size();
    EXPECT_EQ(value.ToString(), c.written);
  }
  const AnyValue parsed = AnyValue::FromString(L"{\"n\":9223372036854775807,\"f\":1.5}");
  // The largest 64-bit integer has to stay an Int, because a double cannot hold it exactly.
  EXPECT_EQ(parsed.At(L"n").Type(), AnyValue::ValueType::Int);
  EXPECT_EQ(parsed.At(L"f").Type(), AnyValue::ValueType::Float);
  EXPECT_EQ(parsed.At(L"f").GetFloat(), 1.5);
}

// Runs of blanks of every length up to a few blocks, ending in a token, other white space, or the
// end of the text, through the wide and the UTF-8 entry points.
TEST(JsonParse, RunsOfBlanksOfAnyLengthSeparateTokens) {
  for (std::size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    const std::wstring b(n, L' ');
    // The same run stands in each gap between tokens, and also on both sides of a tab and of a
    // line feed, so a run can end in other white space as well as in a token.
    const std::wstring text = b + L"{" + b + L"\"k\"" + b + L":" + b + L"[" + b + L"1" + b + L"," +
                              b + L"\t" + b + L"\"ab\"" + b + L"\n" + b + L"]" + b + L"}";
    // Taken before the trailing run is added, so this is the place of the closing brace.
    const std::size_t last = text.size() - 1;
    AnyValue wide;
    EXPECT_EQ(wide.Parse(text + b), last);
    EXPECT_EQ(wide.ToString(), L"{\"k\":[1,\"ab\"]}");
    const std::string bytes = EncodeToString<Encoding::Utf8>(text + b, ExceptionThrowPolicy{});
    AnyValue narrow;
    // The text is plain ASCII, so the UTF-8 entry must return the same position as the wide one.
    EXPECT_EQ(narrow.Parse(bytes.data(), bytes.size(), Encoding::Utf8), last);
    EXPECT_EQ(narrow.ToString(), L"{\"k\":[1,\"ab\"]}");
    // White space beyond ASCII after a run, and a run up to the end of an unclosed array.
    EXPECT_EQ(AnyValue::FromString(b + L"\u00A0" + b + L"7" + b).GetInt(), 7);
    std::wstring error;
    // "[1" and n blanks make n + 2 characters, and the error is placed on the last of them, n + 1.
    // The space after the number in the search below keeps 1 from matching 12.
    EXPECT_EQ(wide.Parse(L"[1" + b, [&error](const std::wstring& e) { error = e; }),
              ParseFailedPosition);
    EXPECT_NE(error.find(L"в позиции " + std::to_wstring(n + 1) + L" "), std::wstring::npos)
        << error;
  }
}

// Keys met again are shared rather than read again; keys of one length that differ in a single
// character anywhere (whose hashes, taken from the ends, are mostly equal) must never be taken
// for one another, through either entry point.
TEST(JsonParse, KeysThatDifferInOneCharacterAreNeverTakenForOneAnother) {
  std::vector<std::wstring> keys;
  // Each length gives keys of k with a single x at different places, plus the key of k alone.
  // Above 20 characters the x moves three places at a time, which leaves 1055 keys in all.
  for (std::size_t length = 1; length <= 70; ++length) {
    for (std::size_t at = 0; at < length; at += (length > 20 ? 3 : 1)) {
      std::wstring key(length, L'k');
      key[at] = L'x';
      keys.push_back(key);
    }
    keys.emplace_back(length, L'k');
  }
  std::wstring text = L"[";
  // The first round brings keys the reader has not met, the next two bring them all again.
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      text += L"{\"" + keys[i] + L"\":" + std::to_wstring(i) + L"},";
    }
  }
  // Overwrites the comma after the last object.
  text.back() = L']';
  const std::string bytes = EncodeToString<Encoding::Utf8>(text, ExceptionThrowPolicy{});
  AnyValue narrow;
  // ASCII text again, so bytes and characters count alike.
  ASSERT_EQ(narrow.Parse(bytes.data(), bytes.size(), Encoding::Utf8), text.size() - 1);
  // The same checks run on the value read from wide text and on the one read from UTF-8.
  for (const AnyValue& read : {AnyValue::FromString(text), narrow}) {
    const MixedArray& objects = read.GetArray();
    ASSERT_EQ(objects.Size(), 3 * keys.size());
    for (std::size_t i = 0; i < objects.Size(); ++i) {
      const HashTable& object = objects.At(i).GetObject();
      ASSERT_EQ(object.Size(), 1u);
      // Each round repeats the keys in order, so object 1055 has keys[0] again, with the value 0.
      const std::size_t expected = i % keys.size();
      EXPECT_EQ(object.begin()->first, keys[expected]) << i;
      EXPECT_EQ(object.begin()->second.GetInt(), static_cast<std::int64_t>(expected));
    }
  }
}

TEST(JsonParse, TextAfterTheClosingBracketIsIgnoredByTheContainerEntries) {
  HashTable table;
  // The closing brace stands at 6; the word after it is neither read nor reported.
  EXPECT_EQ(table.FromString(L"  { \t }  trailing"), 6u);
  EXPECT_EQ(table.Size(), 0u);
  MixedArray array;
  // The arguments are the length, 7, and the start, 2. The returned 4 counts from the beginning of
  // the text, not from the start.
  EXPECT_EQ(array.ParseArray(L"xx[1]yy", 7, 2), 4u);
  EXPECT_EQ(array.Size(), 1u);
}

TEST(JsonParse, MembersComeInKeyOrderAndRepeatedKeysKeepTheirFirstValue) {
  struct Case {
    std::wstring text;
    std::wstring written;
  };
  // In the third row b keeps [1] and the later object is dropped. In the last, A (0x41) comes
  // before z (0x7A), and Я (0x42F) after both.
  const Case cases[] = {
      {L"{\"b\":1,\"a\":2}", L"{\"a\":2,\"b\":1}"},
      {L"{\"a\":1,\"a\":2,\"a\":3}", L"{\"a\":1}"},
      {L"{\"b\":[1],\"a\":{\"y\":1,\"x\":2},\"b\":{\"z\":0}}",
       L"{\"a\":{\"x\":2,\"y\":1},\"b\":[1]}"},
      {L"[{\"d\":0,\"c\":1,\"d\":2},{\"\":0,\"Я\":1,\"z\":2,\"A\":3}]",
       L"[{\"c\":1,\"d\":0},{\"\":0,\"A\":3,\"z\":2,\"Я\":1}]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnyValue::FromString(c.text).ToString(), c.written) << c.text.size();
    // Texts of an object also go through the table's own entry point, which refuses anything that
    // opens with a square bracket.
    if (c.text.front() == L'{') {
      HashTable table;
      table.FromString(c.text);
      EXPECT_EQ(table.ToString(), c.written);
    }
  }
  // Many members in reverse order, each repeated: the first values, in key order.
  std::wstring text = L"{";
  for (int i = 2000; i > 0; --i) {
    text += L"\"k" + std::to_wstring(i) + L"\":" + std::to_wstring(i) + L",";
    // The -1 marks the repeat: it would show in the check below if a later value replaced the
    // first.
    text += L"\"k" + std::to_wstring(i) + L"\":-1,";
  }
  text.back() = L'}';
  const AnyValue value = AnyValue::FromString(text);
  const HashTable& members = value.GetObject();
  ASSERT_EQ(members.Size(), 2000u);
  // Points into the table, which is not changed during the loop, so the address stays good.
  const HashKey* previous = nullptr;
  for (const auto& [key, member] : members) {
    if (previous) {
      // The order is that of code units, not of numbers: k10 comes before k2. A strict less also
      // rules out equal neighbours.
      EXPECT_TRUE(HashTable::KeyLess()(*previous, key));
    }
    // Dropping the k leaves the number, so member k17 must hold 17.
    EXPECT_EQ(member.GetInt(), std::stol(key.str().substr(1)));
    previous = &key;
  }
  // The value of a repeated key is read all the same: its errors are reported.
  std::wstring error;
  AnyValue kept(1);
  // The reader does not skip the value it is going to drop. In it the closing brace at 14 stands
  // where a number was expected after the comma.
  EXPECT_EQ(kept.Parse(L"{\"a\":1,\"a\":[1,}", [&](const std::wstring& e) { error = e; }),
            ParseFailedPosition);
  EXPECT_EQ(error,
            L"Строка \"{\"a\":1,\"a\":[1,}\" в позиции 14 не соответствует JSON-формату:\n"
            L"Ожидался числовой литерал");
  EXPECT_EQ(kept.GetInt(), 1);
}

TEST(JsonWrite, EscapesAtEveryPlaceOfLongTexts) {
  // Plain characters around one that needs an escape, at every place of texts of 1 to 20
  // characters: the writer tests whole blocks of characters at once.
  struct Escaped {
    wchar_t c;
    const wchar_t* written;
  };
  const Escaped escapes[] = {{L'"', L"\\\""},
                             {L'\\', L"\\\\"},
                             {L'\n', L"\\n"},
                             {L'\x01', L"\\u0001"},
                             {L'\x1F', L"\\u001F"},
                             {L'\x7F', L"\x7F"},
                             {L' ', L" "},
                             {static_cast<wchar_t>(-1), L"\\uFFFF"},
                             {static_cast<wchar_t>(0x1F600), L"\U0001F600"}};
  // Moving the character through all places of each length puts it at the start, in the middle and
  // at the end of a block, and in the rest that fills no block.
  for (std::size_t length = 1; length <= 20; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const Escaped& escape : escapes) {
        std::wstring text(length, L'ж');
        text[at] = escape.c;
        // The parts are at plain letters, the written form, and the length - at - 1 letters that
        // remain.
        const std::wstring expected = L"\"" + std::wstring(at, L'ж') + escape.written +
                                      std::wstring(length - at - 1, L'ж') + L"\"";
        const std::wstring written = AnyValue(text).ToString();
        ASSERT_EQ(written, expected) << length << " " << at << " " << static_cast<long>(escape.c);
        if (escape.c >= 0) {
          ASSERT_EQ(AnyValue::FromString(written).GetText(), text);
        }
      }
    }
  }
  // Escapes side by side, and a text that is nothing else.
  EXPECT_EQ(AnyValue(L"\"\"\\\n\t\x02x\"").ToString(), L"\"\\\"\\\"\\\\\\n\\t\\u0002x\\\"\"");
  // Nine line feeds in a row, so that escapes fill the text with no plain character between them.
  std::wstring newlines = L"\"";
  for (int i = 0; i < 9; ++i) newlines += L"\\n";
  EXPECT_EQ(AnyValue(std::wstring(9, L'\n')).ToString(), newlines + L"\"");
}

}  // namespace
}  // namespace quor
