// The proxy menu's choice (the stored value, nothing sent to the downloads by the window itself,
// never the password in a log),
// loading a stored choice, the error text's link keys and the install-path check.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/runtime/tests/child_test_support.h"
#include "core/text/encoding.h"
#include "core/text/tests/support/temp_dir.h"
#include "core/text/translate.h"
#include "desktop_settings/proxy_storage.h"
#include "installer/pages/window_view_events.h"
#include "installer/stages/ui_signals.h"
#include "installer/window/tests/window_test_support.h"
#include "installer/window/window_controller.h"
#include "installer/window/window_proxy.h"
#include "installer/window/window_text.h"

namespace quor::shared::setup::web::installer {
namespace {

using window_testing::WindowControllerFixture;
namespace View = WindowViewEvents::Signal;
using communication::InternetProxy;

constexpr char kSecret[] = "pa55-Secret";

class WindowProxyTest : public WindowControllerFixture {
 protected:
  WindowProxyTest() {
    appcore::Subscribe<UI::Signal::SetProxySettings>(
        watch, [this](const UI::Signal::SetProxySettings& e) { sent.push_back(e.proxy); });
    appcore::Subscribe<appcore::DataContextSynchronizer::SyncEvent<ProxySettingsStorage>>(
        watch, [this](const appcore::DataContextSynchronizer::SyncEvent<ProxySettingsStorage>& e) {
          synced.push_back(*e.value);
        });
  }
  template <class E>
  void Send(const E& event) {
    appcore::Emit(base.bus, event);
  }
  void Type(int index, const std::string& text) { Send(View::InputChanged{index, text}); }

