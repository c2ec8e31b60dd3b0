// The built web-installer as a real process: where its configuration comes from, what its two
// logs hold, the single-instance guard, the early exits and the start-up failures. Every run
// has its own HOME and log folder, and every run but the guard's own uses --multi_start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log/tests/log_test_support.h"
#include "core/runtime/child_process.h"
#include "core/runtime/named_mutex.h"
#include "core/runtime/tests/scoped_environment.h"
#include "core/text/tests/support/eventually.h"
#include "installer/app/tests/closed_port.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quor::Process;
using quor::ProcessStartOptions;
using quor::log::testing::ReadFile;

constexpr char kBanner[] = "==========Start==========";
// A whole run whose update server refuses connections fails in its version request.
constexpr char kRunFailedText[] = "Error type: 21";

std::wstring WidenText(const std::string& text) { return std::wstring(text.begin(), text.end()); }

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Runs a tool to the end with the test's own environment; its exit code.
int RunTool(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::wstring> wide;
  for (const std::string& a : args) wide.push_back(WidenText(a));
  Process tool = Process::Start(ProcessStartOptions(WidenText(path), wide).SetFlags(0));
  tool.Wait();
  return tool.ExitCode();
}

// A copy of the default configuration with some members replaced, written by Python's json.
void WriteConfig(const fs::path& target, const std::string& edit) {
  const std::string script =
      "import json, sys\n"
      "d = json.load(open(sys.argv[1], encoding='utf-8'))\n" +
      edit +
      "\njson.dump(d, open(sys.argv[2], 'w', encoding='utf-8'), ensure_ascii=False, indent=1)\n";
  ASSERT_EQ(RunTool("/usr/bin/python3", {"-c", script, QUOR_DEFAULT_CONFIG, target.string()}), 0);
}

void WriteConfigOfManufacturer(const fs::path& target, const std::string& manufacturer) {
  WriteConfig(target, "d['AppSettings'][0]['Manufacturer'] = '" + manufacturer + "'");
}

class WebInstallerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quor-web-installer-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "home");
    logs_ = root_ / "logs";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The parent's environment without a window system, with the run's own HOME and the extras.
  std::vector<std::wstring> Environment(const std::map<std::string, std::string>& extra) const {
    std::vector<std::wstring> entries;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name == "HOME" || name == "DISPLAY" || name == "WAYLAND_DISPLAY" || extra.count(name)) {
        continue;
      }
      entries.push_back(WidenText(entry));
    }
    entries.push_back(WidenText("HOME=" + (root_ / "home").string()));
    for (const auto& [name, value] : extra) entries.push_back(WidenText(name + "=" + value));
    return entries;
  }

  int Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
          const std::string& executable = QUOR_WEB_INSTALLER) {
    std::vector<std::wstring> wide;
    for (const std::string& a : args) wide.push_back(WidenText(a));
    Process installer = Process::Start(
        ProcessStartOptions(WidenText(executable), wide).SetEnvironment(Environment(env)).SetFlags(0));
    // A bound on a hang, not a speed check.
    if (!installer.Wait(std::chrono::minutes(2))) {
      ::kill(installer.Pid(), SIGKILL);
      installer.Wait();
      ADD_FAILURE() << "web-installer did not end";
      return -1;
    }
    return installer.ExitCode();
  }

  std::string LogPathOption() const { return "--log_path=" + logs_.string(); }
  // Sends the configuration's update requests to a port that refuses them (a whole run must not
  // reach for a real server).
  std::string ClosedServer(std::initializer_list<std::string> applications = {
                               "KavroDesktop"}) const {
    return server_.UpdateDomainOption(applications);
  }

  // The environment of a run whose PATH starts with an lshw that appends its arguments to the
  // mark when the graphics collector runs it, and then hangs.
  std::map<std::string, std::string> HangingLister(const fs::path& mark) const {
    const fs::path bin = root_ / "bin";
    fs::create_directories(bin);
    WriteFile(bin / "lshw",
              "#!/bin/sh\necho \"$*\" >> '" + mark.string() + "'\nexec sleep 100000\n");
    fs::permissions(bin / "lshw", fs::perms::owner_all);
    return {{"PATH", bin.string() + ":" + std::getenv("PATH")}};
  }

  // A copy of the executable in its own folder: with the given configuration in its ".config"
  // section, or without the section when `config` is empty.
  std::string CopyExecutable(const std::string& folder, const fs::path& config) {
    const fs::path directory = root_ / folder;
    fs::create_directories(directory);
    const std::string copy = (directory / "web-installer").string();
    std::vector<std::string> args{"--remove-section=.config"};
    if (!config.empty()) {
      args.insert(args.end(), {"--add-section", ".config=" + config.string(),
                               "--set-section-flags", ".config=noload,readonly"});
    }
    args.insert(args.end(), {QUOR_WEB_INSTALLER, copy});
    EXPECT_EQ(RunTool(QUOR_OBJCOPY, args), 0);
    return copy;
  }

  // The text of every log file under the folder whose name ends so.
  std::string Logs(const std::string& suffix, const fs::path& under) const {
    std::string text;
    std::error_code error;
    for (fs::recursive_directory_iterator it(under, error), end; !error && it != end;
         it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (it->is_regular_file() && name.size() >= suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        text += ReadFile(it->path().string());
      }
    }
    return text;
  }
  // The start-up log and the log of the Installer mode of the default product.
  std::string StartupLog() const { return Logs("_web-events.log", logs_ / ".tmp"); }
  std::string ModeLog(const std::string& manufacturer = "Kavro",
                      const std::string& mode = "Installer") const {
    return Logs("_" + mode + "-events.log", logs_ / ("." + manufacturer));
  }

  static std::size_t OccurrencesOf(const std::string& text, const std::string& fragment) {
    std::size_t count = 0;
    for (std::size_t at = text.find(fragment); at != std::string::npos;
         at = text.find(fragment, at + 1)) {
      ++count;
    }
    return count;
  }

  fs::path root_;
  fs::path logs_;
  quor::testing::ClosedPort server_;
};

