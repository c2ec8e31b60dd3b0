// A new user's install through the built installer's window, against the local HTTPS update
// server inside the install sandbox: the configuration offers two install types, each with a
// package of its own; the user picks the right card, unticks the start option and presses
// Install. The server's access log shows which package came, the package records the parameters
// it was given, and the finish page's link, restart box and button do what the user asked.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "installer/app/tests/installer_window_run.h"
#include "installer/app/tests/update_server_harness.h"
#include "installer/app/tests/window_sandbox.h"

namespace {

using namespace quor::shared::setup::web::testing;
using quor::testing::InstallerWindowRun;

const std::string kChoicesReferences = QUOR_WINDOW_REFERENCES;
constexpr char kCompactPackageFile[] = "kavro-compact.sh";

// A product of the kind that offers install-type cards, with two install types: "compact" on the
// left card (chosen at first), "simple" on the right, each handing the start option to its
// package; the finish page offers the restart, ticked.
constexpr char kTwoCardsEdit[] =
    "d['WebSetupSettings']['Primary'] = 'brisane'\n"
    "app['InternalName'] = 'brisane'\n"
    "types = app['SetupSettings']['InstallTypes']['Types']\n"
    "simple = types[0]\n"
    "compact = dict(simple, Id='kavro-desktop-compact', Type='compact',\n"
    "               Url='/linux/kavro-compact.sh')\n"
    "types.append(compact)\n"
    "for t in types: t['Params'] = {'INSTALLLOCATION': 'InstallLocation', 'AUTORUN': 'AutoRun'}\n"
    "w = d['WebSetupSettings']\n"
    "info = w['WelcomeInfo']\n"
    "info['IsLeftVersionChoosen'] = True\n"
    "info['InstallTypeLeft'] = 'compact'\n"
    "info['InstallTypeRight'] = 'simple'\n"
    "info['LeftVersionInfo'] = {'Icon': '\\ue317', 'PrimaryText': 'Простая установка',\n"
    "                           'SecondaryText': 'Основные возможности'}\n"
    "info['RightVersionInfo'] = {'Icon': '\\ue317', 'PrimaryText': 'Полная установка',\n"
    "                            'SecondaryText': 'Все возможности и сервисы'}\n"
    "info['IsAutoStart'] = True\n"
    // Two features and one option: the page's room below the cards.
    "info['FeaturesInfo'] = info['FeaturesInfo'][:2]\n"
    "info['DrawCreateShortcut'] = False\n"
    "w['FinishInfo'] = {'DrawRestartOS': True, 'IsRestartOS': True}\n";

class WindowChoicesTest : public WindowSandboxTest {
 protected:
  WindowChoicesTest() : WindowSandboxTest("Kavro Choices") {}

  void SetUp() override {
    WindowSandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(server_.Started());
    sandbox_.Publish(server_);
    PackageScript compact = sandbox_.Box().Package();
    compact.install_type = "compact";
    server_.PublishPackage("kavro-desktop", kCompactPackageFile, MakePackage(compact));
  }

  // Asks for frames until the element's checked flag is `checked`; whether it came to be so.
  static bool WaitUntilChecked(InstallerWindowRun& run, const std::string& path_suffix,
                               bool checked) {
    for (int frame = 0; frame < 100; ++frame) {
      const std::optional<InstallerWindowRun::ElementRect> element = run.FindElement(path_suffix);
      if (element && element->checked == checked) return true;
      if (!run.RequestFrame()) return false;
    }
    return false;
  }

  // The welcome page with both cards, the right one picked and the start option unticked.
  std::unique_ptr<InstallerWindowRun> ChooseTheRightCardWithoutStart() {
    std::unique_ptr<InstallerWindowRun> run =
        sandbox_.Start(sandbox_.WriteConfig(server_, kTwoCardsEdit), {"--lang=ru"});
    EXPECT_TRUE(run->Started()) << run->Failure();
    EXPECT_TRUE(run->WaitUntilViewable()) << run->Failure() << Log();
    EXPECT_TRUE(run->WaitForElement("InstallButton")) << run->ElementsJson() << Log();
    EXPECT_TRUE(WaitUntilChecked(*run, "ChooseVersionButtonsChild/Left", true)) << run->ElementsJson();
    EXPECT_TRUE(PageMatches(*run, kChoicesReferences + "/window_choices_welcome.png",
                            SandboxPathShown()));

    EXPECT_TRUE(run->ClickElement("RightButton")) << run->Failure();
    EXPECT_TRUE(WaitUntilChecked(*run, "ChooseVersionButtonsChild/Right", true)) << run->ElementsJson();
    EXPECT_TRUE(WaitUntilChecked(*run, "ChooseVersionButtonsChild/Left", false)) << run->ElementsJson();
    EXPECT_TRUE(run->ClickElement("CheckBoxAutoStart/CheckBoxButton")) << run->Failure();
    EXPECT_TRUE(WaitUntilChecked(*run, "CheckBoxAutoStart/CheckBoxButton", false))
        << run->ElementsJson();
    return run;
  }

