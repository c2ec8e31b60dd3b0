// The two popup frames in the page harness: the centred modal opens itself, is centred with its
// frame size (36 larger on a transparent window), settles without asking for frames, centres
// again after a size change or a click beside it, and stands at the window's corner when it is
// larger than the window; the anchored popup opens once on a held request, closes on a request,
// a click outside or the window losing the focus, follows its content's size with one frame, and
// keeps whole inside the window wherever its anchor lies.
#include "installer/pages/popup_frames.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "appcore/graphics/viewport_window.h"
#include "installer/pages/tests/support/page_harness.h"

namespace quor::shared::setup::web::installer::pages {
namespace {

constexpr char kModalName[] = "Test modal";
constexpr char kAnchoredName[] = "popup#Test";

void SetWindowTransparent(bool transparent) {
  appcore::GetOrCreateViewportRecord(ImGui::GetMainViewport()).Transparent = transparent;
}

ImVec2 DisplaySize() { return ImGui::GetIO().DisplaySize; }

bool ModalOpen() { return ImGui::GetTopMostPopupModal() != nullptr; }

class CenteredModalPopupTest : public testing::PageHarness {
 protected:
  void SetUp() override {
    PageHarness::SetUp();
    SetWindowTransparent(false);
    shadow_.insets.content_x0 = 18;
    shadow_.insets.content_y0 = 18;
  }
  void TearDown() override {
    SetWindowTransparent(true);
    PageHarness::TearDown();
  }

  void DrawModal() {
    auto redraw = [this] { ++redraws_; };
    auto centre = [this] {
      ++centres_;
      pivot_ = ImVec2(0.5f, 0.5f);
    };
    CenteredModalPopup({.name = kModalName,
                        .shadow = shadow_,
                        .state = &state_,
                        .modal = true,
                        .redraw = redraw,
                        .gui = &*gui_,
                        .pendingPivot = &pivot_,
                        .centre = centre},
                       [this] { ImGui::Dummy(content_); });
  }
  std::function<void()> Modal() {
    return [this] { DrawModal(); };
  }
  void Settle() { RunFrames(Modal(), 20); }
  void ResetCounts() {
    redraws_ = 0;
    centres_ = 0;
  }

  static ImGuiWindow* PopupWindow() { return ImGui::FindWindowByName(kModalName); }
  // Where a popup of that size stands when centred in the window.
  static ImVec2 Centred(ImVec2 size) {
    return ImVec2((DisplaySize().x - size.x) / 2, (DisplaySize().y - size.y) / 2);
  }

