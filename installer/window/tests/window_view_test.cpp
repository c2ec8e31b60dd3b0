// The window view headless: the page drawn for each state, the close action by state, the logo's
// name, the frame's size and the redraw flag handed to the GUI context.
#include "installer/window/window_view.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appcore/framework/event_bus.h"
#include "appcore/framework/events.h"
#include "appcore/framework/task_queue.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element_tree_view.h"
#include "appcore/graphics/resource_manager_with_scale.h"
#include "appcore/graphics/viewport_window.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/tests/scoped_config.h"
#include "installer/window/tests/headless_window_gui.h"
#include "installer/window/window_frame.h"

namespace quor::shared::setup::web::installer {
namespace {

namespace Signal = WindowViewEvents::Signal;

// Makes the least configuration the view needs here: one application, which PrimaryIndex 0 makes
// the primary one. IsHideName is written only when asked for, so the visible case runs with the
// field's own default instead of an explicit false.
ParseConfig ViewTestConfig(bool hide_name) {
  ParseConfig config;
  AppSettings app;
  app.InternalName = L"wexor";
  if (hide_name) app.IsHideName = true;
  config.Apps.push_back(app);
  config.PrimaryIndex = 0;
  return config;
}

// Holds a whole window without a desktop. A test sets fields of model_, draws with RunFrame and
// looks elements up with Drawn. Actions of the view post to queue_, and only ProcessTasks carries
// them to bus_, where the subscriptions made in SetUp count them.
class WindowViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on an empty GUI.
    ASSERT_TRUE(gui_);
    // ImGui's free functions, such as FindWindowByName and GetMainViewport, work on the current
    // context. The tests call them directly, so this GUI's context has to be the current one.
    ImGui::SetCurrentContext(
        dynamic_cast<appcore::ImGuiContextZozi&>(gui_->Interface()).LibraryContext());
    // This value lives outside the fixture and frames change it. It is set here and again in
    // TearDown, so no test depends on which one ran before it.
    LastWindowTransparency() = true;
    appcore::Subscribe<Signal::CancelInstallClicked>(
        connections_, [this](const Signal::CancelInstallClicked&) { ++cancels_; });
    appcore::Subscribe<appcore::Events::System::RedrawUiEvent>(
        connections_, [this](const appcore::Events::System::RedrawUiEvent&) { ++redraws_; });
  }

  void TearDown() override { LastWindowTransparency() = true; }

  // Draws one complete frame of view_. ImGui accepts widgets only between NewFrame and Render, and
  // a change made in the model shows up in the element tree only after the next call.
  void RunFrame() {
    gui_->Interface().NewFrame();
    view_.Draw();
    gui_->Interface().Render();
  }

  // Whether an element of that name was drawn in the last frame, anywhere in the window.
  bool Drawn(std::string_view name) {
    // The name may be a path of several steps, such as "ProductLogo/LogoText/kavro", since it is
    // simply appended to the search pattern.
    const appcore::ElementTreeView tree(gui_->Root());
    return tree.FindByPath("/Installer/**/" + std::string(name)) != nullptr;
  }

  int shown_ = 0;
  int iconified_ = 0;
  // Declared after the two counters it is given and before view_, which keeps a pointer to it.
  // Members are built in declaration order and destroyed in reverse, so the view goes before the
  // GUI, queue, bus and model it points to.
  std::optional<appcore::GUIContext> gui_ = testing::HeadlessWindowGui(shown_, iconified_);
  testing::NoResources no_resources_;
  appcore::ResourceManagerWithScale resources_{no_resources_};
  appcore::EventBus bus_;
  appcore::task_queue::TaskQueueSystem queue_;
  WindowModel model_{&bus_};
  WindowView view_{&bus_, {&queue_, &bus_}, &*gui_, &resources_, &model_};
  // Declared after bus_, so the subscriptions end before the bus is destroyed.
  appcore::ScopedConnections connections_{bus_};
  int cancels_ = 0;
  int redraws_ = 0;
  web::testing::ScopedConfig config_{ViewTestConfig(false)};
};