TEST_F(WebInstallerRunTest, ASilentRunWithTheEmbeddedConfigurationLogsBothStartsAndExitsTwo) {
  ASSERT_EQ(Run({"--silent", "--multi_start", LogPathOption(), ClosedServer()}), 2);
  const std::string startup = StartupLog();
  const std::string mode = ModeLog();
  EXPECT_EQ(OccurrencesOf(mode, kRunFailedText), 1u) << mode;
  EXPECT_EQ(OccurrencesOf(startup, kBanner), 1u) << startup;
  EXPECT_EQ(OccurrencesOf(mode, kBanner), 1u) << mode;
  EXPECT_NE(startup.find("Program options: "), std::string::npos);
  EXPECT_NE(startup.find("\"silent\": true"), std::string::npos);
  EXPECT_NE(startup.find("\"multi_start\": true"), std::string::npos);
  EXPECT_NE(startup.find("\"log_path\": " + logs_.string()), std::string::npos);
  EXPECT_NE(startup.find("Log path: " + (logs_ / ".Kavro").string()), std::string::npos);
  EXPECT_NE(mode.find("Version: 26.5100.73"), std::string::npos);
  EXPECT_NE(mode.find("Tmp path: " + (logs_ / ".tmp").string()), std::string::npos);
  EXPECT_NE(mode.find("Starting app with env: [ "), std::string::npos);
  EXPECT_NE(mode.find("Controller kind: 2"), std::string::npos);
  EXPECT_NE(mode.find("Pipeline InstallerPipeline with 24 stages"), std::string::npos);
  EXPECT_EQ(startup.find("Starting app with env"), std::string::npos)
      << "after the second set-up the lines go to the mode's log";
  // The run left its HOME alone: everything went under --log_path.
  EXPECT_TRUE(fs::is_empty(root_ / "home"));
}

// The text after the marker on each line that holds it.
std::vector<std::string> After(const std::string& log, const std::string& marker) {
  std::vector<std::string> found;
  for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    const std::size_t begin = at + marker.size();
    found.push_back(log.substr(begin, log.find('\n', begin) - begin));
  }
  return found;
}