  // The package's arguments, one a line, as it recorded them.
  std::string PackageArguments() const {
    return ReadFile(sandbox_.Box().Package().record + "/argv");
  }

  // The lines of the server's access log naming the package file.
  std::size_t Requests(const std::string& file) const {
    std::size_t count = 0;
    for (const std::string& line : server_.AccessLog()) {
      if (line.rfind("GET /kavro-desktop/" + std::string(kServedVersion) + "/linux/" + file + " 200",
                     0) == 0) {
        ++count;
      }
    }
    return count;
  }

  UpdateServer server_;
};

TEST_F(WindowChoicesTest, TheRightCardWithoutStartInstallsItsPackageAndTheTickedRestartReboots) {
  std::unique_ptr<InstallerWindowRun> run = ChooseTheRightCardWithoutStart();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(run->ClickElement("InstallButton")) << run->Failure();
  ASSERT_TRUE(run->WaitForElement("FinishButton")) << run->ElementsJson() << Log();

  // The right card's package came and ran, the left one's never left the server.
  EXPECT_EQ(Requests(kWindowPackageFile), 1u) << Log();
  EXPECT_EQ(Requests(kCompactPackageFile), 0u);
  EXPECT_TRUE(sandbox_.Installed()) << Log();
  EXPECT_NE(ReadFile(sandbox_.Box().UsrShareLayer() + "/Kavro/Updater/" +
                     sandbox_.Box().Product() + ".ini")
                .find("Type=simple\n"),
            std::string::npos);
  const std::string arguments = PackageArguments();
  EXPECT_NE(arguments.find("AUTORUN\n0\n"), std::string::npos) << arguments;
  EXPECT_NE(arguments.find("INSTALLLOCATION\n" + sandbox_.Box().InstallLocation() + "\n"),
            std::string::npos)
      << arguments;

  // "Узнать больше о приложении" hands the opener the configured address, alone.
  ASSERT_TRUE(WaitUntilChecked(*run, "CheckBoxRestartOS/CheckBoxButton", true))
      << run->ElementsJson();
  EXPECT_TRUE(PageMatches(*run, kChoicesReferences + "/window_choices_finish_restart.png"));
  ASSERT_TRUE(run->ClickElement("WhatToReadButton")) << run->Failure();
  const std::string opened = WaitForOpener(*run, sandbox_);
  EXPECT_TRUE(opened == "gio\nopen\nhttps://update.kavro.example/docs/getting-started\n--\n" ||
              opened == "xdg-open\nhttps://update.kavro.example/docs/getting-started\n--\n")
      << opened;

  ASSERT_TRUE(run->ClickElement("FinishButton")) << run->Failure();
  EXPECT_EQ(ExitCode(*run, Log()), 0) << Log();
  EXPECT_EQ(sandbox_.Box().StandInCalls("systemctl"), "systemctl reboot\n") << Log();
}

TEST_F(WindowChoicesTest, AnUntickedRestartEndsWithoutAReboot) {
  std::unique_ptr<InstallerWindowRun> run = ChooseTheRightCardWithoutStart();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(run->ClickElement("InstallButton")) << run->Failure();
  ASSERT_TRUE(run->WaitForElement("FinishButton")) << run->ElementsJson() << Log();
  ASSERT_TRUE(WaitUntilChecked(*run, "CheckBoxRestartOS/CheckBoxButton", true))
      << run->ElementsJson();
  ASSERT_TRUE(run->ClickElement("CheckBoxRestartOS/CheckBoxButton")) << run->Failure();
  ASSERT_TRUE(WaitUntilChecked(*run, "CheckBoxRestartOS/CheckBoxButton", false))
      << run->ElementsJson();

  ASSERT_TRUE(run->ClickElement("FinishButton")) << run->Failure();
  EXPECT_EQ(ExitCode(*run, Log()), 0) << Log();
  EXPECT_TRUE(sandbox_.Installed()) << Log();
  EXPECT_EQ(sandbox_.Box().StandInCalls("systemctl"), "") << Log();
}

}  // namespace