TEST_F(WindowViewTest, EachStateDrawsItsPageAndAnalyzeNone) {
  struct Case {
    PageState state;
    std::vector<std::string_view> drawn;
  };
  // Each state is checked against the whole list, so a leftover element fails as surely as a
  // missing one. For Welcome, WelcomeText and InstallButton must be found and the other seven must
  // not.
  const std::vector<std::string_view> all = {"WelcomeText",  "InstallButton",  "ProgressBar",
                                             "RetryButton",  "FinishButton",   "UpdateButton",
                                             "CancelButton", "ContinueButton", "HoldOverButton"};
  const Case cases[] = {
      {PageState::CheckEnvironment, {"ProgressBar"}},
      {PageState::AlreadyInstalled, {"UpdateButton", "CancelButton"}},
      {PageState::OSSupportMaybe, {"ContinueButton", "FinishButton"}},
      {PageState::Welcome, {"WelcomeText", "InstallButton"}},
      {PageState::Download, {"ProgressBar"}},
      {PageState::Setup, {"ProgressBar"}},
      {PageState::Analyze, {"ProgressBar"}},
      {PageState::Fail, {"RetryButton"}},
      {PageState::Finish, {"FinishButton"}},
      {PageState::UsualUpdate, {"UpdateButton", "HoldOverButton"}},
      {PageState::ImportantUpdate, {"UpdateButton"}},
      {PageState::ObsoleteUpdate, {"UpdateButton"}},
  };
  for (const Case& c : cases) {
    model_.PageState = c.state;
    model_.WelcomeTitle = "Добро пожаловать";
    // One frame per state is enough: the page has to follow the model in the very frame after the
    // change.
    RunFrame();
    for (std::string_view name : all) {
      const bool expected = std::find(c.drawn.begin(), c.drawn.end(), name) != c.drawn.end();
      EXPECT_EQ(Drawn(name), expected) << name << " in state " << static_cast<int>(c.state);
    }
    // The content zone is there in every state, 560 × 480 at (40, 40).
    const ImGuiWindow* frame = ImGui::FindWindowByName("Installer");
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(Drawn("Content"));
  }
}

TEST_F(WindowViewTest, TheContentZoneIs560By480At40And40) {
  // An opaque window: the zones are drawn straight into the window, without the shadow ring.
  appcore::GetOrCreateViewportRecord(ImGui::GetMainViewport()).Transparent = false;
  // Matches the viewport record set above, so the frame sees no change of transparency and is laid
  // out for an opaque window at once.
  LastWindowTransparency() = false;
  RunFrame();
  // TearDown puts back only LastWindowTransparency, so the viewport record is restored here,
  // before an assertion can leave the test.
  appcore::GetOrCreateViewportRecord(ImGui::GetMainViewport()).Transparent = true;
  // The frame window's child at the content inset (the logo's stands at (40, 36)).
  ImGuiWindow* content = nullptr;
  for (ImGuiWindow* window : GImGui->Windows) {
    // ImGui keeps windows of earlier frames in its list, so Active picks those submitted in this
    // one. Top-level windows have no parent, hence the null check before the parent's name is
    // read.
    if (window->Active && window->ParentWindow != nullptr &&
        std::string_view(window->ParentWindow->Name) == "Installer" && window->Pos.x == 40.0f &&
        window->Pos.y == 40.0f) {
      content = window;
    }
  }
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->Pos.x, 40.0f);
  EXPECT_EQ(content->Pos.y, 40.0f);
  // The zone leaves 40 free on every side of the opaque 640 × 560 window: 40 + 560 + 40 = 640 and
  // 40 + 480 + 40 = 560.
  EXPECT_EQ(content->Size.x, 560.0f);
  EXPECT_EQ(content->Size.y, 480.0f);
  EXPECT_NE(content->Flags & ImGuiWindowFlags_NoScrollbar, 0);
  EXPECT_NE(content->Flags & ImGuiWindowFlags_NoScrollWithMouse, 0);
}