  PopupShadow shadow_;
  ModalPopupState state_;
  std::optional<ImVec2> pivot_;
  ImVec2 content_{200, 100};
  int redraws_ = 0;
  int centres_ = 0;
};

TEST_F(CenteredModalPopupTest, TheFirstFrameOpensItWithTwoRedrawsAndOneCentring) {
  RunFrame(Modal());
  EXPECT_TRUE(ModalOpen());
  EXPECT_EQ(redraws_, 2);
  EXPECT_EQ(centres_, 1);
  EXPECT_TRUE(state_.OpenHandled);
  // The next frames do not open it again.
  ResetCounts();
  RunFrame(Modal());
  EXPECT_EQ(centres_, 0);
}

TEST_F(CenteredModalPopupTest, SettledItIsCentredWithItsFrameSizeOpaqueOrTransparent) {
  struct Case {
    bool transparent;
    ImVec2 frame;
  };
  for (const Case& c : {Case{false, {200, 100}}, Case{true, {236, 136}}}) {
    SCOPED_TRACE(c.transparent ? "transparent" : "opaque");
    SetWindowTransparent(c.transparent);
    Settle();
    ImGuiWindow* window = PopupWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FLOAT_EQ(window->Size.x, c.frame.x);
    EXPECT_FLOAT_EQ(window->Size.y, c.frame.y);
    EXPECT_FLOAT_EQ(window->Pos.x, Centred(c.frame).x);
    EXPECT_FLOAT_EQ(window->Pos.y, Centred(c.frame).y);
    // The popup element keeps the popup window's id and its frame size for UI inspection.
    const appcore::ui::ElementState& popup = State(std::string(kModalName) + "/" + kModalName);
    ASSERT_TRUE(popup.size);
    EXPECT_FLOAT_EQ(popup.size->x, c.frame.x);
    ASSERT_TRUE(popup.itemId);
    EXPECT_EQ(*popup.itemId, window->ID);
    // It is a window for the UI tests, titled with its name, at the popup window's position.
    EXPECT_TRUE(popup.isWindow);
    EXPECT_EQ(popup.text, std::optional<std::string>(kModalName));
    ASSERT_TRUE(popup.globalPosition);
    EXPECT_FLOAT_EQ(popup.globalPosition->x, window->Pos.x);
    EXPECT_FLOAT_EQ(popup.globalPosition->y, window->Pos.y);
    // Only a transparent window draws the shadow zone, the content inset by the margin.
    EXPECT_EQ(Find(std::string(kModalName) + "/" + kModalName + "/InternalZone") != nullptr,
              c.transparent);
    RunFrame([] { EndCenteredModalPopup(kModalName); });
  }
}

TEST_F(CenteredModalPopupTest, SettledItAsksForNoFrameOver30Frames) {
  Settle();
  ResetCounts();
  for (int frame = 0; frame < 30; ++frame) {
    RunFrame(Modal());
    EXPECT_FALSE(RedrawAsked()) << "frame " << frame;
  }
  EXPECT_EQ(redraws_, 0);
  EXPECT_EQ(centres_, 0);
}

TEST_F(CenteredModalPopupTest, ContentGrowingByAPixelCentresItAgainOnceAndLessDoesNothing) {
  Settle();
  ResetCounts();
  content_ = ImVec2(200.5f, 100.5f);
  RunFrames(Modal(), 5);
  EXPECT_EQ(redraws_, 0) << "half a pixel is the same size";

  content_ = ImVec2(201, 130);
  RunFrame(Modal());
  EXPECT_TRUE(RedrawAsked()) << "the new size is taken on the next frame";
  RunFrames(Modal(), 10);
  EXPECT_EQ(redraws_, 1);
  EXPECT_EQ(centres_, 0);
  ImGuiWindow* window = PopupWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_NEAR(window->Size.x, 201, 1);
  EXPECT_FLOAT_EQ(window->Size.y, 130);
  EXPECT_NEAR(window->Pos.x, Centred(window->Size).x, 0.5f);
  EXPECT_FLOAT_EQ(window->Pos.y, Centred(window->Size).y);
}

TEST_F(CenteredModalPopupTest, AClickBesideItCentresItAgainAndLeavesItOpen) {
  Settle();
  ImGui::SetWindowPos(kModalName, ImVec2(3, 4));
  RunFrames(Modal(), 3);
  ASSERT_FLOAT_EQ(PopupWindow()->Pos.x, 3) << "nothing moves it back by itself";
  ResetCounts();
  ClickAt(ImVec2(2, 2), Modal());
  EXPECT_TRUE(ModalOpen());
  EXPECT_FLOAT_EQ(PopupWindow()->Pos.x, Centred(content_).x);
  EXPECT_FLOAT_EQ(PopupWindow()->Pos.y, Centred(content_).y);
  RunFrames(Modal(), 3);
  EXPECT_EQ(redraws_, 0);
  EXPECT_EQ(centres_, 0);
}

TEST_F(CenteredModalPopupTest, APopupLargerThanTheWindowStandsAtItsTopLeftCorner) {
  content_ = ImVec2(DisplaySize().x + 100, DisplaySize().y + 40);
  Settle();
  ImGuiWindow* window = PopupWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_FLOAT_EQ(window->Pos.x, 0);
  EXPECT_FLOAT_EQ(window->Pos.y, 0);
}

TEST_F(CenteredModalPopupTest, EndedItNoLongerBlocksTheWindowAndDrawnAgainItOpensAnew) {
  Settle();
  RunFrame([] { EndCenteredModalPopup(kModalName); });
  EXPECT_FALSE(ModalOpen());
  RunFrame([] { EndCenteredModalPopup(kModalName); });  // nothing when closed
  ResetCounts();
  RunFrame(Modal());
  EXPECT_TRUE(ModalOpen());
  EXPECT_EQ(redraws_, 2);
  EXPECT_EQ(centres_, 1);
}

class AnchoredPopupTest : public testing::PageHarness {
 protected:
  void SetUp() override {
    PageHarness::SetUp();
    SetWindowTransparent(false);
  }
  void TearDown() override {
    SetWindowTransparent(true);
    PageHarness::TearDown();
  }

