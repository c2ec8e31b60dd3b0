// Window runs of the built installer inside the install sandbox, for the end-to-end tests a user
// drives through the window: the run starts in the sandbox (private /usr/share, stand-ins on PATH,
// the local HTTPS update server trusted through the test CA) as the user the probe answers (nobody
// under root), on a screen of its own. Besides the sandbox's stand-ins, `xdg-open` and `gio` record
// what the run opens, one argument a line.
//   WindowSandbox sandbox("Kavro Window " + test_name);
//   UpdateServer server;
//   sandbox.Publish(server);
//   std::unique_ptr<InstallerWindowRun> run = sandbox.Start(server);
//   ASSERT_TRUE(run->WaitForElement("InstallButton"));
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "appcore/graphics/tests/support/reference_image.h"
#include "installer/app/tests/installer_window_run.h"
#include "installer/app/tests/update_server_harness.h"

namespace quor::shared::setup::web::testing {

using quor::testing::InstallerWindowRun;

// The package file the sandbox's configuration names.
inline constexpr char kWindowPackageFile[] = "kavro-desktop.sh";

class WindowSandbox {
 public:
  // `product` names the product: tests that run at once use names of their own.
  explicit WindowSandbox(const std::string& product);

  // The probe answers no root process, and a user other than root cannot make the sandbox's mount
  // namespace without one of its own, in which it is root again: window runs need root.
  static bool CanRun();

  InstallerSandbox& Box() { return box_; }
  const InstallerSandbox& Box() const { return box_; }

  // Publishes the rules and the package (`payload` bytes after the script, `version` in the
  // updater file it writes); the package's path on the server.
  std::string Publish(UpdateServer& server, std::size_t payload = 0,
                      const std::string& version = kServedVersion);

  // The sandbox's configuration for the server, its install type needing no administrator (the
  // user installs into the sandbox's prefix and the private /usr/share), with `edit` (more Python
  // on `d` and `app`) applied after.
  std::string WriteConfig(const UpdateServer& server, const std::string& edit = {}) const;

  // The installer with its window and the configuration, plus `options` and `environment`
  // ("NAME=VALUE").
  std::unique_ptr<InstallerWindowRun> Start(const std::string& config,
                                            const std::vector<std::string>& options = {},
                                            const std::vector<std::string>& environment = {});
  std::unique_ptr<InstallerWindowRun> Start(const UpdateServer& server) {
    return Start(WriteConfig(server));
  }
  // The same run with its standard error in a file of the sandbox, which Stderr() reads.
  std::unique_ptr<InstallerWindowRun> StartKeepingStderr(
      const std::string& config, const std::vector<std::string>& options = {},
      const std::vector<std::string>& environment = {});
  std::string Stderr() const;

  // A silent run with the configuration, as root would run it before the test's window run.
  int InstallSilently(const std::string& config);

  // The events log of every run so far.
  std::string Log() const { return box_.LogText("-events.log"); }
  // Every log of every run so far, for a failure's message.
  std::string AllLogs() const { return box_.LogText(".log"); }
  // The program and the updater file are where the package puts them.
  bool Installed() const;
  // What the stand-in openers received: per call, the opener's name and its arguments, one a line,
  // then "--".
  std::string OpenerCalls() const;

 private:
  std::unique_ptr<InstallerWindowRun> Launch(const std::string& config,
                                             const std::vector<std::string>& options,
                                             const std::vector<std::string>& environment,
                                             bool keepStderr);
  std::string StderrFile() const { return box_.Root() + "/window.err"; }

  InstallerSandbox box_;
};

// The window manager's close, as the title bar's close button asks for it.
void CloseThroughWindowManager(const InstallerWindowRun& run);

// Finds the element and clicks it; false when it never came.
bool ClickWhenThere(InstallerWindowRun& run, const std::string& path_suffix,
                    const std::string& within = {});

// The fixture of the window runs: a sandbox whose product is named after the test (tests that run
// at once never share a product's lock; the "/" before a parameterised test's parameter becomes a
// blank, as the product names folders), failing where window runs cannot be made (they need root,
// as the tests run). A fixture with a SetUp of its own calls this one first and returns when the
// test failed or was skipped.
class WindowSandboxTest : public ::testing::Test {
 protected:
  explicit WindowSandboxTest(const std::string& product = "Kavro Window")
      : sandbox_(product + " " + TestName()) {}

  static std::string TestName() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', ' ');
    return name;
  }

  void SetUp() override {
    ASSERT_TRUE(WindowSandbox::CanRun()) << "window runs need root, and the tests run as root";
  }

  std::string Log() const { return sandbox_.Log(); }

  WindowSandbox sandbox_;
};

// A fresh frame of the page a little after it came (a popup's dimming fades in), against the
// reference picture.
::testing::AssertionResult PageMatches(InstallerWindowRun& run, const std::string& reference,
                                       const appcore::test::PictureTolerance& tolerance = {});

// The welcome page's path row shows the sandbox's folder, whose name is made anew each run and
// holds the test's name: a comparison of that page allows for it.
appcore::test::PictureTolerance SandboxPathShown();

// The run's exit code; -1 (and a failure showing `log`) when it did not end in time.
int ExitCode(InstallerWindowRun& run, const std::string& log);

// Asks for frames until the stand-in openers were called or the time ran out; their calls.
std::string WaitForOpener(InstallerWindowRun& run, const WindowSandbox& sandbox,
                          std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace quor::shared::setup::web::testing
