// Request header completion: one table of set-ups (the request's own headers, the session's
// inbound headers and cookies, context values, configuration, the thread's method) and the
// headers each adds, in order. Each row runs on a thread of its own, so its session is fresh.
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/config/config.h"
#include "core/log/log_context.h"
#include "core/log/tests/log_test_support.h"
#include "core/runtime/session.h"
#include "core/text/encoding.h"
#include "core/text/uuid.h"
#include "rpc/client/request_headers.h"
#include "gtest/gtest.h"

namespace {

using RhPairs = std::vector<std::pair<std::wstring, std::wstring>>;

// A marker inside expected lists, not a value that is ever sent. Where an expected value equals
// this text, the table test matches the actual value against a UUID pattern instead of comparing
// the two strings.
constexpr wchar_t kRhUuid[] = L"<uuid>";

// The parameters the rows set, with the value each goes back to.
const std::pair<const wchar_t*, const wchar_t*> kRhNeutralConfig[] = {
    {L"__quor__test_stand", L"false"},
    {L"ИдГруппыСерверов", L""},
    {L"__quor__cloud_id", L""},
    {L"ВерсияПродукта.НомерВерсии", L""},
    {L"ВерсияПродукта.НомерСборки", L""},
};

// One row of the table, built by chained calls. Each setter returns the row itself by reference,
// so a chain on a temporary can be copied straight into the vector. A setter replaces its field
// rather than appending to it, so a second call to the same one would drop the first list.
// Whatever a row leaves out keeps the defaults below.
struct RhRow {
  explicit RhRow(const char* row_name) : name(row_name) {}
  RhRow& Method(std::wstring text) { method = std::move(text); return *this; }
  RhRow& Size(std::int64_t bytes) { size = bytes; return *this; }
  RhRow& Preset(RhPairs pairs) { preset = std::move(pairs); return *this; }
  RhRow& Inbound(RhPairs pairs) { inbound = std::move(pairs); return *this; }
  RhRow& Context(std::vector<std::pair<int, std::wstring>> values) {
    context = std::move(values);
    return *this;
  }
  RhRow& Configure(RhPairs pairs) { config = std::move(pairs); return *this; }
  RhRow& RootMethod(std::wstring text) { root_method = std::move(text); return *this; }
  RhRow& Added(RhPairs pairs) { added = std::move(pairs); return *this; }

