// The root controller's choice: which view, pipeline and proxy controllers each kind of run gets,
// the reinstall bridge of a windowed install, the refusal of UI testing without a window, the
// user's proxy choice kept across the runs of a windowed install, and the downloads following
// the proxy that choice puts in force.
#include "installer/app/app_controller.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "appcore/framework/data_context.h"
#include "appcore/framework/resource_manager.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/graphics/gui_context_null.h"
#include "core/config/config.h"
#include "core/runtime/child_process.h"
#include "core/runtime/process_info.h"
#include "core/runtime/tests/child_test_support.h"
#include "core/text/tests/support/temp_dir.h"
#include "desktop_settings/http_to_socks5_proxy.h"
#include "desktop_settings/proxy_controller.h"
#include "desktop_settings/proxy_storage.h"
#include "installer/app/execute_application.h"
#include "installer/app/report_to_stderr.h"
#include "installer/app/tests/run_end_line.h"
#include "installer/pages/window_view_events.h"
#include "installer/pipeline/pipeline_controllers.h"
#include "installer/stages/error_info.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/program_options.h"
#include "installer/startup/tests/controller_context_fixture.h"
#include "installer/startup/tests/scoped_config.h"
#include "installer/window/silent_install_controller.h"
#include "installer/window/window_controller.h"
#include "offline_shared/src/proxy-settings-lib/tests/proxy_test_support.h"
#include "rpc/tests/support/test_servers.h"

namespace quor::shared::setup::web {
namespace {

using installer::InstallerPipelineController;
using installer::SilentInstallController;
using installer::UiTestingPipelineController;
using installer::UpdaterPipelineController;
using installer::WindowController;
using testing::ControllerContextFixture;

struct NoResources final : appcore::IResourceManager {
  std::span<const unsigned char> GetData(std::wstring_view) override { return {}; }
};

// The configuration's mode for one test; the process-wide object is put back afterwards.
class ScopedMode {
 public:
  explicit ScopedMode(std::int32_t mode)
      : saved_(ParseConfig::Instance().WebSetupSettings.FirmwareType) {
    ParseConfig::Instance().WebSetupSettings.FirmwareType = mode;
  }
  ~ScopedMode() { ParseConfig::Instance().WebSetupSettings.FirmwareType = saved_; }

 private:
  std::int32_t saved_;
};

template <class T>
bool Holds(appcore::IController* controller) {
  return dynamic_cast<T*>(controller) != nullptr;
}

// The window fills its model from the primary application: a configuration with one.
ParseConfig WithPrimaryApplication() {
  ParseConfig config;
  AppSettings primary;
  primary.Manufacturer = L"Zemo";
  primary.InternalName = L"wexor";
  primary.ProductName = L"Wexor";
  config.Apps = {primary};
  config.PrimaryIndex = 0;
  config.WebSetupSettings.Primary = L"wexor";
  return config;
}

class AppControllerTest : public appcore::testing::LogCaptureTest {
 protected:
  testing::ScopedConfig config_{WithPrimaryApplication()};

  // The root controller as the application start makes it: with the GUI part exactly when the
  // options ask for a window.
  std::unique_ptr<AppController> MakeRoot(ControllerContextFixture& f) {
    if (::web::IsGuiMode(f.options)) {
      return std::make_unique<AppController>(f.App(), *gui_, resources_, *f.worker, f.options,
                                             f.services);
    }
    return std::make_unique<AppController>(f.App(), resources_, *f.worker, f.options, f.services);
  }

