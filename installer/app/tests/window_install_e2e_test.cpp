// A user installs through the built installer's window: the run starts inside the install sandbox
// (private /usr/share, stand-ins on PATH, the local HTTPS update server trusted through the test
// CA) on a screen of its own, and the test finds the window's elements by name in the probe's
// elements.json (python3's json reads it) and clicks them with xdotool, closes the window through
// openbox with wmctrl, and compares each page it visits with its reference picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appcore/graphics/tests/support/reference_image.h"
#include "core/runtime/child_process.h"
#include "installer/app/tests/installer_window_run.h"
#include "installer/app/tests/update_server_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;
using quor::appcore::test::MatchesReference;
using quor::appcore::test::PictureTolerance;
using quor::appcore::test::ToolResult;
using quor::testing::InstallerWindowRun;

const std::string kWindowInstallReferences = QUOR_WINDOW_REFERENCES;
constexpr char kWindowPackageFile[] = "kavro-desktop.sh";

// Where a named element sits in the window: its centre in window coordinates.
struct ElementPlace {
  int x = 0;
  int y = 0;
};

// Gives the folder and everything in it to the user.
void GiveFolderTo(const fs::path& folder, unsigned user) {
  ::chown(folder.c_str(), user, user);
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    ::lchown(it->path().c_str(), user, user);
  }
}

class WindowInstallTest : public ::testing::Test {
 protected:
  // Each test's product has a name of its own: tests that run at once never share its lock.
  WindowInstallTest()
      : box_(std::string("Kavro Window ") +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  void SetUp() override {
    // The probe answers no root process, and a user other than root cannot make the sandbox's
    // mount namespace without one of its own, in which it is root again.
    if (::geteuid() != 0) GTEST_SKIP() << "the window install runs as root only";
  }

  // Publishes the rules and the package; the package's path on the server.
  std::string Publish(UpdateServer& server, std::size_t payload = 0) {
    server.PublishRules("kavro-desktop");
    PackageScript package = box_.Package();
    package.payload = payload;
    return server.PublishPackage("kavro-desktop", kWindowPackageFile, MakePackage(package));
  }

  // The installer with its window, inside the sandbox as the user the run's folders belong to.
  // The package needs no administrator: the user installs into the sandbox's prefix and the
  // private /usr/share, which the sandbox gives to that user.
  std::unique_ptr<InstallerWindowRun> Start(const UpdateServer& server) {
    const std::string config = box_.WriteConfig(
        server.Domain(), "app['SetupSettings']['InstallTypes']['Types'][0]['RequireElevation'] = "
                         "False\n");
    return std::make_unique<InstallerWindowRun>(
        [this, config](std::vector<std::string> environment, unsigned user) {
          // The test CA where that user can read it.
          if (const Certificates* certificates = TestCertificates()) {
            const std::string ca = box_.Root() + "/ca.pem";
            fs::copy_file(certificates->ca, ca, fs::copy_options::overwrite_existing);
            environment.push_back("SSL_CERT_FILE=" + ca);
          }
          GiveFolderTo(box_.Root(), user);
          return std::make_unique<quor::Process>(box_.Start(
              "/usr/bin/setpriv",
              {"--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
               "--clear-groups", "--", QUOR_WEB_INSTALLER, "--multi_start",
               "--log_path=" + box_.Logs(), "--config_path=" + config},
              environment));
        });
  }

  std::string Log() const { return box_.LogText("-events.log"); }

  // Asks for frames until an element of that name is in the tree (and, when `within` is given,
  // one whose path holds it); its place then, nothing when the time ran out or the run ended.
  std::optional<ElementPlace> WaitFor(InstallerWindowRun& run, const std::string& name,
                                      const std::string& within = {},
                                      std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
      if (!run.RequestFrame()) return std::nullopt;
      if (std::optional<ElementPlace> place = Find(run, name, within)) return place;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  // The centre of the last element of that name drawn in the frame of the last answer's
  // elements.json (the tree keeps the elements of pages left behind, stamped with older frames).
  std::optional<ElementPlace> Find(const InstallerWindowRun& run, const std::string& name,
                                   const std::string& within) {
    const std::string script =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "found = [e for e in d['elements'] if e['path'].split('/')[-1] == sys.argv[2]\n"
        "         and sys.argv[3] in e['path'] and e['frame'] == d['frame']\n"
        "         and 'global_position' in e and 'size' in e]\n"
        "if found:\n"
        "    e = found[-1]\n"
        "    print(int(e['global_position'][0] + e['size'][0] / 2),"
        " int(e['global_position'][1] + e['size'][1] / 2))\n";
    std::string output;
    if (quor::shared::setup::web::testing::RunTool({"/usr/bin/python3", "-c", script,
                 (run.ProbeFolder() / "elements.json").string(), name, within},
                &output) != 0) {
      return std::nullopt;
    }
    ElementPlace place;
    if (std::sscanf(output.c_str(), "%d %d", &place.x, &place.y) != 2) return std::nullopt;
    return place;
  }

  // Clicks the place in the window.
  void Click(const InstallerWindowRun& run, const ElementPlace& place) {
    const ToolResult click = run.Screen().RunTool(
        {"xdotool", "mousemove", "--window", run.WindowId(), "--sync", std::to_string(place.x),
         std::to_string(place.y), "click", "1"});
    EXPECT_EQ(click.exit_code, 0) << click.error;
  }

  // Finds the element and clicks it; false when it never came.
  bool ClickWhenThere(InstallerWindowRun& run, const std::string& name,
                      const std::string& within = {}) {
    const std::optional<ElementPlace> place = WaitFor(run, name, within);
    if (!place) return false;
    Click(run, *place);
    return true;
  }

  // The window manager's close, as the title bar's close button asks for it.
  void CloseThroughWindowManager(const InstallerWindowRun& run) {
    const ToolResult close = run.Screen().RunTool({"wmctrl", "-i", "-c", run.WindowId()});
    EXPECT_EQ(close.exit_code, 0) << close.error;
  }

  // A fresh frame of the page a little after it came (a popup's dimming fades in), against the
  // page's reference picture.
  ::testing::AssertionResult PageMatches(InstallerWindowRun& run, const std::string& page,
                                         const PictureTolerance& tolerance = {}) {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!run.RequestFrame()) return ::testing::AssertionFailure() << run.Failure();
    }
    return MatchesReference(run.FramePath(),
                            kWindowInstallReferences + "/window_install_" + page + ".png",
                            tolerance);
  }

