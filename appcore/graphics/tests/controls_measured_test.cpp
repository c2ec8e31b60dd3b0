// The measured child region in headless frames: what it reports against the size it was given,
// how the stored size settles, where each placement puts it and what its element records.
#include "appcore/graphics/controls_measured.h"

#include <imgui_internal.h>

#include <cmath>
#include <limits>
#include <vector>

#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/tests/controls_test_support.h"

namespace quor::appcore::ui {
namespace {

struct Report {
  ImVec2 measured;
  ImVec2 given;
};

class MeasuredChildTest : public testing::HeadlessFrames {
 protected:
  void SetUp() override {
    HeadlessFrames::SetUp();
    // As the installer's frame draws its pages.
    ImGui::GetStyle().ItemSpacing = ImVec2(0.0f, 0.0f);
  }

  // One frame drawing the block at the stored size with a content of that size; the reports of
  // the frame, and the stored size updated as a page does.
  std::vector<Report> Frame(ImVec2 content) {
    std::vector<Report> reports;
    RunFrame([&] {
      MeasuredChild({.name = "Block",
                     .size = stored_,
                     .position = ImVec2(0.0f, 70.0f),
                     .onSizeChanged =
                         [&](ImVec2 measured, ImVec2 given) {
                           reports.push_back({measured, given});
                           stored_ = measured;
                         }},
                    [&] {
                      drawn_ = ImGui::GetCurrentWindow()->Size;
                      ImGui::Dummy(content);
                    });
    });
    return reports;
  }

  const ElementState* BlockState() const {
    const Element* element = Root().FindChild("Block");
    return element == nullptr ? nullptr : FindElementState(*element);
  }

  ImVec2 stored_{0.0f, 0.0f};
  ImVec2 drawn_{-1.0f, -1.0f};
};

TEST_F(MeasuredChildTest, AStoredZeroReportsOnceAndTheNextFrameNothing) {
  const std::vector<Report> first = Frame(ImVec2(120.0f, 40.0f));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].measured.x, 120.0f);
  EXPECT_EQ(first[0].measured.y, 40.0f);
  EXPECT_EQ(first[0].given.x, 0.0f);
  EXPECT_EQ(first[0].given.y, 0.0f);
  // At (0, 0) the child took the free space of the 400 × 300 page below y = 70.
  EXPECT_EQ(drawn_.x, 400.0f);
  EXPECT_EQ(drawn_.y, 230.0f);

  EXPECT_TRUE(Frame(ImVec2(120.0f, 40.0f)).empty());
  EXPECT_EQ(drawn_.x, 120.0f);
  EXPECT_EQ(drawn_.y, 40.0f);
  EXPECT_TRUE(Frame(ImVec2(120.0f, 40.0f)).empty());
}

TEST_F(MeasuredChildTest, EachComponentIsComparedOnItsOwn) {
  struct Case {
    ImVec2 stored;
    ImVec2 content;
    bool reported;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {{120.0f, 40.0f}, {120.0f, 41.0f}, true},   // height only
      {{120.0f, 40.0f}, {119.0f, 40.0f}, true},   // width only
      {{120.0f, 40.0f}, {120.0f, 40.0f}, false},  // equal
      {{nan, 40.0f}, {120.0f, 40.0f}, true},      // unordered
  };
  for (const Case& c : cases) {
    stored_ = c.stored;
    EXPECT_EQ(Frame(c.content).size(), c.reported ? 1u : 0u)
        << c.stored.x << " × " << c.stored.y << " against " << c.content.x << " × " << c.content.y;
  }
}

TEST_F(MeasuredChildTest, AFractionalSizeIsDrawnRoundedUpAndComparedAsGiven) {
  // Items advance the cursor by fractional widths (heights end on whole pixels).
  const ImVec2 content(100.5f, 20.0f);
  const std::vector<Report> first = Frame(content);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].measured.x, 100.5f);
  EXPECT_EQ(first[0].measured.y, 20.0f);
  // Stored 100.5 × 20: drawn 101 × 20, measured 100.5 × 20 again, nothing reported.
  EXPECT_TRUE(Frame(content).empty());
  EXPECT_EQ(drawn_.x, 101.0f);
  EXPECT_EQ(drawn_.y, 20.0f);
  // Rounded before the comparison it would report every frame; unrounded 101 does report.
  stored_ = ImVec2(101.0f, 20.0f);
  EXPECT_EQ(Frame(content).size(), 1u);
}

