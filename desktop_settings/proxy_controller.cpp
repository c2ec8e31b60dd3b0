// The proxy controller and the run's shared proxy settings.
#include "desktop_settings/proxy_controller.h"

#include "appcore/framework/dependency_table.h"
#include "appcore/framework/generic_log.h"

namespace quor::shared {

namespace logging = appcore::generic::logging;

SharedProxySettings& GetOrCreateSharedProxySettings(appcore::DependencyTable& services) {
  if (SharedProxySettings* found = services.TryResolve<SharedProxySettings>()) return *found;
  return services.Register<SharedProxySettings>();
}

ProxyController::ProxyController(setup::web::ControllerContext* context,
                                 appcore::DependencyTable& services, bool applyStored)
    : context_(context), settings_(GetOrCreateSharedProxySettings(services)) {
  // No proxy settings are stored by this installer yet: a run connects directly.
  if (applyStored) {
    logging::Log(logging::GenericLogLevel::kDebug, L"No stored proxy settings to apply",
                 "ProxyController::ProxyController");
  }
}

}  // namespace quor::shared
