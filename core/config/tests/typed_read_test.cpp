// Tests of typed reads: the conversion table, the three mismatch messages, strict and lenient
// reads, the array grammar, the getters and read registrations.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>

#include "core/config/config.h"
#include "core/config/tests/config_test_support.h"
#include "core/text/translate.h"

namespace quor {
namespace {

using testing_support::LogCapture;
using testing_support::StoreValue;
using testing_support::UniqueName;
using V = ParameterValue::Variant;

using testing_support::Store;
// Stores a value under a fresh name, reads it back as a type that may or may not fit, and checks
// the result, the exception and the log. SetText goes through Set, which declares the value a
// String, while StoreValue puts in a value of a chosen kind with a chosen declared type.
// MismatchOf runs a read and turns a type mismatch into its details text, so that expected
// messages compare as plain strings. Reads act on the shared process-wide store, so a test that
// checks log lines creates its LogCapture before the read in question.
std::wstring SetText(const std::wstring& stem, const std::wstring& text) {
  std::wstring name = UniqueName(stem);
  Store().Set(name, text, ConfigLayer::Runtime);
  return name;
}

// The details of the ParameterValueTypeMismatch a read throws, or "" when it does not throw.
template <class F>
std::wstring MismatchOf(F&& read) {
  // Only a type mismatch is caught. Any other exception leaves the function and fails the test, so
  // an empty result means that the read went through.
  try {
    read();
  } catch (const ParameterValueTypeMismatch& e) {
    EXPECT_EQ(e.ErrorCode(), -1);
    // The message meant for users stays general; the parameter's name and value appear in the
    // details alone.
    EXPECT_EQ(e.Message(), L"An internal server error occurred.\nPlease try again later.");
    return e.Details();
  }
  return L"";
}

TEST(TypedReadTest, TypeNamesInMessagesAreThePlatformsTypeNames) {
  const std::wstring name = SetText(L"names", L"not a value");
  struct Case {
    std::wstring expected;
    std::function<void()> read;
  };
  // These reads pass false for strictness and still throw, because the text has the declared type
  // String; only values of type Unknown are forgiven, as a later test shows. The expected names
  // are what typeid gives under the Itanium C++ ABI with libstdc++, so another standard library
  // would spell the text array differently.
  const Case cases[] = {
      {L"b", [&] { Store().TryGet<bool>(name, false); }},
      {L"l", [&] { Store().TryGet<long>(name, false); }},
      {L"i", [&] { Store().TryGet<int>(name, false); }},
      {L"N4quor8OptArrayINSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEEEE",
       [&] { Store().TryGet<OptArray<std::wstring>>(name, false); }},
      {L"N4quor15ClusterEndpointE", [&] { Store().TryGet<ClusterEndpoint>(name, false); }},
      {L"N4quor8DateTimeE", [&] { Store().GetImpl().Snapshot()->TryGet<DateTime>(name, false); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MismatchOf(c.read), L"Значение параметра \"" + name + L"\" типа \"String\" не " +
                                      L"соответствует запрашиваемому типу данных \"" + c.expected +
                                      L"\": \"not a value\".");
  }
  // A text read never fails, so its type name shows in no message: check it directly.
  EXPECT_STREQ(typeid(std::wstring).name(), "NSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEE");
}

TEST(TypedReadTest, BooleanTextsIgnoreCaseAndLogTheStringTypeWarning) {
  struct Case {
    const wchar_t* text;
    std::optional<bool> expected;  // none: mismatch
  };
  // The whole text must be one of the four words, in any letter case. A space on either side
  // spoils it, and "1", "0" and "yes" are not accepted.
  const Case cases[] = {
      {L"true", true},   {L"TRUE", true},   {L"True", true}, {L"да", true},   {L"ДА", true},
      {L"false", false}, {L"FaLsE", false}, {L"нет", false}, {L"НЕТ", false}, {L"1", {}},
      {L"0", {}},        {L" true", {}},    {L"true ", {}},  {L"", {}},       {L"yes", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.text, c.text + wcslen(c.text)));
    const std::wstring name = SetText(L"bool", c.text);
    LogCapture log;
    if (c.expected) {
      // The default is the opposite of the expected value, so a read that wrongly fell back to it
      // could not pass.
      EXPECT_EQ(Store().GetBoolOr(name, !*c.expected), *c.expected);
      const auto warnings = log.TextsOfType(kWarningRecordType);
      // The conversion succeeds, but exactly one warning asks for the value to be declared with
      // its real type.
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0], L"Значение параметра \"" + name +
                                 L"\" типа \"String\" извлечено с типом данных \"b\". Необходимо "
                                 L"задавать реальный тип значения параметра.");
    } else {
      const std::wstring details = MismatchOf([&] { Store().GetBoolOr(name, true); });
      EXPECT_EQ(details, L"Значение параметра \"" + name +
                             L"\" типа \"String\" не соответствует запрашиваемому типу данных "
                             L"\"b\": \"" +
                             c.text + L"\".");
      // Logged as an error before it is thrown.
      const auto errors = log.TextsOfType(kErrorRecordType);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], details);
    }
  }
}