  // The run's exit code; -1 (and a failure) when it did not end in time.
  int ExitCode(InstallerWindowRun& run) {
    const std::optional<int> code = run.WaitForExit(std::chrono::seconds(30));
    if (!code) ADD_FAILURE() << "the installer did not end\n" << Log();
    return code.value_or(-1);
  }

  bool Installed() const {
    return fs::exists(box_.InstallLocation() + "/bin/kavro-desktop") &&
           fs::exists(box_.UsrShareLayer() + "/Kavro/Updater/" + box_.Product() + ".ini");
  }

  InstallerSandbox box_;
};

TEST_F(WindowInstallTest, InstallThenFinishEndsWithZeroAndThePackageInstalled) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  Publish(server);
  std::unique_ptr<InstallerWindowRun> run = Start(server);
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << Log();

  const std::optional<ElementPlace> install = WaitFor(*run, "InstallButton");
  ASSERT_TRUE(install) << run->ElementsJson() << Log();
  EXPECT_TRUE(PageMatches(*run, "welcome"));
  Click(*run, *install);
  // The progress pages pass by on the way to the finish page (too fast to look at here: the
  // slowed download shows one below), each asked for by the pipeline.
  ASSERT_TRUE(WaitFor(*run, "FinishButton")) << run->ElementsJson() << Log();
  EXPECT_TRUE(PageMatches(*run, "finish"));
  EXPECT_TRUE(Installed()) << Log();
  for (const char* slot : {"Download", "Setup", "Finish"}) {
    EXPECT_EQ(CountOf(Log(), std::string("RECEIVED EVENT: quor::shared::setup::web::UI::Slot::") +
                                 slot + "\n"),
              1u)
        << slot;
  }
  ASSERT_TRUE(ClickWhenThere(*run, "FinishButton")) << Log();
  EXPECT_EQ(ExitCode(*run), 0) << Log();
  EXPECT_NE(ReadFile(box_.Package().record + "/argv").find(box_.InstallLocation()),
            std::string::npos);
}

