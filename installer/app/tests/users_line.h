// The rule every failure line of a run keeps, checked on the line as standard error has it:
// it names a file or an address, carries no internal prefix, no code number standing for a cause
// and no text of another language than the run's, and each reason after a colon reads in the
// words of the sentence; and the record of the run's log that such a line is made from.
//   ExpectAUsersLine(err, Language::kEnglish);
//   LastRecordedError(log) == "File download at address ... failed: ..."
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "core/text/encoding.h"

enum class Language { kEnglish, kRussian };

// The run's summary of a failed configuration is no cause of its own.
inline constexpr char kConfigFailedSummary[] = "Config failed. Exit.";

// The text of a log's last ERROR record that names a cause (not the error page's "Error type: N"),
// as the user reads it: without its scope, or a tag of the code at its start.
inline std::string LastRecordedError(const std::string& log) {
  std::string found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t mark = line.find("\tERROR <");
    if (mark == std::string::npos) continue;
    const std::string record = line.substr(mark + 8);
    const std::size_t close = record.find("> ");
    if (close == std::string::npos || record.compare(close + 2, 12, "Error type: ") == 0) continue;
    if (record.compare(close + 2, std::string::npos, kConfigFailedSummary) == 0) continue;
    found = std::regex_replace(record.substr(close + 2), std::regex("^\\[[A-Za-z0-9_]+\\] "), "",
                               std::regex_constants::format_first_only);
  }
  return found;
}

// Whether `shown` is `text` with middles left out, each marked by "…", as the line shows a text
// whose paths it shortened: what stands between the marks is in `text`, in order, and the two
// ends are its own.
//   ShowsWithMiddlesLeftOut("cannot open /ho…/a.zip: gone", "cannot open /home/ann/a.zip: gone")
inline bool ShowsWithMiddlesLeftOut(const std::string& shown, const std::string& text) {
  const std::string mark = "\u2026";
  std::size_t from = 0;  // in `text`, where the next piece may start
  std::size_t piece = 0;
  for (std::size_t cut = shown.find(mark);; cut = shown.find(mark, piece)) {
    const std::string part = shown.substr(piece, cut == std::string::npos ? cut : cut - piece);
    if (piece == 0 && text.compare(0, part.size(), part) != 0) return false;
    if (cut == std::string::npos) {
      return text.size() >= from + part.size() && text.ends_with(part);
    }
    const std::size_t at = piece == 0 ? 0 : text.find(part, from);
    if (at == std::string::npos) return false;
    from = at + part.size();
    piece = cut + mark.size();
  }
}

// The cause of the run's one line: between "web-installer: " and " (error type N); log: ";
// empty when `err` is no such line.
inline std::string ShownCause(const std::string& err) {
  std::smatch line;
  if (!std::regex_match(
          err, line,
          std::regex("web-installer: ([^\n]*) \\(error type [0-9]+\\); log: [^\n]+\n"))) {
    return {};
  }
  return line[1].str();
}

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
