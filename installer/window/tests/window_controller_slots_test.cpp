// The window controller on the headless GUI part with the pipeline's slots and the view's signals
// emitted as the pipeline and the view emit them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appcore/framework/task_queue.h"
#include "installer/pages/window_view_events.h"
#include "installer/stages/ui_signals.h"
#include "installer/window/tests/window_test_support.h"
#include "installer/window/window_controller.h"

namespace quor::shared::setup::web::installer {
namespace {

using window_testing::WindowConfig;
using window_testing::WindowControllerFixture;
namespace View = WindowViewEvents::Signal;

// Drives one window controller per scenario through the bus and reads the outcome from its
// `Model()` and from what the base fixture gathers: `redraws`, `exits` and `downloads`. A test
// puts its context or configuration in place, calls `Make()`, sends events and checks at once.
// Nothing is drained between a `Send` and its check, so the tests rely on the controller's
// handlers having run by the time `Send` returns. The gathered lists outlive a single event, so a
// test clears them before the step it measures.
class WindowSlotsTest : public WindowControllerFixture {
 protected:
  template <class E>
  void Send(const E& event) {
    appcore::Emit(base.bus, event);
  }
};

TEST_F(WindowSlotsTest, RightAfterConstructionTheModelHoldsTheConfiguration) {
  // Set before `Make()`, because the controller takes its kind at construction and a later change
  // to the context does not reach it.
  base.context.kind = kWindowedUpdate;
  const auto controller = Make();
  const WindowModel& m = controller->Model();
  EXPECT_GE(redraws, 1);
  EXPECT_EQ(m.Theme, 3);
  EXPECT_EQ(m.AppKind, AppKind::Wexor);
  EXPECT_EQ(m.Mode, 0);
  EXPECT_EQ(m.RunKind, kWindowedUpdate);
  EXPECT_EQ(m.BrandName, "Kavro");
  EXPECT_EQ(m.AppName, "Wexor");
  EXPECT_EQ(m.WelcomeTitle, "Установка Wexor");
  ASSERT_TRUE(m.LeftVersionInfo);
  EXPECT_EQ(m.LeftVersionInfo->PrimaryText, "Простая");
  ASSERT_TRUE(m.RightVersionInfo);
  EXPECT_EQ(m.RightVersionInfo->Icon, "r.svg");
  EXPECT_TRUE(m.DrawAutoStart);
  // Wexor's welcome page never offers the shortcut.
  EXPECT_FALSE(m.DrawCreateShortcut);
  // The two defaults differ on purpose of the check: a filling that mixed up the checkboxes would
  // fail here. The update page later sends these same defaults as "0" and "1".
  EXPECT_FALSE(m.IsAutoStart);
  EXPECT_TRUE(m.IsReplaceUserInit);
  ASSERT_EQ(m.FeaturesInfo.size(), 1u);
  EXPECT_EQ(m.FeaturesInfo[0].Text, "Быстрая работа");
  EXPECT_TRUE(m.DrawRestartOS);
  EXPECT_TRUE(m.IsRestartOS);
  EXPECT_TRUE(m.CanSelectInstallPath);
  ASSERT_EQ(m.Slides.size(), 3u);
  // `CurrentSlide` is an iterator into this model's own `Slides`, so whatever replaces the list
  // has to set the iterator again.
  EXPECT_EQ(m.CurrentSlide, m.Slides.begin());
  EXPECT_EQ(m.Slides[1].Title, "Два");
  EXPECT_EQ(m.LicenseAgreement, L"https://zemo.example/reglament");
  EXPECT_EQ(m.PersonalData, L"https://company.zemo.example/uc_data/personal_data.pdf");
  EXPECT_EQ(m.WhatRead, L"https://zemo.example/");
  EXPECT_EQ(m.Download, L"https://update.zemo.example/wexor-linux");
  EXPECT_EQ(m.Requirements, L"https://zemo.example/help/olnet/quor3olnet/requirements");
  EXPECT_EQ(m.ConfigureAntivirus, L"https://zemo.example/help/start/teh_terms/windows");
  EXPECT_FALSE(m.LowSpeed);
  EXPECT_FALSE(m.LowSpeedCloudShown);
  // Filling publishes no page: the window shows the checking page until the pipeline's slot.
  EXPECT_EQ(m.PageState, PageState::CheckEnvironment);
  // Upper case of the process's language.
  EXPECT_FALSE(m.LanguageCode.empty());
  // The language depends on the machine, so the test fixes no exact code. An empty code would pass
  // this loop unnoticed, hence the check before it.
  for (const char c : m.LanguageCode) EXPECT_FALSE(c >= 'a' && c <= 'z') << m.LanguageCode;
}

// Fills a model from values the window does not recognise and traces how the update prefix enters
// the addresses. The controller is declared last and so destroyed first, while the configuration,
// the GUI and the pictures it was given still exist.
TEST(WindowModelFillingTest, KindsPrefixesAndConfiguredAddresses) {
  ParseConfig config = WindowConfig();
  // The internal name and `Primary` change together, so `Apps[0]` remains the primary application.
  // A mismatch would leave no primary application, and construction would throw.
  config.Apps[0].InternalName = L"unknown";
  config.WebSetupSettings.Primary = L"unknown";
  config.WebSetupSettings.Theme = L"purple";
  // Hiding the name empties `AppName` but leaves the configured welcome title, which still
  // contains the name.
  config.Apps[0].IsHideName = true;
  config.WebSetupSettings.UrlsInfo.WhatRead = L"https://other.example/zemo.example/x";
  config.WebSetupSettings.UrlsInfo.Requirements = L"https://elsewhere.example/req";
  web::testing::ScopedConfig scoped(std::move(config));
  web::testing::ControllerContextFixture f;
  window_testing::NoPictures pictures;
  std::optional<appcore::GUIContext> gui = appcore::GuiContextNull::Create({});
  f.context.gui.emplace(ControllerGuiPart{*gui, pictures});
  // The prefix is looked up by the application's internal name. The second entry is a decoy:
  // choosing it would put "no" into the addresses instead of "beta".
  f.options.update_prefix.value = OptionMap{{L"unknown", L"beta"}, {L"wexor", L"no"}};
  WindowController controller(&f.context);
  const WindowModel& m = controller.Model();
  EXPECT_EQ(m.Theme, 0);
  // A kind the window has no rules for shows the configured welcome page as it is.
  EXPECT_EQ(m.AppKind, AppKind::Other);
  EXPECT_EQ(m.AppName, "");
  EXPECT_EQ(m.WelcomeTitle, "Установка Wexor");
  EXPECT_TRUE(m.LeftVersionInfo);
  EXPECT_TRUE(m.RightVersionInfo);
  EXPECT_TRUE(m.DrawAutoStart);
  EXPECT_TRUE(m.DrawCreateShortcut);
  // A host that is the bare domain gets the prefix and a dot, giving `beta.zemo.example`. A host
  // with a subdomain gets the prefix and a hyphen, so `company.zemo.example` becomes
  // `beta-company.zemo.example`.
  EXPECT_EQ(m.LicenseAgreement, L"https://beta.zemo.example/reglament");
  EXPECT_EQ(m.PersonalData, L"https://beta-company.zemo.example/uc_data/personal_data.pdf");
  EXPECT_EQ(m.Download, L"https://beta-update.zemo.example/wexor-linux");
  // The domain's text elsewhere in the address still gets the prefix after "://".
  EXPECT_EQ(m.WhatRead, L"https://beta-other.example/zemo.example/x");
  // This address does not contain the domain's text at all, so it stays as configured.
  EXPECT_EQ(m.Requirements, L"https://elsewhere.example/req");
}

// The GUI part is supplied so that the missing application is what makes construction throw.
// Without a GUI part the failure would be `std::bad_optional_access` and would say nothing about
// the configuration.
TEST(WindowControllerConstructionTest, WithoutAPrimaryApplicationConstructionFails) {
  web::testing::ScopedConfig scoped{ParseConfig()};
  web::testing::ControllerContextFixture f;
  window_testing::NoPictures pictures;
  std::optional<appcore::GUIContext> gui = appcore::GuiContextNull::Create({});
  f.context.gui.emplace(ControllerGuiPart{*gui, pictures});
  EXPECT_THROW(WindowController controller(&f.context), Exception);
}

// Both handlers record the flag at the moment they run. `StartReinstall` must still see it down
// and `Welcome` must see it up, so the controller raises `Reinstall` between the two events;
// swapping those steps changes the recorded strings.
TEST_F(WindowSlotsTest, StartReinstallGoesOutBeforeTheSecondHandler) {
  const auto controller = Make();
  std::vector<std::string> order;
  appcore::Subscribe<WindowController::Signal::StartReinstall>(
      watch, [&](const WindowController::Signal::StartReinstall&) {
        order.push_back(controller->Model().Reinstall ? "reinstall after" : "reinstall");
      });
  appcore::Subscribe<UI::Signal::Welcome>(watch, [&](const UI::Signal::Welcome&) {
    order.push_back(controller->Model().Reinstall ? "welcome, flag set" : "welcome");
  });
  Send(View::StartSetupClicked{});
  EXPECT_EQ(order, (std::vector<std::string>{"reinstall", "welcome, flag set"}));
  EXPECT_TRUE(controller->Model().Reinstall);
}

// The redraw count is compared around each slot, so a page change that asks for no frame fails.
// The first case sends the page the model already shows, and even that must bring a redraw.
TEST_F(WindowSlotsTest, SlotsMoveThePage) {
  const auto controller = Make();
  struct Case {
    std::function<void()> send;
    PageState page;
  };
  const Case cases[] = {
      {[&] { Send(UI::Slot::CheckEnvironment{}); }, PageState::CheckEnvironment},
      {[&] { Send(UI::Slot::AlreadyInstalled{}); }, PageState::AlreadyInstalled},
      {[&] { Send(UI::Slot::OSSupportMaybe{}); }, PageState::OSSupportMaybe},
      {[&] { Send(UI::Slot::Welcome{}); }, PageState::Welcome},
      {[&] { Send(UI::Slot::Download{}); }, PageState::Download},
      {[&] { Send(UI::Slot::Setup{}); }, PageState::Setup},
      {[&] { Send(UI::Slot::Analyze{}); }, PageState::Analyze},
      {[&] { Send(UI::Slot::Finish{}); }, PageState::Finish},
      {[&] {
         Send(UI::Slot::Fail{ErrorInfo{ErrorTypes::SetupFailed, "", "", {}}});
       },
       PageState::Fail},
      {[&] {
         Send(UI::Slot::Update{L"2.0", L"1.0"});
       },
       PageState::UsualUpdate},
  };
  for (const Case& c : cases) {
    const int before = redraws;
    c.send();
    EXPECT_EQ(controller->Model().PageState, c.page) << static_cast<int>(c.page);
    EXPECT_GT(redraws, before) << static_cast<int>(c.page);
  }
  // The update slot has been sent since the failure, so this also shows that leaving the fail page
  // does not drop its `ErrorPage`.
  ASSERT_TRUE(controller->Model().ErrorPage);
  EXPECT_EQ(controller->Model().ErrorPage->Header, "Ошибка установки");
  Send(UI::Slot::UiTesting{});
  EXPECT_TRUE(controller->Model().UiTesting);
}

// An unset option counts as false, and `important` wins over `obsolete`: with both true the page
// is `ImportantUpdate`. The options are set before both `Make()` and the slot, so the result does
// not depend on which of them reads the options.
TEST_F(WindowSlotsTest, UpdatePagesFollowTheOptionsAndKeepVersionsUnlessBothAreGiven) {
  struct Case {
    std::optional<bool> important, obsolete;
    PageState page;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, PageState::UsualUpdate},
      {true, std::nullopt, PageState::ImportantUpdate},
      {std::nullopt, true, PageState::ObsoleteUpdate},
      {true, true, PageState::ImportantUpdate},
      {false, true, PageState::ObsoleteUpdate},
      {false, false, PageState::UsualUpdate},
  };
  for (const Case& c : cases) {
    base.options.important.value = c.important;
    base.options.obsolete.value = c.obsolete;
    const auto controller = Make();
    Send(UI::Slot::Update{L"2.0", L"1.0"});
    EXPECT_EQ(controller->Model().PageState, c.page);
    using Versions = std::pair<std::wstring, std::wstring>;
    // The model holds the slot's two values in reverse order: `Update{2.0, 1.0}` is kept as the
    // pair 1.0, 2.0.
    EXPECT_EQ(controller->Model().Versions, (Versions{L"1.0", L"2.0"}));
    // One empty value rejects the whole pair. Taking over just the 3.0 would leave a pair mixed
    // from two updates.
    Send(UI::Slot::Update{L"3.0", L""});
    EXPECT_EQ(controller->Model().Versions, (Versions{L"1.0", L"2.0"}));
  }
}

TEST_F(WindowSlotsTest, ProgressIsCappedAndStagesStepTheSlides) {
  const auto controller = Make();
  const WindowModel& m = controller->Model();
  auto slide = [&] { return static_cast<int>(m.CurrentSlide - m.Slides.begin()); };
  Send(status::Progress{150});
  EXPECT_EQ(m.Progress, 100);
  // The cap works at the upper end alone: 150 became 100, while -5 is stored unchanged.
  Send(status::Progress{-5});
  EXPECT_EQ(m.Progress, -5);
  // Half of the first stage: one step for the half, one for the new stage.
  Send(status::ProgressStage{1, 50, 100});
  EXPECT_EQ(m.Progress, 50);
  EXPECT_EQ(m.NextSlideAt, 50);
  EXPECT_EQ(m.ProgressStage, 1);
  EXPECT_EQ(slide(), 2);
  // No total: the percentage stays.
  Send(status::ProgressStage{1, 10, 0});
  // The byte counts are taken over even though the percentage cannot be computed: a total of zero
  // would be the divisor.
  EXPECT_EQ(m.DownloadedBytes, 10u);
  EXPECT_EQ(m.TotalBytes, 0u);
  EXPECT_EQ(m.Progress, 50);
  // The last slide stays the last one.
  Send(status::ProgressStage{1, 100, 100});
  EXPECT_EQ(m.Progress, 100);
  // At 100 percent the mark moves from 50 to 100 and a slide step is due, but index 2 is already
  // the end of the three slides.
  EXPECT_EQ(m.NextSlideAt, 100);
  EXPECT_EQ(slide(), 2);
  Send(UI::Slot::NextSlide{});
  EXPECT_EQ(slide(), 2);
  // More done than the total reads as 100; the product is taken in 64 bits.
  Send(status::ProgressStage{2, 3 * (std::uint64_t{1} << 40), std::uint64_t{1} << 40});
  // 3 * 2^40 * 100 / 2^40 gives 300, which is cut to 100. The product is about 3.3e14, far beyond
  // 32 bits.
  EXPECT_EQ(m.Progress, 100);
  // The mark stood at 100 at the end of stage 1, so the new stage starts it over. A first report
  // that already reads 100 percent still leaves it at 50.
  EXPECT_EQ(m.NextSlideAt, 50);
}

// The three lists of a version are read one after another before the next version. Here 1.2 gives
// a1 and a2 from its first list and r1 from its third, which uses up the three lines, so nothing
// of 1.3 appears. Lines are joined by a newline with none at the end.
TEST_F(WindowSlotsTest, TheChangelogShowsAtMostThreeLinesInVersionAndListOrder) {
  const auto controller = Make();
  Changelog changelog;
  changelog[appcore::ParseVersion4("1.2")] = {{"a1", "a2"}, {}, {"r1", "r2", "r3", "r4", "r5"}};
  changelog[appcore::ParseVersion4("1.3")] = {{"later"}, {}, {}};
  Send(UI::Slot::SetChangelog{changelog});
  EXPECT_EQ(controller->Model().Changelog, std::optional<std::string>("• a1\n• a2\n• r1"));
  // An empty changelog resets the text to `nullopt`, not to an empty string, so the earlier lines
  // do not linger.
  Send(UI::Slot::SetChangelog{{}});
  EXPECT_EQ(controller->Model().Changelog, std::nullopt);
  Changelog small;
  small[appcore::ParseVersion4("1.0")] = {{}, {"c"}, {}};
  Send(UI::Slot::SetChangelog{small});
  EXPECT_EQ(controller->Model().Changelog, std::optional<std::string>("• c"));
}

TEST_F(WindowSlotsTest, CloseAndCancelEndTheRunWithThePagesCode) {
  // One row per page. An empty list of codes means the run goes on; `popup` tells whether closing
  // asks the cancel question instead. No row has both a code and the question.
  struct Case {
    PageState page;
    std::vector<std::int32_t> closeExits;   // the top bar's close entry
    std::vector<std::int32_t> windowExits;  // the window manager's close
    bool popup;
  };
  const Case cases[] = {
      {PageState::CheckEnvironment, {}, {}, true},
      {PageState::AlreadyInstalled, {}, {}, true},
      {PageState::OSSupportMaybe, {}, {}, true},
      {PageState::Welcome, {}, {}, true},
      {PageState::Download, {}, {}, true},
      {PageState::Setup, {}, {}, true},
      {PageState::Analyze, {}, {}, true},
      {PageState::Fail, {2}, {2}, false},
      {PageState::Finish, {1}, {1}, false},
      {PageState::UsualUpdate, {1}, {1}, false},
      {PageState::ImportantUpdate, {1}, {1}, false},
      {PageState::ObsoleteUpdate, {1}, {1}, false},
  };
  // Brings the controller to a page the way the pipeline does. The three update pages share the
  // default branch, because one `Update` slot leads to all of them and the options choose which.
  const auto moveTo = [&](PageState page) {
    switch (page) {
      case PageState::CheckEnvironment:
        return Send(UI::Slot::CheckEnvironment{});
      case PageState::AlreadyInstalled:
        return Send(UI::Slot::AlreadyInstalled{});
      case PageState::OSSupportMaybe:
        return Send(UI::Slot::OSSupportMaybe{});
      case PageState::Welcome:
        return Send(UI::Slot::Welcome{});
      case PageState::Download:
        return Send(UI::Slot::Download{});
      case PageState::Setup:
        return Send(UI::Slot::Setup{});
      case PageState::Analyze:
        return Send(UI::Slot::Analyze{});
      case PageState::Fail:
        return Send(UI::Slot::Fail{});
      case PageState::Finish:
        return Send(UI::Slot::Finish{});
      default:
        return Send(UI::Slot::Update{L"2", L"1"});
    }
  };
  for (const bool uiTesting : {false, true}) {
    for (const Case& c : cases) {
      // Set for every row, since a value left from an earlier row would send the `Update` slot to
      // the wrong page.
      base.options.important.value = c.page == PageState::ImportantUpdate;
      base.options.obsolete.value = c.page == PageState::ObsoleteUpdate;
      const auto controller = Make();
      if (uiTesting) Send(UI::Slot::UiTesting{});
      moveTo(c.page);
      ASSERT_EQ(controller->Model().PageState, c.page);
      exits.clear();
      Send(View::CancelInstallClicked{});
      EXPECT_EQ(exits, c.closeExits) << static_cast<int>(c.page);
      EXPECT_EQ(controller->Model().CancelPopupOpen, c.popup) << static_cast<int>(c.page);
      // Declining closes the question and must come before the next check: a popup still open from
      // the first close would look as if the window manager's close had opened it.
      Send(View::CancelInstallDecision<false>{});
      EXPECT_FALSE(controller->Model().CancelPopupOpen);
      // The window manager's close: nothing on the pages the pipeline leaves alone, unless
      // under UI testing.
      exits.clear();
      Send(appcore::Events::System::Signal::ExitRequested{});
      // Example: on `Download` the row says `popup` is true, but without UI testing `quiet` is
      // true as well, so the question must stay closed. Under UI testing `quiet` is false and the
      // question opens.
      const bool quiet =
          !uiTesting && (c.page == PageState::CheckEnvironment || c.page == PageState::Download ||
                         c.page == PageState::Setup || c.page == PageState::Analyze);
      EXPECT_EQ(exits, c.windowExits) << static_cast<int>(c.page);
      EXPECT_EQ(controller->Model().CancelPopupOpen, c.popup && !quiet)
          << static_cast<int>(c.page) << " ui testing " << uiTesting;
      exits.clear();
      // Confirming ends the run with 1 whatever the page, even on `Fail`, whose own close gives 2,
      // and even where no question is open.
      Send(View::CancelInstallDecision<true>{});
      EXPECT_EQ(exits, std::vector<std::int32_t>{1});
    }
  }
}

// The three choices that have a configured default are set to its opposite, so the parameters
// prove that the clicks were used. `InstallLocation` carries the chosen "/opt", not the longer
// directory the model derives from it.
TEST_F(WindowSlotsTest, StartingTheInstallationSendsTheChoices) {
  const auto controller = Make();
  Send(UI::Signal::SetPreferences{"/opt", {}});
  Send(View::AutoStart{true});
  Send(View::CreateShortcut{false});
  Send(View::ReplaceUserInit{false});
  Send(View::SetupDefender{true});
  Send(View::StartInstallClicked{});
  Send(View::SetInstallType{false});
  Send(View::StartInstallClicked{});
  ASSERT_EQ(downloads.size(), 2u);
  const RunParams left{{"InstallLocation", "/opt"}, {"AutoRun", "1"},
                       {"IsReplaceUserInit", "0"},  {"InstallType", "simple"},
                       {"CreateShortcut", "0"},     {"SetupDefender", "1"}};
  RunParams right = left;
  // `RunParams` is compared in order, and index 3 is the `InstallType` pair. Switching the type
  // must change that value alone, from "simple" to "full".
  right[3].second = "full";
  EXPECT_EQ(downloads[0], left);
  EXPECT_EQ(downloads[1], right);
  EXPECT_EQ(controller->Model().Progress, 0);
  // The update page sends the configuration's defaults, whatever the checkboxes say.
  downloads.clear();
  // All three values come out opposite to the clicks above, and neither a location nor an install
  // type is sent.
  Send(View::UpdateClicked{});
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0],
            (RunParams{{"AutoRun", "0"}, {"IsReplaceUserInit", "1"}, {"CreateShortcut", "1"}}));
}

