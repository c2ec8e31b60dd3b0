// The proxy controller of a windowed install: it owns nothing of the window, it keeps the proxy
// settings that the window's pages and the downloads share in the run's service table.
//   ProxyController proxy(&context, services, true);
//   SharedProxySettings& settings = GetOrCreateSharedProxySettings(services);  // the same object
#pragma once

#include <cstdint>
#include <string>

#include "appcore/framework/controller.h"

namespace quor::appcore {
class DependencyTable;
}

namespace quor::shared::setup::web {
struct ControllerContext;
}

namespace quor::shared {

// How the installer reaches the network; one object per run, shared through the service table.
struct SharedProxySettings {
  // 0 a direct connection, 1 an HTTP proxy.
  std::int32_t connection_type = 0;
  std::wstring address;
  std::wstring port;
};

// The run's object: made and registered on the first call for a table, the same one afterwards.
// Used from the logic queue only, like the table itself.
SharedProxySettings& GetOrCreateSharedProxySettings(appcore::DependencyTable& services);

class ProxyController final : public appcore::IController {
 public:
  ProxyController(setup::web::ControllerContext* context, appcore::DependencyTable& services,
                  bool applyStored);

  SharedProxySettings& Settings() const noexcept { return settings_; }

 private:
  setup::web::ControllerContext* context_;
  SharedProxySettings& settings_;
};

}  // namespace quor::shared
