// The rule every failure line of a run keeps, checked on the line as standard error has it:
// it names a file or an address, carries no internal prefix, no code number standing for a cause
// and no text of another language than the run's, and each reason after a colon reads in the
// words of the sentence.
//   ExpectAUsersLine(err, Language::kEnglish);
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/text/encoding.h"

enum class Language { kEnglish, kRussian };

inline bool IsCapital(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'\u0410' && c <= L'\u042F') || c == L'\u0401';
}
inline bool IsSmall(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'\u0430' && c <= L'\u044F') || c == L'\u0451';
}

// `err` is the whole of standard error: one line "web-installer: <cause> (error type N); log: P".
inline void ExpectAUsersLine(const std::string& err, Language language) {
  std::smatch line;
  ASSERT_TRUE(std::regex_match(
      err, line, std::regex("web-installer: ([^\n]*) \\(error type [0-9]+\\); log: [^\n]+\n")))
      << err;
  const std::string cause = line[1].str();
  // A path, an address, or a name as the user gave it, in quotes.
  EXPECT_TRUE(
      std::regex_search(cause, std::regex("(^|[ '\"(])(/[^ ]|[a-z]+://)|'[^']+'|\"[^\"]+\"")))
      << cause;
  EXPECT_EQ(cause.find("Non-retryable"), std::string::npos) << cause;
  EXPECT_FALSE(std::regex_search(
      cause, std::regex("\\(-?[0-9]+\\)|result -?[0-9]+|error type|error code|\\(OS error")))
      << cause;
  const std::wstring wide = quor::FromUtf8(cause);
  bool cyrillic = false;
  for (const wchar_t c : wide) cyrillic = cyrillic || (c >= L'\u0400' && c <= L'\u04FF');
  if (language == Language::kEnglish) {
    EXPECT_FALSE(cyrillic) << cause;
  } else {
    EXPECT_TRUE(cyrillic) << cause;
  }
  for (std::size_t at = wide.find(L": "); at != std::wstring::npos; at = wide.find(L": ", at + 1)) {
    const bool word = at + 3 < wide.size() && IsCapital(wide[at + 2]) && IsSmall(wide[at + 3]);
    EXPECT_FALSE(word) << "a reason after a colon keeps its capital: " << cause;
  }
}
