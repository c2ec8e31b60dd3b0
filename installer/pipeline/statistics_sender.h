// The installer's usage statistics: one process-wide sender of the run's moments ("Запуск",
// "Тип=...", "Успех", "Ошибка=...") and the identity values the User-Agent is made of.
//   StatisticsSender::InitStatics(quor::Config::Instance());   // once, at start-up
//   StatisticsSender::Instance().useTestServer = true;         // the test endpoint
//   StatisticsSender::Instance().SendStatisticAction(L"Запуск");
// This installer is not run in the region the statistics are collected for, so a report only
// writes its log line; tests switch sending on against a loopback server.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace quor {
class Config;
class HashTable;
}

namespace quor::shared::setup::web {

class StatisticsSender {
 public:
  // Reports go to the test endpoint instead of the production one. Set once at start-up, before
  // the first report.
  bool useTestServer = false;

  // The process-wide sender, made on first use.
  static StatisticsSender& Instance();

  // Publishes "MobileApp.Id", the product version, build number and build date, and the OS
  // version as runtime parameters (the User-Agent is made of them); later calls change nothing.
  static void InitStatics(Config& config);
  static bool StaticsReady();

  // Reports one moment of the run. The request is built here and posted by the sender's own
  // thread, one at a time, so the caller never waits on the network; the outcome goes to the log
  // only.
  void SendStatisticAction(const std::wstring& action);

  // Blocks until every report asked for so far has been posted and its outcome logged.
  void WaitForSends();

  // What tests change: whether reports are sent at all, where they go and the clock they carry.
  struct TestSwitch {
    bool send = false;
    std::string production_base;  // "https://host[:port]"
    std::string test_base;
    std::function<std::chrono::system_clock::time_point()> now;  // empty: the system clock
  };
  // Replaces the switch; a default TestSwitch restores the installer's own behaviour.
  static void SetTestSwitch(TestSwitch test_switch);
};

// The OS version text of an OS identification table: "OSVersion", then "." and "OSBuild" and " "
// and "ServicePackName" when they are there and not empty; "unknown" without "OSVersion".
std::wstring StatisticsOsVersion(const HashTable& os_info);

}  // namespace quor::shared::setup::web