TEST_F(WebInstallerRunTest, ASilentRunDrivesTheInstallerPipelineToItsFailStage) {
  ASSERT_EQ(Run({"--silent", "--multi_start", LogPathOption(), ClosedServer()}), 2);
  const std::string mode = ModeLog();
  if (fs::exists("/etc/debian_version")) {
    EXPECT_EQ(After(mode,
                    "INFO <InstallerPipelineController::InstallerPipelineController> "
                    "Package Type: "),
              std::vector<std::string>{"deb"})
        << mode;
  }
  EXPECT_EQ(After(mode, "DEBUG <web::CreateEntries> Add Entry name: "),
            std::vector<std::string>{"Kavro Desktop"});
  EXPECT_EQ(After(mode, "INFO <DefaultPipelineExecutor::Start> Execute pipeline "),
            std::vector<std::string>{"InstallerPipeline"});
  // The version request fails in the environment check; the silent controller answers the
  // error page with the exit, so the run ends there.
  const std::vector<std::string> stages =
      After(mode, "INFO <DefaultPipelineExecutor::DoStage> InstallerPipeline - Do stage ");
  ASSERT_FALSE(stages.empty()) << mode;
  EXPECT_EQ(stages.back(), "21: [quor::shared::setup::web::installer::InstallStages::Fail]");
  EXPECT_EQ(OccurrencesOf(mode, kRunFailedText), 1u) << mode;
}

TEST_F(WebInstallerRunTest, EachApplicationGetsAnEntryAndAPackageFolderOfItsOwn) {
  // A second application whose packages have the same file names.
  const fs::path config = root_ / "two.json";
  WriteConfig(config,
              "import copy\n"
              "second = copy.deepcopy(d['AppSettings'][0])\n"
              "second['InternalName'] = 'KavroTools'\n"
              "second['ProductName'] = 'Kavro Tools'\n"
              "d['AppSettings'].append(second)");
  ASSERT_EQ(Run({"--silent", "--multi_start", LogPathOption(), "--config_path=" + config.string(),
                 ClosedServer({"KavroDesktop", "KavroTools"})}),
            2);
  const std::string mode = ModeLog();
  EXPECT_EQ(OccurrencesOf(mode, kRunFailedText), 1u) << mode;
  EXPECT_EQ(After(mode, "DEBUG <web::CreateEntries> Add Entry name: "),
            (std::vector<std::string>{"Kavro Desktop", "Kavro Tools"}))
      << mode;
  const std::vector<std::string> paths =
      After(mode, "DEBUG <Entry::ApplyPrimaryPackage> InstallerPath: ");
  ASSERT_EQ(paths.size(), 2u) << mode;
  EXPECT_EQ(fs::path(paths[0]).filename(), fs::path(paths[1]).filename());
  EXPECT_EQ(fs::path(paths[0]).parent_path().filename(), "KavroDesktop");
  EXPECT_EQ(fs::path(paths[1]).parent_path().filename(), "KavroTools");
  EXPECT_EQ(OccurrencesOf(mode, "Execute pipeline InstallerPipeline"), 1u);
}

