// Tri-state booleans and flag sets: the fixed 32-character form, the list form over a flag
// dictionary, the bit list conversions and the stream operators.
#include "core/text/flags.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"

namespace quor {
namespace {

// The text an internal error carries for the user while no translator is installed. No test here
// installs one, so the message can be compared word for word.
constexpr wchar_t kUserMessage[] = L"An internal server error occurred.\nPlease try again later.";

// Writes the flags through a window over a local string. Commit gets the number of characters
// between start and end, so the string ends where the text does and whole strings can be compared.
std::wstring FixedForm(TriFlags flags) {
  std::wstring text;
  StlContainerAllocator<std::wstring> window(text);
  Flags::ToString(flags, window);
  window.Commit(window.end - window.start);
  return text;
}

// Builds a word from pairs of flag index and raw value, two bits for each flag: {31, 1} sets bit
// 62. Values are merged with OR, so naming an index twice with 1 and 2 gives 3. An index must stay
// below 32 and a value below 4, or bits land in another flag or outside the word.
TriFlags Word(std::initializer_list<std::pair<unsigned, unsigned>> values) {
  TriFlags flags;
  // The value is widened before the shift, because shifting a 32-bit number by 32 or more is
  // undefined and flags from 16 up need that.
  for (auto [k, v] : values) flags.bits |= std::uint64_t{v} << (2 * k);
  return flags;
}

std::wstring TriboolText(Tribool value) {
  std::wstring text;
  StlContainerAllocator<std::wstring> window(text);
  ToString(value, window);
  window.Commit(window.end - window.start);
  return text;
}

TEST(TriboolTest, TextForms) {
  EXPECT_EQ(TriboolText(Tribool::kTrue), L"true");
  EXPECT_EQ(TriboolText(Tribool::kFalse), L"false");
  EXPECT_EQ(TriboolText(Tribool::kIndeterminate), L"null");
  // A value outside the enumeration is written as "false", neither as "null" nor as an error.
  EXPECT_EQ(TriboolText(static_cast<Tribool>(7)), L"false");

  // Each state is read from a one-character form and from its full word; false and true also have
  // a digit. Writing uses only the full word.
  const std::pair<const wchar_t*, Tribool> good[] = {
      {L"0", Tribool::kFalse},         {L"F", Tribool::kFalse},
      {L"false", Tribool::kFalse},     {L"1", Tribool::kTrue},
      {L"T", Tribool::kTrue},          {L"true", Tribool::kTrue},
      {L"N", Tribool::kIndeterminate}, {L"null", Tribool::kIndeterminate},
  };
  for (const auto& [text, value] : good) EXPECT_EQ(FromString<Tribool>(text), value) << text;
  // Every text form reads back as its value.
  for (Tribool v : {Tribool::kTrue, Tribool::kFalse, Tribool::kIndeterminate}) {
    EXPECT_EQ(FromString<Tribool>(TriboolText(v)), v);
  }
  // Nothing is trimmed or guessed: an empty text, a leading blank, an unknown letter and a digit
  // other than 0 and 1 are all refused, and the error quotes the text as it came.
  for (const wchar_t* text : {L"", L" true", L"x", L"2"}) {
    try {
      FromString<Tribool>(text);
      ADD_FAILURE() << "accepted";
    } catch (const DeStringifyError& e) {
      EXPECT_EQ(e.Details(),
                L"Строка \"" + std::wstring(text) + L"\" не может быть преобразована в Tribool");
    }
  }
}

// Raw value 0 is written as '?', 1 as '-' and 2 as '+', with flag 0 leftmost. In the second
// example flag 0 is 2 and flag 31 is 1, so the text starts with '+' and ends with '-'.
TEST(FlagsTest, FixedFormExamples) {
  EXPECT_EQ(FixedForm(TriFlags{}), std::wstring(32, L'?'));
  EXPECT_EQ(FixedForm(Word({{0, 2}, {31, 1}})), L"+" + std::wstring(30, L'?') + L"-");
  EXPECT_EQ(FixedForm(Word({{1, 1}, {2, 2}})), L"?-+" + std::wstring(29, L'?'));
}

TEST(FlagsTest, FixedFormRoundTripsRandomWords) {
  // The seed is fixed, so a failure comes back with the same words on the next run.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 500; ++i) {
    TriFlags flags;
    // The remainder keeps each flag at 0, 1 or 2; a 3 would be refused when the word is written.
    for (unsigned k = 0; k < 32; ++k) flags.bits |= (rng() % 3) << (2 * k);
    const std::wstring text = FixedForm(flags);
    ASSERT_EQ(text.size(), 32u);
    ASSERT_EQ(Flags::FromString(text), flags) << std::string(text.begin(), text.end());
    // The optional-boolean list carries the same flags.
    const OptionalBoolList list = Flags::FromBits(flags.bits);
    ASSERT_EQ(list.size(), 32u);
    ASSERT_EQ(Flags::ToBits(list), flags.bits);
    for (unsigned k = 0; k < 32; ++k) {
      // Two questions in order: an empty optional means indeterminate, and only a filled one may
      // be dereferenced for true or false.
      const Tribool expected = !list[k]   ? Tribool::kIndeterminate
                               : *list[k] ? Tribool::kTrue
                                          : Tribool::kFalse;
      ASSERT_EQ(Flags::Get(flags, k), expected);
    }
  }
}

TEST(FlagsTest, FixedFormParsingErrorsAreConversionErrors) {
  // The errors provoked below would otherwise reach whatever writer is installed. The old one is
  // kept and put back at the end.
  const ErrorLogWriter previous = SetErrorLogWriter(nullptr);
  // A 33rd character is never looked at.
  EXPECT_EQ(Flags::FromString(std::wstring(32, L'?') + L"x"), TriFlags{});
  struct Case {
    std::wstring text;
    const wchar_t* details;
  };
  // Length and characters fail with different details. The last case shows that "1", a valid
  // tri-state text, is no valid character in the fixed form.
  const Case cases[] = {
      {std::wstring(31, L'?'), L"Строка недостаточной длины для преобразования в массив флагов!"},
      {std::wstring(), L"Строка недостаточной длины для преобразования в массив флагов!"},
      {std::wstring(31, L'?') + L"x", L"Недопустимый формат символа для преобразования во флаг!"},
      {L"1" + std::wstring(31, L'?'), L"Недопустимый формат символа для преобразования во флаг!"},
  };
  for (const auto& c : cases) {
    try {
      Flags::FromString(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const DeStringifyError& e) {
      EXPECT_EQ(e.Details(), c.details);
      EXPECT_EQ(e.ErrorCode(), -1);
      EXPECT_EQ(e.Message(), kUserMessage);  // carried over from the internal error
    }
  }
  SetErrorLogWriter(previous);
}

TEST(FlagsTest, InvalidFlagValueIsAnInternalError) {
  // Two bits can hold a 3, which stands for no state. Writing the word or turning it into a list
  // has to refuse it.
  const TriFlags broken = Word({{5, 3}});
  // The unary plus turns both lambdas into plain function pointers of one type, which the braced
  // list needs.
  for (auto call :
       {+[](TriFlags f) { FixedForm(f); }, +[](TriFlags f) { Flags::FromBits(f.bits); }}) {
    try {
      call(broken);
      ADD_FAILURE() << "accepted flag value 3";
    } catch (const DeStringifyError&) {
      ADD_FAILURE() << "not a conversion";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Details(), L"Недопустимое значение флага!");
      EXPECT_EQ(e.Message(), kUserMessage);
    }
  }
  // Reading a single flag is more lenient than writing the word: the same 3 comes back as
  // indeterminate, without an error.
  EXPECT_EQ(Flags::Get(broken, 5), Tribool::kIndeterminate);
}

// The order of the dictionary is the order of the list: the first item stands for flag 3 and the
// second for flag 0.
const std::uint8_t kDictionary[] = {3, 0};
const FlagIndexList kThreeThenZero(kDictionary, 2);

TEST(FlagsTest, ListForm) {
  EXPECT_EQ(Flags::ToListString(Word({{3, 2}, {0, 1}}), kThreeThenZero), L"[true,false]");
  // Flag 3 is not set in this word, so the first place reads null; an indeterminate flag still
  // takes up its place.
  EXPECT_EQ(Flags::ToListString(Word({{0, 2}}), kThreeThenZero), L"[null,true]");
  EXPECT_EQ(Flags::ToListString(Word({{3, 2}, {0, 1}}), FlagIndexList()), L"[]");
  try {
    Flags::ToListString(Word({{0, 3}}), kThreeThenZero);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Details(), L"Выход флага за пределы допустимых значений!");
  }

