// The statistics sender: its fixed values are filled once, and a record names its action and
// whether it would go to the test stand; nothing leaves the process.
#include "installer/pipeline/statistics_sender.h"

#include <gtest/gtest.h>

#include "appcore/framework/tests/framework_test_support.h"
#include "core/config/config.h"

namespace quor::shared::setup::web {
namespace {

class StatisticsSenderTest : public appcore::testing::LogCaptureTest {};

TEST_F(StatisticsSenderTest, FixedValuesAreFilledOnce) {
  EXPECT_FALSE(StatisticsSender::StaticsReady());
  StatisticsSender::InitStatics(Config::Instance());
  StatisticsSender::InitStatics(Config::Instance());
  EXPECT_TRUE(StatisticsSender::StaticsReady());
  EXPECT_EQ(Log().Count(L"<StatisticsSender::InitStatics>"), 1u);
}

TEST_F(StatisticsSenderTest, ARecordNamesItsActionAndTheStand) {
  StatisticsSender& sender = StatisticsSender::Instance();
  EXPECT_EQ(&sender, &StatisticsSender::Instance());
  EXPECT_FALSE(sender.test_stand);
  sender.SendStatisticAction(L"Запуск");
  sender.test_stand = true;
  sender.SendStatisticAction(L"Установка");
  sender.test_stand = false;
  EXPECT_EQ(Log().Matching(L"<StatisticsSender::SendStatisticAction>"),
            (std::vector<std::wstring>{
                L"DEBUG <StatisticsSender::SendStatisticAction> The statistics client is not "
                L"built; action not sent: Запуск (test stand: false)",
                L"DEBUG <StatisticsSender::SendStatisticAction> The statistics client is not "
                L"built; action not sent: Установка (test stand: true)"}));
}

}  // namespace
}  // namespace quor::shared::setup::web