TEST(TypedReadTest, IntegerTextsReadStrictlyWithLeadingSpaceOnly) {
  struct Case {
    const wchar_t* text;
    std::optional<long> as_long;  // none: mismatch
    std::optional<int> as_int;
    bool int_out_of_range;
  };
  // The table takes long to be 64 bits wide. White space is accepted in front, the no-break space
  // U+00A0 included, but not behind. 2147483648 is one above the largest int: it still reads as a
  // long, so the 32-bit read reports a value out of range. 9223372036854775808 is one above the
  // largest long, and there both reads report a plain mismatch, because the text does not parse as
  // an integer at all.
  const Case cases[] = {
      {L"42", 42, 42, false},
      {L"  -7", -7, -7, false},
      {L"+15", 15, 15, false},
      {L"\u00A012", 12, 12, false},
      {L"12 ", {}, {}, false},
      {L"1.5", {}, {}, false},
      {L"", {}, {}, false},
      {L"-", {}, {}, false},
      {L"2147483647", 2147483647L, 2147483647, false},
      {L"-2147483648", -2147483648L, std::numeric_limits<int>::min(), false},
      {L"2147483648", 2147483648L, {}, true},
      {L"-2147483649", -2147483649L, {}, true},
      {L"-9223372036854775808", std::numeric_limits<long>::min(), {}, true},
      {L"9223372036854775807", std::numeric_limits<long>::max(), {}, true},
      {L"9223372036854775808", {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.text, c.text + wcslen(c.text)));
    const std::wstring name = SetText(L"int", c.text);
    if (c.as_long) {
      EXPECT_EQ(Store().GetLongOr(name, 0), *c.as_long);
    } else {
      EXPECT_EQ(MismatchOf([&] { Store().GetLongOr(name, 0); }),
                L"Значение параметра \"" + name +
                    L"\" типа \"String\" не соответствует запрашиваемому типу данных \"l\": \"" +
                    c.text + L"\".");
    }
    // Created after the 64-bit read, so it holds only what the 32-bit read logs.
    LogCapture log;
    if (c.as_int) {
      EXPECT_EQ(Store().GetIntOr(name, 0), *c.as_int);
      EXPECT_TRUE(log.Take().empty()) << "a 32-bit read logs no String-type warning";
    } else if (c.int_out_of_range) {
      // The out-of-range message leaves out the declared type, unlike the mismatch message in the
      // last branch.
      EXPECT_EQ(MismatchOf([&] { Store().GetIntOr(name, 0); }),
                L"Значение параметра \"" + name +
                    L"\" выходит за пределы допустимых значений запрашиваемого типа данных "
                    L"\"i\": \"" +
                    c.text + L"\".");
    } else {
      EXPECT_EQ(MismatchOf([&] { Store().GetIntOr(name, 0); }),
                L"Значение параметра \"" + name +
                    L"\" типа \"String\" не соответствует запрашиваемому типу данных \"i\": \"" +
                    c.text + L"\".");
    }
  }
}

