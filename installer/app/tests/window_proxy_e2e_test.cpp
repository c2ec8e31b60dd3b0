// A user whose update server cannot be reached sets a proxy from the error page of the built
// installer's window and installs through it: a SOCKS5 proxy (danted, through the local bridge),
// an HTTP proxy with Basic authentication (tinyproxy: a wrong password is refused, the right one
// typed after a refusal installs), or the system's proxy that HTTPS_PROXY names after a try
// without one. The runs start inside the install sandbox on the error page of the local HTTPS
// update server (down, or refused by the proxy); the proxies, started here on loopback ports,
// check the user name and password the user types and log every tunnel they are asked for. The
// test drives the window with xdotool, finds the elements in the probe's elements.json, reads the
// danger underline from the probe's frame, the stored choice from the settings archive in the
// run's data folder (unzip, and RapidJSON for its record), the deliveries of the saves from the
// run's log, and the run's threads from /proc.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "appcore/graphics/tests/support/reference_image.h"
#include "appcore/graphics/theme.h"
#include "core/text/tests/support/eventually.h"
#include "installer/app/tests/installer_window_run.h"
#include "installer/app/tests/update_server_harness.h"
#include "installer/app/tests/window_checks.h"
#include "installer/app/tests/window_sandbox.h"
#include "installer/pages/installer_themes.h"

namespace window_proxy_e2e {
namespace {

namespace fs = std::filesystem;
namespace web = quor::shared::setup::web;
using quor::appcore::test::ReadPngPicture;
using quor::appcore::test::RgbaPicture;
using quor::testing::ElementText;
using quor::testing::ExpectProxyMenuWholeInside;
using quor::testing::InstallerWindowRun;
using quor::testing::ShowsColour;
using quor::testing::WaitUntilSettled;
using web::testing::Danted;
using web::testing::Tinyproxy;
using web::testing::UpdateServer;
using web::testing::WindowSandbox;
using web::testing::WindowSandboxTest;

constexpr char kProxyUser[] = "kavro-proxy";
constexpr char kProxyPassword[] = "s3cr3t";
constexpr char kLink[] = "ErrorText/link_0";
constexpr char kMenu[] = "popup#ProxyMenu";
constexpr char kMenuHeader[] = "popup#ProxyMenu/HeaderChild";
constexpr char kSettingsChange[] = "_settings.change\" payload:";
// A save's delivery: its begin record names the changed keys, its end record follows.
constexpr char kSettingsEvent[] = "\"OfflineWebInstaller_settings.change\"";
constexpr char kSettingsStart[] = "[event][local][start] ";
constexpr char kSettingsEnd[] = "[event][local][finish] ";
// Each failed try of the run ends in the pipeline's Fail stage, whose start the events log names.
// Only its doing counts: a retry undoes the stage under the same name.
constexpr char kFailStageDone[] = " - Do stage ";
constexpr char kFailStage[] = ": [quor::shared::setup::web::installer::InstallStages::Fail]";
// The downloads' proxy with credentials, as the download manager logs it (the password hidden).
constexpr char kDownloadsProxyWithPassword[] =
    "use_auth: true, login: 'kavro-proxy', pass: 'HIDDEN'";
// The downloads' connection as the download manager takes a new one: direct, or through a proxy.
constexpr char kDownloadsDirect[] = "ProxySettings: type: 0,";
constexpr char kDownloadsThroughProxy[] = "ProxySettings: type: 1,";
// No proxy from the machine: a test that wants the system's proxy names it.
const std::vector<std::string> kNoSystemProxy = {"HTTPS_PROXY=", "HTTP_PROXY="};

// The error of a version check that cannot reach the server (21) offers the proxy link.
constexpr char kProxyLinkConfig[] =
    "d['WebSetupSettings']['ErrorsInfo'].append({'ErrorCode': 21,\n"
    "    'Info': 'Настройте [прокси-сервер](proxy) и повторите попытку.'})\n";

// Every file under the folder whose contents hold the text.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& text) {
  std::vector<std::string> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    if (web::testing::ReadFile(it->path().string()).find(text) != std::string::npos) {
      found.push_back(it->path().string());
    }
  }
  return found;
}

