// The proxy menu's edits as the window controller takes them: the text posted before leaving the
// field is the one applied, and a bad server or port leaves the proxy in force and stored as it
// was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appcore/framework/data_context.h"
#include "desktop_settings/proxy_storage.h"
#include "installer/pages/window_view_events.h"
#include "installer/window/tests/window_test_support.h"
#include "installer/window/window_controller.h"

namespace quor::shared::setup::web::installer {
namespace {

namespace MenuView = WindowViewEvents::Signal;
using communication::InternetProxy;

class ProxyMenuEditTest : public window_testing::WindowControllerFixture {
 protected:
  ProxyMenuEditTest() {
    appcore::Subscribe<appcore::DataContextSynchronizer::SyncEvent<ProxySettingsStorage>>(
        watch, [this](const appcore::DataContextSynchronizer::SyncEvent<ProxySettingsStorage>& e) {
          synced.push_back(*e.value);
        });
  }
  template <class E>
  void Post(const E& event) {
    appcore::Emit(base.bus, event);
  }
  // What the menu posts when a field is edited and left in one frame.
  void EditAndLeave(int index, const std::string& text) {
    Post(MenuView::InputChanged{index, text});
    Post(MenuView::InputDeactivated{});
  }
  const ProxySettingsStorage* Stored() { return data.Find<ProxySettingsStorage>(); }

  std::vector<ProxySettingsStorage> synced;
};

TEST_F(ProxyMenuEditTest, TheLastEditIsAppliedAndABadServerOrPortKeepsTheProxyInForce) {
  const auto controller = Make();
  EditAndLeave(0, "127.0.0.1");
  EditAndLeave(1, "1080");
  Post(MenuView::ProxyTypeClicked{1});
  Post(MenuView::ProxyOptionClicked{0});
  const InternetProxy good{L"socks5://127.0.0.1:1080", L"", L"", 5};
  ASSERT_FALSE(synced.empty());
  EXPECT_EQ(synced.back(), ProxySettingsStorage(good));
  ASSERT_NE(Stored(), nullptr);
  EXPECT_EQ(*Stored(), ProxySettingsStorage(good));
  // An edit and leaving in one frame: the new text is the one applied.
  EditAndLeave(1, "1081");
  const InternetProxy edited{L"socks5://127.0.0.1:1081", L"", L"", 5};
  EXPECT_EQ(synced.back(), ProxySettingsStorage(edited));
  EXPECT_EQ(*Stored(), ProxySettingsStorage(edited));

  struct Case {
    int index;
    const char* text;
  };
  for (const Case& bad : {Case{0, "a_b"}, Case{0, "1.2.3.256"}, Case{0, "-x."}, Case{1, "0"},
                          Case{1, "65536"}, Case{1, "99999"}}) {
    SCOPED_TRACE(bad.text);
    const std::size_t synced_before = synced.size();
    EditAndLeave(bad.index, bad.text);
    Post(MenuView::ProxyTypeClicked{1});
    EXPECT_EQ(synced.size(), synced_before) << "no proxy is made of it";
    EXPECT_EQ(*Stored(), ProxySettingsStorage(edited)) << "the stored choice stays";
    // Put right again for the next case.
    EditAndLeave(bad.index, bad.index == 0 ? "127.0.0.1" : "1081");
  }
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
