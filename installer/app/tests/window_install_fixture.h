// The install sandbox of the window's end-to-end tests: the run starts inside it (private
// /usr/share, stand-ins on PATH, the local HTTPS update server trusted through the test CA) as the
// user the run's folders belong to, on a screen of its own; the fixture finds the window's
// elements by name in the probe's elements.json (python3's json reads it), clicks them with
// xdotool, closes the window through openbox with wmctrl, and compares a page with its reference
// picture.
//   class MyTest : public WindowInstallFixture {};
//   TEST_F(MyTest, Installs) { UpdateServer server; Publish(server); auto run = Start(server); ... }
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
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

namespace quor::shared::setup::web::testing {

inline constexpr char kWindowPackageFile[] = "kavro-desktop.sh";

// Where a named element sits in the window: its centre in window coordinates.
struct ElementPlace {
  int x = 0;
  int y = 0;
};

// Gives the folder and everything in it to the user.
inline void GiveFolderTo(const std::filesystem::path& folder, unsigned user) {
  ::chown(folder.c_str(), user, user);
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    ::lchown(it->path().c_str(), user, user);
  }
}

class WindowInstallFixture : public ::testing::Test {
 protected:
  // Each test's product has a name of its own: tests that run at once never share its lock.
  WindowInstallFixture()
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
  // private /usr/share, which the sandbox gives to that user. `edit` is more Python for the
  // configuration (see InstallerSandbox::WriteConfig).
  std::unique_ptr<quor::testing::InstallerWindowRun> Start(const UpdateServer& server,
                                                           const std::string& edit = {}) {
    const std::string config = box_.WriteConfig(
        server.Domain(),
        "app['SetupSettings']['InstallTypes']['Types'][0]['RequireElevation'] = False\n" + edit);
    return std::make_unique<quor::testing::InstallerWindowRun>(
        [this, config](std::vector<std::string> environment, unsigned user) {
          // The test CA where that user can read it.
          if (const Certificates* certificates = TestCertificates()) {
            const std::string ca = box_.Root() + "/ca.pem";
            std::filesystem::copy_file(certificates->ca, ca,
                                       std::filesystem::copy_options::overwrite_existing);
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
  std::optional<ElementPlace> WaitFor(quor::testing::InstallerWindowRun& run,
                                      const std::string& name, const std::string& within = {},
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
  std::optional<ElementPlace> Find(const quor::testing::InstallerWindowRun& run,
                                   const std::string& name, const std::string& within) {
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
    if (RunTool({"/usr/bin/python3", "-c", script, (run.ProbeFolder() / "elements.json").string(),
                 name, within},
                &output) != 0) {
      return std::nullopt;
    }
    ElementPlace place;
    if (std::sscanf(output.c_str(), "%d %d", &place.x, &place.y) != 2) return std::nullopt;
    return place;
  }

  // Clicks the place in the window.
  void Click(const quor::testing::InstallerWindowRun& run, const ElementPlace& place) {
    const appcore::test::ToolResult click = run.Screen().RunTool(
        {"xdotool", "mousemove", "--window", run.WindowId(), "--sync", std::to_string(place.x),
         std::to_string(place.y), "click", "1"});
    EXPECT_EQ(click.exit_code, 0) << click.error;
  }

  // Finds the element and clicks it; false when it never came.
  bool ClickWhenThere(quor::testing::InstallerWindowRun& run, const std::string& name,
                      const std::string& within = {}) {
    const std::optional<ElementPlace> place = WaitFor(run, name, within);
    if (!place) return false;
    Click(run, *place);
    return true;
  }

  // The window manager's close, as the title bar's close button asks for it.
  void CloseThroughWindowManager(const quor::testing::InstallerWindowRun& run) {
    const appcore::test::ToolResult close =
        run.Screen().RunTool({"wmctrl", "-i", "-c", run.WindowId()});
    EXPECT_EQ(close.exit_code, 0) << close.error;
  }

  // A fresh frame of the page a little after it came (a popup's dimming fades in), against the
  // reference picture of that path.
  ::testing::AssertionResult FrameMatches(quor::testing::InstallerWindowRun& run,
                                          const std::string& reference,
                                          const appcore::test::PictureTolerance& tolerance = {}) {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!run.RequestFrame()) return ::testing::AssertionFailure() << run.Failure();
    }
    return appcore::test::MatchesReference(run.FramePath(), reference, tolerance);
  }

  // The run's exit code; -1 (and a failure) when it did not end in time.
  int ExitCode(quor::testing::InstallerWindowRun& run) {
    const std::optional<int> code = run.WaitForExit(std::chrono::seconds(30));
    if (!code) ADD_FAILURE() << "the installer did not end\n" << Log();
    return code.value_or(-1);
  }

  bool Installed() const {
    return std::filesystem::exists(box_.InstallLocation() + "/bin/kavro-desktop") &&
           std::filesystem::exists(box_.UsrShareLayer() + "/Kavro/Updater/" + box_.Product() +
                                   ".ini");
  }

  InstallerSandbox box_;
};

}  // namespace quor::shared::setup::web::testing