TEST_F(WebInstallerRunTest, TheEnvironmentLogShowsEveryNameButNoSecret) {
  ASSERT_EQ(Run({"--silent", "--multi_start", LogPathOption(), ClosedServer()},
                {{"QUOR_PLAIN_VALUE", "visible-1"},
                 {"QUOR_API_TOKEN", "hidden-2"},
                 {"Quor_Db_Password", "hidden-3"},
                 {"QUOR_SIGNING_KEY", "hidden-4"},
                 {"http_proxy", "http://proxyuser:hidden-5@127.0.0.1:9"}}),
            2);
  const std::string all = StartupLog() + ModeLog();
  EXPECT_NE(all.find("QUOR_PLAIN_VALUE=visible-1"), std::string::npos);
  EXPECT_NE(all.find("QUOR_API_TOKEN=***"), std::string::npos);
  EXPECT_NE(all.find("Quor_Db_Password=***"), std::string::npos);
  EXPECT_NE(all.find("QUOR_SIGNING_KEY=***"), std::string::npos);
  EXPECT_NE(all.find("http_proxy=http://***@127.0.0.1:9"), std::string::npos);
  for (const char* secret : {"hidden-2", "hidden-3", "hidden-4", "hidden-5", "proxyuser"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
}

// The configuration comes from the executable's section, then from config.json beside it, then
// from config_path; each rule is a test of its own, so that their runs go side by side.
class WebInstallerConfigurationSourceTest : public WebInstallerRunTest {
 protected:
  // The configurations of three makers: the section's, the one beside and the one by path.
  void SetUp() override {
    WebInstallerRunTest::SetUp();
    if (HasFatalFailure()) return;
    embedded_ = root_ / "embedded.json";
    beside_ = root_ / "beside.json";
    byPath_ = root_ / "by-path.json";
    WriteConfigOfManufacturer(embedded_, "EmbeddedCo");
    WriteConfigOfManufacturer(beside_, "BesideCo");
    WriteConfigOfManufacturer(byPath_, "PathCo");
  }

  // An executable with the section and the beside configuration next to it.
  std::string WithSectionAndBeside() {
    const std::string withSection = CopyExecutable("with-section", embedded_);
    fs::copy_file(beside_, fs::path(withSection).parent_path() / "config.json");
    return withSection;
  }

  fs::path embedded_;
  fs::path beside_;
  fs::path byPath_;
};

TEST_F(WebInstallerConfigurationSourceTest, TheSectionWinsOverAConfigJsonBeside) {
  ASSERT_EQ(Run({"--silent", "--multi_start", LogPathOption(), ClosedServer()}, {},
                WithSectionAndBeside()),
            2);
  EXPECT_EQ(OccurrencesOf(ModeLog("EmbeddedCo"), kBanner), 1u);
  EXPECT_EQ(OccurrencesOf(ModeLog("EmbeddedCo"), kRunFailedText), 1u);
  EXPECT_FALSE(fs::exists(logs_ / ".BesideCo"));
}

// Without the section, config.json beside the executable is read, a byte-order mark skipped.
TEST_F(WebInstallerConfigurationSourceTest, WithoutTheSectionTheConfigJsonBesideIsRead) {
  const std::string withoutSection = CopyExecutable("without-section", {});
  WriteFile(fs::path(withoutSection).parent_path() / "config.json",
            "\xEF\xBB\xBF" + ReadFile(beside_.string()));
  ASSERT_EQ(Run({"--silent", "--multi_start", LogPathOption(), ClosedServer()}, {}, withoutSection),
            2);
  EXPECT_EQ(OccurrencesOf(ModeLog("BesideCo"), kBanner), 1u);
  EXPECT_EQ(OccurrencesOf(ModeLog("BesideCo"), kRunFailedText), 1u);
}

TEST_F(WebInstallerConfigurationSourceTest, ConfigPathWinsOverBoth) {
  ASSERT_EQ(Run({"--silent", "--multi_start", LogPathOption(), "--config_path=" + byPath_.string(),
                 ClosedServer()},
                {}, WithSectionAndBeside()),
            2);
  EXPECT_EQ(OccurrencesOf(ModeLog("PathCo"), kBanner), 1u);
  EXPECT_EQ(OccurrencesOf(ModeLog("PathCo"), kRunFailedText), 1u);
}

TEST_F(WebInstallerRunTest, ABrokenProductIconIsLoggedAndTheRunGoesOn) {
  const std::string warning = "WARNING <ImageDecoder::DecodePNG> Unable to decode PNG image!";
  ASSERT_EQ(Run({"--silent", "--multi_start", LogPathOption(), ClosedServer()}), 2);
  EXPECT_EQ(OccurrencesOf(ModeLog(), "WARNING <ImageDecoder::"), 0u) << "the default icon decodes";
  std::error_code ignored;
  fs::remove_all(logs_, ignored);

  // The icon cut in half: its image data ends early.
  const fs::path broken = root_ / "broken-icon.json";
  WriteConfig(broken,
              "import base64\n"
              "for r in d['Resources']:\n"
              "    if r['Name'] == 'product_icon.png':\n"
              "        b = base64.b64decode(r['Value'])\n"
              "        r['Value'] = base64.b64encode(b[:len(b) // 2]).decode()\n");
  ASSERT_EQ(Run({"--silent", "--multi_start", LogPathOption(), "--config_path=" + broken.string(),
                 ClosedServer()}),
            2);
  const std::string mode = ModeLog();
  EXPECT_EQ(OccurrencesOf(mode, warning), 1u) << mode;
  EXPECT_NE(mode.find("Pipeline InstallerPipeline with 24 stages"), std::string::npos) << mode;
  EXPECT_EQ(OccurrencesOf(mode, kRunFailedText), 1u) << mode;
}

TEST_F(WebInstallerRunTest, WithoutAnyConfigurationItSaysSoAndExitsOne) {
  const std::string bare = CopyExecutable("bare", {});
  ASSERT_EQ(Run({"--silent", "--multi_start", LogPathOption()}, {}, bare), 1);
  const std::string startup = StartupLog();
  EXPECT_EQ(OccurrencesOf(startup, kBanner), 1u);
  EXPECT_NE(startup.find("ERROR <web::MainImpl> Config not found. Exit."), std::string::npos)
      << startup;
  EXPECT_EQ(startup.find("Log path:"), std::string::npos);
}

TEST_F(WebInstallerRunTest, AnUnreadableConfigPathEndsStartUpWithoutFallingBack) {
  ASSERT_EQ(Run({"--silent", "--multi_start", LogPathOption(),
                 "--config_path=" + (root_ / "missing.json").string()}),
            1);
  const std::string startup = StartupLog();
  EXPECT_NE(startup.find("ERROR <web::MainImpl> Config failed. Exit."), std::string::npos)
      << startup;
  EXPECT_FALSE(fs::exists(logs_ / ".Kavro")) << "the embedded configuration was not used";
}

TEST_F(WebInstallerRunTest, StartUpFailuresAreLoggedAndEndWithCodeOne) {
  const fs::path noPrimary = root_ / "no-primary.json";
  WriteConfig(noPrimary, "d['WebSetupSettings']['Primary'] = 'NobodyHere'");
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"--config_path=" + noPrimary.string()},
       "ERROR <web::MainImpl> Incorrect configuration, couldn't find primary app settings"},
      {{"--target_platform=amiga"}, "ERROR <web::MainImpl> Unknown platform string amiga"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> args{"--silent", "--multi_start", LogPathOption()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Run(args), 1);
    const std::string startup = StartupLog();
    EXPECT_EQ(OccurrencesOf(startup, c.line), 1u) << startup;
    std::error_code ignored;
    fs::remove_all(logs_, ignored);
  }
}