  void DrawPopup() {
    auto redraw = [this] { ++redraws_; };
    auto opened = [this] {
      ++opened_;
      if (consume_) open_ = false;
    };
    DrawAnchoredPopup({.name = kAnchoredName,
                       .anchor = anchor_,
                       .edgeMargin = margin_,
                       .openRequest = open_,
                       .closeRequest = close_,
                       .keepOpenOnFocusLoss = keep_open_,
                       .padding = ImVec2(8, 8),
                       .gui = &*gui_,
                       .redraw = redraw,
                       .opened = opened},
                      [this] { ImGui::Dummy(content_); });
    is_open_ = ImGui::IsPopupOpen(kAnchoredName);
  }
  std::function<void()> Popup() {
    return [this] { DrawPopup(); };
  }
  void OpenAndSettle() {
    open_ = true;
    RunFrames(Popup(), 8);
    ASSERT_TRUE(is_open_);
    redraws_ = 0;
    opened_ = 0;
  }
  static ImGuiWindow* PopupWindow() {
    ImGuiWindow* content = ImGui::FindWindowByName(std::string(kContentName).c_str());
    char name[20];
    std::snprintf(name, sizeof name, "##Popup_%08x", ImHashStr(kAnchoredName, 0, content->ID));
    return ImGui::FindWindowByName(name);
  }

  ImVec2 anchor_{100, 60};
  float margin_ = 0;
  ImVec2 content_{120, 70};
  bool open_ = false;
  bool close_ = false;
  bool keep_open_ = false;
  bool consume_ = true;
  bool is_open_ = false;
  int redraws_ = 0;
  int opened_ = 0;
};

TEST_F(AnchoredPopupTest, AnOpenRequestHeldForFiveFramesOpensItOnce) {
  consume_ = false;
  open_ = true;
  RunFrames(Popup(), 5);
  EXPECT_TRUE(is_open_);
  EXPECT_EQ(opened_, 1);
  // The opening frame asks for the frame that shows it, before telling the caller.
  EXPECT_GE(redraws_, 1);
}

TEST_F(AnchoredPopupTest, ACloseRequestWhileClosedDoesNothing) {
  close_ = true;
  RunFrames(Popup(), 3);
  EXPECT_FALSE(is_open_);
  EXPECT_EQ(redraws_, 0);
  EXPECT_EQ(opened_, 0);
}

TEST_F(AnchoredPopupTest, ACloseRequestClosesItWithOneRedraw) {
  OpenAndSettle();
  close_ = true;
  RunFrame(Popup());
  RunFrame(Popup());
  EXPECT_FALSE(is_open_);
  EXPECT_EQ(redraws_, 1);
  EXPECT_EQ(opened_, 0);
}

TEST_F(AnchoredPopupTest, AClickOutsideClosesItWithoutACallable) {
  OpenAndSettle();
  ClickAt(ImVec2(anchor_.x + content_.x + 100, anchor_.y + content_.y + 100), Popup());
  EXPECT_FALSE(is_open_);
  EXPECT_EQ(redraws_, 0);
  EXPECT_EQ(opened_, 0);
}

TEST_F(AnchoredPopupTest, LosingTheFocusClosesItUnlessItIsKeptOpen) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept open" : "closes");
    keep_open_ = keep;
    OpenAndSettle();
    // No window of the installer holds the focus (as when another X client took it). Set
    // directly: the library's own focus change would close the popup by itself.
    ImGuiContext& library = *ImGui::GetCurrentContext();
    library.NavWindow = nullptr;
    library.NavId = 0;
    RunFrames(Popup(), 2);
    EXPECT_EQ(is_open_, keep);
    EXPECT_EQ(redraws_, keep ? 0 : 1);
    close_ = true;
    RunFrames(Popup(), 2);
    close_ = false;
  }
}

