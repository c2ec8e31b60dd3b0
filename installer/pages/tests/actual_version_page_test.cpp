// The actual-version and OS-support pages in the page harness: the block at (0, 70), the button
// row in the bottom-right corner, the left button by the model's flag, the link targets, and the
// measured blocks of every page settling after one frame.
#include "installer/pages/actual_version_page.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "appcore/graphics/scoped_font.h"
#include "installer/pages/finish_page.h"
#include "installer/pages/tests/support/page_harness.h"
#include "installer/pages/update_page.h"

namespace quor::shared::setup::web::installer::pages {
namespace {

namespace ui = appcore::ui;

// Checks the notice pages and the update page by drawing them in a headless-style harness frame by
// frame and reading back the recorded element rectangles. Each test settles the page first,
// because a block's size is measured in one frame and used from the next. Clicks are then
// simulated at element positions, RunLogic is run, and the recorder shows which signals came out.
// The fixture shares the model, the measured fields and the recorder, so tests reset what they
// reuse.
const NoticeMessage kActualMessage{
    "Установлена актуальная версия",
    "При возникновении проблем в работе приложения вы можете его переустановить. "
    "Пользовательские файлы будут сохранены"};

// Only the link target varies; the visible text stays the same, so a difference in the signals can
// come from the target alone.
NoticeMessage OsMessageWithTarget(const std::string& target) {
  return {"Ваша ОС не поддерживается",
          "Вы можете продолжить установку, но мы не гарантируем корректную работу приложения. "
          "[Список поддерживаемых ОС](" +
              target + ")"};
}

class NoticePagesTest : public testing::PageHarness {
 protected:
  // The first frame measures the blocks and the second lays them out with the stored sizes.
  // Positions read after a single frame could still belong to the unmeasured layout.
  void Settle(const std::function<void()>& page) {
    RunFrame(page);
    RunFrame(page);
  }
  // Measured in a frame of its own (fonts exist only inside one): before the page is drawn.
  float LabelWidth(const char* label) {
    // The result is written from inside the frame's callback and returned once the frame is over.
    // The expected row and button widths are built from it.
    float width = 0;
    RunFrame([&] {
      width = ui::CalcTextSizeWithFontScaled(label, {"Inter", 18, 400, 1.0f}, -0.0141f, 0, true).x;
    });
    return width;
  }
};

// One page's variant of the shared layout: its element names, the left button's label for
// measuring, and the signal that button must post.
struct NoticeCase {
  const char* name;
  bool os;
  const char* block;
  const char* row;
  const char* left;
  const char* right;
  const char* leftLabel;
  const char* leftSignal;
};

const NoticeCase kNoticeCases[] = {
    {"actual version", false, "ActualVersionTextChild", "Buttons", "UpdateButton", "CancelButton",
     "Переустановить", "StartSetupClicked"},
    {"os support", true, "OSUnsupportTextChild", "OsSupportButtons", "ContinueButton",
     "FinishButton", "Продолжить установку", "AttemptSetupClicked"},
};

TEST_F(NoticePagesTest, BlockRowAndButtonsStandWhereTheyShould) {
  for (const NoticeCase& c : kNoticeCases) {
    const float w1 = LabelWidth(c.leftLabel);
    const float w2 = LabelWidth("Завершить");
    // Two zone sizes show that the row follows the bottom-right corner while the block stays at
    // its fixed offset.
    for (const ImVec2 zone : {ImVec2(560, 480), ImVec2(640, 560)}) {
      SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(zone.x));
      content_size_ = zone;
      const auto page = [&] {
        if (c.os) {
          DrawOSSupportMaybePage(Context(), OsMessageWithTarget("requirements"));
        } else {
          DrawActualVersionPage(Context(), kActualMessage);
        }
      };
      for (bool left : {true, false}) {
        // Both values run through the same width checks, so hiding the left button must not shrink
        // the row or move the right one.
        model_.ShowActionButton = left;
        Settle(page);
        EXPECT_EQ(Local(c.block).x, 0.0f);
        EXPECT_EQ(Local(c.block).y, 70.0f);
        EXPECT_NE(Find("TittleText"), nullptr);
        // Title, 8 px, the text, 24 px, the picture: each under the one before.
        EXPECT_FLOAT_EQ(Min("ContentLabelChild").y - Max("TittleText").y, 8);
        EXPECT_FLOAT_EQ(Min(c.os ? "OsUnsupportSpaceMan" : "ActualVersionSpaceMan").y -
                            Max("ContentLabelChild").y,
                        24);
        EXPECT_NE(Find(c.os ? "OsUnsupportSpaceMan" : "ActualVersionSpaceMan"), nullptr);
        // The sum is rounded up once, not per label: widths of 150.2 and 90.1 give ceil(348.3) =
        // 349. Of the 108, 48 belongs to the right button, as checked below.
        EXPECT_FLOAT_EQ(Max(c.row).x - Min(c.row).x, std::ceil(w1 + w2 + 108));
        EXPECT_FLOAT_EQ(Max(c.row).y - Min(c.row).y, 48);
        EXPECT_FLOAT_EQ(Max(c.row).x, zone.x);
        EXPECT_FLOAT_EQ(Max(c.row).y, zone.y);
        // "Завершить" keeps to the right edge, whether or not the left button is drawn.
        EXPECT_FLOAT_EQ(Max(c.right).x, Max(c.row).x);
        EXPECT_FLOAT_EQ(Max(c.right).x - Min(c.right).x, w2 + 48);
        EXPECT_EQ(Find(c.left) != nullptr, left);
        // A hidden button has no rectangle to compare, so its edge is checked just when it is
        // drawn.
        if (left) { EXPECT_FLOAT_EQ(Min(c.left).x, Min(c.row).x); }
      }
      // The loop above ends with the button hidden, so it is switched on and laid out again before
      // it can be clicked.
      model_.ShowActionButton = true;
      Settle(page);
      // Drops earlier entries so that the list below holds the signals of these two clicks alone.
      recorder_.Clear();
      ClickAt(Center(c.left), page);
      ClickAt(Center(c.right), page);
      RunLogic();
      // Comparing the whole list checks the order as well and fails on an extra or repeated
      // signal.
      EXPECT_EQ(recorder_.Names(),
                (std::vector<std::string>{c.leftSignal, "CancelInstallDecision<true>"}));
    }
  }
}

TEST_F(NoticePagesTest, OnlyTheExactRequirementsTargetPosts) {
  struct Case {
    const char* target;
    std::size_t signals;
  };
  // The comparison is case-sensitive: a capital "R" is enough to make the link post nothing.
  for (const Case c : {Case{"requirements", 1}, Case{"Requirements", 0}, Case{"", 0}}) {
    SCOPED_TRACE(c.target);
    // Kept in a named variable because the page callback captures it by reference and runs in
    // several frames.
    const NoticeMessage message = OsMessageWithTarget(c.target);
    const auto page = [&] { DrawOSSupportMaybePage(Context(), message); };
    Settle(page);
    recorder_.Clear();
    ClickAt(Center("link_0"), page);
    RunLogic();
    EXPECT_EQ(recorder_.Names().size(), c.signals);
    if (c.signals == 1) { EXPECT_EQ(recorder_.Names()[0], "RequirementsClickedEvent"); }
  }
  // A click on the plain part of the text posts nothing.
  const NoticeMessage message = OsMessageWithTarget("requirements");
  const auto page = [&] { DrawOSSupportMaybePage(Context(), message); };
  Settle(page);
  recorder_.Clear();
  // Five pixels in from the label's corner falls on the opening sentence, ahead of the link, so
  // this click separates the link's area from the rest of the text.
  ClickAt(ImVec2(Min("ContentLabelChild").x + 5, Min("ContentLabelChild").y + 5), page);
  RunLogic();
  EXPECT_TRUE(recorder_.Names().empty());
}

TEST_F(NoticePagesTest, EveryMeasuredBlockSettlesAfterOneFrame) {
  struct Case {
    const char* block;
    // A std::function lets callbacks with different captures share one table.
    std::function<void()> page;
  };
  // The new-version page draws from the model, while the other two get their message as an
  // argument.
  model_.Changelog = "• Первое\n• Второе\n• Третье";
  model_.ChangelogDetailsUrl = L"https://example.org/changes";
  model_.PageState = PageState::UsualUpdate;
  const NoticeMessage os = OsMessageWithTarget("requirements");
  const Case cases[] = {
      {"NewVersionTextChild", [&] { DrawNewVersionPage(Context()); }},
      {"ActualVersionTextChild", [&] { DrawActualVersionPage(Context(), kActualMessage); }},
      {"OSUnsupportTextChild", [&] { DrawOSSupportMaybePage(Context(), os); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    // Nothing is stored under this name before the page's first frame; otherwise the redraw check
    // below would not be testing a first measurement.
    EXPECT_EQ(fields_.MeasuredSize(c.block).x, 0.0f);
    RunFrame(c.page);
    // Storing a new size must ask for another frame, or the page would stay in its unmeasured
    // layout until something else caused a redraw.
    EXPECT_TRUE(gui_->TakeRedrawRequest());
    const ImVec2 stored = fields_.MeasuredSize(c.block);
    EXPECT_GT(stored.x, 0.0f);
    EXPECT_GT(stored.y, 0.0f);
    // With i = 0 this is frame 2. A request in any of these frames would mean that the size keeps
    // changing and the page keeps redrawing itself.
    for (int i = 0; i < 3; ++i) {
      RunFrame(c.page);
      EXPECT_FALSE(gui_->TakeRedrawRequest()) << "frame " << i + 2;
    }
    // The drawn block is the stored size rounded up to whole pixels, so 300.4 is drawn as 301.
    EXPECT_FLOAT_EQ(Max(c.block).x - Min(c.block).x, std::ceil(stored.x));
    EXPECT_FLOAT_EQ(Max(c.block).y - Min(c.block).y, std::ceil(stored.y));
    // Drawing without any click must leave the recorder empty.
    RunLogic();
    EXPECT_TRUE(recorder_.Names().empty());
  }
  // Each page keeps its own size.
  EXPECT_NE(fields_.MeasuredSize("ActualVersionTextChild").y,
            fields_.MeasuredSize("NewVersionTextChild").y);
}

}  // namespace
}  // namespace quor::shared::setup::web::installer::pages
