// The pages a run shows before the welcome page, end to end through the built installer's window
// inside the install sandbox, against the local HTTPS update server: the updater over an older
// installed version shows the served changelog and the versions, postpones or updates; a run over
// the installed current version offers reinstalling or finishing; a system outside the configured
// list gets the warning with its link to the requirements, then may go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installer/app/tests/installer_window_run.h"
#include "installer/app/tests/page_references.h"
#include "installer/app/tests/update_server_harness.h"
#include "installer/app/tests/window_checks.h"
#include "installer/app/tests/window_sandbox.h"

namespace {

using namespace quor::shared::setup::web::testing;
using quor::testing::InstallerWindowRun;

const std::string kNoticeRunReferences = QUOR_WINDOW_REFERENCES;
// The update page's measured text block.
constexpr char kNewVersionBlock[] = "NewVersionTextChild";

// Versions newer than the installed 1.0.0.0 and one that is not.
constexpr char kServedChangelog[] =
    "{\n"
    "  \"1.0.0.0\": {\"added\": [\"Старое\"]},\n"
    "  \"1.1.0.0\": {\"added\": [\"Тёмная тема\"], \"changed\": [\"Быстрее синхронизация\"],\n"
    "              \"removed\": [\"Старый формат отчётов\"]}\n"
    "}\n";
constexpr char kDetailsUrl[] = "https://update.kavro.example/changelog/1.1.0.0";

// What the stand-in openers record for one opened address.
bool OpenedOnly(const std::string& calls, const std::string& address) {
  return calls == "gio\nopen\n" + address + "\n--\n" || calls == "xdg-open\n" + address + "\n--\n";
}

class WindowNoticeRunTest : public WindowSandboxTest {
 protected:
  WindowNoticeRunTest() : WindowSandboxTest("Kavro Notice") {}

  void SetUp() override {
    WindowSandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(server_.Started());
  }

  // The version the updater file names.
  std::string InstalledVersion() const {
    const std::string ini = ReadFile(sandbox_.Box().UsrShareLayer() + "/Kavro/Updater/" +
                                     sandbox_.Box().Product() + ".ini");
    const std::size_t at = ini.find("Version=");
    return at == std::string::npos ? "" : ini.substr(at + 8, ini.find('\n', at) - at - 8);
  }

  // A silent install of a package that calls itself `version`.
  void InstallVersion(const std::string& version) {
    sandbox_.Publish(server_, 0, version);
    ASSERT_EQ(sandbox_.InstallSilently(sandbox_.WriteConfig(server_)), 0) << Log();
    ASSERT_EQ(InstalledVersion(), version) << Log();
  }

  // The updater's configuration, with the changelog's folder and details address. The updater
  // runs when the update service tells it of an update: "--usual" is the one it may postpone.
  std::string UpdaterConfig() const {
    return sandbox_.WriteConfig(server_, std::string("d['WebSetupSettings']['FirmwareType'] = 1\n"
                                                     "app['ChangelogDir'] = '/changelog/'\n"
                                                     "app['ChangelogDetailsUrl'] = '") +
                                             kDetailsUrl + "'\n");
  }

  // A window run in Russian (or the language given; with the options) that reached the element.
  std::unique_ptr<InstallerWindowRun> StartOn(const std::string& config, const std::string& element,
                                              const std::string& within = {},
                                              std::vector<std::string> options = {},
                                              const std::string& language = "ru") {
    options.push_back("--lang=" + language);
    std::unique_ptr<InstallerWindowRun> run = sandbox_.Start(config, options);
    EXPECT_TRUE(run->Started()) << run->Failure();
    EXPECT_TRUE(run->WaitUntilViewable()) << run->Failure() << sandbox_.AllLogs();
    EXPECT_TRUE(run->WaitForElement(element, within)) << run->ElementsJson() << sandbox_.AllLogs();
    return run;
  }

  ::testing::AssertionResult PageMatches(InstallerWindowRun& run, const std::string& page) {
    return quor::shared::setup::web::testing::PageMatches(
        run, kNoticeRunReferences + "/window_notice_" + page + ".png");
  }

  UpdateServer server_;
};

// An older version installed and the served one published with its changelog: the updater's
// configuration.
class WindowUpdaterRunTest : public WindowNoticeRunTest {
 protected:
  void SetUp() override {
    WindowNoticeRunTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(InstallVersion("1.0.0.0"));
    sandbox_.Publish(server_, 0, kServedVersion);
    changelog_ = server_.PublishChangelog("kavro-desktop", "ru", kServedChangelog);
    config_ = UpdaterConfig();
  }