TEST(TypedReadTest, StoredKindsConvertByTheTable) {
  HashTable table;
  table.Set(L"k", AnyValue(1L));
  struct Case {
    V value;
    std::optional<bool> as_bool;
    std::optional<long> as_long;
    std::optional<int> as_int;
    bool int_out_of_range;
  };
  // 5000000000 fits a long but exceeds 2147483647, so it is the one row whose 32-bit read reports
  // a value out of range.
  const Case cases[] = {
      {V(true), true, {}, {}, false},
      {V(5L), {}, 5, 5, false},
      {V(5000000000L), {}, 5000000000L, {}, true},
      {V(2.0), {}, {}, {}, false},  // a real never converts to an integer
      {V(AnyValue(true)), true, {}, {}, false},
      {V(AnyValue(9L)), {}, 9, {}, false},  // an any-value does not read as a 32-bit integer
      {V(table), {}, {}, {}, false},
      {V(Date()), {}, {}, {}, false},
      {V(OptArray<long>{1L}), {}, {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.index());
    const std::wstring name = UniqueName(L"kinds");
    // Every row is declared as Number whatever it holds, and the Boolean still reads as bool. For
    // values that are not texts the stored kind decides the conversion, not the declared type.
    StoreValue(name, c.value, CloudConfigType::Number);
    // Every kind reads as its text form.
    EXPECT_EQ(Store().TryGet<std::wstring>(name, true), ParameterValue::ToStoredText(c.value));
    if (c.as_bool) {
      EXPECT_EQ(Store().TryGet<bool>(name, true), c.as_bool);
    } else {
      // Details that are not empty mean that the read threw a type mismatch.
      EXPECT_NE(MismatchOf([&] { Store().TryGet<bool>(name, false); }), L"");
    }
    if (c.as_long) {
      EXPECT_EQ(Store().TryGet<long>(name, true), c.as_long);
    } else {
      EXPECT_NE(MismatchOf([&] { Store().TryGet<long>(name, false); }), L"");
    }
    if (c.as_int) {
      EXPECT_EQ(Store().TryGet<int>(name, true), c.as_int);
    } else {
      const std::wstring details = MismatchOf([&] { Store().TryGet<int>(name, false); });
      // Tells the two failures apart by wording: a value that is too large has its own message,
      // and every other refusal must not use it.
      EXPECT_EQ(details.find(L"выходит за пределы") != std::wstring::npos, c.int_out_of_range)
          << std::string(details.begin(), details.end());
    }
  }
}

TEST(TypedReadTest, TextsOfOtherTypesReadOnlyAsTextAndThirtyTwoBitIntegers) {
  // Only String texts are parsed for Booleans and 64-bit integers; the 32-bit read parses the
  // text of any type.
  const std::wstring name = UniqueName(L"password_text");
  // The same text "12" serves both integer reads below: the 32-bit one parses it, while the 64-bit
  // one refuses it because the declared type is Password and not String.
  StoreValue(name, std::wstring(L"12"), CloudConfigType::Password);
  EXPECT_EQ(Store().TryGet<int>(name, true), 12);
  EXPECT_EQ(Store().TryGet<std::wstring>(name, true), L"12");
  const std::wstring details = MismatchOf([&] { Store().TryGet<long>(name, false); });
  // The value of a Password parameter never shows in the message.
  EXPECT_EQ(details, L"Значение параметра \"" + name +
                         L"\" типа \"Password\" не соответствует запрашиваемому типу данных "
                         L"\"l\": \"***\".");
}

TEST(TypedReadTest, UnknownTypeMismatchIsAWarningUnlessTheReadIsStrict) {
  const std::wstring name = UniqueName(L"unknown");
  StoreValue(name, std::wstring(L"abc"), CloudConfigType::Unknown);
  // The message names no declared type, since there is none to state.
  const std::wstring message = L"Значение параметра \"" + name +
                               L"\" не соответствует запрашиваемому типу данных \"i\": \"abc\".";
  {
    LogCapture log;
    // The caller's default comes back with one warning. The same text declared as String would
    // throw here, as the integer table shows.
    EXPECT_EQ(Store().GetIntOr(name, 17), 17);
    const auto lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].type, kWarningRecordType);
    EXPECT_EQ(lines[0].text, message);
  }
  {
    LogCapture log;
    // A strict read of the same value throws, and the same message is logged as an error instead
    // of a warning.
    EXPECT_EQ(MismatchOf([&] { Store().TryGet<int>(name, true); }), message);
    EXPECT_EQ(log.TextsOfType(kErrorRecordType), std::vector<std::wstring>{message});
  }
}