TEST_F(WebInstallerRunTest, AnUpdaterWithoutAnUpdateFlagExitsEarly) {
  const fs::path updater = root_ / "updater.json";
  WriteConfig(updater, "d['WebSetupSettings']['FirmwareType'] = 1");
  struct Case {
    std::vector<std::string> flags;
    bool goes_on;
  };
  const Case cases[] = {
      {{}, false},
      {{"--no-usual", "--no-important"}, false},
      {{"--usual"}, true},
      {{"--no-usual", "--obsolete"}, true},
      {{"--important"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags.empty() ? std::string("no flags") : c.flags.back());
    std::vector<std::string> args{"--silent", "--multi_start", LogPathOption(),
                                  "--config_path=" + updater.string(), ClosedServer()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(Run(args), c.goes_on ? 2 : 0);
    const std::string mode = ModeLog("Kavro", "Updater");
    EXPECT_EQ(OccurrencesOf(mode, kRunFailedText), c.goes_on ? 1u : 0u) << mode;
    EXPECT_EQ(OccurrencesOf(mode, "DEBUG <web::MainImpl> Exit, no update required"), c.goes_on ? 0u : 1u)
        << mode;
    // A silent update is driven by the installer pipeline, and the updater sends no launch
    // statistic.
    EXPECT_EQ(OccurrencesOf(mode, "Pipeline InstallerPipeline"), c.goes_on ? 1u : 0u);
    EXPECT_EQ(OccurrencesOf(mode, "action not sent"), 0u);
    std::error_code ignored;
    fs::remove_all(logs_, ignored);
  }
}

TEST_F(WebInstallerRunTest, TheLaunchStatisticAndItsStand) {
  struct Case {
    std::vector<std::string> flags;
    std::string line;  // empty: no statistic
  };
  // Nothing leaves the process, whichever endpoint --targets chooses: the report is its line.
  const std::string notSent =
      "INFO <StatisticsSender::SendStatisticAction> SendStatisticAction: Не отправляем статистику "
      "из не RU регионов.";
  const Case cases[] = {
      {{}, notSent},
      {{"--targets=KavroDesktop"}, notSent},
      {{"--update_immediately"}, ""},
      {{"--no-update_immediately"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags.empty() ? std::string("no flags") : c.flags.back());
    std::vector<std::string> args{"--silent", "--multi_start", LogPathOption(), ClosedServer()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(Run(args), 2);
    const std::string mode = ModeLog();
    EXPECT_EQ(OccurrencesOf(mode, kRunFailedText), 1u) << mode;
    // The launch statistic, and the one the failure sends.
    EXPECT_EQ(OccurrencesOf(mode, notSent), c.line.empty() ? 1u : 2u) << mode;
    std::error_code ignored;
    fs::remove_all(logs_, ignored);
  }
}

TEST_F(WebInstallerRunTest, AWindowedRunWithoutAGraphicsBackEndEndsWithCodeOne) {
  EXPECT_EQ(Run({"--multi_start", LogPathOption()}), 1);
  const std::string mode = ModeLog();
  EXPECT_EQ(OccurrencesOf(mode, "ERROR <web::ExecuteApplication> Could not create Application!"), 1u)
      << mode;
}

TEST_F(WebInstallerRunTest, AWindowedRunWithoutADisplayTriesEveryWindowAndSaysWhyItEnds) {
  EXPECT_EQ(Run({"--multi_start", LogPathOption(), ClosedServer()}), 1);
  const std::string mode = ModeLog();
  // Both windowed candidates are tried; without a display there is no EGL to ask, so the hardware
  // one goes straight to GLX, and neither gets a display.
  EXPECT_EQ(OccurrencesOf(mode,
                          "DEBUG <GUIContextFactory::Create> EGL window skipped: "
                          "No X display"),
            1u)
      << mode;
  EXPECT_EQ(OccurrencesOf(mode, "DEBUG <GUIContextFactory::Create> Trying to create EGL window"),
            0u);
  EXPECT_EQ(OccurrencesOf(mode, "ERROR <GuiApplication::Create> Could not create imgui render context"),
            1u)
      << mode;
  EXPECT_EQ(OccurrencesOf(mode, "ERROR <web::ExecuteApplication> Could not create Application!"), 1u);
  EXPECT_NE(mode.find("Could not create imgui render context"), std::string::npos);
  EXPECT_LT(mode.find("Could not create imgui render context"),
            mode.find("Could not create Application!"));
}

TEST_F(WebInstallerRunTest, UiTestingWithoutAWindowIsRefused) {
  EXPECT_EQ(Run({"--silent", "--multi_start", "--ui_testing", LogPathOption()}), 1);
  const std::string mode = ModeLog();
  EXPECT_EQ(OccurrencesOf(mode, "ERROR <AppController::ChooseController> UI testing needs the window"),
            1u)
      << mode;
  EXPECT_EQ(OccurrencesOf(mode, "Pipeline UiTestingPipeline"), 0u);
}

// An X server of the test's own, found through -displayfd.
class PrivateXServer {
 public:
  PrivateXServer() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
    // Xvfb picks a free display and writes its number to the descriptor (its standard output).
    server_.emplace(Process::Start(
        ProcessStartOptions(L"/usr/bin/Xvfb", {L"-displayfd", L"1", L"-screen", L"0",
                                               L"320x240x24", L"-nolisten", L"tcp"})
            .SetFlags(ProcessStartOptions::kPipeStreams)));
    std::string number;
    if (std::getline(server_->StdOut(), number) && !number.empty()) display_ = ":" + number;
  }
  ~PrivateXServer() {
    if (server_ && server_->IsRunning()) {
      ::kill(server_->Pid(), SIGTERM);
      server_->Wait();
    }
  }
  const std::string& Display() const { return display_; }

 private:
  std::optional<Process> server_;
  std::string display_;
};

TEST_F(WebInstallerRunTest, ASecondStartWhileTheGuardIsHeldLeavesAtOnce) {
  PrivateXServer x;
  if (x.Display().empty()) GTEST_SKIP() << "Xvfb is not available";
  // The guard and the runs' locks live in a private runtime folder, so that installers other
  // tests start meanwhile neither hold this test's guard nor find it held.
  const fs::path runtime = root_ / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const quor::testing_support::ScopedEnv own_locks("XDG_RUNTIME_DIR", runtime.c_str());
  const std::map<std::string, std::string> env{{"DISPLAY", x.Display()},
                                               {"XDG_RUNTIME_DIR", runtime.string()}};
  {
    // What a first instance of the Installer mode holds while it runs.
    std::unique_ptr<quor::NamedMutex> guard =
        quor::NamedMutex::TryCreate(L"Installer_mutex", false, 0);
    ASSERT_TRUE(guard) << "another Installer holds the guard";
    EXPECT_EQ(Run({"--silent", LogPathOption(), ClosedServer()}, env), 0);
    const std::string mode = ModeLog();
    EXPECT_EQ(OccurrencesOf(mode, "DEBUG <web::MainImpl> Exit, app is run"), 1u) << mode;
    EXPECT_EQ(OccurrencesOf(mode, "Version: "), 0u);
    // multi_start skips the check.
    std::error_code ignored;
    fs::remove_all(logs_, ignored);
    EXPECT_EQ(Run({"--silent", "--multi_start", LogPathOption(), ClosedServer()}, env), 2);
    EXPECT_EQ(OccurrencesOf(ModeLog(), "Exit, app is run"), 0u);
    EXPECT_EQ(OccurrencesOf(ModeLog(), kRunFailedText), 1u);
    fs::remove_all(logs_, ignored);
  }
  // Once the first instance is gone, a start without multi_start runs.
  EXPECT_EQ(Run({"--silent", LogPathOption(), ClosedServer()}, env), 2);
  const std::string mode = ModeLog();
  EXPECT_EQ(OccurrencesOf(mode, "Exit, app is run"), 0u);
  EXPECT_EQ(OccurrencesOf(mode, kRunFailedText), 1u) << mode;
  EXPECT_EQ(OccurrencesOf(mode, "Pipeline InstallerPipeline"), 1u) << mode;
}

TEST_F(WebInstallerRunTest, AWaylandSessionWithoutASessionBusStartsWithoutTheGuard) {
  // A socket that accepts connections is all the Wayland check needs; the session bus named by
  // the environment does not exist.
  const fs::path runtime = root_ / "runtime";
  fs::create_directories(runtime);
  const fs::path socketPath = runtime / "wayland-test";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  const int code = Run({"--silent", LogPathOption(), ClosedServer()},
                       {{"XDG_RUNTIME_DIR", runtime.string()},
                        {"WAYLAND_DISPLAY", "wayland-test"},
                        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string()}});
  ::close(listener);
  EXPECT_EQ(code, 2);
  const std::string mode = ModeLog();
  EXPECT_EQ(OccurrencesOf(mode, kRunFailedText), 1u) << mode;
  EXPECT_NE(mode.find("WARNING <appcore::CreateDoubleStartPreventer>"), std::string::npos)
      << mode;
  EXPECT_EQ(OccurrencesOf(mode, "Pipeline InstallerPipeline"), 1u);
}

// The package type comes from the system's name alone: a GPU listing that hangs is never started,
// so it cannot hold the install.
TEST_F(WebInstallerRunTest, ThePackageTypeComesFromTheSystemsNameWithoutAGraphicsListing) {
  const fs::path mark = root_ / "lshw-ran";
  ASSERT_EQ(
      Run({"--silent", "--multi_start", LogPathOption(), ClosedServer()}, HangingLister(mark)), 2);
  EXPECT_FALSE(fs::exists(mark)) << ReadFile(mark);
  const std::string mode = ModeLog();
  EXPECT_EQ(OccurrencesOf(mode, kRunFailedText), 1u) << mode;
  if (fs::exists("/etc/debian_version")) {
    EXPECT_EQ(OccurrencesOf(mode, "<InstallerPipelineController::InstallerPipelineController> "
                          "Package Type: deb\n"),
              1u)
        << mode;
  }
}

// The run names the system it installs on from the operating-system record, just before the
// package type it chose from that record.
TEST_F(WebInstallerRunTest, TheRunNamesItsSystemAndPackageTypeFromTheSystemsRecord) {
  // Python's own os-release reader is the oracle for the display name.
  const fs::path expected = root_ / "pretty-name";
  ASSERT_EQ(RunTool("/usr/bin/python3",
                    {"-c",
                     "import platform, sys\n"
                     "open(sys.argv[1], 'w').write(platform.freedesktop_os_release()"
                     "['PRETTY_NAME'])",
                     expected.string()}),
            0);
  const std::string prettyName = ReadFile(expected);
  ASSERT_FALSE(prettyName.empty());

  const fs::path mark = root_ / "lshw-ran";
  ASSERT_EQ(
      Run({"--silent", "--multi_start", LogPathOption(), ClosedServer()}, HangingLister(mark)), 2);
  EXPECT_FALSE(fs::exists(mark));
  const std::string mode = ModeLog();
  EXPECT_EQ(OccurrencesOf(mode, kRunFailedText), 1u) << mode;
  const std::string osLine = "INFO <web::DetectPackageManager> OS: ";
  EXPECT_EQ(After(mode, osLine), std::vector<std::string>{prettyName}) << mode;
  if (fs::exists("/etc/debian_version")) {
    const std::size_t os = mode.find(osLine);
    const std::size_t type = mode.find("Package Type: deb\n");
    ASSERT_NE(type, std::string::npos) << mode;
    EXPECT_LT(os, type);
    // What this Debian machine's release file says, as the supported-OS rules read it.
    if (prettyName.rfind("Debian GNU/Linux 12 ", 0) == 0) {
      EXPECT_NE(mode.find(osLine + "Debian GNU/Linux 12"), std::string::npos);
    }
  }
}

// A first instance holds the guard while its version request waits on a server that never
// answers; a second start on the same X display is refused by the X11 guard, which the
// window-system collector chose, and asks wmctrl to raise the first one.
TEST_F(WebInstallerRunTest, ASecondStartIsRefusedThroughTheX11GuardTheCollectorChose) {
  PrivateXServer x;
  if (x.Display().empty()) GTEST_SKIP() << "Xvfb is not available";
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  const fs::path raised = root_ / "wmctrl-args";
  WriteFile(bin / "wmctrl", "#!/bin/sh\necho \"$*\" >> '" + raised.string() + "'\n");
  fs::permissions(bin / "wmctrl", fs::perms::owner_all);
  // A runtime folder of the test's own holds the guard's lock, apart from other tests' runs.
  const fs::path runtime = root_ / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const std::map<std::string, std::string> env{{"DISPLAY", x.Display()},
                                               {"PATH", bin.string() + ":" + std::getenv("PATH")},
                                               {"XDG_RUNTIME_DIR", runtime.string()}};

  const fs::path firstLogs = root_ / "first-logs";
  quor::testing::ClosedPort held(true);
  std::vector<std::wstring> firstArgs{L"--silent", WidenText("--log_path=" + firstLogs.string()),
                                      WidenText(held.UpdateDomainOption({"KavroDesktop"}))};
  Process first = Process::Start(ProcessStartOptions(WidenText(QUOR_WEB_INSTALLER), firstArgs)
                                     .SetEnvironment(Environment(env))
                                     .SetFlags(0));
  ASSERT_TRUE(held.WaitForCaller(quor::testing_support::kHangLimit))
      << "the first instance never asked for its versions";

  EXPECT_EQ(Run({"--silent", LogPathOption(), ClosedServer()}, env), 0);
  held.Refuse();
  const std::string second = ModeLog();
  EXPECT_EQ(After(second, "TRACE <WindowSystemCollector::Collect> "),
            (std::vector<std::string>{"DISPLAY env is set", "Connection to XOrg is success"}))
      << second;
  EXPECT_EQ(OccurrencesOf(second, "INFO <MutexDoubleStartPreventer::IsDoubleStart> Double start detected"),
            1u);
  EXPECT_EQ(OccurrencesOf(second, "DEBUG <web::MainImpl> Exit, app is run"), 1u);
  EXPECT_EQ(OccurrencesOf(second, "Version: "), 0u);
  EXPECT_EQ(ReadFile(raised), "-a Installer\n");

  ASSERT_TRUE(first.Wait(std::chrono::minutes(2)));
  EXPECT_EQ(first.ExitCode(), 2);
  const std::string firstLog = Logs("_Installer-events.log", firstLogs / ".Kavro");
  EXPECT_EQ(OccurrencesOf(firstLog, "Exit, app is run"), 0u);
  EXPECT_EQ(OccurrencesOf(firstLog, kRunFailedText), 1u) << firstLog;
  EXPECT_EQ(OccurrencesOf(firstLog, "Pipeline InstallerPipeline"), 1u) << firstLog;
}

}  // namespace