// The stored proxy choice: the record of the settings archive "_settings" (its "data" entry, as
// unzip reads it) anywhere under the folder, as JSON with its keys sorted; empty while none is
// stored. unzip, not a python3 started for each look-up: on a loaded machine python3's start took
// seconds, and the tests look again and again until a save has landed.
std::string StoredProxyChoice(const std::string& folder) {
  std::string archive;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename() == "_settings" && it->is_regular_file()) archive = it->path();
  }
  if (archive.empty()) return {};
  std::string data;
  if (web::testing::RunTool({"unzip", "-p", archive, "data"}, &data) != 0) return {};
  rapidjson::Document settings;
  settings.Parse(data.c_str(), data.size());
  if (settings.HasParseError() || !settings.IsObject()) return {};
  const auto section = settings.FindMember("OfflineWebInstaller");
  if (section == settings.MemberEnd() || !section->value.IsObject()) return {};
  const auto record = section->value.FindMember("quor::shared::ProxySettingsStorage");
  if (record == section->value.MemberEnd() || !record->value.IsObject()) return {};
  // Python's json.dumps(record, sort_keys=True) of the flat record.
  std::map<std::string, std::string> members;
  for (const auto& member : record->value.GetObject()) {
    rapidjson::StringBuffer value;
    rapidjson::Writer<rapidjson::StringBuffer> writer(value);
    member.value.Accept(writer);
    members[member.name.GetString()] = value.GetString();
  }
  std::string json = "{";
  for (const auto& [name, value] : members) {
    json += (json.size() > 1 ? ", \"" : "\"") + name + "\": " + value;
  }
  return json + "}\n";
}

// Frames until the stored choice is the one expected, or the limit that only ends a hang; the last
// one read. A save lands a little after the click or the field that made it, and leaving a field
// may first save the choice it had.
std::string WaitForStoredChoice(InstallerWindowRun& run, const std::string& folder,
                                const std::string& expected) {
  const auto give_up = std::chrono::steady_clock::now() + quor::testing_support::kHangLimit;
  std::string stored = StoredProxyChoice(folder);
  while (stored != expected && std::chrono::steady_clock::now() < give_up && run.RequestFrame()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stored = StoredProxyChoice(folder);
  }
  return stored;
}

// What danted's log says it read from the server at the port for the user, in bytes: each
// connection it passed ends with a line "... <server address>.<port> -> <bytes read from it>".
std::size_t BytesThroughSocks(const std::string& log, const std::string& user, int port) {
  const std::regex end("tcp/connect \\]: .*username%" + user + "@.* 127\\.0\\.0\\.1\\." +
                       std::to_string(port) + " -> ([0-9]+)");
  std::size_t bytes = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, end)) bytes += std::stoull(match[1].str());
  }
  return bytes;
}

// The names of the process's threads (/proc/<pid>/task/*/comm).
std::vector<std::string> ThreadNames(int pid) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
       !error && it != end; it.increment(error)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

// The colour as it shows over the background: the theme's underlines are partly transparent.
std::uint32_t Over(std::uint32_t colour, std::uint32_t background) {
  const std::uint32_t alpha = colour >> 24;
  std::uint32_t shown = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const std::uint32_t top = (colour >> shift) & 0xFF;
    const std::uint32_t bottom = (background >> shift) & 0xFF;
    shown |= ((top * alpha + bottom * (255 - alpha) + 127) / 255) << shift;
  }
  return shown;
}

