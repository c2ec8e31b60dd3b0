// The platform locale, character classes, lower-casing, case-insensitive comparison and trimming,
// checked against the C library's own classification and case mapping of the same locale.
#include "core/text/locale.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cwchar>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "core/text/char_class.h"
#include "core/text/compare.h"
#include "core/text/trim.h"

namespace quor {
namespace {

// The C library's view of the platform locale: an independent oracle for the facets.
locale_t COracle() {
  static const locale_t loc = newlocale(LC_ALL_MASK, detail::PlatformLocale().name().c_str(),
                                        static_cast<locale_t>(nullptr));
  return loc;
}

TEST(LocaleTest, PlatformLocaleIsAnAcceptedUtf8Candidate) {
  const std::string name = detail::PlatformLocale().name();
  const char* const candidates[] = {"ru_RU.utf8", "ru_RU.UTF-8", "en_US.UTF-8",
                                    "en_US.utf8", "C.utf8",      "C.UTF-8"};
  bool listed = false;
  for (const char* c : candidates) listed = listed || name == c;
  EXPECT_TRUE(listed) << name;
  ASSERT_NE(COracle(), static_cast<locale_t>(nullptr));
  // Nothing installs it globally.
  EXPECT_EQ(std::locale().name(), "C");
}

TEST(LocaleTest, CandidateAcceptance) {
  EXPECT_TRUE(detail::TryLocale("C.utf8").has_value());  // every Debian machine has it
  EXPECT_FALSE(detail::TryLocale("xx_XX.nowhere").has_value());
  // The classic locale does not lower-case Cyrillic, so it fails the acceptance test.
  EXPECT_FALSE(detail::TryLocale("C").has_value());
  const char* const names[] = {"xx_XX.nowhere", "C.utf8"};
  EXPECT_EQ(detail::FirstAcceptedLocale(names, 2).name(), "C.utf8");
}

// A name std::locale cannot build is refused (the C library is asked first, so no exception is
// thrown on the way); a name it builds is judged by the acceptance test as before.
TEST(LocaleTest, CandidatesAgreeWithWhatStdLocaleCanBuild) {
  struct Row {
    const char* name;
    bool accepted_if_built;
  };
  const Row rows[] = {
      {"C.utf8", true},
      {"C.UTF-8", true},
      {"C", false},
      {"POSIX", false},
      {"xx_XX.nowhere", false},
      {"ru_RU.nowhere", false},
      {"C.utf8@x", true},
      {"../C.utf8", true},
      {"/usr/lib/locale/C.utf8", true},
      {"en_US.UTF-8", true},
      {"LC_CTYPE=xx_XX;LC_NUMERIC=C", false},
  };
  for (const Row& row : rows) {
    bool built = false;
    try {
      std::locale built_locale(row.name);
      built = true;
    } catch (const std::runtime_error&) {
    }
    const std::optional<std::locale> tried = detail::TryLocale(row.name);
    if (!built) {
      EXPECT_FALSE(tried.has_value()) << row.name;
    } else if (row.accepted_if_built) {
      ASSERT_TRUE(tried.has_value()) << row.name;
      EXPECT_EQ(tried->name(), std::locale(row.name).name()) << row.name;
    } else {
      EXPECT_FALSE(tried.has_value()) << row.name;  // it does not lower-case Cyrillic
    }
  }
  EXPECT_FALSE(detail::TryLocale(nullptr).has_value());
}

TEST(LocaleDeathTest, NoUsableCandidateEndsTheProcess) {
  const char* const names[] = {"xx_XX.nowhere", "C"};
  EXPECT_EXIT(detail::FirstAcceptedLocale(names, 2), ::testing::KilledBySignal(SIGABRT), "");
}

// The files of the process's locales, as the C library maps them.
bool LocaleFilesMapped() {
  std::ifstream maps("/proc/self/maps");
  const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return all.find("/usr/lib/locale/") != std::string::npos;
}

// Classing, lower-casing and telling equal ASCII text needs nothing of the locale, so a run that
// meets only ASCII never loads its files; the first Cyrillic letter does. In a fresh process.
TEST(LocaleDeathTest, AsciiTextLeavesTheLocaleUnloaded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool ascii_right = IsSpace(L' ') && IsSpace(L'\t') && !IsSpace(L'x') && IsAlpha(L'q') &&
                           IsDigit(L'7') && IsDigit('7') && !IsDigit('x') &&
                           ToLower(L'Q') == L'q' && ToLower(L'_') == L'_';
        std::wstring header = L"Content-TYPE";
        ToLower(header);
        ascii_right = ascii_right && header == L"content-type" &&
                      EqualsNoCase(StringView(L"DEBUG"), L"debug", 5) &&
                      !EqualsNoCase(StringView(L"info"), L"warn", 4) &&
                      StartsWithNoCase(StringView(L"Content-Type"), L"CONTENT", 7) &&
                      !StartsWithNoCase(StringView(L"Content-Type"), L"CONTEXT", 7) &&
                      CompareNoCase(L"abc", L"ABC") == 0;
        const bool unloaded = !LocaleFilesMapped();
        const bool cyrillic_right = ToLower(L'Ж') == L'ж';
        const bool loaded = LocaleFilesMapped();
        std::_Exit(ascii_right ? (unloaded ? (cyrillic_right && loaded ? 0 : 3) : 2) : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CharClassTest, AgreesWithTheCLibraryOverTheBasicPlane) {
  const locale_t c = COracle();
  for (wint_t ch = 0; ch < 0x10000; ++ch) {
    const auto w = static_cast<wchar_t>(ch);
    const bool extra_space = ch == 0xA0 || ch == 0x2007 || ch == 0x202F;
    ASSERT_EQ(IsSpace(w), extra_space || iswspace_l(ch, c) != 0) << ch;
    ASSERT_EQ(IsAlpha(w), iswalpha_l(ch, c) != 0) << ch;
    ASSERT_EQ(IsDigit(w), iswdigit_l(ch, c) != 0) << ch;
    ASSERT_EQ(static_cast<wint_t>(ToLower(w)), towlower_l(ch, c)) << ch;
  }
  for (int b = 0; b < 256; ++b) {
    ASSERT_EQ(IsDigit(static_cast<char>(b)), b >= '0' && b <= '9') << b;
  }
}

TEST(CharClassTest, SpacesAndLowerCasing) {
  for (wchar_t ch : {L' ', L'\t', L'\n', L'\r', L'\u00A0', L'\u2007', L'\u202F'})
    EXPECT_TRUE(IsSpace(ch)) << static_cast<int>(ch);
  for (wchar_t ch : {L'a', L'0', L'_', L'\u200B', L'Ж'}) EXPECT_FALSE(IsSpace(ch));
  EXPECT_TRUE(IsAlpha(L'\u0424'));
  EXPECT_TRUE(IsAlpha(L'ё'));
  EXPECT_FALSE(IsDigit(L'\u0661'));

  std::wstring text = L"ПрИвЕт, World! Ёж";
  ToLower(text);
  EXPECT_EQ(text, L"привет, world! ёж");
  EXPECT_EQ(ToLower(std::wstring(L"ЁЖ")), L"ёж");
  wchar_t buffer[] = L"ABCdef";
  ToLower(buffer, 3);
  EXPECT_STREQ(buffer, L"abcdef");
}

TEST(CompareTest, Examples) {
  EXPECT_EQ(CompareNoCase(L"Abc", L"aBC"), 0);
  EXPECT_EQ(CompareNoCase(L"abc", L"abcd"), -1);
  EXPECT_EQ(CompareNoCase(L"abcd", L"abc"), 1);
  EXPECT_EQ(CompareNoCase(L"abd", L"ABC"), 1);
  EXPECT_EQ(CompareNoCase(L"Ёж", L"ёЖ"), 0);
  EXPECT_EQ(CompareNoCase(StringView(), StringView()), 0);
  EXPECT_EQ(CompareNoCase(StringView(L"x"), StringView()), 1);
  EXPECT_EQ(CompareNoCase(L"abX", L"ABy", 2), 0);  // only the first count characters
  EXPECT_EQ(CompareNoCase(StringView(L"Ключ"), L"КЛЮЧИ", 4), 0);
  EXPECT_EQ(CompareNoCase(StringView(L"Ключ"), L"КЛЮЧИ", 5), -1);
  EXPECT_EQ(CompareNoCase("HeLLo", "hello", 5), 0);
  EXPECT_EQ(CompareNoCase("abc", "ABD", 3), -1);
  EXPECT_EQ(CompareNoCase("b", "A", 1), 1);

  EXPECT_TRUE(EqualsNoCase(StringView(L"Content-Type"), L"content-type", 12));
  EXPECT_FALSE(EqualsNoCase(StringView(L"Content-Type"), L"content", 7));
  EXPECT_TRUE(StartsWithNoCase(StringView(L"Content-Type"), L"CONTENT", 7));
  EXPECT_TRUE(StartsWithNoCase(StringView(L"x"), L"", 0));
  EXPECT_FALSE(StartsWithNoCase(StringView(L"Con"), L"Content", 7));
  EXPECT_FALSE(StartsWithNoCase(StringView(L"Сервер"), L"сеть", 4));
}

// The first pair that differs after towlower decides, in the C library's collation of the
// two lowered characters; otherwise the longer text is the greater.
int Oracle(const std::wstring& a, const std::wstring& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const wchar_t la[2] = {static_cast<wchar_t>(towlower_l(a[i], COracle())), 0};
    const wchar_t lb[2] = {static_cast<wchar_t>(towlower_l(b[i], COracle())), 0};
    if (la[0] != lb[0]) {
      const int order = wcscoll_l(la, lb, COracle());
      return order < 0 ? -1 : order > 0 ? 1 : 0;
    }
  }
  if (a.size() == b.size()) return 0;
  return a.size() > b.size() ? 1 : -1;
}

TEST(CompareTest, AgreesWithTowlowerOverCyrillicAndLatin) {
  const std::wstring alphabet = L"abcxyzABCXYZабвежяАБВЕЖЯёЁ09 -";
  std::mt19937 rng(99);
  auto random_text = [&](std::size_t n) {
    std::wstring s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(alphabet[rng() % alphabet.size()]);
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    std::wstring a = random_text(rng() % 6);
    // Half of the pairs differ only in case, so that the equal and prefix paths are exercised.
    std::wstring b;
    if (rng() % 2) {
      b = a;
      for (auto& ch : b)
        if (rng() % 2) ch = static_cast<wchar_t>(towupper_l(ch, COracle()));
      if (rng() % 3 == 0) b += random_text(1 + rng() % 2);
    } else {
      b = random_text(rng() % 6);
    }
    const int expected = Oracle(a, b);
    ASSERT_EQ(CompareNoCase(StringView(a), StringView(b)), expected);
    ASSERT_EQ(CompareNoCase(a.c_str(), b.c_str()), expected);
    ASSERT_EQ(CompareNoCase(StringView(a), b.data(), b.size()), expected);
    ASSERT_EQ(CompareNoCase(StringView(b), StringView(a)), -expected);
  }
}

TEST(TrimTest, WideAndNarrow) {
  EXPECT_EQ(Trim(StringView(L"\u00A0x\u202F")), StringView(L"x"));
  EXPECT_EQ(Trim(StringView(L"   ")).size(), 0u);
  EXPECT_EQ(Trim(StringView()).size(), 0u);
  EXPECT_EQ(Trim(StringView(L"\t a b \n")), StringView(L"a b"));
  EXPECT_EQ(Trim(L"x"), StringView(L"x"));
  EXPECT_EQ(Trim(std::wstring(L"\u00A0\u00A0\u00A0")), L"");
  EXPECT_EQ(Trim(std::wstring(L"  значение\u2007")), L"значение");
  EXPECT_EQ(Trim(BinaryStringView(" \t\v\f\r\nab c\n")), BinaryStringView("ab c"));
  // Narrow trimming uses the C library's isspace: a UTF-8 no-break space stays.
  EXPECT_EQ(Trim(BinaryStringView("\xC2\xA0x")), BinaryStringView("\xC2\xA0x"));
}

}  // namespace
}  // namespace quor