  std::string changelog_;
  std::string config_;
};

TEST_F(WindowUpdaterRunTest, TheUpdaterShowsTheServedChangelogLinksItsDetailsAndPostpones) {
  std::unique_ptr<InstallerWindowRun> run = StartOn(config_, "NewVersionMessage", {}, {"--usual"});
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(run->WaitForElement("HoldOverButton")) << run->ElementsJson();
  // The measured text block takes its size one frame after the first.
  EXPECT_TRUE(PageMatches(*run, "update_changelog"));
  EXPECT_EQ(CountOf(Log(), "GetChangelog from https://" + server_.Domain() + changelog_), 1u)
      << Log();

  ASSERT_TRUE(run->ClickElement("MoreInfo")) << run->Failure();
  EXPECT_TRUE(OpenedOnly(WaitForOpener(*run, sandbox_), kDetailsUrl)) << sandbox_.OpenerCalls();
  ASSERT_TRUE(run->ClickElement("HoldOverButton")) << run->Failure();
  EXPECT_EQ(ExitCode(*run, Log()), 3) << Log();
  EXPECT_EQ(InstalledVersion(), "1.0.0.0");
}

TEST_F(WindowUpdaterRunTest, TheUpdaterUpdatesToTheServedVersion) {
  std::unique_ptr<InstallerWindowRun> run =
      StartOn(config_, "UpdateButton", "Buttons", {"--usual"});
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(run->ClickElement("UpdateButton", "Buttons")) << run->Failure();
  ASSERT_TRUE(run->WaitForElement("FinishButton")) << run->ElementsJson() << Log();
  EXPECT_EQ(InstalledVersion(), kServedVersion) << Log();
  ASSERT_TRUE(run->ClickElement("FinishButton")) << run->Failure();
  EXPECT_EQ(ExitCode(*run, Log()), 0) << Log();
}

// Rows of the label's box, in window coordinates, in which some pixel of the label differs from
// the background just left of it (the background changes from row to row, not across).
std::vector<bool> InkRows(const quor::appcore::test::RgbaPicture& picture,
                          const InstallerWindowRun::ElementRect& box, float from_x, float to_x) {
  std::vector<bool> rows;
  const int left = static_cast<int>(box.x) - 3;
  for (int y = static_cast<int>(box.y); y < static_cast<int>(box.y + box.height); ++y) {
    bool ink = false;
    for (int x = static_cast<int>(from_x); x < static_cast<int>(to_x) && !ink; ++x) {
      if (x < 0 || y < 0 || left < 0 || x >= picture.width || y >= picture.height) continue;
      const std::size_t at = (static_cast<std::size_t>(y) * picture.width + x) * 4;
      const std::size_t bg = (static_cast<std::size_t>(y) * picture.width + left) * 4;
      int difference = 0;
      for (int c = 0; c < 3; ++c) {
        difference =
            std::max(difference, std::abs(picture.pixels[at + c] - picture.pixels[bg + c]));
      }
      ink = difference > 40;
    }
    rows.push_back(ink);
  }
  return rows;
}

// A changelog of one item, in the run's language: the link under it, the block's last line, is
// drawn whole: its descenders ("д", "р" of "Подробнее", "қ" of "Толығырақ") show below the
// baseline, and no glyph of the block lies outside its text's box or is clipped.
class WindowUpdaterLastLineTest : public WindowNoticeRunTest,
                                  public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    WindowNoticeRunTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(InstallVersion("1.0.0.0"));
    sandbox_.Publish(server_, 0, kServedVersion);
    server_.PublishChangelog("kavro-desktop", GetParam(),
                             "{\"1.1.0.0\": {\"added\": [\"Тёмная тема\"]}}\n");
  }
};