TEST_F(MeasuredChildTest, ACappedBlockIsClippedAndStillSettles) {
  // The content is taller than the cap: drawn at the cap, compared with the stored size.
  auto frame = [&] {
    int reports = 0;
    RunFrame([&] {
      MeasuredChild({.name = "Capped",
                     .size = stored_,
                     .maxSize = ImVec2(1000.0f, 50.5f),
                     .onSizeChanged =
                         [&](ImVec2 measured, ImVec2) {
                           ++reports;
                           stored_ = measured;
                         }},
                    [&] {
                      drawn_ = ImGui::GetCurrentWindow()->Size;
                      ImGui::Dummy(ImVec2(80.0f, 200.0f));
                    });
    });
    return reports;
  };
  EXPECT_EQ(frame(), 1);
  EXPECT_EQ(stored_.y, 200.0f);
  EXPECT_EQ(frame(), 0);
  EXPECT_EQ(drawn_.x, 80.0f);
  EXPECT_EQ(drawn_.y, 51.0f);
  EXPECT_EQ(frame(), 0);
}

TEST_F(MeasuredChildTest, TheElementRecordsTheRegion) {
  stored_ = ImVec2(120.0f, 40.0f);
  Frame(ImVec2(120.0f, 40.0f));
  const ElementState* state = BlockState();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->text, "Block");
  ASSERT_TRUE(state->globalPosition.has_value());
  EXPECT_EQ(state->globalPosition->x, 0.0f);
  EXPECT_EQ(state->globalPosition->y, 70.0f);
  ASSERT_TRUE(state->size.has_value());
  EXPECT_EQ(state->size->x, 120.0f);
  EXPECT_EQ(state->size->y, 40.0f);
  EXPECT_EQ(state->buttonFlags, DefaultButtonFlags);
  EXPECT_EQ(state->state, kControlNormal);
}

TEST_F(MeasuredChildTest, PlacementsMoveOrKeepTheCursor) {
  struct Seen {
    ImVec2 block;
    ImVec2 after;
  };
  auto draw = [&](const MeasuredChildDescriptor& d) {
    Seen seen{};
    RunFrame([&] {
      ImGui::SetCursorPos(ImVec2(10.0f, 20.0f));
      MeasuredChild(d, [&] {
        seen.block = ImGui::GetCurrentWindow()->Pos;
        ImGui::Dummy(ImVec2(50.0f, 30.0f));
      });
      seen.after = ImGui::GetCursorPos();
    });
    return seen;
  };
  const ImVec2 size(50.0f, 30.0f);

  const Seen shifted = draw({.name = "Shifted", .size = size, .shift = ImVec2(0.0f, 93.0f)});
  EXPECT_EQ(shifted.block.x, 10.0f);
  EXPECT_EQ(shifted.block.y, 113.0f);
  // The shift stays: the next item is under the block.
  EXPECT_GE(shifted.after.y, 143.0f);

  const Seen placed = draw({.name = "Placed", .size = size, .position = ImVec2(0.0f, 70.0f)});
  EXPECT_EQ(placed.block.x, 0.0f);
  EXPECT_EQ(placed.block.y, 70.0f);
  EXPECT_EQ(placed.after.x, 10.0f);
  EXPECT_EQ(placed.after.y, 20.0f);

  const Seen aligned =
      draw({.name = "Aligned", .size = ImVec2(49.2f, 30.0f), .alignment = ImVec2(1.0f, 1.0f)});
  EXPECT_EQ(aligned.block.x, 350.0f);
  EXPECT_EQ(aligned.block.y, 270.0f);
  EXPECT_EQ(aligned.after.x, 10.0f);
  EXPECT_EQ(aligned.after.y, 20.0f);
}

}  // namespace
}  // namespace quor::appcore::ui
