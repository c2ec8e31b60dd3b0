// The test context without UI testing: one DEBUG line per call, success or nothing, no waiting.
#include <gtest/gtest.h>

#include <string>

#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/graphics/interface_test_context.h"
#include "core/log/tests/log_test_support.h"

namespace quor::appcore {
namespace {

// Makes one call of each kind on a null test context, then checks the results and the captured
// log. The lines are logged at DEBUG, so SetUp sets the logging level once the base fixture is
// ready. The wait and finish callbacks only raise flags, which must still be down at the end.
class InterfaceTestContextNullTest : public testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    log::testing::SetParameter(L"Ядро.Логирование.Уровень", L"минимальный");
  }
};

TEST_F(InterfaceTestContextNullTest, EachCallLogsItsLineAndNeitherWaitsNorReads) {
  InterfaceTestContextNull context;
  bool waited = false;
  bool finished = false;
  context.SetTestWaitFunction([&] { waited = true; });
  context.SetTestFinishedCallback([&](std::uint64_t) { finished = true; });
  const ItemId path{std::string("/Окно/Ok")};
  // Above the largest signed 32-bit value, 2147483647, so a signed conversion would show up as a
  // negative number in the log.
  const ItemId id{4000000000u};
  // The byte FF never occurs in valid UTF-8; the expected lines show it as a question mark.
  const std::string name = "name\xFF";
  EXPECT_TRUE(context.RunClickTest(name, path));
  EXPECT_TRUE(context.RunActionChainTest(name, {}));
  EXPECT_TRUE(context.RunWindowMove(name, id, {1.0f, 2.0f}));
  EXPECT_TRUE(context.RunWindowResize(name, id, {3.0f, 4.0f}));
  EXPECT_TRUE(context.RunWindowMaximize(name, path));
  EXPECT_TRUE(context.RunInputValue(name, id, "secret value"));
  EXPECT_FALSE(context.GetWindowInfo(name, id).has_value());
  EXPECT_FALSE(context.GetElementInfo(name, path).has_value());
  EXPECT_FALSE(context.ScreenCapture(name, id, 1.5f, 2.0f, 30.0f, 40.25f).has_value());
  context.OnFrame();
  context.OnPostSwap();
  context.AbortTest();
  EXPECT_FALSE(waited);
  EXPECT_FALSE(finished);

  // Numbers are logged without trailing zeros: 2.0f becomes 2 and 40.25f stays 40.25.
  const std::wstring lines[] = {
      L"DEBUG <InterfaceTestContextNull::RunClickTest> Click test name? on /Окно/Ok",
      L"DEBUG <InterfaceTestContextNull::RunActionChainTest> Action test name?",
      L"DEBUG <InterfaceTestContextNull::RunWindowMove> Window move test name? on 4000000000",
      L"DEBUG <InterfaceTestContextNull::RunWindowResize> Window resize test name? on 4000000000",
      L"DEBUG <InterfaceTestContextNull::RunWindowMaximize> Window maximize test name? on /Окно/Ok",
      L"DEBUG <InterfaceTestContextNull::RunInputValue> Input value test name? on 4000000000, "
      L"value",
      L"DEBUG <InterfaceTestContextNull::GetWindowInfo> GetWindowInfo test name? on 4000000000, "
      L"value",
      L"DEBUG <InterfaceTestContextNull::GetElementInfo> GetElementInfo test name? on /Окно/Ok, "
      L"value",
      L"DEBUG <InterfaceTestContextNull::ScreenCapture> ScreenCapture test name? on 4000000000, "
      L"rectangle{x:1.5, y:2, width:30, height:40.25}",
  };
  for (const std::wstring& line : lines) EXPECT_TRUE(Log().Has(line)) << line;
  // The text to be entered must stay out of the log, although the call itself is logged.
  EXPECT_EQ(Log().Count(L"secret value"), 0u);
  // Nine lines for twelve calls: OnFrame, OnPostSwap and AbortTest log nothing, and no other call
  // logs twice.
  EXPECT_EQ(Log().Count(L"InterfaceTestContextNull::"), std::size(lines));
}

}  // namespace
}  // namespace quor::appcore