// Whether the bottom edge of the element (the field's underline) shows the colour in a fresh frame.
::testing::AssertionResult UnderlinedIn(InstallerWindowRun& run, const std::string& field,
                                        std::uint32_t colour) {
  for (int i = 0; i < 3; ++i) {
    if (!run.RequestFrame()) return ::testing::AssertionFailure() << run.Failure();
  }
  const std::optional<InstallerWindowRun::ElementRect> rect = run.FindElement(field);
  if (!rect || !rect->placed) return ::testing::AssertionFailure() << "no " << field;
  const std::optional<RgbaPicture> frame = ReadPngPicture(run.FramePath());
  if (!frame) return ::testing::AssertionFailure() << "no frame";
  // The line along the field's bottom edge, give or take a pixel.
  if (ShowsColour(*frame, {rect->x, rect->y + rect->height - 3}, {rect->width, 4}, colour)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << field << " is not underlined in " << std::hex << colour;
}

// Clicks the field, replaces what it holds with the text and gives each step a frame: the typed
// text takes the place of the selection Ctrl+A made.
bool TypeInto(InstallerWindowRun& run, const std::string& field, const std::string& text) {
  return run.ClickElement(field) && run.RequestFrame() && run.PressKey("ctrl+a") &&
         run.TypeText(text);
}

// Clicks a field that holds nothing yet and types the text. Were it not empty, the proxy would
// see a different name or password and the test would fail there.
bool TypeIntoEmpty(InstallerWindowRun& run, const std::string& field, const std::string& text) {
  return run.ClickElement(field) && run.RequestFrame() && run.TypeText(text);
}

// Leaves the field being edited: a click on the credentials' caption, inside the menu.
bool LeaveField(InstallerWindowRun& run) {
  return run.ClickElement("AuthChild/AuthTextChild") && run.RequestFrame() && run.RequestFrame();
}

// Frames until the logs (or only the events logs, where an error is not counted twice) hold the
// text `count` times; the limit only ends a hang.
bool WaitForLog(InstallerWindowRun& run, const WindowSandbox& sandbox, const std::string& text,
                std::size_t count, bool eventsOnly = false) {
  const auto give_up = std::chrono::steady_clock::now() + quor::testing_support::kHangLimit;
  const auto logs = [&] { return eventsOnly ? sandbox.Log() : sandbox.AllLogs(); };
  while (web::testing::CountOf(logs(), text) < count) {
    if (std::chrono::steady_clock::now() > give_up || !run.RequestFrame()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Follows the error page's proxy link and waits until the menu stands still.
::testing::AssertionResult OpenMenuFromTheErrorPage(InstallerWindowRun& run) {
  if (!run.WaitForElement(kLink)) return ::testing::AssertionFailure() << "no proxy link";
  if (!run.ClickElement(kLink)) return ::testing::AssertionFailure() << run.Failure();
  if (!run.WaitForElement(kMenuHeader)) return ::testing::AssertionFailure() << "no menu";
  if (!WaitUntilSettled(run, kMenu)) return ::testing::AssertionFailure() << run.Failure();
  return ::testing::AssertionSuccess();
}

// The menu's close button, then frames until the menu is gone: the close goes through the logic
// thread, which a busy machine may hold back for many frames.
::testing::AssertionResult CloseMenu(InstallerWindowRun& run) {
  // A click that a loaded X server delivered before the window took it in is made again once
  // the menu still stands after a few frames. The limit only ends a hang.
  const auto give_up = std::chrono::steady_clock::now() + quor::testing_support::kHangLimit;
  for (int frames = 0; run.FindElement(kMenuHeader) && std::chrono::steady_clock::now() < give_up;
       ++frames) {
    if (frames % 20 == 0 && !run.ClickElement("CloseButton", kMenuHeader) &&
        run.FindElement(kMenuHeader)) {
      return ::testing::AssertionFailure() << run.Failure();
    }
    if (!run.RequestFrame()) return ::testing::AssertionFailure() << run.Failure();
  }
  if (run.FindElement(kMenuHeader)) return ::testing::AssertionFailure() << "the menu stayed open";
  return ::testing::AssertionSuccess();
}

// The times the events log says the Fail stage was done.
std::size_t FailStagesDone(const std::string& log) {
  std::size_t count = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(kFailStageDone) != std::string::npos &&
        line.find(kFailStage) != std::string::npos) {
      ++count;
    }
  }
  return count;
}

// The error page's Retry, then frames until the try ended in the Fail stage again.
::testing::AssertionResult RetryAndFail(InstallerWindowRun& run, const WindowSandbox& sandbox) {
  const std::size_t fails = FailStagesDone(sandbox.Log());
  if (!web::testing::ClickWhenThere(run, "RetryButton")) {
    return ::testing::AssertionFailure() << "no Retry button";
  }
  const auto give_up = std::chrono::steady_clock::now() + quor::testing_support::kHangLimit;
  while (FailStagesDone(sandbox.Log()) <= fails) {
    if (std::chrono::steady_clock::now() > give_up || !run.RequestFrame()) {
      return ::testing::AssertionFailure() << "the try did not fail";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ::testing::AssertionSuccess();
}

// Retry on the error page, Install on the welcome page, then Finish: the run installs and ends
// with code 0.
::testing::AssertionResult RetryInstallAndFinish(InstallerWindowRun& run,
                                                 const WindowSandbox& sandbox) {
  if (!web::testing::ClickWhenThere(run, "RetryButton")) {
    return ::testing::AssertionFailure() << "no Retry button " << run.ElementsJson();
  }
  if (!web::testing::ClickWhenThere(run, "InstallButton")) {
    return ::testing::AssertionFailure() << "no Install button " << sandbox.AllLogs();
  }
  if (!run.WaitForElement("FinishButton")) {
    return ::testing::AssertionFailure() << "no Finish button " << sandbox.AllLogs();
  }
  if (!sandbox.Installed()) return ::testing::AssertionFailure() << sandbox.AllLogs();
  if (!web::testing::ClickWhenThere(run, "FinishButton")) {
    return ::testing::AssertionFailure() << "Finish went away";
  }
  const int code = web::testing::ExitCode(run, sandbox.Log());
  if (code != 0) return ::testing::AssertionFailure() << "exit code " << code << sandbox.AllLogs();
  return ::testing::AssertionSuccess();
}

// The tunnels to the update server the proxy was asked for: tinyproxy logs each CONNECT, one a
// request.
std::size_t TunnelsTo(const Tinyproxy& proxy, const UpdateServer& server) {
  return web::testing::CountOf(proxy.Log(),
                               "CONNECT 127.0.0.1:" + std::to_string(server.Port()) + " ");
}

// Local deliveries run on the caller: the run starts no business-logic worker or event loop.
void ExpectNoDeliveryThreads(int pid) {
  const std::vector<std::string> names = ThreadNames(pid);
  EXPECT_FALSE(names.empty());
  for (const std::string& name : names) {
    EXPECT_EQ(name.find("FutureInvoke"), std::string::npos) << name;
    EXPECT_EQ(name.find("RpcServiceEvent"), std::string::npos) << name;
  }
}

// The colour a refused value's underline shows in over the light theme's background.
std::uint32_t DangerColour() {
  const quor::appcore::ui::ThemeRef theme(
      web::installer::InstallerTheme(web::installer::kLightTheme), 1.0f);
  return Over(theme.GetIconColor("danger_icon-color"),
              theme.GetBackgroundColor("background-color"));
}

// "Использовать прокси-сервер" with no server yet: the server field takes the keys at once.
bool ChooseServer(InstallerWindowRun& run, const std::string& server) {
  if (!run.ClickElement("ProxyServerChild/ProxyServer")) return false;
  for (int i = 0; i < 3; ++i) {
    if (!run.RequestFrame()) return false;
  }
  return run.TypeText(server);
}

// The runs start on the error page of an update server that was published and then stopped; the
// package is large enough that its bytes show in a proxy's counts.
class WindowProxyTest : public WindowSandboxTest {
 protected:
  static constexpr std::size_t kPayload = 1 << 20;

  void SetUp() override {
    WindowSandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(server_.Started());
    sandbox_.Publish(server_, kPayload);
    server_.Stop();
  }

  UpdateServer server_;
};

TEST_F(WindowProxyTest, TheErrorPagesProxyMenuStoresAChoiceAndNeverABadPort) {
  std::unique_ptr<InstallerWindowRun> run =
      sandbox_.Start(sandbox_.WriteConfig(server_, kProxyLinkConfig));
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << sandbox_.AllLogs();

  // The unreachable server's error offers the proxy; following it opens the menu whole inside.
  ASSERT_TRUE(run->WaitForElement(kLink)) << run->ElementsJson() << sandbox_.AllLogs();
  EXPECT_EQ(ElementText(*run, kLink), "прокси-сервер") << run->ElementsJson();
  ASSERT_TRUE(OpenMenuFromTheErrorPage(*run)) << run->ElementsJson();
  const auto menu = run->FindElement(kMenu);
  ASSERT_TRUE(menu);
  ExpectProxyMenuWholeInside(*run, *menu);

  // "Отключить прокси" first, so that a choice is stored that a bad port must leave alone. The
  // installer keeps its settings in its data folder, below the log folder.
  const std::string data = sandbox_.Box().Logs();
  constexpr char kDisabled[] = R"({"login": "", "option": 1, "password": "", "type": 0, "url": ""})"
                               "\n";
  ASSERT_TRUE(run->ClickElement("DisableProxyChild/DisableProxy")) << run->Failure();
  const std::string before = WaitForStoredChoice(*run, data, kDisabled);
  EXPECT_EQ(before, kDisabled) << sandbox_.AllLogs();

  ASSERT_TRUE(ChooseServer(*run, "127.0.0.1")) << run->Failure();
  ASSERT_TRUE(TypeInto(*run, "InputPortChild", "99999")) << run->Failure();
  ASSERT_TRUE(LeaveField(*run)) << run->Failure();

  // A refused value is underlined in the error colour itself, and only it.
  const std::uint32_t danger = DangerColour();
  EXPECT_TRUE(UnderlinedIn(*run, "InputPortChild", danger));
  EXPECT_FALSE(UnderlinedIn(*run, "InputServerChild", danger));
  EXPECT_EQ(StoredProxyChoice(data), before) << "a bad port was stored";

  // A port in range takes the underline away.
  ASSERT_TRUE(TypeInto(*run, "InputPortChild", "1080")) << run->Failure();
  ASSERT_TRUE(LeaveField(*run)) << run->Failure();
  EXPECT_FALSE(UnderlinedIn(*run, "InputPortChild", danger));
  ExpectNoDeliveryThreads(run->Pid());
}

TEST_F(WindowProxyTest, ASocksProxySetOnTheErrorPageCarriesTheInstall) {
  UpdateServer& server = server_;
  Danted socks(kProxyUser, kProxyPassword);
  ASSERT_TRUE(socks.Started());

  std::unique_ptr<InstallerWindowRun> run =
      sandbox_.Start(sandbox_.WriteConfig(server, kProxyLinkConfig));
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << sandbox_.AllLogs();
  ASSERT_TRUE(OpenMenuFromTheErrorPage(*run)) << run->ElementsJson() << sandbox_.AllLogs();

  // The SOCKS server's address and port, SOCKS5 and the credentials: applied and stored when a
  // field is left.
  const std::string data = sandbox_.Box().Logs();
  const std::size_t changes = web::testing::CountOf(sandbox_.AllLogs(), kSettingsChange);
  ASSERT_TRUE(ChooseServer(*run, "127.0.0.1")) << run->Failure();
  ASSERT_TRUE(TypeIntoEmpty(*run, "InputPortChild", std::to_string(socks.Port())))
      << run->Failure();
  ASSERT_TRUE(run->ClickElement("SOCKSRadioButton")) << run->Failure();
  ASSERT_TRUE(TypeIntoEmpty(*run, "UserNameChild", kProxyUser)) << run->Failure();
  ASSERT_TRUE(TypeIntoEmpty(*run, "PasswordChild", kProxyPassword)) << run->Failure();
  ASSERT_TRUE(LeaveField(*run)) << run->Failure();
  EXPECT_FALSE(UnderlinedIn(*run, "InputPortChild", DangerColour()));
  ASSERT_TRUE(WaitForLog(*run, sandbox_, kSettingsChange, changes + 1)) << sandbox_.AllLogs();
  // The password stays out of the file (no secret service runs here to keep it).
  const std::string socks_choice = std::string(R"({"login": ")") + kProxyUser +
                                   R"(", "option": 0, "password": "", "type": 5, "url": )" +
                                   "\"socks5://127.0.0.1:" + std::to_string(socks.Port()) + "\"}\n";
  EXPECT_EQ(WaitForStoredChoice(*run, data, socks_choice), socks_choice);

  // Each save announces the changed keys, then ends its delivery; no worker of its own runs. A
  // save whose file is written may still be delivering: frames until every delivery ended.
  const auto deliveries_of = [this] {
    std::vector<std::string> found;
    std::istringstream lines(sandbox_.AllLogs());
    for (std::string line; std::getline(lines, line);) {
      const std::size_t at = line.find("[event][local][");
      if (at != std::string::npos) found.push_back(line.substr(at));
    }
    return found;
  };
  std::vector<std::string> deliveries = deliveries_of();
  for (const auto give_up = std::chrono::steady_clock::now() + quor::testing_support::kHangLimit;
       deliveries.size() % 2 != 0 && std::chrono::steady_clock::now() < give_up &&
       run->RequestFrame();) {
    deliveries = deliveries_of();
  }
  ASSERT_GE(deliveries.size(), 4u);
  EXPECT_EQ(deliveries.size() % 2, 0u);
  for (std::size_t i = 0; i + 1 < deliveries.size(); i += 2) {
    EXPECT_EQ(deliveries[i], std::string(kSettingsStart) + kSettingsEvent +
                                 " payload:\\n[\"quor::shared::ProxySettingsStorage\"]");
    EXPECT_EQ(deliveries[i + 1].rfind(std::string(kSettingsEnd) + kSettingsEvent + " ", 0), 0u)
        << deliveries[i + 1];
  }
  ExpectNoDeliveryThreads(run->Pid());

  // Closed menu, the server back, Retry and Install: the downloads go through danted.
  ASSERT_TRUE(CloseMenu(*run));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(web::testing::ClickWhenThere(*run, "RetryButton")) << run->ElementsJson();
  ASSERT_TRUE(web::testing::ClickWhenThere(*run, "InstallButton"))
      << run->ElementsJson() << sandbox_.AllLogs() << socks.Log();
  ASSERT_TRUE(run->WaitForElement("FinishButton"))
      << run->ElementsJson() << sandbox_.AllLogs() << socks.Log();
  EXPECT_TRUE(sandbox_.Installed()) << sandbox_.AllLogs();
  ExpectNoDeliveryThreads(run->Pid());

  ASSERT_TRUE(web::testing::ClickWhenThere(*run, "FinishButton"));
  EXPECT_EQ(web::testing::ExitCode(*run, sandbox_.Log()), 0) << sandbox_.AllLogs();
  // danted asked for the user and saw the package go by: it counts a connection's bytes when the
  // connection ends, the run's last with the run.
  const auto give_up = std::chrono::steady_clock::now() + quor::testing_support::kHangLimit;
  while (BytesThroughSocks(socks.Log(), kProxyUser, server.Port()) < kPayload &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GE(BytesThroughSocks(socks.Log(), kProxyUser, server.Port()), kPayload) << socks.Log();
  // Neither the logs nor anything else the run or its package wrote holds the password.
  EXPECT_EQ(FilesHolding(sandbox_.Box().Root(), kProxyPassword), std::vector<std::string>{});
}

// The runs through tinyproxy, which asks for Basic authentication: the proxy started.
class WindowHttpProxyTest : public WindowProxyTest {
 protected:
  void SetUp() override {
    WindowProxyTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    proxy_.emplace(kProxyUser, kProxyPassword);
    ASSERT_TRUE(proxy_->Started());
  }

  // A run whose system's proxy (HTTPS_PROXY) is this proxy with the user's name and the
  // password, up to the error page its first try ends on, where the proxy link shows.
  ::testing::AssertionResult StartThroughSystemProxy(const std::string& password,
                                                     std::unique_ptr<InstallerWindowRun>& run) {
    const std::string url = std::string("http://") + kProxyUser + ":" + password +
                            "@127.0.0.1:" + std::to_string(proxy_->Port()) + "/";
    run = sandbox_.Start(sandbox_.WriteConfig(server_, kProxyLinkConfig), {},
                         {"HTTPS_PROXY=" + url, "HTTP_PROXY="});
    if (!run->Started() || !run->WaitUntilViewable()) {
      return ::testing::AssertionFailure() << run->Failure() << sandbox_.AllLogs();
    }
    if (!run->WaitForElement(kLink)) {
      return ::testing::AssertionFailure() << run->ElementsJson() << sandbox_.AllLogs();
    }
    return ::testing::AssertionSuccess();
  }

  std::optional<Tinyproxy> proxy_;
};

constexpr char kWrongPassword[] = "n0t-1t";

// The proxy server over HTTP with the user's name and the password, typed in the open menu into
// fields that hold nothing yet: the downloads take it as soon as the password field is left.
::testing::AssertionResult TypeHttpProxy(InstallerWindowRun& run, const WindowSandbox& sandbox,
                                         const Tinyproxy& proxy, const std::string& password) {
  if (!ChooseServer(run, "127.0.0.1") ||
      !TypeIntoEmpty(run, "InputPortChild", std::to_string(proxy.Port())) ||
      !TypeIntoEmpty(run, "UserNameChild", kProxyUser) ||
      !TypeIntoEmpty(run, "PasswordChild", password) || !LeaveField(run)) {
    return ::testing::AssertionFailure() << run.Failure();
  }
  if (!WaitForLog(run, sandbox, kDownloadsProxyWithPassword, 1, true)) {
    return ::testing::AssertionFailure() << sandbox.AllLogs();
  }
  return ::testing::AssertionSuccess();
}

// No request reached the update server but through the proxy's tunnel.
void ExpectNothingPastTheProxy(const UpdateServer& server) {
  for (const std::string& line : server.AccessLog()) {
    EXPECT_NE(line.rfind("GET ", 0), 0u) << "reached the server past the proxy: " << line;
  }
}

TEST_F(WindowHttpProxyTest, AWrongPasswordIsRefusedByTheProxyAndShowsTheProxyLinkAgain) {
  UpdateServer& server = server_;
  const Tinyproxy& proxy = *proxy_;

  std::unique_ptr<InstallerWindowRun> run =
      sandbox_.Start(sandbox_.WriteConfig(server, kProxyLinkConfig), {}, kNoSystemProxy);
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << sandbox_.AllLogs();
  ASSERT_TRUE(OpenMenuFromTheErrorPage(*run)) << run->ElementsJson() << sandbox_.AllLogs();

  // The proxy server with the user's name and a wrong password.
  ASSERT_TRUE(TypeHttpProxy(*run, sandbox_, proxy, kWrongPassword));
  ASSERT_TRUE(CloseMenu(*run));

  // The server back: the proxy refuses the tunnel, and the error page offers the proxy again.
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(RetryAndFail(*run, sandbox_)) << sandbox_.AllLogs();
  EXPECT_GE(TunnelsTo(proxy, server), 1u) << proxy.Log() << sandbox_.AllLogs();
  ExpectNothingPastTheProxy(server);
  ASSERT_TRUE(run->WaitForElement(kLink)) << run->ElementsJson() << sandbox_.AllLogs();
  EXPECT_EQ(ElementText(*run, kLink), "прокси-сервер") << run->ElementsJson();
  EXPECT_EQ(FilesHolding(sandbox_.Box().Root(), kWrongPassword), std::vector<std::string>{});
}

// Where the other test ended: the proxy refused a wrong password (here the one the system's
// HTTPS_PROXY names) and the error page offers the proxy. The user's own server, name and right
// password then carry the install through the same proxy.
TEST_F(WindowHttpProxyTest, TheRightPasswordAfterARefusedOneInstallsThroughTheProxy) {
  UpdateServer& server = server_;
  const Tinyproxy& proxy = *proxy_;
  ASSERT_TRUE(server.Start());

  std::unique_ptr<InstallerWindowRun> run;
  ASSERT_TRUE(StartThroughSystemProxy(kWrongPassword, run));
  EXPECT_GE(TunnelsTo(proxy, server), 1u) << proxy.Log() << sandbox_.AllLogs();
  ExpectNothingPastTheProxy(server);

  // The right password: Retry and Install go through the proxy.
  ASSERT_TRUE(OpenMenuFromTheErrorPage(*run)) << run->ElementsJson();
  ASSERT_TRUE(TypeHttpProxy(*run, sandbox_, proxy, kProxyPassword));
  ASSERT_TRUE(CloseMenu(*run));
  const std::size_t refused = TunnelsTo(proxy, server);
  ASSERT_TRUE(RetryInstallAndFinish(*run, sandbox_));
  // The rules, the package and its side file, each asked of the proxy and carried.
  EXPECT_GE(TunnelsTo(proxy, server), refused + 3) << proxy.Log();

  // Neither password is in anything the run or its package wrote.
  EXPECT_EQ(FilesHolding(sandbox_.Box().Root(), kProxyPassword), std::vector<std::string>{});
  EXPECT_EQ(FilesHolding(sandbox_.Box().Root(), kWrongPassword), std::vector<std::string>{});
}

TEST_F(WindowHttpProxyTest, TheSystemsProxyChosenInTheWindowCarriesTheInstallThroughHttpsProxy) {
  UpdateServer& server = server_;
  const Tinyproxy& proxy = *proxy_;

  // Nothing stored means the system's settings: the first try already asked the proxy.
  std::unique_ptr<InstallerWindowRun> run;
  ASSERT_TRUE(StartThroughSystemProxy(kProxyPassword, run));
  const std::size_t first = TunnelsTo(proxy, server);
  EXPECT_GE(first, 1u) << proxy.Log() << sandbox_.AllLogs();

  // "Отключить прокси": the next try goes straight to the (stopped) server.
  ASSERT_TRUE(OpenMenuFromTheErrorPage(*run)) << run->ElementsJson();
  // Leaving the focused field saves the same choice first; the retry waits for the downloads.
  const std::size_t proxied = web::testing::CountOf(sandbox_.Log(), kDownloadsThroughProxy);
  ASSERT_TRUE(run->ClickElement("DisableProxyChild/DisableProxy")) << run->Failure();
  ASSERT_TRUE(WaitForLog(*run, sandbox_, kDownloadsDirect, 1, true)) << sandbox_.AllLogs();
  ASSERT_TRUE(CloseMenu(*run));
  ASSERT_TRUE(RetryAndFail(*run, sandbox_)) << sandbox_.AllLogs();
  EXPECT_EQ(TunnelsTo(proxy, server), first) << proxy.Log();

  // The system's settings again and the server back: the install goes through the proxy.
  ASSERT_TRUE(OpenMenuFromTheErrorPage(*run)) << run->ElementsJson();
  ASSERT_TRUE(run->ClickElement("SystemProxyChild/SystemProxy")) << run->Failure();
  ASSERT_TRUE(WaitForLog(*run, sandbox_, kDownloadsThroughProxy, proxied + 1, true))
      << sandbox_.AllLogs();
  constexpr char kSystem[] = R"({"login": "", "option": 2, "password": "", "type": 0, "url": ""})"
                             "\n";
  EXPECT_EQ(WaitForStoredChoice(*run, sandbox_.Box().Logs(), kSystem), kSystem);
  ASSERT_TRUE(CloseMenu(*run));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(RetryInstallAndFinish(*run, sandbox_));
  EXPECT_GE(TunnelsTo(proxy, server), first + 3) << proxy.Log();
  EXPECT_EQ(FilesHolding(sandbox_.Box().Root(), kProxyPassword), std::vector<std::string>{});
}

}  // namespace
}  // namespace window_proxy_e2e