TEST(TypedReadTest, MissingValuesGiveTheDefault) {
  const std::wstring name = UniqueName(L"missing");
  EXPECT_FALSE(Store().Has(name));
  EXPECT_FALSE(Store().Has(L""));
  EXPECT_EQ(Store().GetStringOr(name, L"по умолчанию"), L"по умолчанию");
  EXPECT_EQ(Store().GetStringOrEmpty(name), L"");
  EXPECT_TRUE(Store().GetBoolOr(name, true));
  EXPECT_EQ(Store().GetIntOr(name, -3), -3);
  // The default needs 41 bits, so passing it through a 32-bit integer on the way would be noticed.
  EXPECT_EQ(Store().GetLongOr(name, 1L << 40), 1L << 40);
  OptArray<std::wstring> fallback{std::wstring(L"x")};
  EXPECT_EQ(Store().GetStringArrayOr(name, fallback), fallback);
  // A missing parameter is no mismatch: even a strict read returns no value instead of throwing.
  EXPECT_FALSE(Store().TryGet<bool>(name, true).has_value());
}

TEST(TypedReadTest, GetStringInsistsOnAValue) {
  const std::wstring name = UniqueName(L"required");
  LogCapture log;
  try {
    Store().GetString(name);
    FAIL() << "no exception";
  } catch (const ParameterValueTypeMismatch&) {
    // The narrower handler has to come first. Placed after the one for Exception it would not be
    // reached, and a mismatch could pass for the missing-value error.
    FAIL() << "wrong exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Details(), L"Значение параметра \"" + name + L"\" не задано.");
    EXPECT_EQ(e.ErrorCode(), -1);
  }
  EXPECT_EQ(log.TextsOfType(kErrorRecordType).size(), 1u);
  // The name that has just failed now holds a real, and GetString returns its text form; it asks
  // for a value, not for a value of the text kind.
  StoreValue(name, 3.5, CloudConfigType::Number);
  EXPECT_EQ(Store().GetString(name), L"3.5");
}

