// The built web-installer drives the real installer pipeline: a silent run names the system's
// package manager, makes one entry per configured application (each with its own package
// folder), runs the pipeline to its closing stage and exits with 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log/tests/log_test_support.h"
#include "core/runtime/child_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quor::Process;
using quor::ProcessStartOptions;

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

class WebInstallerPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quor-web-pipeline-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "home");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A run without a window system, with its own HOME.
  int Run(const std::vector<std::string>& args) {
    std::vector<std::wstring> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name != "HOME" && name != "DISPLAY" && name != "WAYLAND_DISPLAY") {
        environment.push_back(Widen(entry));
      }
    }
    environment.push_back(Widen("HOME=" + (root_ / "home").string()));
    std::vector<std::wstring> wide{L"--silent", L"--multi_start",
                                   Widen("--log_path=" + (root_ / "logs").string())};
    for (const std::string& a : args) wide.push_back(Widen(a));
    Process installer = Process::Start(ProcessStartOptions(Widen(QUOR_WEB_INSTALLER), wide)
                                           .SetEnvironment(environment)
                                           .SetFlags(0));
    // A bound on a hang, not a speed check.
    if (!installer.Wait(std::chrono::minutes(2))) {
      ::kill(installer.Pid(), SIGKILL);
      installer.Wait();
      ADD_FAILURE() << "web-installer did not end";
      return -1;
    }
    return installer.ExitCode();
  }

  // The Installer mode's log of the default product.
  std::string ModeLog() const {
    std::string text;
    for (const auto& file : fs::recursive_directory_iterator(root_ / "logs" / ".Kavro")) {
      const std::string name = file.path().filename().string();
      if (name.size() > 21 && name.substr(name.size() - 21) == "_Installer-events.log") {
        text += quor::log::testing::ReadFile(file.path().string());
      }
    }
    return text;
  }

  // The text after "<scope> " of each line that holds it.
  static std::vector<std::string> After(const std::string& log, const std::string& marker) {
    std::vector<std::string> found;
    for (std::size_t at = log.find(marker); at != std::string::npos;
         at = log.find(marker, at + 1)) {
      const std::size_t begin = at + marker.size();
      found.push_back(log.substr(begin, log.find('\n', begin) - begin));
    }
    return found;
  }

  fs::path root_;
};

TEST_F(WebInstallerPipelineTest, ASilentRunDrivesTheInstallerPipelineToItsClosingStage) {
  ASSERT_EQ(Run({}), 0);
  const std::string log = ModeLog();
  if (fs::exists("/etc/debian_version")) {
    EXPECT_EQ(After(log, "INFO <InstallerPipelineController::InstallerPipelineController> "
                         "Package Type: "),
              std::vector<std::string>{"deb"})
        << log;
  }
  EXPECT_EQ(After(log, "DEBUG <web::CreateEntries> Add Entry name: "),
            std::vector<std::string>{"Kavro Desktop"});
  EXPECT_EQ(After(log, "INFO <DefaultPipelineExecutor::Start> Execute pipeline "),
            std::vector<std::string>{"InstallerPipeline"});
  EXPECT_EQ(After(log, "INFO <DefaultPipelineExecutor::DoStage> InstallerPipeline - Do stage 23: "),
            std::vector<std::string>{"[quor::shared::setup::web::installer::InstallStages::CloseApp]"});
}

TEST_F(WebInstallerPipelineTest, EachApplicationGetsAnEntryAndAPackageFolderOfItsOwn) {
  // The shipped configuration with a second application whose packages have the same names.
  const fs::path config = root_ / "two.json";
  const std::string script =
      "import copy, json, sys\n"
      "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "second = copy.deepcopy(d['AppSettings'][0])\n"
      "second['InternalName'] = 'KavroTools'\n"
      "second['ProductName'] = 'Kavro Tools'\n"
      "d['AppSettings'].append(second)\n"
      "json.dump(d, open(sys.argv[2], 'w', encoding='utf-8'), ensure_ascii=False)\n";
  Process python = Process::Start(
      ProcessStartOptions(L"/usr/bin/python3", {L"-c", Widen(script), Widen(QUOR_DEFAULT_CONFIG),
                                                 Widen(config.string())})
          .SetFlags(0));
  python.Wait();
  ASSERT_EQ(python.ExitCode(), 0);

  ASSERT_EQ(Run({"--config_path=" + config.string()}), 0);
  const std::string log = ModeLog();
  EXPECT_EQ(After(log, "DEBUG <web::CreateEntries> Add Entry name: "),
            (std::vector<std::string>{"Kavro Desktop", "Kavro Tools"}))
      << log;
  const std::vector<std::string> paths =
      After(log, "DEBUG <Entry::ApplyPrimaryPackage> InstallerPath: ");
  ASSERT_EQ(paths.size(), 2u) << log;
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_EQ(fs::path(paths[0]).filename(), fs::path(paths[1]).filename());
  EXPECT_EQ(fs::path(paths[0]).parent_path().filename(), "KavroDesktop");
  EXPECT_EQ(fs::path(paths[1]).parent_path().filename(), "KavroTools");
  EXPECT_EQ(After(log, "INFO <DefaultPipelineExecutor::Start> Execute pipeline ").size(), 1u);
}

}  // namespace