TEST_F(AnchoredPopupTest, ASizeChangeOfAPixelAsksForOneFrameAndSettledNone) {
  OpenAndSettle();
  RunFrames(Popup(), 10);
  EXPECT_EQ(redraws_, 0) << "settled";
  content_.x += 0.5f;
  RunFrames(Popup(), 5);
  EXPECT_EQ(redraws_, 0) << "less than a pixel";
  content_.y += 1;
  RunFrames(Popup(), 10);
  EXPECT_EQ(redraws_, 1);
  ImGuiWindow* window = PopupWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_NEAR(window->Size.y, content_.y + 16, 1);
}

TEST_F(AnchoredPopupTest, ItStandsAtItsAnchorAndWholeInsideTheWindow) {
  const ImVec2 display = DisplaySize();
  // The popup is the content with the padding on each side.
  const ImVec2 size(content_.x + 16, content_.y + 16);
  struct Case {
    const char* where;
    ImVec2 anchor;
    ImVec2 expected;
    // With a margin, the popup keeps that room from every edge it would reach.
    float margin = 0;
  };
  const float m = kPopupEdgeMargin;
  const Case cases[] = {
      {"inside", {100, 60}, {100, 60}},
      {"near the right edge", {display.x - 10, 60}, {display.x - size.x, 60}},
      {"near the bottom edge", {100, display.y - 10}, {100, display.y - size.y}},
      {"beyond the top-left corner", {-30, -40}, {0, 0}},
      {"beyond the bottom-right corner", {display.x + 50, display.y + 50},
       {display.x - size.x, display.y - size.y}},
      {"inside, with a margin", {100, 60}, {100, 60}, m},
      {"near the right edge, with a margin", {display.x - 10, 60}, {display.x - m - size.x, 60}, m},
      {"near the bottom edge, with a margin", {100, display.y - 10}, {100, display.y - m - size.y},
       m},
      {"beyond the top-left corner, with a margin", {-30, -40}, {m, m}, m},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    anchor_ = c.anchor;
    margin_ = c.margin;
    OpenAndSettle();
    ImGuiWindow* window = PopupWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FLOAT_EQ(window->Pos.x, c.expected.x);
    EXPECT_FLOAT_EQ(window->Pos.y, c.expected.y);
    EXPECT_FLOAT_EQ(window->Size.x, size.x);
    // The background fills the popup in "background-color_sticky", square on an opaque window.
    const ImVec4 box = BoxOfColor(testing::BackgroundColor("background-color_sticky"));
    EXPECT_FLOAT_EQ(box.x, c.expected.x);
    EXPECT_FLOAT_EQ(box.y, c.expected.y);
    EXPECT_FLOAT_EQ(box.z, c.expected.x + size.x);
    EXPECT_FLOAT_EQ(box.w, c.expected.y + size.y);
    // The popup element keeps the window's id and the measured size.
    const appcore::ui::ElementState& popup = State(kAnchoredName);
    ASSERT_TRUE(popup.itemId);
    EXPECT_EQ(*popup.itemId, window->ID);
    EXPECT_TRUE(popup.isWindow);
    EXPECT_EQ(popup.text, std::optional<std::string>(kAnchoredName));
    ASSERT_TRUE(popup.size);
    EXPECT_FLOAT_EQ(popup.size->x, size.x);
    close_ = true;
    RunFrames(Popup(), 2);
    close_ = false;
  }
}

// A popup taller than the window less its margins stays whole inside the window.
TEST_F(AnchoredPopupTest, OneTallerThanTheMarginsAllowStaysInside) {
  const ImVec2 display = DisplaySize();
  margin_ = kPopupEdgeMargin;
  content_.y = display.y - 20;
  anchor_ = ImVec2(100, 200);
  OpenAndSettle();
  ASSERT_NE(PopupWindow(), nullptr);
  EXPECT_GE(PopupWindow()->Pos.y, 0.0f);
  EXPECT_LE(PopupWindow()->Pos.y + PopupWindow()->Size.y, display.y);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer::pages