TEST(TypedReadTest, ArrayGrammar) {
  using A = OptArray<std::wstring>;
  struct Case {
    std::wstring text;
    std::optional<A> expected;  // none: not an array
  };
  const Case cases[] = {
      {L"[]", A{}},
      {L"[   ]", A{}},
      {L"[\"a\"]", A{std::wstring(L"a")}},
      {L"[ \"a\" , null , \"b\\\"c\" ]",
       A{std::wstring(L"a"), std::nullopt, std::wstring(L"b\"c")}},
      {L"[null]", A{std::nullopt}},
      {L"[\"\"]", A{std::wstring()}},
      {L"[\"x]y\"]", A{std::wstring(L"x]y")}},
      {L"[\"\\u0416\\n\"]", A{std::wstring(L"Ж\n")}},
      // An item ending in an escaped backslash, then another item.
      {L"[\"a\\\\\", \"b\"]", A{std::wstring(L"a\\"), std::wstring(L"b")}},
      {L"[\"a\\\\\\\"\"]", A{std::wstring(L"a\\\"")}},
      {L" [\"a\"]", {}},
      {L"[\"a\"] ", {}},
      {L"[\"a\" \"b\"]", {}},
      {L"[\"a\",]", {}},
      {L"[,\"a\"]", {}},
      {L"[\"a\",,\"b\"]", {}},
      {L"[\"a\"null]", {}},
      {L"[nul]", {}},
      {L"[nullx]", {}},
      {L"[\"a]", {}},
      {L"[\"a\\\"]", {}},
      {L"[1]", {}},
      {L"[x\"a\"]", {}},
      {L"[", {}},
      {L"]", {}},
      {L"", {}},
      {L"\"a\"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.text.begin(), c.text.end()));
    const std::wstring name = SetText(L"array", c.text);
    if (c.expected) {
      // No row contains the word "default", so a read that fell back to the default could not pass
      // for a parsed array, not even in the rows that expect an empty one.
      EXPECT_EQ(Store().GetStringArrayOr(name, A{std::wstring(L"default")}), *c.expected);
    } else {
      EXPECT_EQ(MismatchOf([&] { Store().GetStringArrayOr(name, A{}); }),
                L"Значение параметра \"" + name +
                    L"\" типа \"String\" не соответствует запрашиваемому типу данных "
                    L"\"N4quor8OptArrayINSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEEEE\": "
                    L"\"" +
                    c.text + L"\".");
    }
  }
}

TEST(TypedReadTest, BrokenEscapeInAnArrayItemIsAReadError) {
  // The item is well formed as a quoted text, so the grammar accepts it. It fails only when
  // decoded: D800 is the first half of a surrogate pair and has no second half here.
  const std::wstring name = SetText(L"array_escape", L"[\"\\ud800\"]");
  LogCapture log;
  try {
    Store().GetStringArrayOr(name, {});
    FAIL() << "no exception";
  } catch (const ParameterValueTypeMismatch&) {
    FAIL() << "a broken escape is not a type mismatch";
  } catch (const Exception& e) {
    // Only the start of the details is compared; the cause follows the colon.
    EXPECT_EQ(e.Details().rfind(L"Ошибка при чтении параметра \"" + name + L"\": ", 0), 0u);
  }
}

TEST(TypedReadTest, AnyValueReadsKeepTextsAsTexts) {
  // The text looks like a JSON array, but reading it as an any-value keeps it a text. It is not
  // parsed on the reader's behalf.
  const std::wstring name = SetText(L"any", L"[1,2]");
  LogCapture log;
  const auto value = Store().GetImpl().Snapshot()->TryGet<AnyValue>(name, true);
  ASSERT_TRUE(value);
  ASSERT_EQ(value->Type(), AnyValue::ValueType::Text);
  EXPECT_EQ(value->GetText(), L"[1,2]");

  const std::wstring array_name = UniqueName(L"any_array");
  // An array of numbers does convert to an any-value, its null item included, but the read logs a
  // warning that asks the caller to request the array type itself.
  StoreValue(array_name, OptArray<long>{1L, std::nullopt}, CloudConfigType::ArrayNumber);
  // Drops the lines logged so far, so the comparison below sees only the warnings of the next
  // read.
  log.Take();
  const auto array = Store().GetImpl().Snapshot()->TryGet<AnyValue>(array_name, true);
  ASSERT_TRUE(array);
  EXPECT_EQ(array->ToString(), L"[1,null]");
  EXPECT_EQ(log.TextsOfType(kWarningRecordType),
            std::vector<std::wstring>{L"Значение параметра \"" + array_name +
                                      L"\" типа \"ArrayNumber\" извлечено с типом данных "
                                      L"\"quor::AnyValue\". Необходимо запрашивать тип данных "
                                      L"\"quor::ArrayInt64\" или \"quor::ArrayDouble\"."});
}

TEST(TypedReadTest, AnyValueRowsOfTheConversionTable) {
  HashTable table;
  table.Set(L"k", AnyValue(L"v"));
  struct Case {
    V value;
    std::wstring json;  // empty: does not convert
  };
  // The first row shows that a text stays a text: written out as JSON it comes back in quotes with
  // its inner quotes escaped, not as an object. The row holding a parsed any-value prints as a
  // real array. Times, dates, date-times and cluster endpoints have no any-value form, so those
  // rows expect no JSON.
  const Case cases[] = {
      {V(std::wstring(L"{\"a\":1}")), L"\"{\\\"a\\\":1}\""},
      {V(true), L"true"},
      {V(-5L), L"-5"},
      {V(2.5), L"2.5"},
      {V(table), L"{\"k\":\"v\"}"},
      {V(AnyValue::FromString(L"[1,\"x\"]")), L"[1,\"x\"]"},
      {V(OptArray<std::wstring>{std::wstring(L"a"), std::nullopt}), L"[\"a\",null]"},
      {V(OptArray<long>{3L}), L"[3]"},
      {V(OptArray<double>{0.5, std::nullopt}), L"[0.5,null]"},
      {V(Time()), L""},
      {V(Date()), L""},
      {V(DateTime::PosInfinity()), L""},
      {V(ClusterEndpoint()), L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.index());
    const std::wstring name = UniqueName(L"any_rows");
    StoreValue(name, c.value, CloudConfigType::AnyValue);
    const auto snapshot = Store().GetImpl().Snapshot();
    if (c.json.empty()) {
      // Strictness is off here, yet the read throws, since the declared type is not Unknown.
      EXPECT_THROW(snapshot->TryGet<AnyValue>(name, false), ParameterValueTypeMismatch);
    } else {
      const auto value = snapshot->TryGet<AnyValue>(name, true);
      ASSERT_TRUE(value);
      EXPECT_EQ(value->ToString(), c.json);
    }
  }
}

TEST(TypedReadTest, ValuesOfTheRequestedKindAreCopied) {
  const std::wstring array_name = UniqueName(L"copy_array");
  // The null item checks that gaps in an array survive the read.
  const OptArray<std::wstring> array{std::wstring(L"x"), std::nullopt};
  StoreValue(array_name, array, CloudConfigType::ArrayString);
  EXPECT_EQ(Store().TryGet<OptArray<std::wstring>>(array_name, true), array);

  const std::wstring time_name = UniqueName(L"copy_time");
  // Infinity is stored as a date-time and not as a word, so it has to come back without any
  // parsing.
  StoreValue(time_name, DateTime::NegInfinity(), CloudConfigType::DateTime);
  EXPECT_EQ(Store().GetImpl().Snapshot()->TryGet<DateTime>(time_name, true),
            DateTime::NegInfinity());

  // GetClusterEndpoint looks under names that start with this prefix, so the value must be stored
  // under the full name to be found.
  const std::wstring endpoint_name = L"clusters." + UniqueName(L"copy");
  const ClusterEndpoint endpoint(L"[{\"slaves\":[\"amqp://b\"]}]");
  StoreValue(endpoint_name, endpoint, CloudConfigType::ClusterEndpoint);
  EXPECT_EQ(Store().GetClusterEndpoint(endpoint_name, ClusterEndpoint()), endpoint);
  // A text of another type than String is not parsed as an array.
  const std::wstring typed_text = UniqueName(L"typed_text");
  StoreValue(typed_text, std::wstring(L"[\"a\"]"), CloudConfigType::Multiline);
  EXPECT_THROW(Store().GetStringArrayOr(typed_text, {}), ParameterValueTypeMismatch);
}

TEST(TypedReadTest, DateTimeReadsTheDefaultFormAndSpecialWords) {
  // Stores each text under a new name and reads it strictly, so a text that does not parse throws
  // instead of giving an empty result.
  const auto read = [](const std::wstring& text) {
    const std::wstring name = SetText(L"datetime", text);
    return Store().GetImpl().Snapshot()->TryGet<DateTime>(name, true);
  };
  EXPECT_EQ(read(L"infinity"), DateTime::PosInfinity());
  // The special words are accepted in any letter case. The comparison works because
  // not-a-date-time equals itself, unlike NaN.
  EXPECT_EQ(read(L"NOT-A-DATETIME"), DateTime::NotADateTime());
  const auto parsed = read(L"2024-01-02T10:20:30");
  // Ends the test here if there is no value, since the lines below dereference the result.
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Year(), 2024);
  EXPECT_EQ(parsed->Hour(), 10u);
  // The whole text has to be used up: a valid date-time followed by more characters is refused.
  EXPECT_THROW(read(L"2024-01-02T10:20:30 trailing"), ParameterValueTypeMismatch);
}