TEST_F(WindowSlotsTest, FinishingSendsTheRestartChoiceExceptUnderUiTesting) {
  for (const std::int32_t kind : {kWindowedInstall, kWindowedUpdate, kUiTesting}) {
    base.context.kind = kind;
    const auto controller = Make();
    std::vector<RunParams> finishes;
    // Declared after `finishes`, so it disconnects before the vector its handler refers to is
    // destroyed. Subscribing through the fixture's `watch` would keep the handler into the next
    // round with a dangling reference.
    appcore::ScopedConnections local(base.bus);
    appcore::Subscribe<UI::Signal::FinishInstall>(
        local, [&](const UI::Signal::FinishInstall& e) { finishes.push_back(e.params); });
    // The configured default is true, so the "0" expected below can come only from this choice.
    Send(View::RestartOS{false});
    exits.clear();
    Send(View::FinishInstallClicked{});
    EXPECT_EQ(exits, std::vector<std::int32_t>{0});
    if (kind == kUiTesting) {
      EXPECT_TRUE(finishes.empty());
    } else {
      EXPECT_EQ(finishes, (std::vector<RunParams>{{{"IsRestartOS", "0"}}}));
    }
    exits.clear();
    // Postponing has its own exit code, 3, which keeps it distinct from the 0 of a finished
    // installation.
    Send(View::HoldOverClicked{});
    EXPECT_EQ(exits, std::vector<std::int32_t>{3});
  }
}

