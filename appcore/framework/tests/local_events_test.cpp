/*
 * Checks where a named local event with a UTF-8 payload goes: to the installed function, or to a
 * log line if there is none. The payload is decoded first, so invalid text stops both. The
 * installed function is shared by all callers, so a test that sets one must put the previous one
 * back.
 */
#include "appcore/framework/local_events.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"

namespace quor::event {
namespace {

class LocalEventsTest : public appcore::testing::LogCaptureTest {};

TEST_F(LocalEventsTest, WithoutDeliveryOnlyTheLogLineIsWritten) {
  CallLocal("http.proxy_changed", "null");
  EXPECT_TRUE(Log().Has(L"INFO <LocalEvents::Call> \"http.proxy_changed\" payload:\nnull"));
}

TEST_F(LocalEventsTest, InstalledFunctionGetsTheDecodedPayloadAndIsReplaceable) {
  std::vector<std::pair<std::string, std::wstring>> seen;
  // The function refers to the local vector, so it must not stay installed after this test.
  const LocalEventFunction previous = SetLocalEventFunction(
      [&](const std::string& name, const std::wstring& payload) { seen.emplace_back(name, payload); });
  // The four bytes are two Cyrillic letters in UTF-8: D0 94 is U+0414 and D0 B0 is U+0430.
  CallLocal("settings.changed", "{\"k\":\"\xD0\x94\xD0\xB0\"}");
  SetLocalEventFunction(previous);
  CallLocal("after", "1");

  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "settings.changed");
  EXPECT_EQ(seen[0].second, L"{\"k\":\"\u0414\u0430\"}");
  EXPECT_EQ(Log().Count(L"\"settings.changed\""), 0u);
  EXPECT_EQ(Log().Count(L"\"after\" payload:"), 1u);
}

TEST_F(LocalEventsTest, InvalidUtf8PayloadThrowsAndDeliversNothing) {
  EXPECT_ANY_THROW(CallLocal("bad", "\xFF\xFE"));
  EXPECT_EQ(Log().Count(L"\"bad\""), 0u);
}

}  // namespace
}  // namespace quor::event