  std::optional<appcore::GUIContext> gui_ = appcore::GuiContextNull::Create({});
  NoResources resources_;
};

TEST_F(AppControllerTest, EachRunGetsTheControllersOfItsKind) {
  ASSERT_TRUE(gui_);
  struct Case {
    const char* name;
    std::int32_t mode;
    std::function<void(ProgramOptions&)> set;
    std::int32_t kind;
    // Whether the pipeline waits for its view; the offline archive's works on its own and may
    // have ended by the time the test looks.
    bool waits = true;
  };
  const testing_support::TempDir folder;
  const std::wstring archive = std::filesystem::path(folder.Path() + "/archive").wstring();
  const Case cases[] = {
      {"installer with a window", ParseConfig::kInstaller, [](ProgramOptions&) {},
       kWindowedInstall},
      {"uninstaller with a window", ParseConfig::kUninstaller, [](ProgramOptions&) {},
       kWindowedInstall},
      {"silent given as false", ParseConfig::kInstaller,
       [](ProgramOptions& o) { o.silent.value = false; }, kWindowedInstall},
      {"empty offline archive", ParseConfig::kInstaller,
       [](ProgramOptions& o) { o.create_offline_archive.value = L""; }, kWindowedInstall},
      {"ui_testing given as false", ParseConfig::kInstaller,
       [](ProgramOptions& o) { o.ui_testing.value = false; }, kWindowedInstall},
      {"updater with a window", ParseConfig::kUpdater, [](ProgramOptions&) {}, kWindowedUpdate},
      {"silent installer", ParseConfig::kInstaller,
       [](ProgramOptions& o) { o.silent.value = true; }, kNoWindow},
      {"silent updater", ParseConfig::kUpdater, [](ProgramOptions& o) { o.silent.value = true; },
       kNoWindow},
      {"offline archive without silent", ParseConfig::kInstaller,
       [&](ProgramOptions& o) { o.create_offline_archive.value = archive; }, kNoWindow, false},
      {"ui testing", ParseConfig::kInstaller, [](ProgramOptions& o) { o.ui_testing.value = true; },
       kUiTesting},
      {"ui testing of the updater", ParseConfig::kUpdater,
       [](ProgramOptions& o) { o.ui_testing.value = true; }, kUiTesting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedMode mode(c.mode);
    ControllerContextFixture f;
    c.set(f.options);
    std::unique_ptr<AppController> root = MakeRoot(f);
    EXPECT_EQ(root->ViewController(), nullptr) << "the choice waits for the logic queue";
    f.Drain();

    EXPECT_EQ(root->Context().kind, c.kind);
    appcore::IController* view = root->ViewController();
    appcore::IController* pipeline = root->PipelineController();
    switch (c.kind) {
      case kWindowedInstall:
        EXPECT_TRUE(Holds<WindowController>(view));
        EXPECT_TRUE(Holds<InstallerPipelineController>(pipeline));
        EXPECT_TRUE(Holds<shared::ProxyController>(root->ProxyController()));
        break;
      case kWindowedUpdate:
        EXPECT_TRUE(Holds<WindowController>(view));
        EXPECT_TRUE(Holds<UpdaterPipelineController>(pipeline));
        break;
      case kNoWindow:
        EXPECT_TRUE(Holds<SilentInstallController>(view));
        EXPECT_TRUE(Holds<InstallerPipelineController>(pipeline));
        break;
      case kUiTesting:
        EXPECT_TRUE(Holds<WindowController>(view));
        EXPECT_TRUE(Holds<UiTestingPipelineController>(pipeline));
        break;
    }
    if (c.kind != kWindowedInstall) {
      EXPECT_EQ(root->ProxyController(), nullptr);
    }
    if (auto* window = dynamic_cast<WindowController*>(view)) {
      EXPECT_EQ(window->Kind(), c.kind) << "the window copies the kind chosen before it";
    }
    // Every other pipeline waits for its view's answers (and the installer's and the updater's
    // for their stage bodies); the UI-testing pipeline for the window's exit request.
    if (c.waits) {
      EXPECT_TRUE(f.exit_codes.empty());
    }
    root->OnFrame();
  }
}

TEST_F(AppControllerTest, OnlyAWindowedInstallBridgesReinstallToThePipeline) {
  ASSERT_TRUE(gui_);
  struct Case {
    std::int32_t mode;
    bool ui_testing;
    bool bridged;
  };
  for (const Case& c :
       {Case{ParseConfig::kInstaller, false, true}, Case{ParseConfig::kUpdater, false, false},
        Case{ParseConfig::kInstaller, true, false}}) {
    SCOPED_TRACE(c.mode * 10 + c.ui_testing);
    ScopedMode mode(c.mode);
    ControllerContextFixture f;
    if (c.ui_testing) f.options.ui_testing.value = true;
    int reinstalls = 0;
    appcore::ScopedConnections listener(f.bus);
    appcore::Subscribe<InstallerPipelineController::Slot::LetReinstall>(
        listener, [&](const InstallerPipelineController::Slot::LetReinstall&) { ++reinstalls; });
    {
      std::unique_ptr<AppController> root = MakeRoot(f);
      f.Drain();
      appcore::Emit(f.bus, WindowController::Signal::StartReinstall{});
      EXPECT_EQ(reinstalls, c.bridged ? 1 : 0);
    }
    // The bridge goes away with the root controller.
    appcore::Emit(f.bus, WindowController::Signal::StartReinstall{});
    EXPECT_EQ(reinstalls, c.bridged ? 1 : 0);
  }
}

TEST_F(AppControllerTest, UiTestingWithoutAWindowIsRefusedWithExitCodeOne) {
  ControllerContextFixture f;
  f.options.silent.value = true;
  f.options.ui_testing.value = true;
  std::unique_ptr<AppController> root = MakeRoot(f);
  f.Drain();
  EXPECT_EQ(root->ViewController(), nullptr);
  EXPECT_EQ(root->PipelineController(), nullptr);
  EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{1});
  EXPECT_EQ(Log().Count(L"ERROR <AppController::ChooseController> UI testing needs the window"),
            1u);
}

TEST_F(AppControllerTest, AControllerThatCannotBeMadeEndsTheRunWithCodeOne) {
  // A windowed choice made for a root controller without the GUI part: the window controller
  // refuses, and the run must still end instead of waiting for an exit that never comes.
  ScopedMode mode(ParseConfig::kInstaller);
  ControllerContextFixture f;
  AppController root(f.App(), resources_, *f.worker, f.options, f.services);
  f.Drain();
  EXPECT_EQ(f.exit_codes, std::vector<std::int32_t>{1});
  EXPECT_EQ(Log().Count(L"ERROR <AppController::ChooseController> Could not make the run's "
                        L"controllers: WindowController needs the GUI part"),
            1u);
}

using testing::ConnectError;
using testing::PortOf;

const communication::InternetProxy kStoredSocks{L"socks5://127.0.0.1:9", L"", L"", 5};
const communication::InternetProxy kChosenHttp{L"http://10.0.0.9:3128", L"", L"", 0};

// One run of a windowed install in a process of its own, so that the settings file is read as a
// new run reads it. QUOR_TEST_PROXY_RUN says which run: "first" stores a SOCKS5 choice in the
// settings file of the run's folder, starts, and then takes a new choice from the window;
// "restart" only starts.
class AppControllerProxyChild : public AppControllerTest {};

TEST_F(AppControllerProxyChild, Run) {
  const char* run = std::getenv("QUOR_TEST_PROXY_RUN");
  const char* folder = std::getenv("QUOR_TEST_SETTINGS_FOLDER");
  if (run == nullptr || folder == nullptr) GTEST_SKIP() << "run by AppControllerTest only";
  ASSERT_TRUE(gui_);
  // What logger set-up makes of the run's log folder.
  Config::Instance().Set(L"Ядро.Сервер приложений.КаталогДанных",
                         std::wstring(folder, folder + std::strlen(folder)), ConfigLayer::Runtime);
  const bool first = std::string(run) == "first";
  if (first) {
    appcore::EventBus bus;
    appcore::DataContext scratch;
    desktop::settings::StorageSaver saver(scratch, bus, desktop::settings::kProxySettingsSection);
    saver.SaveValue(desktop::settings::kProxySettingsSection,
                    shared::ProxySettingsStorage(kStoredSocks));
  }

  ScopedMode mode(ParseConfig::kInstaller);
  ControllerContextFixture f;
  std::unique_ptr<AppController> root = MakeRoot(f);
  f.Drain();
  ASSERT_TRUE(Holds<shared::ProxyController>(root->ProxyController()));
  appcore::DataContext& data = root->Data();
  const shared::ProxySettings* effective = data.Find<shared::ProxySettings>();
  ASSERT_NE(effective, nullptr);
  ASSERT_TRUE(*effective);
  if (!first) {
    // The choice of the previous run came back from the file.
    ASSERT_NE(data.Find<shared::ProxySettingsStorage>(), nullptr);
    EXPECT_EQ(*data.Find<shared::ProxySettingsStorage>(),
              shared::ProxySettingsStorage(kChosenHttp));
    EXPECT_EQ(**effective, kChosenHttp);
    std::printf("RESTARTED WITH THE HTTP CHOICE\n");
    return;
  }

  // The stored SOCKS5 proxy is reached through a bridge.
  const std::wstring bridgeUrl = (*effective)->url;
  EXPECT_EQ(bridgeUrl.rfind(L"http://127.0.0.1:", 0), 0u);
  const std::string login = shared::HttpToSocks5Proxy::ClientLogin();
  EXPECT_EQ((*effective)->login, std::wstring(login.begin(), login.end()));
  EXPECT_EQ(ConnectError(PortOf(bridgeUrl)), 0);
  EXPECT_EQ(*data.Find<shared::UserProxySettings>(), shared::UserProxySettings(kStoredSocks));

  // A new choice, synchronised on the logic queue as the window does it: saved, then applied.
  std::optional<shared::ProxySettingsStorage> storedWhenApplied;
  appcore::ScopedConnections listener(f.bus);
  appcore::Subscribe<shared::ProxyController::Signal::ProxyChanged>(
      listener, [&](const shared::ProxyController::Signal::ProxyChanged&) {
        appcore::DataContext fresh;
        desktop::settings::StorageLoader loader(fresh, desktop::settings::kProxySettingsSection);
        storedWhenApplied = loader.LoadValue(desktop::settings::kProxySettingsSection);
      });
  f.queue.Post(std::make_shared<appcore::task_queue::Task>([&] {
    appcore::DataContextSynchronizer window(f.bus, data);
    window.Sync(shared::ProxySettingsStorage(kChosenHttp));
  }));
  f.Drain();
  ASSERT_TRUE(storedWhenApplied);
  EXPECT_EQ(*storedWhenApplied, shared::ProxySettingsStorage(kChosenHttp));
  EXPECT_EQ(**data.Find<shared::ProxySettings>(), kChosenHttp);
  EXPECT_EQ(ConnectError(PortOf(bridgeUrl)), ECONNREFUSED);
  std::printf("FIRST RUN SWITCHED TO THE HTTP CHOICE\n");
}

// Runs one test of this executable in a child process with the settings folder and the run's
// name in its environment; its exit code and everything it printed.
int RunChild(const char* test, const std::filesystem::path& folder, const char* run,
             std::string& output) {
  char self[4096] = {};
  EXPECT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::vector<std::wstring> environment = GetEnvironment();
  // A sharded parent's shard would leave the child's one test out.
  std::erase_if(environment, [](const std::wstring& entry) {
    return entry.starts_with(L"GTEST_TOTAL_SHARDS=") || entry.starts_with(L"GTEST_SHARD_INDEX=");
  });
  environment.push_back(L"QUOR_TEST_PROXY_RUN=" + std::wstring(run, run + std::strlen(run)));
  environment.push_back(L"QUOR_TEST_SETTINGS_FOLDER=" + folder.wstring());
  const std::string filter = std::string("--gtest_filter=") + test;
  Process child = Process::Start(ProcessStartOptions(std::wstring(self, self + std::strlen(self)),
                                                     {std::wstring(filter.begin(), filter.end())})
                                     .SetEnvironment(environment));
  // Both pipes are read to their end, so a chatty child never blocks on either.
  std::string errors;
  std::thread errorReader([&] {
    errors.assign(std::istreambuf_iterator<char>(child.StdErr()), std::istreambuf_iterator<char>());
  });
  output.assign(std::istreambuf_iterator<char>(child.StdOut()), std::istreambuf_iterator<char>());
  errorReader.join();
  output += errors;
  EXPECT_TRUE(child.Wait());
  return child.ExitCode();
}

// The user's own endings are no failures: a cancel, a close and a postponed update say so, a run
// closed after it finished says nothing, and only a failure is called one.
TEST_F(AppControllerTest, TheUsersOwnEndingsAreNamedAndNeverCalledFailures) {
  ASSERT_TRUE(gui_);
  namespace View = installer::WindowViewEvents::Signal;
  struct Case {
    const char* name;
    std::function<void(appcore::EventBus&)> act;
    int code;
    std::string line;  // without "; log: ...", empty for none
  };
  const Case cases[] = {
      {"cancel confirmed",
       [](appcore::EventBus& bus) { appcore::Emit(bus, View::CancelInstallDecision<true>{}); }, 1,
       "web-installer: cancelled by the user"},
      {"an update page closed",
       [](appcore::EventBus& bus) { appcore::Emit(bus, status::RequestExit{1}); }, 1,
       "web-installer: closed by the user"},
      {"update postponed",
       [](appcore::EventBus& bus) { appcore::Emit(bus, View::HoldOverClicked{}); }, 3,
       "web-installer: update postponed"},
      {"closed after the finish",
       [](appcore::EventBus& bus) {
         appcore::Emit(bus, UI::Slot::Finish{});
         appcore::Emit(bus, status::RequestExit{1});
       },
       1, ""},
      {"finished", [](appcore::EventBus& bus) { appcore::Emit(bus, UI::Slot::Finish{}); }, 0, ""},
      {"the error page closed",
       [](appcore::EventBus& bus) {
         appcore::Emit(bus,
                       UI::Slot::Fail{ErrorInfo{
                           ErrorTypes::NoPackage, "no package for linux in the rules", {}, {}}});
         appcore::Emit(bus, status::RequestExit{2});
       },
       2, "web-installer: no package for linux in the rules (error type 26)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::InChild([&] {
      ::web::ResetRunEndForTesting();
      ControllerContextFixture f;
      std::unique_ptr<AppController> root = MakeRoot(f);
      f.Drain();
      c.act(f.bus);
      f.Drain();
      const std::string said = RunEndLine(c.code);
      if (c.line.empty()) {
        EXPECT_EQ(said, "");
      } else {
        EXPECT_EQ(said.rfind(c.line + "; log: ", 0), 0u) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
      }
      EXPECT_EQ(said.find("failed"), std::string::npos) << said;
    });
  }
}

TEST_F(AppControllerTest, AWindowedInstallKeepsTheUsersProxyChoiceAcrossRuns) {
  char pattern[] = "/tmp/quor-app-proxy-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = pattern;
  for (const char* run : {"first", "restart"}) {
    SCOPED_TRACE(run);
    std::string output;
    EXPECT_EQ(RunChild("AppControllerProxyChild.Run", folder, run, output), 0) << output;
    EXPECT_NE(output.find(std::string(run) == "first" ? "FIRST RUN SWITCHED TO THE HTTP CHOICE"
                                                      : "RESTARTED WITH THE HTTP CHOICE"),
              std::string::npos)
        << output;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// A windowed install in a process of its own (the settings file is read once a process), with a
// private GNOME store and HTTPS_PROXY naming an HTTP proxy with credentials: the downloads' proxy
// after each choice the window stores.
class AppControllerDownloadProxyChild : public AppControllerTest {};

TEST_F(AppControllerDownloadProxyChild, Run) {
  const char* folder = std::getenv("QUOR_TEST_SETTINGS_FOLDER");
  if (std::getenv("QUOR_TEST_PROXY_RUN") == nullptr || folder == nullptr) {
    GTEST_SKIP() << "run by AppControllerTest only";
  }
  ASSERT_TRUE(gui_);
  Config::Instance().Set(L"Ядро.Сервер приложений.КаталогДанных",
                         std::wstring(folder, folder + std::strlen(folder)), ConfigLayer::Runtime);
  proxy_settings::testing::DesktopSettingsSandbox desktop;
  desktop.Environment().Set("HTTPS_PROXY", "http://ann:pw-1@127.0.0.1:8443/");

  ScopedMode mode(ParseConfig::kInstaller);
  ControllerContextFixture f;
  std::unique_ptr<AppController> root = MakeRoot(f);
  f.Drain();
  auto* pipeline = dynamic_cast<InstallerPipelineController*>(root->PipelineController());
  ASSERT_NE(pipeline, nullptr);
  appcore::DataContext& data = root->Data();
  const auto downloads = [&] { return pipeline->Context().DownloadManager.Settings(); };
  const auto choose = [&](shared::ProxySettingsStorage choice) {
    f.queue.Post(std::make_shared<appcore::task_queue::Task>([&data, &f, choice] {
      appcore::DataContextSynchronizer window(f.bus, data);
      window.Sync(choice);
    }));
    f.Drain();
  };
  struct Expected {
    std::int32_t type;
    std::string address;
    std::int32_t port;
    std::string login, pass;
    bool ownBridge = false;  // the proxy controller's bridge goes with it to the downloads
  };
  const auto expect = [&](const Expected& e) {
    const auto settings = downloads();
    EXPECT_EQ(settings.type, e.type);
    EXPECT_EQ(settings.bridge != nullptr, e.ownBridge);
    if (e.type == 0) return;
    EXPECT_EQ(settings.address, e.address);
    EXPECT_EQ(settings.port, e.port);
    EXPECT_EQ(settings.use_auth, !e.login.empty());
    EXPECT_EQ(settings.login, e.login);
    EXPECT_EQ(settings.pass, e.pass);
    EXPECT_TRUE(settings.refusal.empty());
  };
  const Expected system{1, "127.0.0.1", 8443, "ann", "pw-1"};

  {
    SCOPED_TRACE("nothing stored: the system's proxy from the start");
    expect(system);
  }
  {
    SCOPED_TRACE("no proxy");
    choose(shared::ProxySettingsStorage(shared::UseNoProxy{}));
    expect({0, "", 0, "", ""});
  }
  {
    SCOPED_TRACE("a typed HTTP proxy with credentials");
    choose(shared::ProxySettingsStorage(
        communication::InternetProxy{L"http://10.0.0.9:3128", L"bob", L"pw-2", 0}));
    expect({1, "10.0.0.9", 3128, "bob", "pw-2"});
  }
  {
    SCOPED_TRACE("a typed SOCKS5 proxy: through the proxy controller's bridge");
    choose(shared::ProxySettingsStorage(kStoredSocks));
    const shared::ProxySettings* effective = data.Find<shared::ProxySettings>();
    ASSERT_TRUE(effective && *effective);
    const std::wstring bridge = (*effective)->url;
    ASSERT_EQ(bridge.rfind(L"http://127.0.0.1:", 0), 0u);
    const std::string token(((*effective)->password).begin(), ((*effective)->password).end());
    expect({1, "127.0.0.1", PortOf(bridge), shared::HttpToSocks5Proxy::ClientLogin(), token, true});
    EXPECT_EQ(ConnectError(PortOf(bridge)), 0);
  }
  {
    SCOPED_TRACE("the system's proxy chosen again");
    choose(shared::ProxySettingsStorage(shared::UseSystemProxy{}));
    expect(system);
  }
  std::printf("THE DOWNLOADS FOLLOWED EVERY CHOICE\n");
}

TEST_F(AppControllerTest, TheDownloadsOfAWindowedInstallFollowTheProxyInForce) {
  char pattern[] = "/tmp/quor-app-proxy-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = pattern;
  std::string output;
  EXPECT_EQ(RunChild("AppControllerDownloadProxyChild.Run", folder, "downloads", output), 0)
      << output;
  EXPECT_NE(output.find("THE DOWNLOADS FOLLOWED EVERY CHOICE"), std::string::npos) << output;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

TEST(IsGuiModeTest, OnlySilentOrANonEmptyOfflineArchiveRemoveTheWindow) {
  struct Case {
    std::optional<bool> silent;
    std::optional<std::wstring> archive;
    bool gui;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true},
      {false, std::nullopt, true},
      {true, std::nullopt, false},
      {std::nullopt, L"", true},
      {false, L"", true},
      {std::nullopt, L"/tmp/a.zip", false},
      {false, L"/tmp/a.zip", false},
      {true, L"", false},
  };
  for (const Case& c : cases) {
    ProgramOptions options;
    options.silent.value = c.silent;
    options.create_offline_archive.value = c.archive;
    EXPECT_EQ(::web::IsGuiMode(options), c.gui)
        << "silent " << (c.silent ? int(*c.silent) : -1) << ", archive "
        << (c.archive ? std::string(c.archive->begin(), c.archive->end()) : "(none)");
  }
}

}  // namespace
}  // namespace quor::shared::setup::web