TEST_P(WindowUpdaterLastLineTest, TheLinkUnderTheChangelogIsDrawnWhole) {
  std::unique_ptr<InstallerWindowRun> run =
      StartOn(UpdaterConfig(), "MoreInfo", {}, {"--usual"}, GetParam());
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(quor::testing::WaitUntilSettled(*run, kNewVersionBlock)) << run->ElementsJson();
  const std::vector<quor::testing::DrawnText> texts =
      quor::testing::DrawnTexts(*run, kNewVersionBlock);
  ASSERT_FALSE(texts.empty()) << run->ElementsJson();
  EXPECT_EQ(quor::testing::TextsWithInkOutside(texts), "") << run->ElementsJson();
  EXPECT_EQ(quor::testing::TextsCloserThan(texts, quor::testing::kBlockTextGap), "")
      << run->ElementsJson();

  const auto link = run->FindElement("MoreInfo");
  ASSERT_TRUE(link) << run->ElementsJson();
  const std::optional<quor::appcore::test::RgbaPicture> frame =
      quor::appcore::test::ReadPngPicture(run->FramePath());
  ASSERT_TRUE(frame);
  // The baseline is the lowest row of the first letter ("П", "Т"), which has no descender.
  const std::vector<bool> first = InkRows(*frame, *link, link->x, link->x + 6);
  const std::vector<bool> whole = InkRows(*frame, *link, link->x, link->x + link->width);
  const auto last = [](const std::vector<bool>& rows) {
    const auto found = std::find(rows.rbegin(), rows.rend(), true);
    return found == rows.rend() ? -1 : static_cast<int>(rows.rend() - found) - 1;
  };
  const int baseline = last(first);
  ASSERT_GE(baseline, 0) << "no letter drawn";
  EXPECT_GE(last(whole), baseline + 2) << "the descenders are cut: ink ends "
                                       << last(whole) - baseline << " rows below the baseline";
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowUpdaterLastLineTest, ::testing::Values("ru", "kk"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// The served version as long as a version can be, over an older one.
class WindowLongVersionRunTest : public WindowNoticeRunTest,
                                 public ::testing::WithParamInterface<const char*> {
 protected:
  static constexpr char kLongVersion[] = "2147483647.2147483647.2147483647.2147483647";

  void SetUp() override {
    WindowNoticeRunTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(InstallVersion("1.0.0.0"));
    sandbox_.Publish(server_, 0, kLongVersion);
    server_.PublishRules("kavro-desktop",
                         std::string("{\"1.0.0.0\": {\"status\": \"active\"}, \"") + kLongVersion +
                             "\": {\"status\": \"active\"}}\n");
  }
};

// In each language the version line wraps or is cut before the buttons: no text lies over a
// button, the information icon lies over no control and shows its tooltip, and a click on it
// postpones nothing.
TEST_P(WindowLongVersionRunTest, TheVersionKeepsOffTheButtonsAndItsIconPostponesNothing) {
  std::unique_ptr<InstallerWindowRun> run =
      StartOn(UpdaterConfig(), "HoldOverButton", {}, {"--usual"}, GetParam());
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(quor::testing::WaitUntilSettled(*run, "NewVersionNumberText")) << run->ElementsJson();
  const std::vector<quor::testing::DrawnText> texts =
      quor::testing::DrawnTexts(*run, "InstallerWindowContent/Content");
  const auto postpone = run->FindElement("HoldOverButton");
  const auto update = run->FindElement("UpdateButton", "Buttons");
  const auto icon = run->FindElement("InfoIcon");
  const auto version = run->FindElement("AvailableVersionText");
  ASSERT_TRUE(postpone && update && icon && version) << run->ElementsJson();
  EXPECT_TRUE(PageMatches(*run, std::string("update_long_version_") + GetParam()));
  EXPECT_EQ(quor::testing::TextsWithInkOutside(texts), "") << run->ElementsJson();
  for (const quor::testing::DrawnText& text : texts) {
    if (text.path.find("/Buttons/") != std::string::npos) continue;
    EXPECT_FALSE(quor::testing::Overlap(text.rect, *postpone)) << text.path;
    EXPECT_FALSE(quor::testing::Overlap(text.rect, *update)) << text.path;
  }
  EXPECT_FALSE(quor::testing::Overlap(*icon, *postpone)) << run->ElementsJson();
  EXPECT_FALSE(quor::testing::Overlap(*icon, *update)) << run->ElementsJson();
  EXPECT_FALSE(quor::testing::Overlap(*icon, *version)) << run->ElementsJson();

  ASSERT_TRUE(run->HoverElement("InfoIcon")) << run->Failure();
  ASSERT_TRUE(run->RequestFrame()) << run->Failure();
  const auto tooltip = run->FindElement("Tooltip");
  ASSERT_TRUE(tooltip) << run->ElementsJson();
  // Its box keeps its gap from the window's edges, its texts whole inside it.
  constexpr float kTooltipEdgeGap = 8;
  EXPECT_GE(tooltip->x, kTooltipEdgeGap);
  EXPECT_LE(tooltip->x + tooltip->width, run->WindowFact("width") - kTooltipEdgeGap);
  EXPECT_LE(tooltip->y + tooltip->height, run->WindowFact("height") - kTooltipEdgeGap);
  const std::vector<quor::testing::DrawnText> tip = quor::testing::DrawnTexts(*run, "/Tooltip");
  ASSERT_FALSE(tip.empty()) << run->ElementsJson();
  EXPECT_EQ(quor::testing::TextsWithInkOutside(tip), "") << run->ElementsJson();
  if (std::string(GetParam()) == "en") {
    EXPECT_TRUE(tip.front().path.ends_with("\nInstalled version 1.0.0.0")) << tip.front().path;
  }
  ASSERT_TRUE(run->ClickElement("InfoIcon")) << run->Failure();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(run->RequestFrame()) << run->Failure() << Log();
  EXPECT_TRUE(run->Running()) << Log();
  EXPECT_EQ(CountOf(Log(), "HoldOverClicked"), 0u) << Log();
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowLongVersionRunTest,
                         ::testing::ValuesIn(quor::testing::kPageLanguages),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// The served version installed already.
class WindowCurrentVersionRunTest : public WindowNoticeRunTest {
 protected:
  void SetUp() override {
    WindowNoticeRunTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(InstallVersion(kServedVersion));
  }
};

TEST_F(WindowCurrentVersionRunTest, OverTheInstalledCurrentVersionFinishEndsWithOne) {
  std::unique_ptr<InstallerWindowRun> run =
      StartOn(sandbox_.WriteConfig(server_), "CancelButton", "Buttons");
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(PageMatches(*run, "actual_version"));
  ASSERT_TRUE(run->ClickElement("CancelButton", "Buttons")) << run->Failure();
  EXPECT_EQ(ExitCode(*run, Log()), 1) << Log();
}

TEST_F(WindowCurrentVersionRunTest, OverTheInstalledCurrentVersionReinstallWelcomes) {
  std::unique_ptr<InstallerWindowRun> run =
      StartOn(sandbox_.WriteConfig(server_), "UpdateButton", "Buttons");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(run->ClickElement("UpdateButton", "Buttons")) << run->Failure();
  EXPECT_TRUE(run->WaitForElement("InstallButton")) << run->ElementsJson() << Log();
}

// A configuration whose list of supported systems names none like this one.
class WindowUnlistedSystemRunTest : public WindowNoticeRunTest {
 protected:
  void SetUp() override {
    WindowNoticeRunTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sandbox_.Publish(server_);
  }

  static constexpr char kUnlisted[] =
      "d['WebSetupSettings']['SupportedOS'] = ['NoSuchSystem .*']\n";
};

TEST_F(WindowUnlistedSystemRunTest, AnUnlistedSystemWarnsLinksTheRequirementsAndGoesOn) {
  std::unique_ptr<InstallerWindowRun> run =
      StartOn(sandbox_.WriteConfig(server_, kUnlisted), "ContinueButton");
  ASSERT_FALSE(HasFailure());
  EXPECT_TRUE(PageMatches(*run, "os_support"));
  ASSERT_TRUE(run->ClickElement("link_0")) << run->Failure();
  EXPECT_TRUE(
      OpenedOnly(WaitForOpener(*run, sandbox_), "https://update.kavro.example/docs/requirements"))
      << sandbox_.OpenerCalls();
  ASSERT_TRUE(run->ClickElement("ContinueButton")) << run->Failure();
  EXPECT_TRUE(run->WaitForElement("InstallButton")) << run->ElementsJson() << Log();
}

// Without a configured address the link leads to the built-in one.
TEST_F(WindowUnlistedSystemRunTest, WithoutAConfiguredAddressTheLinkLeadsToTheBuiltInOne) {
  std::unique_ptr<InstallerWindowRun> run = StartOn(
      sandbox_.WriteConfig(server_, std::string(kUnlisted) +
                                        "d['WebSetupSettings']['UrlsInfo']['Requirements'] = ''\n"),
      "ContinueButton");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(run->ClickElement("link_0")) << run->Failure();
  EXPECT_TRUE(OpenedOnly(WaitForOpener(*run, sandbox_),
                         "https://zemo.example/help/olnet/quor3olnet/requirements"))
      << sandbox_.OpenerCalls();
}

}  // namespace
