// A description provider for the current service only: queues over "HTTP", "AMQP" and "Mine" for
// guaranteed calls, and "HTTP" as their default protocol unless switched off.
#pragma once

#include "blcore/services/remote_service_cache.h"

namespace quor::blcore::testing {

class CurrentServiceProvider final : public IServiceInformationProvider {
 public:
  bool FillByName(StringView, RemoteServiceInfoBuilder&, int) override { return false; }
  bool FillCurrent(RemoteServiceInfoBuilder& info) override {
    info.Edit().serviceName = L"Current";
    info.SetAddress(2, L"HTTP", L"http-queue");
    info.SetAddress(2, L"AMQP", L"amqp-queue");
    info.SetAddress(2, L"Mine", L"mine-queue");
    if (withDefault) info.SetDefaultProtocol(2, L"HTTP");
    return true;
  }
  bool IsKnownService(StringView) override { return false; }
  bool withDefault = true;
};

}  // namespace quor::blcore::testing