TEST_F(WindowSlotsTest, SlidesForTheRightLeftAndAnEmptyList) {
  {
    // The inner block ends this controller before the one with the changed configuration is made,
    // so the two do not answer the same events.
    const auto controller = Make();
    const WindowModel& m = controller->Model();
    Send(UI::Slot::NextSlide{});
    // Left: the PreviewInfo slides stay, and so does the slide shown.
    Send(View::SetInstallType{false});
    // Switching to the right and back must leave no trace: the list is chosen when the
    // installation starts, not when the type is clicked.
    Send(View::SetInstallType{true});
    Send(View::StartInstallClicked{});
    ASSERT_EQ(m.Slides.size(), 3u);
    EXPECT_EQ(m.CurrentSlide - m.Slides.begin(), 1);
    // Right: the extra list, from its first slide; it stays for the rest of the run.
    Send(View::SetInstallType{false});
    Send(View::StartInstallClicked{});
    ASSERT_EQ(m.Slides.size(), 1u);
    EXPECT_EQ(m.Slides[0].Title, "Extra");
    // Replacing the list invalidates the old iterator, which stood at index 1, so it has to be set
    // to the new beginning.
    EXPECT_EQ(m.CurrentSlide, m.Slides.begin());
    Send(View::SetInstallType{true});
    Send(View::StartInstallClicked{});
    EXPECT_EQ(m.Slides.size(), 1u);
  }
  ParseConfig config = WindowConfig();
  config.WebSetupSettings.ExtraPreviewInfo.clear();
  // Declared before the controller, so the changed configuration is in place for construction and
  // outlives the controller.
  web::testing::ScopedConfig scoped(std::move(config));
  const auto controller = Make();
  Send(View::SetInstallType{false});
  Send(View::StartInstallClicked{});
  EXPECT_TRUE(controller->Model().Slides.empty());
  // With no slides the iterator equals `end()` and must not be dereferenced. `NextSlide` must
  // leave it there, since stepping past the end is undefined behaviour.
  EXPECT_EQ(controller->Model().CurrentSlide, controller->Model().Slides.end());
  Send(UI::Slot::NextSlide{});
  EXPECT_EQ(controller->Model().CurrentSlide, controller->Model().Slides.end());
}

TEST_F(WindowSlotsTest, FlagsAndThePathBoxSignals) {
  const auto controller = Make();
  const WindowModel& m = controller->Model();
  Send(View::ShowDangerCloud{true});
  EXPECT_TRUE(m.DangerCloudShown);
  Send(View::ShowLowSpeedCloud{true});
  EXPECT_TRUE(m.LowSpeedCloudShown);
  Send(UI::Signal::SetPreferences{"/opt", {}});
  EXPECT_EQ(m.InstallLocation, "/opt");
  // The directory is derived by appending "/Zemo/Wexor Desktop" to the chosen location. The model
  // keeps both, because the download parameters need the bare location.
  EXPECT_EQ(m.InstallDirectory, "/opt/Zemo/Wexor Desktop");
  EXPECT_TRUE(m.InstallPathChanged);
  // The path box has taken the directory: the flag goes down, without a line in the bus log.
  Send(View::InstallPathBufferUpdated{});
  EXPECT_FALSE(m.InstallPathChanged);
  EXPECT_EQ(Log().Count(L"InstallPathBufferUpdated"), 0u);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
