// The cancel-confirmation popup in the page harness: its title by the configured mode, with or
// without the application's name (capitalised), drawn as plain text; the title block and the
// settled content by the title's length; the blocks' places and the button row's after it was
// measured; "Да" and "Нет" post their decisions; a cleared flag takes the popup away.
#include "installer/pages/cancel_popup.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

#include "appcore/graphics/viewport_window.h"
#include "installer/pages/tests/support/page_harness.h"
#include "installer/startup/parse_config.h"

namespace quor::shared::setup::web::installer::pages {
namespace {

// Draws the cancel popup frame by frame from a prepared model and checks what the harness
// recorded: element boxes by path, drawn texts and the signals posted. The fixture opens the popup
// on an opaque window and saves the configured mode, which lives in a process-wide singleton and
// is put back in TearDown. Geometry is read after Settle, because sizes measured in one frame lay
// out the next. Clicks post signals, and these reach the recorder when RunLogic is called, so
// tests that count them call RunLogic before and after the click.
constexpr char kCancelPopup[] = "Close popup/Close popup";

// Writes the flag on the main viewport's record, not on the model, so the value outlives the frame
// and has to be set for each test. TearDown leaves it at true.
void SetCancelWindowTransparent(bool transparent) {
  appcore::GetOrCreateViewportRecord(ImGui::GetMainViewport()).Transparent = transparent;
}

class CancelPopupTest : public testing::PageHarness {
 protected:
  // The harness comes first because ImGui::GetMainViewport needs a current ImGui context; TearDown
  // undoes the steps in reverse for the same reason.
  void SetUp() override {
    PageHarness::SetUp();
    SetCancelWindowTransparent(false);
    // Saved before a test overwrites it: the title test walks through the modes in this shared
    // configuration, and the last one would otherwise leak into later tests.
    mode_before_ = ParseConfig::Instance().WebSetupSettings.FirmwareType;
    model_.CancelPopupOpen = true;
    model_.BrandName = "Kavro";
    model_.AppName = "Wexor";
  }
  void TearDown() override {
    ParseConfig::Instance().WebSetupSettings.FirmwareType = mode_before_;
    SetCancelWindowTransparent(true);
    PageHarness::TearDown();
  }

  // Context() is called anew each time the closure runs, so a change to model_ between two frames
  // shows in the next one without a new closure.
  std::function<void()> Popup() {
    return [this] { DrawCancelPopup(Context()); };
  }
  // Thirty frames let the sizes that depend on an earlier frame's measurement come to rest; tests
  // that read places or click by them start here.
  void Settle() { RunFrames(Popup(), 30); }
  // Builds the full path of an element inside the popup: In("HeaderChild") gives "Close
  // popup/Close popup/HeaderChild".
  static std::string In(std::string_view name) {
    return std::string(kCancelPopup) + "/" + std::string(name);
  }
  // The element's top-left corner relative to another's.
  ImVec2 Offset(const std::string& element, const std::string& from) const {
    return ImVec2(Min(element).x - Min(from).x, Min(element).y - Min(from).y);
  }
  ImVec2 Size(const std::string& element) const {
    return ImVec2(Max(element).x - Min(element).x, Max(element).y - Min(element).y);
  }