// The frame's element is the window the UI tests list, inspect, move and capture.
TEST_F(WindowViewTest, TheFrameElementIsAWindowWithTheFrameWindowsIdTitleAndRectangle) {
  RunFrame();
  RunFrame();
  const appcore::ElementTreeView tree(gui_->Root());
  appcore::Element* element = tree.FindByPath("/Installer");
  ASSERT_NE(element, nullptr);
  const appcore::ui::ElementState& state = appcore::ui::ControlStateMap::TryEmplace(*element);
  ImGuiWindow* window = ImGui::FindWindowByName("Installer");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(state.isWindow);
  EXPECT_EQ(state.text, std::optional<std::string>("Installer"));
  EXPECT_EQ(state.itemId, std::optional<ImGuiID>(window->ID));
  // Both are optional and are dereferenced below, so the test stops here if either was not
  // recorded.
  ASSERT_TRUE(state.globalPosition && state.size);
  EXPECT_EQ(state.globalPosition->x, window->Pos.x);
  EXPECT_EQ(state.globalPosition->y, window->Pos.y);
  EXPECT_EQ(state.size->x, window->Size.x);
  EXPECT_EQ(state.size->y, window->Size.y);
  // Headless there is no OS window behind the viewport.
  EXPECT_EQ(state.nativeWindow, nullptr);
  std::vector<appcore::Element*> windows;
  appcore::CollectWindowElements(gui_->Root(), windows);
  ASSERT_FALSE(windows.empty());
  // The order matters as well as the content: the installer's frame has to be the first window
  // collected.
  EXPECT_EQ(windows.front(), element);
}

TEST_F(WindowViewTest, CloseIsIgnoredWhileTheInstallerWorksUnlessUnderUiTesting) {
  for (const bool ui_testing : {false, true}) {
    model_.UiTesting = ui_testing;
    for (int state = 0; state <= 11; ++state) {
      model_.PageState = static_cast<PageState>(state);
      // Reset for each state, so the checks below see only what this one Close did.
      cancels_ = 0;
      view_.Close();
      EXPECT_EQ(cancels_, 0) << "the signal goes through the logic queue";
      // Also empties the queue, so a signal posted for one state cannot be counted for the next.
      queue_.ProcessTasks();
      const bool working = state == 0 || state == 4 || state == 5 || state == 6;
      // The condition groups as (ui_testing || !working) ? 1 : 0. State 4 counts as working, so it
      // gives 0 normally and 1 under UI testing; state 3 gives 1 both times.
      EXPECT_EQ(cancels_, ui_testing || !working ? 1 : 0)
          << "state " << state << (ui_testing ? " under UI testing" : "");
    }
  }
}

TEST_F(WindowViewTest, TheLogoShowsTheInternalNameUnlessItIsHidden) {
  RunFrame();
  EXPECT_TRUE(Drawn("ProductLogo/LogoText/kavro"));
  // The configuration holds "wexor" in lower case, while the element is looked up as "Wexor".
  EXPECT_TRUE(Drawn("ProductLogo/LogoText/Wexor"));
  {
    // Replaces the fixture's configuration until the end of this block. The view already exists,
    // so the check also shows that the name is read while drawing and not kept from construction.
    web::testing::ScopedConfig hidden(ViewTestConfig(true));
    RunFrame();
    EXPECT_TRUE(Drawn("ProductLogo/LogoText/kavro"));
    EXPECT_FALSE(Drawn("ProductLogo/LogoText/Wexor"));
  }
}

TEST_F(WindowViewTest, AnOpaqueDesktopShrinksTheWindowAndTheRedrawFlagBecomesTheRequestFlag) {
  RunFrame();
  const ImGuiWindow* window = ImGui::FindWindowByName("Installer");
  ASSERT_NE(window, nullptr);
  // The first frame is made large enough for the shadow ring.
  EXPECT_EQ(window->Size.x, 676.0f);
  // The ring adds 36 to each dimension of the body: 640 + 36 = 676 and 560 + 36 = 596.
  EXPECT_EQ(window->Size.y, 596.0f);
  EXPECT_FALSE(gui_->TakeRedrawRequest()) << "nothing changed, nothing to redraw";

  appcore::GetOrCreateViewportRecord(ImGui::GetMainViewport()).Transparent = false;
  RunFrame();
  EXPECT_TRUE(gui_->TakeRedrawRequest()) << "the change of transparency asks for another frame";
  EXPECT_FALSE(LastWindowTransparency());
  RunFrame();
  EXPECT_FALSE(gui_->TakeRedrawRequest()) << "the view's flag was cleared";
  // The pointer was taken before the change, but ImGui keeps the window object while its context
  // lives, so this reads the size after the latest frame.
  EXPECT_EQ(window->Size.x, 640.0f);
  EXPECT_EQ(window->Size.y, 560.0f);
  appcore::GetOrCreateViewportRecord(ImGui::GetMainViewport()).Transparent = true;
}

