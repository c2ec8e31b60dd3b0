// Window runs inside the install sandbox: the configuration, the start as the probe's user, the
// stand-in openers and the steps the window tests share.
#include "installer/app/tests/window_sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "appcore/graphics/tests/support/x_test_screen.h"
#include "core/runtime/child_process.h"

namespace quor::shared::setup::web::testing {

namespace fs = std::filesystem;

namespace {

// Gives the folder and everything in it to the user.
void GiveSandboxTo(const fs::path& folder, unsigned user) {
  ::chown(folder.c_str(), user, user);
  // The error code overload makes the walk end quietly on a failure instead of throwing. Entries
  // are changed with lchown, so a symbolic link itself changes owner and a target outside the
  // sandbox keeps its own.
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    ::lchown(it->path().c_str(), user, user);
  }
}

// A stand-in opener: it appends its name, then each argument on a line of its own, then "--".
void WriteStandInOpener(const std::string& path, const std::string& name,
                        const std::string& calls) {
  // For example, "xdg-open" called with one address appends three lines: xdg-open, the address,
  // and --. The temporary stream closes at the end of this statement, so the script is complete
  // before chmod makes it executable.
  std::ofstream(path) << "#!/bin/sh\n{ echo '" << name
                      << "'; for a in \"$@\"; do echo \"$a\"; done; echo --; } >> '" << calls
                      << "'\n";
  ::chmod(path.c_str(), 0755);
}

}  // namespace

// Both openers append to the same file, so it keeps the order of calls across the two, and the
// name on each record's first line tells them apart.
WindowSandbox::WindowSandbox(const std::string& product) : box_(product) {
  for (const char* opener : {"xdg-open", "gio"}) {
    WriteStandInOpener(box_.Root() + "/bin/" + opener, opener, box_.Records() + "/openers.calls");
  }
}

// Root is needed because Launch changes the owner of the sandbox files and has setpriv switch to
// another user and group.
bool WindowSandbox::CanRun() { return ::geteuid() == 0; }

std::string WindowSandbox::Publish(UpdateServer& server, std::size_t payload,
                                   const std::string& version) {
  server.PublishRules("kavro-desktop");
  PackageScript package = box_.Package();
  package.payload = payload;
  package.version = version;
  return server.PublishPackage("kavro-desktop", kWindowPackageFile, MakePackage(package));
}

// The edit follows the fixed line, which turns elevation off for the first install type, so it can
// build on that setting or replace it.
std::string WindowSandbox::WriteConfig(const UpdateServer& server, const std::string& edit) const {
  return box_.WriteConfig(
      server.Domain(),
      "app['SetupSettings']['InstallTypes']['Types'][0]['RequireElevation'] = False\n" + edit);
}

std::unique_ptr<InstallerWindowRun> WindowSandbox::Start(const std::string& config,
                                                         const std::vector<std::string>& options,
                                                         const std::vector<std::string>& extra) {
  return Launch(config, options, extra, false);
}

std::unique_ptr<InstallerWindowRun> WindowSandbox::StartKeepingStderr(
    const std::string& config, const std::vector<std::string>& options,
    const std::vector<std::string>& extra) {
  return Launch(config, options, extra, true);
}

std::string WindowSandbox::Stderr() const { return ReadFile(StderrFile()); }