  std::int32_t mode_before_ = 0;
};

// The mode picks the verb. An empty name also drops its blank, giving "Kavro?" and not "Kavro ?".
// A lower-case ASCII first letter is raised, "olnet" to "Olnet", while the two-byte "é" of "élan"
// stays as it is.
TEST_F(CancelPopupTest, TheTitleNamesTheModesActionTheProductAndTheShownName) {
  struct Case {
    std::int32_t mode;
    std::string name;
    std::string title;
  };
  const Case cases[] = {
      {ParseConfig::kInstaller, "Wexor", "Прервать установку Kavro Wexor?"},
      {ParseConfig::kUpdater, "Wexor", "Прервать обновление Kavro Wexor?"},
      {ParseConfig::kUninstaller, "Wexor", "Прервать удаление Kavro Wexor?"},
      {ParseConfig::kInstaller, "", "Прервать установку Kavro?"},
      {ParseConfig::kUpdater, "", "Прервать обновление Kavro?"},
      {ParseConfig::kUninstaller, "", "Прервать удаление Kavro?"},
      {ParseConfig::kInstaller, "wexor", "Прервать установку Kavro Wexor?"},
      {ParseConfig::kUpdater, "olnet", "Прервать обновление Kavro Olnet?"},
      {ParseConfig::kUninstaller, "élan", "Прервать удаление Kavro élan?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ParseConfig::Instance().WebSetupSettings.FirmwareType = c.mode;
    model_.AppName = c.name;
    EXPECT_EQ(CancelPopupTitle(model_), c.title);
    // One frame is enough here, since only the element's presence is looked up and not its place.
    RunFrame(Popup());
    // The title's element bears the title.
    EXPECT_NE(Find(In("ContentChild/" + c.title)), nullptr);
  }
}

// The numbers hang together: 350 is the 302 block with 24 on either side, and the 96 added to the
// block's height is 48 above it and 48 below. So the short title gives a popup 146 high and the
// long one 165.
TEST_F(CancelPopupTest, ShortAndLongTitlesSettleOnTheirBlocksAndPlaces) {
  struct Case {
    std::string name;
    float block_height;
  };
  const Case cases[] = {{"Wexor", 50}, {"Wexor Professional Workstation Edition", 69}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model_.AppName = c.name;
    Settle();
    ASSERT_NE(Find(kCancelPopup), nullptr);
    EXPECT_FLOAT_EQ(Size(In("ContentChild")).x, 302);
    EXPECT_FLOAT_EQ(Size(In("ContentChild")).y, c.block_height);
    // The frame keeps the settled content size: 350 by the block and 96. The title block is
    // centred in the window that the content sizes, so the height settles within the frame's
    // pixel of tolerance.
    const appcore::ui::ElementState& frame = State("Close popup");
    // The recorded size is optional, so it is asserted before it is read. The same size is then
    // checked on ImGui's own window, which shows that the record and the real window agree.
    ASSERT_TRUE(frame.size);
    EXPECT_FLOAT_EQ(frame.size->x, 350);
    EXPECT_NEAR(frame.size->y, c.block_height + 96, 1);
    ImGuiWindow* window = ImGui::FindWindowByName("Close popup");
    ASSERT_NE(window, nullptr);
    EXPECT_FLOAT_EQ(window->Size.x, 350);
    EXPECT_NEAR(window->Size.y, c.block_height + 96, 1);
    // Places are taken relative to the window, because the popup is centred and its corner on the
    // screen moves with the title's height.
    const ImVec2 origin = window->Pos;
    const auto at = [&](const std::string& element) {
      return ImVec2(Min(element).x - origin.x, Min(element).y - origin.y);
    };
    EXPECT_FLOAT_EQ(at(In("HeaderChild")).x, 0);
    EXPECT_FLOAT_EQ(at(In("HeaderChild")).y, 0);
    EXPECT_FLOAT_EQ(Size(In("HeaderChild")).x, 350);
    EXPECT_FLOAT_EQ(Size(In("HeaderChild")).y, 43);
    EXPECT_FLOAT_EQ(at(In("ContentChild")).x, 24);
    EXPECT_NEAR(at(In("ContentChild")).y, 48, 1);
    EXPECT_FLOAT_EQ(at(In("FooterChild")).x, 0);
    EXPECT_NEAR(at(In("FooterChild")).y, 48 + c.block_height, 1);
    // Exact where the two checks around it allow a pixel: whatever rounding the title block gets,
    // the footer starts right at its lower edge.
    EXPECT_FLOAT_EQ(at(In("FooterChild")).y, at(In("ContentChild")).y + c.block_height);
    const std::string row = In("FooterChild/PopupButtonsChild");
    EXPECT_FLOAT_EQ(Size(row).x, 180);
    EXPECT_FLOAT_EQ(Size(row).y, 24);
    // The row is centred in the footer: (350 - 180) / 2 = 85.
    EXPECT_FLOAT_EQ(Offset(row, In("FooterChild")).x, 85);
    EXPECT_FLOAT_EQ(Offset(row, In("FooterChild")).y, 0);
    // "Да" at the row's left edge, "Нет" 96 further right.
    EXPECT_FLOAT_EQ(Offset(row + "/CloseButton", row).x, 0);
    EXPECT_FLOAT_EQ(Offset(row + "/MainButton", row).x, 96);
    // The header's brand rule, 40 × 3, centred in the header.
    const ImVec4 rule = BoxOfColor(testing::TestColor(testing::ColorTable::kOther, "brand-color"),
                                   Min(In("HeaderChild")), Max(In("HeaderChild")));
    // (350 - 40) / 2 = 155 for the left edge, and half the header's 43 is 21.5 for the middle. The
    // box holds its left and top in x and y, its right and bottom in z and w.
    EXPECT_NEAR(rule.x - origin.x, 155, 1);
    EXPECT_NEAR(rule.z - rule.x, 40, 1);
    EXPECT_NEAR((rule.y + rule.w) / 2 - origin.y, 21.5f, 1);
    // One frame with the flag cleared closes the popup, so the next title opens it afresh. The
    // flag is raised again right after the draw, ready for the next Settle.
    RunFrame([&] {
      model_.CancelPopupOpen = false;
      DrawCancelPopup(Context());
      model_.CancelPopupOpen = true;
    });
  }
}

TEST_F(CancelPopupTest, TheButtonRowTakesItsMeasuredSizeAfterOneFrame) {
  RunFrame(Popup());
  // The measured size is stored under the row's bare name, not under the full path that In builds.
  const ImVec2 stored = fields_.MeasuredSize("PopupButtonsChild");
  EXPECT_FLOAT_EQ(stored.x, 180);
  EXPECT_FLOAT_EQ(stored.y, 24);
  RunFrame(Popup());
  EXPECT_FLOAT_EQ(Size(In("FooterChild/PopupButtonsChild")).x, 180);
}

// "CloseButton" is the "Да" that confirms the cancellation and posts true; "MainButton" is the
// "Нет" that keeps the installation going and posts false.
TEST_F(CancelPopupTest, YesAndNoPostTheirDecisions) {
  struct Case {
    const char* button;
    const char* signal;
  };
  for (const Case c : {Case{"CloseButton", "CancelInstallDecision<true>"},
                       Case{"MainButton", "CancelInstallDecision<false>"}}) {
    SCOPED_TRACE(c.button);
    Settle();
    // Delivers what the settling frames posted before the recorder is cleared; left in the queue,
    // it would arrive after the click and be counted with it.
    RunLogic();
    recorder_.Clear();
    ClickAt(Center(In(std::string("FooterChild/PopupButtonsChild/") + c.button)), Popup());
    RunLogic();
    std::vector<std::string> decisions;
    // Only the decisions are kept, so other signals from the same frames do not matter, while a
    // second decision from one click would fail the comparison.
    for (const std::string& name : recorder_.Names()) {
      if (name.rfind("CancelInstallDecision", 0) == 0) decisions.push_back(name);
    }
    EXPECT_EQ(decisions, std::vector<std::string>{c.signal});
  }
}

// The name has the form of a link. It must come out with its brackets as part of the title, and a
// click on it must post no signal with "Proxy" in its name.
TEST_F(CancelPopupTest, ANameWithLinkMarkupShowsAsText) {
  model_.AppName = "[x](proxy)";
  Settle();
  const std::string title = "Прервать установку Kavro [x](proxy)?";
  ASSERT_NE(Find(In("ContentChild/" + title)), nullptr);
  EXPECT_EQ(State(In("ContentChild/" + title)).text, title);
  RunLogic();
  recorder_.Clear();
  ClickAt(Center(In("ContentChild/" + title)), Popup());
  RunLogic();
  for (const std::string& name : recorder_.Names()) {
    EXPECT_EQ(name.find("Proxy"), std::string::npos) << name;
  }
}

// While shown, the popup is a modal, which keeps input from the windows behind it. A single frame
// with the flag cleared must leave no modal open.
TEST_F(CancelPopupTest, AClearedFlagTakesThePopupAwayAndNothingBlocksTheWindow) {
  Settle();
  ASSERT_NE(ImGui::GetTopMostPopupModal(), nullptr);
  model_.CancelPopupOpen = false;
  RunFrame(Popup());
  EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr);
  // Shown again, it opens anew and is centred again.
  model_.CancelPopupOpen = true;
  Settle();
  ImGuiWindow* window = ImGui::FindWindowByName("Close popup");
  ASSERT_NE(window, nullptr);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  EXPECT_FLOAT_EQ(window->Pos.x, (display.x - window->Size.x) / 2);
  EXPECT_FLOAT_EQ(window->Pos.y, (display.y - window->Size.y) / 2);
}

// The margin is 18 on each side, hence 36 in both directions: 386 by 182 for the short title's 350
// by 146. The blocks then sit one level deeper, under "InternalZone", so their paths differ from
// those in the opaque tests.
TEST_F(CancelPopupTest, OnATransparentWindowThePopupIsLargerByTheShadowsMargins) {
  SetCancelWindowTransparent(true);
  Settle();
  ImGuiWindow* window = ImGui::FindWindowByName("Close popup");
  ASSERT_NE(window, nullptr);
  EXPECT_FLOAT_EQ(window->Size.x, 350 + 36);
  EXPECT_FLOAT_EQ(window->Size.y, 146 + 36);
  ASSERT_NE(Find(In("InternalZone")), nullptr);
  EXPECT_FLOAT_EQ(Min(In("InternalZone/HeaderChild")).x - window->Pos.x, 18);
  EXPECT_FLOAT_EQ(Min(In("InternalZone/HeaderChild")).y - window->Pos.y, 18);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer::pages