  std::vector<InternetProxy> sent;
  std::vector<ProxySettingsStorage> synced;
};

// The downloads get the proxy in force from the root controller once the proxy controller has
// resolved the stored choice; a proxy the window sent as well would stand beside it (a second
// bridge for SOCKS5, the fields' proxy for the other options).
TEST_F(WindowProxyTest, OptionsAndFieldsStoreTheChoiceAndSendTheDownloadsNothing) {
  const auto controller = Make();
  const WindowModel& m = controller->Model();
  // The proxy server with HTTP: stored.
  Type(0, "proxy.example");
  Type(1, "3128");
  Type(2, "user");
  Type(3, kSecret);
  Send(View::ProxyOptionClicked{0});
  EXPECT_FALSE(m.ProxyInputsDisabled);
  const InternetProxy http{L"http://proxy.example:3128", L"user", WideFromUtf8(kSecret), 0};
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_EQ(synced[0], ProxySettingsStorage(http));
  EXPECT_EQ(*data.Find<ProxySettingsStorage>(), ProxySettingsStorage(http));
  // SOCKS5 stays socks5.
  Send(View::ProxyTypeClicked{1});
  ASSERT_EQ(synced.size(), 2u);
  EXPECT_EQ(synced[1], ProxySettingsStorage(InternetProxy{L"socks5://proxy.example:3128", L"user",
                                                          WideFromUtf8(kSecret), 5}));
  // No proxy and the system's settings: stored.
  Send(View::ProxyOptionClicked{1});
  Send(View::ProxyOptionClicked{2});
  EXPECT_TRUE(m.ProxyInputsDisabled);
  EXPECT_EQ(m.PreviousProxyOption, 1);
  EXPECT_TRUE(sent.empty());
  ASSERT_EQ(synced.size(), 4u);
  EXPECT_EQ(synced[2], ProxySettingsStorage(UseNoProxy{}));
  EXPECT_EQ(synced[3], ProxySettingsStorage(UseSystemProxy{}));
  // The option already set changes nothing.
  const int before = redraws;
  Send(View::ProxyOptionClicked{2});
  EXPECT_EQ(synced.size(), 4u);
  EXPECT_EQ(m.PreviousProxyOption, 1);
  EXPECT_GT(redraws, before);
  // The password never reaches a log line.
  for (const std::wstring& line : Log().Texts()) {
    EXPECT_EQ(line.find(WideFromUtf8(kSecret)), std::wstring::npos) << line;
  }
}

TEST_F(WindowProxyTest, InvalidOrEmptyFieldsMakeNoProxy) {
  struct Case {
    std::string server, port;
  };
  const Case cases[] = {{"", "3128"},        {"proxy", ""},          {"proxy", "0"},
                        {"proxy", "65536"},  {"bad host", "3128"},   {"proxy", "31 28"},
                        {"a;touch x", "80"}, {"proxy:1@evil", "80"}, {"[::1", "80"}};
  for (const Case& c : cases) {
    const auto controller = Make();
    sent.clear();
    synced.clear();
    Type(0, c.server);
    Type(1, c.port);
    Type(3, kSecret);
    Send(View::ProxyOptionClicked{0});
    EXPECT_TRUE(sent.empty()) << c.server << ":" << c.port;
    EXPECT_TRUE(synced.empty()) << c.server << ":" << c.port;
    Send(View::InputDeactivated{});
    EXPECT_TRUE(sent.empty());
  }
  // The focus goes to the first empty field when the proxy server is chosen.
  const auto controller = Make();
  Send(View::ProxyOptionClicked{0});
  EXPECT_EQ(controller->Model().ProxyFocusInput, 0);
  Send(View::ProxyOptionClicked{1});
  Type(0, "proxy");
  Send(View::ProxyOptionClicked{0});
  EXPECT_EQ(controller->Model().ProxyFocusInput, 1);
  Send(View::InputFocused{});
  EXPECT_EQ(controller->Model().ProxyFocusInput, 7);
  // Index 4 is no field, but still a frame.
  const int before = redraws;
  Type(4, "x");
  EXPECT_GT(redraws, before);
  for (const std::wstring& line : Log().Texts()) {
    EXPECT_EQ(line.find(WideFromUtf8(kSecret)), std::wstring::npos) << line;
  }
}

TEST_F(WindowProxyTest, TheProxyLinkOpensTheMenuWithTheStoredChoice) {
  const auto controller = Make();
  const WindowModel& m = controller->Model();
  WindowController::LinkContext link{controller.get(), L"", L"", {}};
  // Nothing stored: the default (the system's settings) is stored and shown.
  WindowController::OnErrorTextLink(link, "proxy", {12.5f, 40.0f});
  EXPECT_TRUE(m.ProxyMenuOpenRequest);
  EXPECT_FALSE(m.ProxyMenuCloseRequest);
  EXPECT_EQ(m.ProxyMenuAnchor, (std::pair<float, float>{12.5f, 40.0f}));
  EXPECT_EQ(m.ProxyOption, 2);
  EXPECT_EQ(*data.Find<ProxySettingsStorage>(), ProxySettingsStorage(UseSystemProxy{}));
  // A stored SOCKS5 proxy.
  data.Set(ProxySettingsStorage(InternetProxy{L"socks5://socks.example:1080", L"L", L"P", 5}));
  WindowController::OnErrorTextLink(link, "proxy", {1, 2});
  EXPECT_EQ(m.ProxyOption, 0);
  EXPECT_EQ(m.PreviousProxyOption, 0);
  EXPECT_EQ(m.ProxyType, 1);
  EXPECT_EQ(m.ProxyServer, "socks.example");
  EXPECT_EQ(m.ProxyPort, "1080");
  EXPECT_EQ(m.ProxyLogin, "L");
  EXPECT_EQ(m.ProxyPassword, "P");
  EXPECT_FALSE(m.ProxyInputsDisabled);
  // An IPv6 proxy, which the URL parser does not take, still shows.
  data.Set(ProxySettingsStorage(InternetProxy{L"http://[::1]:3128", L"", L"", 0}));
  WindowController::OnErrorTextLink(link, "proxy", {1, 2});
  EXPECT_EQ(m.ProxyServer, "[::1]");
  EXPECT_EQ(m.ProxyPort, "3128");
  EXPECT_EQ(m.ProxyType, 0);
  // An address that cannot be read leaves server and port, takes the credentials.
  data.Set(ProxySettingsStorage(InternetProxy{L"garbage", L"L2", L"P2", 0}));
  WindowController::OnErrorTextLink(link, "proxy", {1, 2});
  EXPECT_EQ(m.ProxyServer, "[::1]");
  EXPECT_EQ(m.ProxyLogin, "L2");
  EXPECT_EQ(Log().Count(L"Unable to parse url garbage"), 1u);
  // The menu shows itself, then closes on request.
  Send(View::ProxyMenuShowed{});
  EXPECT_FALSE(m.ProxyMenuOpenRequest);
  Send(View::CloseProxyMenu{});
  EXPECT_TRUE(m.ProxyMenuCloseRequest);
  Send(View::ResetStorageInit{});
  EXPECT_TRUE(m.ProxyInputsLoaded);
  // Other keys, exact case only: "Proxy" and "requirements" do nothing.
  Send(View::ProxyMenuShowed{});
  for (const char* key : {"Proxy", "PROXY", "requirements", "", "URL", "unknown"}) {
    WindowController::OnErrorTextLink(link, key, {0, 0});
    EXPECT_FALSE(m.ProxyMenuOpenRequest) << key;
  }
}

// ---- the install-path check -------------------------------------------------------------------

class WindowPathTest : public WindowControllerFixture {
 protected:
  template <class E>
  void Send(const E& event) {
    appcore::Emit(base.bus, event);
  }
};

TEST_F(WindowPathTest, CodesSevenAndNineAndAValidPath) {
  const auto controller = Make();
  const WindowModel& m = controller->Model();
  testing_support::TempDir dir;
  Send(View::SetInstallPath{dir.Path() + "/sub/"});
  EXPECT_TRUE(m.InstallPathValid);
  EXPECT_FALSE(m.DangerCloudShown);
  EXPECT_EQ(m.InstallPathWarning, "");
  EXPECT_EQ(m.InstallDirectory, dir.Path() + "/sub/Zemo/Wexor Desktop");
  EXPECT_EQ(m.InstallLocation, dir.Path() + "/sub");
  EXPECT_TRUE(m.InstallPathChanged);
  EXPECT_FALSE(m.FolderDialogOpen);
  // A relative path is refused: the previous path stays and the box shows it again.
  Send(View::InstallPathBufferUpdated{});
  Send(View::SetInstallPath{"relative/dir"});
  EXPECT_EQ(m.InstallLocation, dir.Path() + "/sub");
  EXPECT_TRUE(m.InstallPathChanged);
  EXPECT_EQ(Log().Count(L"The install path is not absolute"), 1u);
  // ".." is resolved before the application's folder is put under it.
  Send(View::SetInstallPath{dir.Path() + "/a/../b"});
  EXPECT_EQ(m.InstallLocation, dir.Path() + "/b");
  // No existing folder on the way up (an empty location): code 7.
  Send(UI::Signal::SetPreferences{"", {}});
  EXPECT_FALSE(m.InstallPathValid);
  EXPECT_TRUE(m.DangerCloudShown);
  EXPECT_EQ(m.InstallPathWarning,
            "Выбранный диск недоступен или является сетевым.\nВыберите локальный диск");
  // A download folder on a file system without room: code 9.
  base.options.log_path.value = L"/proc/quor-no-room";
  const auto second = Make();
  appcore::Emit(base.bus, UI::Signal::SetPreferences{dir.Path(), {}});
  EXPECT_FALSE(second->Model().InstallPathValid);
  EXPECT_TRUE(second->Model().DangerCloudShown);
  EXPECT_EQ(
      second->Model().InstallPathWarning.rfind("Недостаточно места на диске (/) для скачивания", 0),
      0u)
      << second->Model().InstallPathWarning;
}

// Paths are bytes: a location that is not UTF-8, from the run or from the field, stays its bytes
// up to the parameters the install starts with.
TEST_F(WindowPathTest, APathThatIsNotUtf8StaysItsBytes) {
  const auto controller = Make();
  const WindowModel& m = controller->Model();
  testing_support::TempDir dir;
  const std::string given = dir.Path() + "/caf\xE9-\xFF\xFE";
  Send(UI::Signal::SetPreferences{given, {}});
  EXPECT_EQ(m.InstallLocation, given);
  EXPECT_EQ(m.InstallDirectory, given + "/Zemo/Wexor Desktop");
  EXPECT_TRUE(m.InstallPathValid) << m.InstallPathWarning;
  Send(View::StartInstallClicked{});
  const std::string typed = dir.Path() + "/b-\xFF/";
  Send(View::SetInstallPath{typed});
  EXPECT_EQ(m.InstallLocation, dir.Path() + "/b-\xFF");
  EXPECT_EQ(m.InstallDirectory, dir.Path() + "/b-\xFF/Zemo/Wexor Desktop");
  Send(View::StartInstallClicked{});
  std::vector<std::string> started;
  for (const RunParams& params : downloads) {
    for (const auto& [name, value] : params) {
      if (name == "InstallLocation") started.push_back(value);
    }
  }
  EXPECT_EQ(started, (std::vector<std::string>{given, dir.Path() + "/b-\xFF"}));
  // The log shows the path with U+FFFD, never the bytes.
  EXPECT_EQ(Log().Count(L"SetInstallPath: " + quor::FromUtf8(dir.Path()) + L"/b-\uFFFD/"), 1u);
}

// The child's entry point, in a mount namespace of its own: a small tmpfs there is nobody else's
// and goes with the child, whatever happens to it.
class WindowSmallDiskChild : public WindowPathTest {};

TEST(WindowSmallDiskTest, CodeEightOnASmallFileSystemAndAfterALanguageChange) {
  if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no private mount namespace here (unshare -m needs root)";
  }
  EXPECT_TRUE(testing_support::RunChildTests(
      "WindowSmallDiskChild.*", "QUOR_WINDOW_SMALL_DISK=1 unshare -m --propagation private"));
}

TEST_F(WindowSmallDiskChild, CodeEightAndALanguageChange) {
  if (std::getenv("QUOR_WINDOW_SMALL_DISK") == nullptr) {
    GTEST_SKIP() << "runs only as a child of the small-disk test";
  }
  testing_support::TempDir dir;
  const std::string point = dir.Path() + "/small";
  std::filesystem::create_directory(point);
  ASSERT_EQ(::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
  struct Unmount {
    std::string point;
    ~Unmount() { ::umount(point.c_str()); }
  } unmount{point};
  ParseConfig config = window_testing::WindowConfig();
  config.Apps[0].SetupSettings.InstallTypes.Types[0].Size = 16 * 1024 * 1024;
  web::testing::ScopedConfig scoped(std::move(config));
  const auto controller = Make();
  const WindowModel& m = controller->Model();
  Send(UI::Signal::SetPreferences{point, {}});
  EXPECT_FALSE(m.InstallPathValid);
  EXPECT_TRUE(m.DangerCloudShown);
  EXPECT_EQ(m.InstallPathWarning,
            "Недостаточно места на диске (/). Очистите или выберите другой - необходимо не менее "
            "16 МБ");
  // The warning is rebuilt in the language chosen.
  class Marking final : public lang::ITranslator {
   public:
    std::wstring Translate(StringView text, StringView) override {
      return L"EN:" + std::wstring(text.begin(), text.end());
    }
    std::wstring TranslateTo(StringView text, StringView c, StringView) override {
      return Translate(text, c);
    }
  };
  std::unique_ptr<lang::ITranslator> translator = std::make_unique<Marking>();
  lang::SetTranslator(std::move(translator));
  std::vector<std::wstring> languages;
  appcore::ScopedConnections local(base.bus);
  appcore::Subscribe<UI::Signal::SetLanguage>(
      local, [&](const UI::Signal::SetLanguage& e) { languages.push_back(e.language); });
  Send(View::LanguageSelected{"EN"});
  std::unique_ptr<lang::ITranslator> none;
  lang::SetTranslator(std::move(none));
  EXPECT_EQ(m.LanguageCode, "EN");
  EXPECT_EQ(languages, std::vector<std::wstring>{L"EN"});
  EXPECT_EQ(m.InstallPathWarning.rfind("EN:Недостаточно места на диске (/).", 0), 0u)
      << m.InstallPathWarning;
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