// The run calls this function with its own environment and user. The strings and lists are
// captured by copy, but the sandbox only by pointer, so it must still exist whenever the function
// is called.
std::unique_ptr<InstallerWindowRun> WindowSandbox::Launch(const std::string& config,
                                                          const std::vector<std::string>& options,
                                                          const std::vector<std::string>& extra,
                                                          bool keepStderr) {
  return std::make_unique<InstallerWindowRun>(
      [this, config, options, extra, keepStderr](std::vector<std::string> environment,
                                                 unsigned user) {
        environment.insert(environment.end(), extra.begin(), extra.end());
        // The test CA where that user can read it.
        if (const Certificates* certificates = TestCertificates()) {
          const std::string ca = box_.Root() + "/ca.pem";
          // Overwriting lets one sandbox be started more than once; without it, the second copy
          // would throw because ca.pem is already there.
          fs::copy_file(certificates->ca, ca, fs::copy_options::overwrite_existing);
          environment.push_back("SSL_CERT_FILE=" + ca);
        }
        // This has to follow the copy above, so that ca.pem changes owner along with the rest
        // before the installer starts as that user.
        GiveSandboxTo(box_.Root(), user);
        // Everything after the bare "--" is the command for setpriv to run, so the installer's own
        // options are not read as setpriv's. Clearing the groups drops the supplementary groups
        // inherited from root.
        std::vector<std::string> args = {"--reuid=" + std::to_string(user),
                                         "--regid=" + std::to_string(user),
                                         "--clear-groups",
                                         "--",
                                         QUOR_WEB_INSTALLER,
                                         "--multi_start",
                                         "--log_path=" + box_.Logs(),
                                         "--config_path=" + config};
        args.insert(args.end(), options.begin(), options.end());
        if (!keepStderr) {
          return std::make_unique<quor::Process>(box_.Start("/usr/bin/setpriv", args, environment));
        }
        // A shell that sends standard error to the file (its name its first argument) and
        // becomes setpriv, so the process started is still the installer.
        args.insert(args.begin(),
                    {"-c", "file=$0; exec \"$@\" 2> \"$file\"", StderrFile(), "/usr/bin/setpriv"});
        // The shell opens the file before setpriv switches user, and empties it on each start, so
        // Stderr() holds only the output of the latest start that kept it.
        return std::make_unique<quor::Process>(box_.Start("/bin/sh", args, environment));
      });
}

// This does not go through Launch, so neither the setpriv user switch nor the change of owner
// happens here.
int WindowSandbox::InstallSilently(const std::string& config) {
  return box_.RunInstaller({"--config_path=" + config});
}

bool WindowSandbox::Installed() const {
  return fs::exists(box_.InstallLocation() + "/bin/kavro-desktop") &&
         fs::exists(box_.UsrShareLayer() + "/Kavro/Updater/" + box_.Product() + ".ini");
}

std::string WindowSandbox::OpenerCalls() const { return ReadFile(box_.Records() + "/openers.calls"); }

// With -i, wmctrl takes the window argument as an id rather than a title to match. A failed
// request is recorded without ending the test.
void CloseThroughWindowManager(const InstallerWindowRun& run) {
  const appcore::test::ToolResult close = run.Screen().RunTool({"wmctrl", "-i", "-c", run.WindowId()});
  EXPECT_EQ(close.exit_code, 0) << close.error;
}

// The click is tried only if the wait succeeds; false can mean that either step failed.
bool ClickWhenThere(InstallerWindowRun& run, const std::string& path_suffix,
                    const std::string& within) {
  return run.WaitForElement(path_suffix, within) && run.ClickElement(path_suffix, within);
}

::testing::AssertionResult PageMatches(InstallerWindowRun& run, const std::string& reference,
                                       const appcore::test::PictureTolerance& tolerance) {
  // Three frames, each after a 100 ms pause, give the page at least 300 ms to settle. Only the
  // picture at FramePath() after the last one is compared, and a failed request ends the check
  // with the run's own message.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!run.RequestFrame()) return ::testing::AssertionFailure() << run.Failure();
  }
  return appcore::test::MatchesReference(run.FramePath(), reference, tolerance);
}

appcore::test::PictureTolerance SandboxPathShown() {
  appcore::test::PictureTolerance path;
  path.pixel_share = 0.02;
  return path;
}

// A run still going after 30 seconds adds a test failure with the log and yields -1, so a caller
// expecting 0 fails as well.
int ExitCode(InstallerWindowRun& run, const std::string& log) {
  const std::optional<int> code = run.WaitForExit(std::chrono::seconds(30));
  if (!code) ADD_FAILURE() << "the installer did not end\n" << log;
  return code.value_or(-1);
}

std::string WaitForOpener(InstallerWindowRun& run, const WindowSandbox& sandbox,
                          std::chrono::milliseconds limit) {
  // The steady clock keeps the limit unaffected by changes to the system time. It is checked only
  // between rounds, so with a limit of 250 ms the wait can last 300 ms or more.
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (sandbox.OpenerCalls().empty() && std::chrono::steady_clock::now() < give_up) {
    if (!run.RequestFrame()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Reading again here picks up a call recorded after the loop's last check. An empty result means
  // none was seen before the limit or before a frame request failed.
  return sandbox.OpenerCalls();
}

}  // namespace quor::shared::setup::web::testing
