// The built web-installer fetching its configuration from an https URL served by nginx: a
// certificate from the trusted test CA gets the run past the configuration, one from a CA
// nobody trusts ends it with "Config failed. Exit.".
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/runtime/child_process.h"
#include "installer/app/tests/closed_port.h"
#include "rpc/tests/support/test_servers.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace testing_servers = quor::shared::setup::web::testing;

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// GoogleTest builds a new fixture for each test, so the runs share neither folders nor the
// refusing port. A test calls Run first and then reads the logs that run left under dir_.
class ConfigDownloadTest : public ::testing::Test {
 protected:
  // Runs the installer with its own HOME and log folder and the test CA as the trusted store.
  int Run(const std::string& url) {
    std::vector<std::wstring> environment;
    // HOME and SSL_CERT_FILE are dropped here because they are added again below with the test's
    // values; keeping them would leave two entries of one name. DISPLAY and WAYLAND_DISPLAY are
    // not put back, so the installer starts without a display.
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name == "HOME" || name == "DISPLAY" || name == "WAYLAND_DISPLAY" ||
          name == "SSL_CERT_FILE") {
        continue;
      }
      environment.push_back(Widen(entry));
    }
    fs::create_directories(dir_.Path() + "/home");
    environment.push_back(Widen("HOME=" + dir_.Path() + "/home"));
    // Dereferences certificates_, so each test asserts that it is not null before calling Run.
    environment.push_back(Widen("SSL_CERT_FILE=" + certificates_->ca));
    const std::vector<std::wstring> args = {
        L"--silent", L"--multi_start", Widen("--log_path=" + dir_.Path() + "/logs"),
        Widen("--config_path=" + url), Widen(server_.UpdateDomainOption({"KavroDesktop"}))};
    quor::Process installer =
        quor::Process::Start(quor::ProcessStartOptions(Widen(QUOR_WEB_INSTALLER), args)
                                 .SetEnvironment(environment)
                                 .SetFlags(0));
    // A bound on a hang, not a speed check.
    if (!installer.Wait(std::chrono::minutes(2))) {
      ::kill(installer.Pid(), SIGKILL);
      installer.Wait();
      ADD_FAILURE() << "web-installer did not end";
      // Neither 1 nor 2, so the caller's check of the exit code fails as well.
      return -1;
    }
    return installer.ExitCode();
  }
  // Joins the text of every matching log under logs/.tmp. The iterator throws when that folder
  // does not exist, so this is for after a run that has logged.
  std::string StartupLog() const {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.Path() + "/logs/.tmp")) {
      if (entry.path().filename().string().find("_web-events.log") != std::string::npos) {
        text += testing_servers::ReadFile(entry.path().string());
      }
    }
    return text;
  }

  // The configuration's update server: it refuses connections, so a whole run ends with 2.
  std::string ModeLog() const {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.Path() + "/logs/.Kavro")) {
      if (entry.path().filename().string().find("_Installer-events.log") != std::string::npos) {
        text += testing_servers::ReadFile(entry.path().string());
      }
    }
    return text;
  }

  const testing_servers::Certificates* certificates_ = testing_servers::TestCertificates();
  testing_servers::TempDir dir_;
  // Not held: the port is bound without listening, and it stays taken until the fixture goes,
  // after the run has ended.
  quor::testing::ClosedPort server_;
};

TEST_F(ConfigDownloadTest, ATrustedServerGivesTheConfiguration) {
  ASSERT_NE(certificates_, nullptr);
  testing_servers::Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  nginx.Publish("config.json", testing_servers::ReadFile(QUOR_DEFAULT_CONFIG), false, false);
  // 2 comes from the update server that refuses, a step the run reaches only with a configuration;
  // a failed configuration gives 1, as in the next test.
  EXPECT_EQ(Run(nginx.Base() + "/config.json"), 2);
  const std::string mode = ModeLog();
  EXPECT_NE(mode.find("Error type: 21"), std::string::npos) << mode;
  const std::string log = StartupLog();
  EXPECT_EQ(log.find("Config failed. Exit."), std::string::npos) << log;
  EXPECT_NE(log.find("File downloaded successfully at "), std::string::npos) << log;
  // Exactly one request: the first download was enough.
  EXPECT_EQ(testing_servers::LogCount(nginx, "GET /config.json 200"), 1u);
}

TEST_F(ConfigDownloadTest, AnUntrustedServerEndsTheRun) {
  ASSERT_NE(certificates_, nullptr);
  // Run still names the trusted test CA in SSL_CERT_FILE, so this certificate, issued by another
  // CA, fails the installer's check.
  testing_servers::Nginx nginx({}, certificates_->untrusted_cert, certificates_->untrusted_key);
  ASSERT_TRUE(nginx.Started());
  nginx.Publish("config.json", testing_servers::ReadFile(QUOR_DEFAULT_CONFIG), false, false);
  EXPECT_EQ(Run(nginx.Base() + "/config.json"), 1);
  const std::string log = StartupLog();
  EXPECT_NE(log.find("ERROR <web::MainImpl> Config failed. Exit."), std::string::npos) << log;
  EXPECT_NE(log.find("Non-retryable: SSL server verification failed"), std::string::npos) << log;
  // The TLS handshake fails before any HTTP request is sent, so nginx has none to log. The pattern
  // leaves out method and status so that any request for the file would count.
  EXPECT_EQ(testing_servers::LogCount(nginx, "/config.json"), 0u);
}

}  // namespace
