// The proxy controller and the run's shared proxy settings.
#include "desktop_settings/proxy_controller.h"

#include <mutex>
#include <unordered_map>

#include "appcore/framework/dependency_table.h"
#include "appcore/framework/generic_log.h"

namespace quor::shared {

namespace {

namespace logging = appcore::generic::logging;

// The table answers a missing type with a misuse error (which reports itself as a bug), so the
// objects made here are remembered beside it until the table's teardown forgets them.
std::mutex g_made_mutex;
std::unordered_map<const appcore::DependencyTable*, SharedProxySettings*> g_made;

}  // namespace

SharedProxySettings& GetOrCreateSharedProxySettings(appcore::DependencyTable& services) {
  std::lock_guard lock(g_made_mutex);
  if (const auto found = g_made.find(&services); found != g_made.end()) return *found->second;
  SharedProxySettings& settings = services.Register<SharedProxySettings>();
  // Added after the registration's own step, so it runs before the object is destroyed.
  services.AddTeardown([table = &services] {
    std::lock_guard forget(g_made_mutex);
    g_made.erase(table);
  });
  g_made.emplace(&services, &settings);
  return settings;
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