TEST_F(WindowInstallTest, AWrongPackageHashShowsTheErrorAndRetryInstallsOnceTheServerIsMended) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  const std::string path = Publish(server);
  const std::string published = quor::shared::setup::web::testing::ReadFile(server.Server().Root() + path + ".sha256");
  ASSERT_FALSE(published.empty());
  server.ReplaceSideFile(path, ".sha256",
                         std::string(64, 'a') + "  " + kWindowPackageFile + "\n");
  std::unique_ptr<InstallerWindowRun> run = Start(server);
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << Log();

  ASSERT_TRUE(ClickWhenThere(*run, "InstallButton")) << run->ElementsJson() << Log();
  const std::optional<ElementPlace> retry = WaitFor(*run, "RetryButton");
  ASSERT_TRUE(retry) << run->ElementsJson() << Log();
  EXPECT_TRUE(PageMatches(*run, "error"));
  EXPECT_FALSE(Installed()) << "a package without its published digest was run";

  server.ReplaceSideFile(path, ".sha256", published);
  Click(*run, *retry);
  const std::optional<ElementPlace> install = WaitFor(*run, "InstallButton");
  ASSERT_TRUE(install) << run->ElementsJson() << Log();
  EXPECT_TRUE(PageMatches(*run, "welcome"));
  Click(*run, *install);
  ASSERT_TRUE(WaitFor(*run, "FinishButton")) << run->ElementsJson() << Log();
  EXPECT_TRUE(Installed()) << Log();
  ASSERT_TRUE(ClickWhenThere(*run, "FinishButton")) << Log();
  EXPECT_EQ(ExitCode(*run), 0) << Log();
}

TEST_F(WindowInstallTest, ClosingTheWelcomePageAsksAndYesEndsWithOne) {
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  Publish(server);
  std::unique_ptr<InstallerWindowRun> run = Start(server);
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << Log();
  ASSERT_TRUE(WaitFor(*run, "InstallButton")) << run->ElementsJson() << Log();

  CloseThroughWindowManager(*run);
  // The popup's own close button, not the top bar's of the same name.
  const std::optional<ElementPlace> yes = WaitFor(*run, "CloseButton", "Close popup");
  ASSERT_TRUE(yes) << run->ElementsJson() << Log();
  EXPECT_TRUE(PageMatches(*run, "cancel_popup"));
  Click(*run, *yes);
  EXPECT_EQ(ExitCode(*run), 1) << Log();
  EXPECT_FALSE(Installed());
}

TEST_F(WindowInstallTest, ClosingDuringTheDownloadChangesNothing) {
  // Eight MiB at 64 KiB a second: the download stays near its start while the test looks.
  constexpr std::size_t kRate = 64 * 1024;
  UpdateServer server(kRate);
  ASSERT_TRUE(server.Started());
  Publish(server, 8 * 1024 * 1024);
  std::unique_ptr<InstallerWindowRun> run = Start(server);
  ASSERT_TRUE(run->Started()) << run->Failure();
  ASSERT_TRUE(run->WaitUntilViewable()) << run->Failure() << Log();
  ASSERT_TRUE(ClickWhenThere(*run, "InstallButton")) << run->ElementsJson() << Log();
  ASSERT_TRUE(WaitFor(*run, "ProgressBar")) << run->ElementsJson() << Log();
  // The bar and its figure move a little while the page is looked at.
  PictureTolerance moving;
  moving.pixel_share = 0.01;
  EXPECT_TRUE(PageMatches(*run, "download", moving));

  CloseThroughWindowManager(*run);
  // Frames drawn well after the close: still the download, no question, the run goes on.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(run->RequestFrame()) << run->Failure() << Log();
  }
  EXPECT_TRUE(Find(*run, "ProgressBar", "")) << run->ElementsJson();
  EXPECT_FALSE(Find(*run, "CloseButton", "Close popup")) << run->ElementsJson();
  EXPECT_TRUE(run->Running());
  EXPECT_TRUE(PageMatches(*run, "download", moving));
  EXPECT_FALSE(Installed());
}

}  // namespace