// The window is made at the size of its transparency, so the first frame follows the window as it
// is: an opaque window's first frame is already its body, and nothing asks for another frame.
TEST_F(WindowViewTest, TheFirstFrameTakesTheWindowsOwnTransparency) {
  for (const bool transparent : {false, true}) {
    SCOPED_TRACE(transparent ? "transparent" : "opaque");
    // A first frame happens once per view, so each round needs a new one. RunFrame draws the
    // fixture's view_, which is why the frame's steps are written out below.
    WindowView view(&bus_, {&queue_, &bus_}, &*gui_, &resources_, &model_);
    // The previous view's frames left the other answer behind.
    LastWindowTransparency() = !transparent;
    appcore::GetOrCreateViewportRecord(ImGui::GetMainViewport()).Transparent = transparent;
    gui_->Interface().NewFrame();
    view.Draw();
    gui_->Interface().Render();
    const ImGuiWindow* window = ImGui::FindWindowByName("Installer");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Size.x, transparent ? 676.0f : 640.0f);
    EXPECT_EQ(window->Size.y, transparent ? 596.0f : 560.0f);
    EXPECT_EQ(LastWindowTransparency(), transparent);
    EXPECT_FALSE(gui_->TakeRedrawRequest()) << "the first frame was sized right";
  }
  appcore::GetOrCreateViewportRecord(ImGui::GetMainViewport()).Transparent = true;
}

TEST_F(WindowViewTest, TheLanguageActionKeepsItsAnchorAndAsksForAFrameThroughTheQueue) {
  view_.Language(512.0f, 44.0f);
  // The anchor and the request are there at once, before the queue has run; only the redraw event
  // waits for ProcessTasks.
  EXPECT_EQ(view_.LanguageAnchor().x, 512.0f);
  EXPECT_EQ(view_.LanguageAnchor().y, 44.0f);
  EXPECT_TRUE(view_.LanguageRequestState().OpenRequested);
  EXPECT_FALSE(view_.LanguageRequestState().CloseRequested);
  EXPECT_EQ(redraws_, 0);
  queue_.ProcessTasks();
  EXPECT_EQ(redraws_, 1);
}

TEST_F(WindowViewTest, CollapseIconifiesTheWindow) {
  view_.Collapse();
  // The count rises without ProcessTasks: unlike Close, Collapse acts on the window directly and
  // not through the logic queue.
  EXPECT_EQ(iconified_, 1);
}

TEST_F(WindowViewTest, AnOpenCancelPopupIsCoveredByTheForegroundOverlay) {
  model_.PageState = PageState::Welcome;
  model_.CancelPopupOpen = true;
  for (int frame = 0; frame < 3; ++frame) RunFrame();
  EXPECT_TRUE(Drawn("PopupButtonsChild/CloseButton"));
  EXPECT_TRUE(Drawn("PopupButtonsChild/MainButton"));
  EXPECT_TRUE(Drawn("Foreground"));
  // DimBgRatio is ImGui's own fade behind modal windows. It would have risen over the three frames
  // if ImGui were dimming too, and the window would then be darkened twice.
  EXPECT_EQ(GImGui->DimBgRatio, 0.0f) << "only the overlay dims the window";

  model_.CancelPopupOpen = false;
  for (int frame = 0; frame < 2; ++frame) RunFrame();
  EXPECT_FALSE(Drawn("PopupButtonsChild/CloseButton"));
  EXPECT_FALSE(Drawn("Foreground"));
}

