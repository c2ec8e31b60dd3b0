// "Cookie" header values split into cookies by name, and the session's lookups over them.
#include "core/runtime/cookie_list.h"

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/session.h"
#include "gtest/gtest.h"

namespace {

using quor::CookieMap;
using Values = std::map<std::wstring, std::wstring>;

// Keeps just the values, so a table row can be compared as a plain map without spelling out the
// other fields of each cookie.
Values ValuesOf(const CookieMap& cookies) {
  Values values;
  for (const auto& [name, cookie] : cookies) values[name] = cookie.value;
  return values;
}

TEST(CookieList, ParsingTable) {
  // The first "=" splits a pair, both sides are trimmed (no-break spaces too), names are
  // case-sensitive and a later duplicate wins. An empty piece gives a cookie with an empty name,
  // as in ";a=1", but the end after a closing semicolon, as in "a=1;", does not.
  const struct {
    const wchar_t* text;
    Values cookies;
  } cases[] = {
      {L"", {}},
      {L"a=1; b=2", {{L"a", L"1"}, {L"b", L"2"}}},
      {L"a=1; a=2", {{L"a", L"2"}}},
      {L"  x  =  y=z  ", {{L"x", L"y=z"}}},
      {L"a=1;", {{L"a", L"1"}}},
      {L";a=1", {{L"", L""}, {L"a", L"1"}}},
      {L"a=1;;b=2", {{L"", L""}, {L"a", L"1"}, {L"b", L"2"}}},
      {L"flag", {{L"flag", L""}}},
      {L"flag; =v", {{L"flag", L""}, {L"", L"v"}}},
      {L"Name=1; name=2", {{L"Name", L"1"}, {L"name", L"2"}}},
      {L"   ", {{L"", L""}}},
      {L"ключ=значение; \u00A0k\u00A0=\u00A0v\u00A0", {{L"ключ", L"значение"}, {L"k", L"v"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    EXPECT_EQ(ValuesOf(quor::ParseCookieList(c.text)), c.cookies);
    // The generic conversion must give the same cookies as the direct call.
    EXPECT_EQ(ValuesOf(quor::FromString<CookieMap>(quor::StringView(c.text))), c.cookies);
  }
  // Only the value is set; the rest of each cookie keeps its defaults.
  const CookieMap cookies = quor::ParseCookieList(L"a=1");
  EXPECT_EQ(cookies.at(L"a").flags, 1);
  EXPECT_TRUE(cookies.at(L"a").path.empty());
  EXPECT_FALSE(cookies.at(L"a").max_age);
}

TEST(CookieList, PairsArriveInTextOrder) {
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
  // Here duplicates stay visible: b is reported twice, where the map would keep 3 alone. The empty
  // piece in ";;" is reported as a pair of empty texts.
  quor::ForEachCookiePair(L"b=1;a = 2 ;b=3;;c", [&](quor::StringView name, quor::StringView value) {
    pairs.emplace_back(name.str(), value.str());
  });
  EXPECT_EQ(pairs, (std::vector<std::pair<std::wstring, std::wstring>>{
                       {L"b", L"1"}, {L"a", L"2"}, {L"b", L"3"}, {L"", L""}, {L"c", L""}}));
}

TEST(CookieList, TheSessionLooksCookiesUpThroughTheParser) {
  std::thread([] {
    // The leading semicolon makes a cookie with an empty name, which is why the lookup of L""
    // below finds an empty value and not nullopt.
    quor::Session::Headers().Add(L"Cookie", L"; sid=abc; theme = dark ");
    // A second header under a differently cased name. Both are searched, and the later sid
    // replaces abc with def, while Sid remains a separate cookie.
    quor::Session::Headers().Add(L"cookie", L"sid=def;Sid=upper");
    EXPECT_EQ(quor::Session::GetCookie(L"sid"), std::optional<std::wstring>(L"def"));
    EXPECT_EQ(quor::Session::GetCookie(L"Sid"), std::optional<std::wstring>(L"upper"));
    EXPECT_EQ(quor::Session::GetCookie(L"theme"), std::optional<std::wstring>(L"dark"));
    EXPECT_EQ(quor::Session::GetCookie(L""), std::optional<std::wstring>(L""));
    EXPECT_EQ(quor::Session::GetCookie(L"missing"), std::nullopt);
  }).join();
}

}  // namespace
