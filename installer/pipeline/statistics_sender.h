// The installer's statistics: one process-wide sender of usage records ("Запуск" at start-up).
//   StatisticsSender::InitStatics(quor::Config::Instance());   // once, before the first record
//   StatisticsSender::Instance().test_stand = true;            // send to the test stand
//   StatisticsSender::Instance().SendStatisticAction(L"Запуск");
#pragma once

#include <string>

namespace quor {
class Config;
}

namespace quor::shared::setup::web {

class StatisticsSender {
 public:
  // Records go to the test-stand endpoint instead of the production one.
  bool test_stand = false;

  // The process-wide sender, made on first use.
  static StatisticsSender& Instance();

  // Fills the values every record carries; later calls change nothing.
  static void InitStatics(Config& config);
  static bool StaticsReady();

  // Sends one record for the action without waiting for an answer. No statistics client is
  // built into this installer yet, so nothing leaves the process.
  void SendStatisticAction(const std::wstring& action);
};

}  // namespace quor::shared::setup::web