  const char* name;
  std::wstring method = L"A.B";
  // Must agree with the Content-Length of "17" that RhUsual writes. A row that changes the size
  // therefore has to spell out its expected list in full, as the 123456789012 row does.
  std::int64_t size = 17;
  // Added before the fill, and left out of the result by position. Presence alone counts: an empty
  // X-CallPath here is enough to keep a call path from being added. Some headers are added even
  // so, such as X-Guest and X-LogEntireTask, which then appear twice, while a preset X-Host or
  // X-EXTID suppresses the copy.
  RhPairs preset;   // the request's own headers
  // The order here need not be the order of the result: the rows for copied headers list them
  // shuffled and expect a fixed sequence. A Cookie entry is not copied but searched for the custom
  // guest key, which wins over an inbound X-CustomGuest: with "s3InvKey=key1; other=2" and
  // "inbound" the result is "key1".
  RhPairs inbound;  // the headers of the call the session serves
  // Number and value pairs for the thread's current context. Numbers 37, 51 and 15 decide the star
  // in the call path. 37 is looked at first, so 37 = "0" with 51 = "low" gives "[G]", while 51 =
  // "low" alone gives "[G*]".
  std::vector<std::pair<int, std::wstring>> context;
  // Set over the neutral values, so it should name only parameters listed in kRhNeutralConfig. Any
  // other would keep its value after the row and leak into the rows and tests that follow.
  RhPairs config;
  // Empty means that the thread runs with no log context at all, not with one whose method is
  // empty.
  std::wstring root_method;  // the thread's log context, when set
  RhPairs added;             // what is added, in order; kRhUuid stands for a new UUID
};

// Folds ASCII letters only, which is enough for header names: "x-zemo-appid" becomes
// "X-ZEMO-APPID". It is applied to names on both sides of the comparison, so their case does not
// matter; values are compared exactly.
std::wstring RhUpper(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return text;
}

// Runs one row and returns just the headers that the fill appended, with names in upper case. The
// configuration is shared by the whole process, so it is set before the thread starts and reset
// after the join, and never changes while the row's thread reads it.
RhPairs RhRun(const RhRow& row) {
  for (const auto& [name, value] : kRhNeutralConfig) {
    quor::Config::Instance().Set(name, value, quor::ConfigLayer::Runtime);
  }
  // Comes after the neutral values so that a parameter found in both lists ends with the row's
  // value.
  for (const auto& [name, value] : row.config) {
    quor::Config::Instance().Set(name, value, quor::ConfigLayer::Runtime);
  }
  RhPairs added;
  // The lambda captures by reference, which is sound because the join below ends the thread before
  // this function goes on. Results are only collected here; the checks happen on the test's own
  // thread.
  std::thread([&] {
    for (const auto& [name, value] : row.inbound) quor::Session::Headers().Add(name, value);
    for (const auto& [key, value] : row.context) {
      quor::CurrentContext().SetValue(key, value.c_str());
    }
    // Without a root method the thread has no log context (earlier log calls may have made one).
    std::shared_ptr<quor::log::ThreadContext> context;
    // The pointer is declared before the scope that uses it, so it is destroyed after that scope
    // ends.
    if (!row.root_method.empty()) {
      context = std::make_shared<quor::log::ThreadContext>();
      context->method_name.assign(row.root_method.data(), row.root_method.size());
    }
    // Installed even when the pointer is null: that is what gives a row without a root method its
    // empty log context.
    const quor::log::ThreadContextScope scope = quor::log::SetCurrentThreadContext(context);
    quor::HttpHeadersPack headers;
    for (const auto& [name, value] : row.preset) headers.Add(name, value);
    quor::rpc::FillRequestHeaders(headers, row.method, row.size);
    // Counts visited headers to tell the request's own from the added ones. It relies on the fill
    // appending after the presets: with one preset, index 0 is skipped and everything from index 1
    // on is recorded.
    std::size_t index = 0;
    quor::detail::HttpHeadersTemplateIterator each(
        [&](quor::StringView name, quor::StringView value) {
          // Name and value are copied into strings of their own, because the header pack dies with
          // the thread while the list is returned.
          if (index++ >= row.preset.size()) added.emplace_back(RhUpper(name.str()), value.str());
        });
    headers.ForEach(each);
  }).join();
  // Later tests in this process depend on this reset. A test stand left at "true" would add
  // X-DisableAPICheck where ApplicationIdUnlessTestStand checks that it is absent.
  for (const auto& [name, value] : kRhNeutralConfig) {
    quor::Config::Instance().Set(name, value, quor::ConfigLayer::Runtime);
  }
  return added;
}

// The headers every call without special set-up gets, around the row's own.
RhPairs RhUsual(const std::wstring& method_name, RhPairs middle = {}, RhPairs tail = {},
                RhPairs head = {}) {
  // The head is the last parameter but lands second, right after X-Region. For example, a head of
  // X-Guest gives X-Region, X-Guest, X-OriginalMethodName and so on, while a tail of X-Version
  // follows Content-Length.
  RhPairs all = {{L"X-Region", L"RU"}};
  all.insert(all.end(), head.begin(), head.end());
  all.insert(all.end(), {{L"X-OriginalMethodName", method_name}});
  all.insert(all.end(), middle.begin(), middle.end());
  all.insert(all.end(), {{L"Accept-Language", L"ru"},
                         {L"X-Uniq-ID", kRhUuid},
                         {L"X-RequestUUID", kRhUuid},
                         {L"Content-Length", L"17"}});
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

// Checks the names, values and order of what is added, row by row. A row that expects a header to
// be left out simply does not list it, since any extra header changes the count and fails the row.
TEST(RequestHeadersTest, TableOfSetUps) {
  // Some expected values are worked out by hand. The tab in "a\tb" makes the method go out as
  // Base64: bytes 61 09 62 become "YQli". The call path is the inbound one followed by the group
  // in brackets, so "P" and "G" give "P[G]"; without a group there is no call path, even if one
  // came in. The cookie name takes at most four characters of the cloud id, so "abcdef" looks for
  // "s3InvKey-abcd". In X-CurrentMethod the dot and Latin letters stay, and a space becomes "%20".
  const std::vector<RhRow> rows = {
      RhRow("plain call")
          .Added(RhUsual(L"A.B")),
      RhRow("Cyrillic method as Base64 of UTF-8")
          .Method(L"Файл.Get")
          .Added(RhUsual(L"0KTQsNC50LsuR2V0")),
      RhRow("control character as Base64")
          .Method(L"a\tb")
          .Added(RhUsual(L"YQli")),
      RhRow("a destination skips the session's headers")
          .Preset({{L"X-CloudDst", L"other"}})
          .Inbound({{L"X-DEMO", L"1"}, {L"X-Guest", L"g"}, {L"X-CallPath", L"P"},
                   {L"X-CustomCtx", L"c"}, {L"X-HISTORY-REF", L"h"}, {L"X-Host", L"hh"}})
          .Context({{44, L"subject"}})
          .Configure({{L"ИдГруппыСерверов", L"G"}, {L"__quor__test_stand", L"true"}})
          .Added({{L"X-OriginalMethodName", L"A.B"},
                 {L"Accept-Language", L"ru"},
                 {L"X-Uniq-ID", kRhUuid},
                 {L"X-RequestUUID", kRhUuid},
                 {L"X-Host", L"hh"},
                 {L"Content-Length", L"17"}}),
      RhRow("subject and test stand")
          .Context({{44, L"subj"}})
          .Configure({{L"__quor__test_stand", L"true"}})
          .Added(RhUsual(L"A.B", {}, {}, {{L"X-Subject", L"subj"}, {L"X-DisableAPICheck", L"Yes"}})),
      RhRow("inbound copies in their order; a header the request has stays")
          .Preset({{L"X-EXTID", L"mine"}})
          .Inbound({{L"X-QUORAccessToken", L"t"}, {L"X-EXTID", L"theirs"}, {L"X-DEMO", L"d"},
                   {L"X-SPID", L"s"}, {L"X-RED-BTN", L"r"}, {L"X-DBG-MODE", L"m"},
                   {L"X-EXCLUSIVE-ID", L"e"}})
          .Added(RhUsual(L"A.B", {}, {},
                        {{L"X-DEMO", L"d"}, {L"X-DBG-MODE", L"m"}, {L"X-EXCLUSIVE-ID", L"e"},
                         {L"X-SPID", L"s"}, {L"X-RED-BTN", L"r"}, {L"X-QUORAccessToken", L"t"}})),
      RhRow("call path with a star from value 37")
          .Inbound({{L"X-CallPath", L"P"}})
          .Context({{37, L"1"}})
          .Configure({{L"ИдГруппыСерверов", L"G"}})
          .Added(RhUsual(L"A.B", {}, {}, {{L"X-CallPath", L"P[G*]"}})),
      RhRow("call path: value 37 not 1 decides before 51")
          .Context({{37, L"0"}, {51, L"low"}})
          .Configure({{L"ИдГруппыСерверов", L"G"}})
          .Added(RhUsual(L"A.B", {}, {}, {{L"X-CallPath", L"[G]"}})),
      RhRow("call path with a star from value 51")
          .Context({{51, L"low"}})
          .Configure({{L"ИдГруппыСерверов", L"G"}})
          .Added(RhUsual(L"A.B", {}, {}, {{L"X-CallPath", L"[G*]"}})),
      RhRow("call path with a star from value 15")
          .Context({{15, L"a;srv=1"}})
          .Configure({{L"ИдГруппыСерверов", L"G"}})
          .Added(RhUsual(L"A.B", {}, {}, {{L"X-CallPath", L"[G*]"}})),
      RhRow("call path without context values")
          .Inbound({{L"X-CallPath", L"P"}})
          .Configure({{L"ИдГруппыСерверов", L"G"}})
          .Added(RhUsual(L"A.B", {}, {}, {{L"X-CallPath", L"P[G]"}})),
      RhRow("call path the request has, even empty")
          .Preset({{L"X-CallPath", L""}})
          .Configure({{L"ИдГруппыСерверов", L"G"}})
          .Added(RhUsual(L"A.B")),
      RhRow("no group, no call path")
          .Inbound({{L"X-CallPath", L"P"}})
          .Context({{37, L"1"}})
          .Added(RhUsual(L"A.B")),
      RhRow("guest twice, custom guest from the cookie")
          .Preset({{L"X-Guest", L"mine"}})
          .Inbound({{L"X-Guest", L"g"}, {L"Cookie", L"s3InvKey=key1; other=2"},
                   {L"X-CustomGuest", L"inbound"}, {L"X-CustomCtx", L"ctx"}})
          .Added(RhUsual(L"A.B", {}, {},
                        {{L"X-Guest", L"g"}, {L"X-CustomCtx", L"ctx"},
                         {L"X-CustomGuest", L"key1"}})),
      RhRow("custom guest from the inbound header")
          .Inbound({{L"X-Guest", L"g"}, {L"X-CustomGuest", L"inbound"}})
          .Added(RhUsual(L"A.B", {}, {}, {{L"X-Guest", L"g"}, {L"X-CustomGuest", L"inbound"}})),
      RhRow("custom guest from the cloud's cookie")
          .Inbound({{L"X-Guest", L"g"}, {L"Cookie", L"s3InvKey-ab=cloudkey"}})
          .Configure({{L"__quor__cloud_id", L"ab"}})
          .Added(RhUsual(L"A.B", {}, {}, {{L"X-Guest", L"g"}, {L"X-CustomGuest", L"cloudkey"}})),
      RhRow("custom guest from the first four characters of the cloud id")
          .Inbound({{L"X-Guest", L"g"}, {L"Cookie", L"s3InvKey-abcd=k4"}, {L"X-HISTORY-REF", L"h"}})
          .Configure({{L"__quor__cloud_id", L"abcdef"}})
          .Added(RhUsual(L"A.B", {}, {},
                        {{L"X-Guest", L"g"}, {L"X-CustomGuest", L"k4"}, {L"X-HISTORY-REF", L"h"}})),
      RhRow("guest without a key adds no custom guest")
          .Inbound({{L"X-Guest", L"g"}})
          .Added(RhUsual(L"A.B", {}, {}, {{L"X-Guest", L"g"}})),
      RhRow("context values for addresses and the unique id")
          .Context({{20, L"10.0.0.1"}, {3, L"10.0.0.2"}, {68, L"uniq"}})
          .Added({{L"X-Region", L"RU"},
                 {L"X-OriginalMethodName", L"A.B"},
                 {L"X-Ip-Orig", L"10.0.0.1"},
                 {L"X-Forwarded-For", L"10.0.0.2"},
                 {L"Accept-Language", L"ru"},
                 {L"X-Uniq-ID", L"uniq"},
                 {L"X-RequestUUID", kRhUuid},
                 {L"Content-Length", L"17"}}),
      RhRow("device, task, host and cache headers")
          .Preset({{L"X-Host", L"mine"}, {L"X-LogEntireTask", L"mine"}})
          .Inbound({{L"X-CloudDevice", L"cd"}, {L"X-QUORDeviceId", L"dev"},
                   {L"X-LogEntireTask", L"1"}, {L"X-Host", L"h"},
                   {L"X-Method-Cache-Control", L"no"}})
          .Added({{L"X-Region", L"RU"},
                 {L"X-OriginalMethodName", L"A.B"},
                 {L"Accept-Language", L"ru"},
                 {L"X-Uniq-ID", kRhUuid},
                 {L"X-RequestUUID", kRhUuid},
                 {L"X-QUORDeviceId", L"dev"},
                 {L"X-CloudDevice", L"cd"},
                 {L"X-LogEntireTask", L"1"},
                 {L"X-Method-Cache-Control", L"no"},
                 {L"Content-Length", L"17"}}),
      RhRow("version with build")
          .Configure({{L"ВерсияПродукта.НомерВерсии", L"1.2"}, {L"ВерсияПродукта.НомерСборки", L"34"}})
          .Added(RhUsual(L"A.B", {}, {{L"X-Version", L"1.2-34"}})),
      RhRow("version without build")
          .Configure({{L"ВерсияПродукта.НомерВерсии", L"1.2"}})
          .Added(RhUsual(L"A.B", {}, {{L"X-Version", L"1.2"}})),
      RhRow("build without version")
          .Configure({{L"ВерсияПродукта.НомерСборки", L"34"}})
          .Added(RhUsual(L"A.B")),
      RhRow("user agent: X-User-Agent first")
          .Inbound({{L"User-Agent", L"ua"}, {L"X-User-Agent", L"xua"}})
          .Added(RhUsual(L"A.B", {}, {{L"X-User-Agent", L"xua"}})),
      RhRow("user agent: User-Agent else")
          .Inbound({{L"User-Agent", L"ua"}})
          .Added(RhUsual(L"A.B", {}, {{L"X-User-Agent", L"ua"}})),
      RhRow("the thread's method, percent-encoded")
          .RootMethod(L"Модуль.Run x")
          .Added(RhUsual(L"A.B", {},
                        {{L"X-CurrentMethod", L"%D0%9C%D0%BE%D0%B4%D1%83%D0%BB%D1%8C.Run%20x"}})),
      RhRow("last copies in their order")
          .Inbound({{L"X-STI", L"7"}, {L"X-Disk", L"1"}, {L"x-zemo-cfgid", L"5"},
                   {L"X-Disk-Cdn", L"2"}, {L"X-S3-Api-Version", L"6"}, {L"x-zemo-appid", L"3"},
                   {L"x-zemo-appversion", L"4"}})
          .Added(RhUsual(L"A.B", {},
                        {{L"X-Disk", L"1"}, {L"X-Disk-Cdn", L"2"}, {L"x-zemo-appid", L"3"},
                         {L"x-zemo-appversion", L"4"}, {L"x-zemo-cfgid", L"5"},
                         {L"X-S3-Api-Version", L"6"}, {L"X-STI", L"7"}})),
      RhRow("Content-Length counts bytes and keeps the request's own")
          .Size(123456789012)
          .Added({{L"X-Region", L"RU"},
                 {L"X-OriginalMethodName", L"A.B"},
                 {L"Accept-Language", L"ru"},
                 {L"X-Uniq-ID", kRhUuid},
                 {L"X-RequestUUID", kRhUuid},
                 {L"Content-Length", L"123456789012"}}),
  };
  // Lower-case hex with version digit 7 and a variant digit of 8, 9, a or b. It is used with
  // regex_match, so the whole value must fit and nothing may precede or follow the UUID.
  const std::wregex uuid(L"[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const RhRow& row : rows) {
    SCOPED_TRACE(row.name);
    const RhPairs& expected = row.added;
    const RhPairs added = RhRun(row);
    std::string shown;
    // Printed if the counts differ, so the failure shows the full list that was added and not just
    // two numbers.
    for (const auto& [name, value] : added) shown += quor::ToUtf8(name + L": " + value) + "\n";
    // Has to stop the test rather than go on, because the loop below indexes the expected list by
    // the size of the added one. The checks inside the loop are EXPECTs, so a wrong value does not
    // keep later rows from running.
    ASSERT_EQ(added.size(), expected.size()) << shown;
    for (std::size_t i = 0; i < added.size(); ++i) {
      EXPECT_EQ(added[i].first, RhUpper(expected[i].first)) << i;
      // Compares text, not addresses, since the left side is a std::wstring.
      if (expected[i].second == kRhUuid) {
        EXPECT_TRUE(std::regex_match(added[i].second, uuid)) << quor::ToUtf8(added[i].second);
      } else {
        EXPECT_EQ(added[i].second, expected[i].second) << quor::ToUtf8(expected[i].first);
      }
    }
  }
}

// Calls the fill on the test's own thread with empty packs. The request id must be new for each
// call, and within one call it must differ from the unique id. The unique ids of the two calls are
// not compared.
TEST(RequestHeadersTest, TwoCallsGetDifferentRequestIds) {
  quor::HttpHeadersPack first, second;
  quor::rpc::FillRequestHeaders(first, L"M", 0);
  quor::rpc::FillRequestHeaders(second, L"M", 0);
  EXPECT_NE(first.Find(L"X-RequestUUID")->str(), second.Find(L"X-RequestUUID")->str());
  EXPECT_NE(first.Find(L"X-Uniq-ID")->str(), first.Find(L"X-RequestUUID")->str());
}

TEST(RequestHeadersTest, ApplicationIdUnlessTestStand) {
  // The application id cannot be unset again, so it is set in a child of its own.
  EXPECT_EQ(quor::log::testing::RunInChild([] {
              quor::Config::Instance().Set(L"__quor__app_id", L"app-1",
                                           quor::ConfigLayer::Runtime);
              quor::HttpHeadersPack headers;
              quor::rpc::FillRequestHeaders(headers, L"M", 0);
              // The pointer-like result is tested before it is used, so a missing header fails the
              // check instead of being dereferenced.
              CHILD_CHECK(headers.Find(L"X-CloudAppID") &&
                          headers.Find(L"X-CloudAppID")->str() == L"app-1");
              CHILD_CHECK(!headers.Contains(L"X-DisableAPICheck"));
              // The application id stays set from above, so its header can be missing below only
              // because the test stand is on.
              quor::Config::Instance().Set(L"__quor__test_stand", L"true",
                                           quor::ConfigLayer::Runtime);
              // A fresh pack is needed, as the first one already holds X-CloudAppID.
              quor::HttpHeadersPack stand;
              quor::rpc::FillRequestHeaders(stand, L"M", 0);
              CHILD_CHECK(!stand.Contains(L"X-CloudAppID"));
              CHILD_CHECK(stand.Find(L"X-DisableAPICheck")->str() == L"Yes");
            }),
            0);
}

}  // namespace
