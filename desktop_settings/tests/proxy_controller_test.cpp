// The proxy controller keeps one proxy-settings object per service table, shared with everyone
// who asks the table, and a torn-down table starts afresh.
#include "desktop_settings/proxy_controller.h"

#include <gtest/gtest.h>

#include "appcore/framework/dependency_table.h"

namespace quor::shared {
namespace {

TEST(ProxyControllerTest, ControllersAndTheTableShareOneSettingsObject) {
  appcore::DependencyTable services;
  ProxyController first(nullptr, services, true);
  first.Settings().connection_type = 1;
  first.Settings().address = L"127.0.0.1";
  ProxyController second(nullptr, services, false);
  EXPECT_EQ(&second.Settings(), &first.Settings());
  EXPECT_EQ(&services.Resolve<SharedProxySettings>(), &first.Settings());
  EXPECT_EQ(&GetOrCreateSharedProxySettings(services), &first.Settings());
  EXPECT_EQ(second.Settings().address, L"127.0.0.1");
}

TEST(ProxyControllerTest, EachTableHasItsOwnSettings) {
  appcore::DependencyTable one;
  appcore::DependencyTable two;
  GetOrCreateSharedProxySettings(one).connection_type = 1;
  EXPECT_EQ(GetOrCreateSharedProxySettings(two).connection_type, 0);
  EXPECT_NE(&GetOrCreateSharedProxySettings(one), &GetOrCreateSharedProxySettings(two));
}

TEST(ProxyControllerTest, ATornDownTableGetsAFreshObject) {
  appcore::DependencyTable services;
  GetOrCreateSharedProxySettings(services).connection_type = 1;
  services.Teardown();
  SharedProxySettings& fresh = GetOrCreateSharedProxySettings(services);
  EXPECT_EQ(fresh.connection_type, 0);
  EXPECT_EQ(&services.Resolve<SharedProxySettings>(), &fresh);
}

TEST(ProxyControllerTest, ATableMadeWhereAnEndedOneLayStartsAfresh) {
  alignas(appcore::DependencyTable) unsigned char storage[sizeof(appcore::DependencyTable)];
  auto* first = new (storage) appcore::DependencyTable;
  GetOrCreateSharedProxySettings(*first).connection_type = 1;
  first->~DependencyTable();
  auto* second = new (storage) appcore::DependencyTable;
  EXPECT_EQ(GetOrCreateSharedProxySettings(*second).connection_type, 0);
  second->~DependencyTable();
}

}  // namespace
}  // namespace quor::shared