// Records the name of every signal the least pages post.
class WindowViewClickTest : public WindowViewTest {
 protected:
  void SetUp() override {
    WindowViewTest::SetUp();
    Record<Signal::StartInstallClicked>("StartInstallClicked");
    Record<Signal::RetryInstallClicked>("RetryInstallClicked");
    Record<Signal::FinishInstallClicked>("FinishInstallClicked");
    Record<Signal::StartSetupClicked>("StartSetupClicked");
    // The two decisions are different types, so each needs its own subscription, and the recorded
    // names tell them apart.
    Record<Signal::CancelInstallDecision<true>>("CancelInstallDecision<true>");
    Record<Signal::CancelInstallDecision<false>>("CancelInstallDecision<false>");
    Record<Signal::AttemptSetupClicked>("AttemptSetupClicked");
    Record<Signal::UpdateClicked>("UpdateClicked");
    Record<Signal::HoldOverClicked>("HoldOverClicked");
  }

  template <class S>
  void Record(std::string name) {
    // The name is captured by value because the callback is called long after Record has returned.
    appcore::Subscribe<S>(connections_, [this, name](const S&) { posted_.push_back(name); });
  }

  // Presses and releases the left button over the middle of the drawn element.
  void Click(std::string_view path) {
    // Draws first, so the position belongs to the page now set in the model. A failed ASSERT below
    // leaves only Click, not the test that called it.
    RunFrame();
    const appcore::ElementTreeView tree(gui_->Root());
    appcore::Element* element = tree.FindByPath("/Installer/**/" + std::string(path));
    ASSERT_NE(element, nullptr) << path;
    const appcore::ui::ElementState& state = appcore::ui::ControlStateMap::TryEmplace(*element);
    ASSERT_TRUE(state.globalPosition && state.size) << path;
    ImGuiIO& io = ImGui::GetIO();
    // For example, an element at x = 100 with a width of 200 is pressed at x = 200.
    io.MousePos = ImVec2(state.globalPosition->x + state.size->x / 2,
                         state.globalPosition->y + state.size->y / 2);
    // Hover, press and release each get a frame of their own, since ImGui finds clicks by
    // comparing the button's state from one frame to the next.
    RunFrame();
    io.MouseDown[0] = true;
    RunFrame();
    io.MouseDown[0] = false;
    RunFrame();
    // Moves the pointer off the window, so frames drawn later do not hover the element just
    // clicked.
    io.MousePos = ImVec2(-1, -1);
  }

  std::vector<std::string> posted_;
};

TEST_F(WindowViewClickTest, EachLeastPageButtonPostsItsSignal) {
  struct Case {
    PageState state;
    bool cancelPopup;
    std::string_view button;
    std::string signal;
  };
  const Case cases[] = {
      {PageState::Welcome, false, "InstallButton", "StartInstallClicked"},
      {PageState::Fail, false, "RetryButton", "RetryInstallClicked"},
      {PageState::Finish, false, "FinishButton", "FinishInstallClicked"},
      {PageState::AlreadyInstalled, false, "UpdateButton", "StartSetupClicked"},
      {PageState::AlreadyInstalled, false, "CancelButton", "CancelInstallDecision<true>"},
      {PageState::OSSupportMaybe, false, "ContinueButton", "AttemptSetupClicked"},
      {PageState::UsualUpdate, false, "UpdateButton", "UpdateClicked"},
      {PageState::UsualUpdate, false, "HoldOverButton", "HoldOverClicked"},
      {PageState::ObsoleteUpdate, false, "UpdateButton", "UpdateClicked"},
      {PageState::Download, true, "PopupButtonsChild/CloseButton", "CancelInstallDecision<true>"},
      {PageState::Download, true, "PopupButtonsChild/MainButton", "CancelInstallDecision<false>"},
  };
  // The welcome page's install button needs a usable path.
  model_.InstallDirectory = "/opt/kavro";
  for (const Case& c : cases) {
    model_.PageState = c.state;
    model_.CancelPopupOpen = c.cancelPopup;
    // The cancel popup takes a few frames to settle in the middle of the window.
    for (int frame = 0; frame < (c.cancelPopup ? 30 : 1); ++frame) RunFrame();
    // Cleared after the settling frames, so only signals from the click itself are compared.
    posted_.clear();
    Click(c.button);
    EXPECT_TRUE(posted_.empty()) << "a click posts; the logic queue emits";
    queue_.ProcessTasks();
    // Compares the whole list, so a button that posts twice or posts a second signal fails too.
    EXPECT_EQ(posted_, std::vector<std::string>{c.signal}) << c.button;
  }
}