TEST(TypedReadTest, ClusterEndpointNamesGetThePrefix) {
  const std::wstring stem = UniqueName(L"brokers");
  const std::wstring text = L"[{\"master\":\"amqp://a\"}]";
  Store().Set(L"clusters." + stem, text, ConfigLayer::Runtime);
  const ClusterEndpoint expected(text);
  // The short name gets the prefix added; the next line passes the full name, which must not be
  // prefixed a second time.
  EXPECT_EQ(Store().GetClusterEndpoint(stem, ClusterEndpoint()), expected);
  EXPECT_EQ(Store().GetClusterEndpoint(L"clusters." + stem, ClusterEndpoint()), expected);
  EXPECT_TRUE(Store().GetClusterEndpoint(UniqueName(L"none"), ClusterEndpoint()).Empty());

  // An endpoint text has to be a JSON array. A bare object is a type mismatch, even though it has
  // the same key as the item that was accepted above.
  Store().Set(L"clusters." + stem, L"{\"master\":\"a\"}", ConfigLayer::Runtime);
  EXPECT_THROW(Store().GetClusterEndpoint(stem, ClusterEndpoint()), ParameterValueTypeMismatch);
}

TEST(TypedReadTest, RegistrationsCollectNamesReadOnTheirThreadWhileTheyLive) {
  const std::wstring before = UniqueName(L"before");
  const std::wstring missing = UniqueName(L"missing");
  const std::wstring present = SetText(L"present", L"1");
  const std::wstring other_thread = UniqueName(L"other");
  const std::wstring after = UniqueName(L"after");

  // Read before any registration exists, so this name must appear in none of the sets below.
  Store().GetIntOr(before, 0);
  auto registration = Store().MakeContextRegistration();
  {
    auto nested = Store().MakeContextRegistration();
    // The parameter has no value, yet its name is collected. This read happens under two live
    // registrations, and both record it: the nested one here and the outer one in the later check.
    Store().GetBoolOr(missing, false);
    EXPECT_EQ(nested->ReadNames(), Config::ChangedNames{missing});
  }
  Store().GetIntOr(present, 0);
  // The join makes sure that the other thread's read is finished before the check, so its name is
  // missing because of the thread and not because of timing.
  std::thread([&] { Store().GetIntOr(other_thread, 0); }).join();
  EXPECT_EQ(registration->ReadNames(), (Config::ChangedNames{missing, present}));
  // Ends the first registration before the next one is made, so the check below shows that a new
  // registration starts empty and inherits no names.
  registration.reset();
  auto later = Store().MakeContextRegistration();
  Store().GetIntOr(after, 0);
  EXPECT_EQ(later->ReadNames(), Config::ChangedNames{after});
}

}  // namespace
}  // namespace quor
