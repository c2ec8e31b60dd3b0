// The statistics sender.
#include "installer/pipeline/statistics_sender.h"

#include <atomic>

#include "appcore/framework/generic_log.h"

namespace quor::shared::setup::web {

namespace {

namespace logging = appcore::generic::logging;

std::atomic<bool> g_statics_ready{false};

}  // namespace

StatisticsSender& StatisticsSender::Instance() {
  static StatisticsSender sender;
  return sender;
}

void StatisticsSender::InitStatics(Config& /*config*/) {
  if (g_statics_ready.exchange(true)) return;
  logging::Log(logging::GenericLogLevel::kDebug, L"Statistics values are ready",
               "StatisticsSender::InitStatics");
}

bool StatisticsSender::StaticsReady() { return g_statics_ready.load(); }

void StatisticsSender::SendStatisticAction(const std::wstring& action) {
  logging::LogFormatted(logging::GenericLogLevel::kDebug, "StatisticsSender::SendStatisticAction",
                        L"The statistics client is not built; action not sent: %1% (test "
                        L"stand: %2%)",
                        action, test_stand);
}

}  // namespace quor::shared::setup::web