  TriFlags flags = Word({{7, 2}});  // cleared before parsing
  Flags::FromListString(flags, L"[true,n]", kThreeThenZero);
  EXPECT_EQ(flags, Word({{3, 2}}));
  // A list shorter than the dictionary is accepted, and the flags it does not reach stay
  // indeterminate. Flag 0 has no item here and remains 0.
  Flags::FromListString(flags, L"[true]", kThreeThenZero);
  EXPECT_EQ(flags, Word({{3, 2}}));
  Flags::FromListString(flags, L"[false,true]", kThreeThenZero);
  EXPECT_EQ(flags, Word({{3, 1}, {0, 2}}));
  // The list form of a word reads back as that word.
  const TriFlags word = Word({{3, 1}, {0, 2}});
  Flags::FromListString(flags, Flags::ToListString(word, kThreeThenZero), kThreeThenZero);
  EXPECT_EQ(flags, word);
}

TEST(FlagsTest, ListFormErrors) {
  const ErrorLogWriter previous = SetErrorLogWriter(nullptr);
  TriFlags flags;
  struct Case {
    const wchar_t* text;
    FlagIndexList dictionary;
    std::wstring details;
  };
  // Two kinds of failure: more items than the dictionary has places, as with three items for two
  // flags, and a text without both brackets. Each quotes the whole input inside a further pair of
  // brackets.
  const Case cases[] = {
      {L"[true,false,true]", kThreeThenZero,
       L"В строке [[true,false,true]] обнаружен выход строкового представления флагов за пределы "
       L"заданного формата"},
      {L"[true]", FlagIndexList(),
       L"В строке [[true]] обнаружен выход строкового представления флагов за пределы заданного "
       L"формата"},
      {L"true", kThreeThenZero, L"Строка [true] не может быть преобразована к набору флагов."},
      {L"[", kThreeThenZero, L"Строка [[] не может быть преобразована к набору флагов."},
      {L"[true", kThreeThenZero, L"Строка [[true] не может быть преобразована к набору флагов."},
  };
  for (const auto& c : cases) {
    try {
      Flags::FromListString(flags, c.text, c.dictionary);
      ADD_FAILURE() << "accepted";
    } catch (const DeStringifyError&) {
      // A broken list is reported as an internal error; only an item that cannot be read as a
      // tri-state, checked after the loop, is a conversion error.
      ADD_FAILURE() << "not an internal error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Details(), c.details);
      EXPECT_EQ(e.Message(), kUserMessage);
    }
  }
  // An item is read as a tri-state text, without skipping blanks.
  EXPECT_THROW(Flags::FromListString(flags, L"[ true]", kThreeThenZero), DeStringifyError);
  // A dictionary index past the word is refused instead of shifting out of it.
  const std::uint8_t bad[] = {40};
  EXPECT_THROW(Flags::ToListString(TriFlags{}, FlagIndexList(bad, 1)), Exception);
  EXPECT_THROW(Flags::FromListString(flags, L"[true]", FlagIndexList(bad, 1)), Exception);
  SetErrorLogWriter(previous);
}

TEST(FlagsTest, StreamOperators) {
  const TriFlags flags = Word({{0, 2}, {31, 1}});
  std::ostringstream out;
  out << flags;
  EXPECT_EQ(out.str(), "+" + std::string(30, '?') + "-");

  // Blanks before the word are skipped and reading stops at the next one, so " rest" does not
  // disturb the flags.
  std::istringstream in("  " + out.str() + " rest");
  TriFlags read;
  in >> read;
  EXPECT_EQ(read, flags);

  std::wistringstream win(L"\t" + std::wstring(32, L'+'));
  win >> read;
  EXPECT_EQ(Flags::Get(read, 17), Tribool::kTrue);

  const ErrorLogWriter previous = SetErrorLogWriter(nullptr);
  // The bytes C3 A9 are valid UTF-8 for one letter, yet the narrow stream refuses them with an
  // encoding error before the flag characters are judged.
  std::istringstream bad(std::string(31, '?') + "\xC3\xA9");
  EXPECT_THROW(bad >> read, EncodeException);
  std::istringstream short_word("???");
  EXPECT_THROW(short_word >> read, DeStringifyError);
  SetErrorLogWriter(previous);
}

}  // namespace
}  // namespace quor