TEST_F(WindowViewClickTest, TheTopBarShowsLanguageOnlyWhereItCanBeChangedAndCloseByState) {
  for (int state = 0; state <= 11; ++state) {
    model_.PageState = static_cast<PageState>(state);
    RunFrame();
    // State 8, for example, must not show the button, while 9, 10 and 11 must.
    const bool language = state == 3 || state == 7 || state >= 9;
    EXPECT_EQ(Drawn("FormTopControlsButtons/LanguageButton"), language) << "state " << state;
    EXPECT_TRUE(Drawn("FormTopControlsButtons/CollapseButton")) << "state " << state;
    // Being drawn says nothing about being usable: the button is there in every state, and the
    // cases below check what a click on it does.
    EXPECT_TRUE(Drawn("FormTopControlsButtons/CloseButton")) << "state " << state;
  }

  struct Case {
    PageState state;
    bool uiTesting;
    int cancels;
  };
  // Disabled while downloading or installing, ignored while checking; under UI testing never.
  const Case cases[] = {{PageState::Welcome, false, 1}, {PageState::Download, false, 0},
                        {PageState::Setup, false, 0},   {PageState::CheckEnvironment, false, 0},
                        {PageState::Download, true, 1}, {PageState::Finish, false, 1}};
  for (const Case& c : cases) {
    model_.PageState = c.state;
    model_.UiTesting = c.uiTesting;
    cancels_ = 0;
    Click("FormTopControlsButtons/CloseButton");
    // Needed for the cases that expect 0 as well: before the queue runs, the count would be 0
    // whatever the click did.
    queue_.ProcessTasks();
    EXPECT_EQ(cancels_, c.cancels)
        << "state " << static_cast<int>(c.state) << (c.uiTesting ? " under UI testing" : "");
  }
  Click("FormTopControlsButtons/CollapseButton");
  EXPECT_EQ(iconified_, 1);
}

// The page context the view hands its pages is the view's own: its fields outlive a frame, and a
// signal posted through it is emitted once even when the view is gone before the task runs.
TEST_F(WindowViewTest, APostedSignalOutlivesTheViewThatPostedIt) {
  int shown = 0;
  int iconified = 0;
  // A second GUI of the test's own, so it can be destroyed midway while the fixture's gui_ stays
  // alive.
  std::optional<appcore::GUIContext> gui = testing::HeadlessWindowGui(shown, iconified);
  ASSERT_TRUE(gui);
  // SignalTarget is spelled out because make_unique cannot deduce a type from a bare braced list.
  auto view = std::make_unique<WindowView>(&bus_, SignalTarget{&queue_, &bus_}, &*gui, &resources_,
                                           &model_);
  // The context is a copy, but its Fields and Pictures point into the view, so it must not be used
  // once the view is reset.
  const pages::PageContext context = view->PageContext();
  EXPECT_EQ(context.Fields, &view->Fields());
  EXPECT_EQ(context.Model, &model_);
  EXPECT_EQ(context.Pictures, &view->Pictures());
  view->Fields().SetPathText("/opt/app");
  EXPECT_EQ(view->PageContext().Fields->PathText(), "/opt/app");
  model_.PageState = PageState::Fail;
  // The Fail state lets the close action through, so a task now waits in the queue. In a working
  // state nothing would be posted and the test would prove nothing.
  view->Close();
  // The view goes before the GUI it points to. The queue and the bus belong to the fixture and
  // outlive both.
  view.reset();
  gui.reset();
  // Selects the fixture's ImGui context again, since the current one may have been that of the GUI
  // just destroyed.
  ImGui::SetCurrentContext(
      dynamic_cast<appcore::ImGuiContextZozi&>(gui_->Interface()).LibraryContext());
  queue_.ProcessTasks();
  EXPECT_EQ(cancels_, 1);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
