// Containers and named regions in headless frames: the child windows they make, the element state
// records they write, the layout items they take, and their scopes on every path out.
#include "appcore/graphics/controls_container.h"

#include <functional>
#include <stdexcept>
#include <string>

#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/tests/controls_test_support.h"

namespace quor::appcore::ui {
namespace {

// Draws regions and containers in frames of a test page and checks them from two sides: the child
// window as seen from inside the body, and the record left in the element tree once the frame is
// over. StateOf looks only among the root's direct children and gives null when the element is
// missing, so tests assert on it before reading fields. Elements are found by name and outlive the
// frame, so a test can draw one region over several frames and compare what its record keeps.
class RegionTest : public testing::HeadlessFrames {
 protected:
  const ElementState* StateOf(const char* name) const {
    const Element* element = Root().FindChild(name);
    return element == nullptr ? nullptr : FindElementState(*element);
  }
};

TEST_F(RegionTest, SizeIsRoundedUpAndTheRecordDescribesTheChild) {
  ImVec2 child_size;
  ImGuiWindowFlags child_flags = 0;
  RunFrame([&] {
    ImGui::SetCursorPos(ImVec2(30.0f, 40.0f));
    Region({"Tiny", ImVec2(10.2f, 0.5f)}, [&] {
      // Inside the body the child is the current window; once Region returns, it is the page
      // again. Size and flags therefore have to be captured here.
      child_size = ImGui::GetCurrentWindow()->Size;
      child_flags = ImGui::GetCurrentWindow()->Flags;
    });
  });
  EXPECT_EQ(child_size.x, 11.0f);
  EXPECT_EQ(child_size.y, 1.0f);
  // Masked, because ImGui adds flags of its own to a child, such as the ChildWindow flag checked
  // next.
  EXPECT_EQ(child_flags & kRegionWindowFlags, kRegionWindowFlags);
  EXPECT_NE(child_flags & ImGuiWindowFlags_ChildWindow, 0);
  const ElementState* state = StateOf("Tiny");
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->text, "Tiny");
  ASSERT_TRUE(state->globalPosition.has_value());
  // The region went to cursor (30, 40) and its screen position has the same numbers, because the
  // page begins at the screen's origin.
  EXPECT_EQ(state->globalPosition->x, 30.0f);
  EXPECT_EQ(state->globalPosition->y, 40.0f);
  ASSERT_TRUE(state->size.has_value());
  EXPECT_EQ(state->size->x, 11.0f);
  EXPECT_EQ(state->size->y, 1.0f);
  EXPECT_EQ(state->state, kControlNormal);
  // Only what a region writes.
  EXPECT_FALSE(state->itemId.has_value());
  EXPECT_FALSE(state->localPosition.has_value());
  EXPECT_FALSE(state->checked.has_value());
}

// One row of the flag table: what the caller passes in and what RegionWindowFlags must make of it.
struct FlagsCase {
  const char* name;
  ImGuiWindowFlags given;
  ImGuiWindowFlags expected;
};

// googletest finds this overload by argument lookup and prints the case's name in its messages;
// otherwise it would print the struct's raw bytes.
void PrintTo(const FlagsCase& c, std::ostream* out) { *out << c.name; }

class StackFlagsTest : public RegionTest, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(StackFlagsTest, ScrollingIsOffUnlessAScrollBarIsAskedFor) {
  const FlagsCase& c = GetParam();
  // The rule is checked first as a plain function, then below on the flags of a window that Stack
  // really opened.
  EXPECT_EQ(RegionWindowFlags(c.given), c.expected);
  ImGuiWindowFlags child_flags = 0;
  ImVec2 child_position;
  RunFrame([&] {
    Stack({.name = "Stack", .size = ImVec2(50.0f, 40.0f), .position = ImVec2(7.0f, 9.0f),
           .flags = c.given},
          [&] {
            child_flags = ImGui::GetCurrentWindow()->Flags;
            child_position = ImGui::GetCurrentWindow()->Pos;
          });
  });
  // Limits the comparison to the flags the rule deals with. ImGui's own additions to the child
  // drop out, while a scroll bar flag that is lost or added by mistake still fails.
  constexpr ImGuiWindowFlags kAsked =
      kRegionWindowFlags | ImGuiWindowFlags_HorizontalScrollbar |
      ImGuiWindowFlags_AlwaysVerticalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar |
      ImGuiWindowFlags_NoInputs;
  EXPECT_EQ(child_flags & kAsked, c.expected & kAsked);
  EXPECT_EQ(child_position.x, 7.0f);
  EXPECT_EQ(child_position.y, 9.0f);
  ASSERT_NE(StateOf("Stack"), nullptr);
}

// With no scroll bar flag, kRegionWindowFlags are added and the caller's flags kept: NoInputs
// becomes NoInputs | kRegionWindowFlags. With any of the three scroll bar flags, the value comes
// back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Flags, StackFlagsTest,
    ::testing::Values(
        FlagsCase{"none", 0, kRegionWindowFlags},
        FlagsCase{"no inputs", ImGuiWindowFlags_NoInputs,
                  ImGuiWindowFlags_NoInputs | kRegionWindowFlags},
        FlagsCase{"horizontal scroll bar", ImGuiWindowFlags_HorizontalScrollbar,
                  ImGuiWindowFlags_HorizontalScrollbar},
        FlagsCase{"always a vertical scroll bar", ImGuiWindowFlags_AlwaysVerticalScrollbar,
                  ImGuiWindowFlags_AlwaysVerticalScrollbar},
        FlagsCase{"always a horizontal scroll bar", ImGuiWindowFlags_AlwaysHorizontalScrollbar,
                  ImGuiWindowFlags_AlwaysHorizontalScrollbar}));

TEST_F(RegionTest, AClippedChildDrawsNoBodyKeepsItsRecordAndStillEnds) {
  int bodies = 0;
  // Returns to the same named region at a height chosen by the caller, so the visible and the
  // clipped frames work on one element.
  auto draw = [&](float y) {
    ImGui::SetCursorPos(ImVec2(0.0f, y));
    Region({"Far", ImVec2(40.0f, 20.0f)}, [&] { ++bodies; });
    // The child was ended: drawing goes on in the page.
    EXPECT_STREQ(ImGui::GetCurrentWindow()->Name, "Page");
  };
  RunFrame([&] { draw(10.0f); });
  ASSERT_EQ(bodies, 1);
  ASSERT_NE(StateOf("Far"), nullptr);
  // A copy, not a pointer, since later frames may write to the record itself.
  const ElementState before = *StateOf("Far");
  // y = 1000 puts the region outside the visible page. Over both frames the body count must stay
  // at 1.
  for (int frame = 0; frame < 2; ++frame) RunFrame([&] { draw(1000.0f); });
  EXPECT_EQ(bodies, 1);
  const ElementState* after = StateOf("Far");
  ASSERT_NE(after, nullptr);
  // The record still holds 10 from the last visible frame, not 1000: a clipped drawing leaves the
  // position alone.
  EXPECT_EQ(after->globalPosition->y, before.globalPosition->y);
  EXPECT_EQ(after->globalPosition->y, 10.0f);
  // The element itself was entered, though: its frame stamp is the last frame's.
  EXPECT_EQ(Root().FindChild("Far")->Frame(), static_cast<std::uint64_t>(ImGui::GetFrameCount()));
}

TEST_F(RegionTest, StateFollowsTheDisabledBlock) {
  // Goes from disabled to normal and back on one element, so a state left over from the frame
  // before would be caught in both directions.
  for (const bool disabled : {true, false, true}) {
    RunFrame([&] {
      ScopedDisabled block(disabled);
      Region({"Maybe", ImVec2(30.0f, 30.0f)}, [] {});
    });
    ASSERT_NE(StateOf("Maybe"), nullptr);
    EXPECT_EQ(StateOf("Maybe")->state, disabled ? kControlDisabled : kControlNormal);
  }
}

TEST_F(RegionTest, OneRegionDrawnTwiceKeepsOneRecordWithTheSecondValues) {
  // Between the two drawings the test spoils the record; the second drawing writes it again.
  int second_bodies = 0;
  // The first frame creates the element and the second finds it already there; the outcome has to
  // be the same.
  for (int frame = 0; frame < 2; ++frame) {
    RunFrame([&] {
      ImGui::SetCursorPos(ImVec2(20.0f, 30.0f));
      Region({"Twice", ImVec2(30.0f, 40.0f)}, [] {});
      // StateOf gives only const access, so the record is fetched by its key and cast back. The
      // cast is valid because ElementState is the type kept under kElementStateKey.
      ElementState* state = static_cast<ElementState*>(
          Root().FindChild("Twice")->FindRecord(kElementStateKey));
      // A failing ASSERT leaves only the function it stands in, here the lambda. The frame still
      // closes and the test goes on after RunFrame.
      ASSERT_NE(state, nullptr);
      state->text = "spoilt";
      state->globalPosition = ImVec2(-5.0f, -5.0f);
      state->size = ImVec2(1.0f, 1.0f);
      Region({"Twice", ImVec2(30.0f, 40.0f)}, [&] { ++second_bodies; });
    });
    // Both drawings resolve to one element by name, so the root has one child even after four
    // calls.
    EXPECT_EQ(Root().ChildCount(), 1u);
    const ElementState* state = StateOf("Twice");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->text, "Twice");
    // The library appends the second drawing to the child window the first one placed.
    EXPECT_EQ(state->globalPosition->x, 20.0f);
    EXPECT_EQ(state->globalPosition->y, 30.0f);
    EXPECT_EQ(state->size->x, 30.0f);
    EXPECT_EQ(state->size->y, 40.0f);
  }
  // One run of the second body for each of the two frames: drawing a name again doesn't suppress
  // its content.
  EXPECT_EQ(second_bodies, 2);
}

TEST_F(RegionTest, TheRegionsBodyIsInItsElementAndStartsAtTheOrigin) {
  Element* inside = nullptr;
  // Starts at a value the body can't produce, so the zeros below prove that the body ran and wrote
  // it.
  ImVec2 cursor(-1.0f, -1.0f);
  RunFrame([&] {
    ImGui::SetCursorPos(ImVec2(20.0f, 20.0f));
    // The offset is added to the cursor: 20 + 5 = 25 and 20 + 6 = 26 on screen, while inside the
    // child the cursor starts again at (0, 0).
    ShiftedRegion({"Outer", ImVec2(100.0f, 100.0f), ImVec2(5.0f, 6.0f)}, [&] {
      cursor = ImGui::GetCursorPos();
      ClickableContainer({"Inner", ImVec2(10.0f, 10.0f)}, [&] { inside = CurrentElement(); });
    });
  });
  EXPECT_EQ(cursor.x, 0.0f);
  EXPECT_EQ(cursor.y, 0.0f);
  ASSERT_NE(Root().FindChild("Outer"), nullptr);
  // Compares pointers: the current element in the inner body is the very node found under Outer,
  // not another one with the same name.
  EXPECT_EQ(inside, Root().FindChild("Outer")->FindChild("Inner"));
  EXPECT_EQ(StateOf("Outer")->globalPosition->x, 25.0f);
  EXPECT_EQ(StateOf("Outer")->globalPosition->y, 26.0f);
}

TEST_F(RegionTest, ARegionIsOneItemAndPutsTheCursorBack) {
  ImVec2 after;
  ImVec2 item_size;
  RunFrame([&] {
    ImGui::SetCursorPos(ImVec2(10.0f, 10.0f));
    Region({"Block", ImVec2(50.0f, 20.0f)}, [] {});
    // GetItemRectSize speaks of the last item submitted, so it has to be read right after the
    // region and before anything else is drawn.
    item_size = ImGui::GetItemRectSize();
    after = ImGui::GetCursorPos();
  });
  EXPECT_EQ(item_size.x, 50.0f);
  EXPECT_EQ(item_size.y, 20.0f);
  // Its cursor scope restores the entry position: what follows is placed by the caller.
  EXPECT_EQ(after.x, 10.0f);
  EXPECT_EQ(after.y, 10.0f);
}

TEST_F(RegionTest, ContainersPlaceTheirBodyAndPutTheCursorBack) {
  ImVec2 body_cursor;
  ImVec2 after;
  Element* named = nullptr;
  Element* current = nullptr;
  ImVec2 measured;
  RunFrame([&] {
    ImGui::SetCursorPos(ImVec2(3.0f, 4.0f));
    // The position replaces the cursor instead of adding to it: the body starts at (40, 50), not
    // at (43, 54). The element pointer is an output that hands the caller the node the container
    // entered.
    NamedContainer({.position = ImVec2(40.0f, 50.0f), .name = "Block", .element = &named}, [&] {
      body_cursor = ImGui::GetCursorPos();
      current = CurrentElement();
      MeasuredContainer({.position = ImVec2(40.0f, 50.0f), .size = &measured},
                        [] { ImGui::Dummy(ImVec2(25.0f, 15.0f)); });
    });
    after = ImGui::GetCursorPos();
  });
  EXPECT_EQ(body_cursor.x, 40.0f);
  EXPECT_EQ(body_cursor.y, 50.0f);
  EXPECT_EQ(after.x, 3.0f);
  EXPECT_EQ(after.y, 4.0f);
  EXPECT_EQ(named, Root().FindChild("Block"));
  EXPECT_EQ(current, named);
  // The measured width includes one item spacing after the 25 wide item, but the height is the
  // bare 15. With a spacing of 8, for instance, the result would be 33 × 15.
  EXPECT_EQ(measured.x, 25.0f + ImGui::GetStyle().ItemSpacing.x);
  EXPECT_EQ(measured.y, 15.0f);
}

TEST_F(RegionTest, ContainersRunTheSeparatorsOfTheirLevel) {
  // Three named items in a horizontal row stand on one line.
  std::vector<ImVec2> positions;
  RunFrame([&] {
    const bool horizontal = true;
    // The scopes are locals of the lambda and unwind in reverse order: the item scope closes
    // before the row scope around it.
    ScopedSameLine row(horizontal);
    ItemScope item(LayoutState::Get());
    ImGui::BeginGroup();
    for (int i = 0; i < 3; ++i) {
      // All three share one name, so their places can't come from the name; only the separators
      // that run between items move them. Each position is read before the item is drawn.
      NamedItem("Cell", [&] {
        positions.push_back(ImGui::GetCursorPos());
        ImGui::Dummy(ImVec2(10.0f, 10.0f));
      });
    }
    ImGui::EndGroup();
  });
  // Guards the indexing below in case a body was skipped.
  ASSERT_EQ(positions.size(), 3u);
  EXPECT_EQ(positions[1].y, positions[0].y);
  EXPECT_EQ(positions[2].y, positions[0].y);
  EXPECT_GT(positions[2].x, positions[1].x);
  EXPECT_GT(positions[1].x, positions[0].x);
}

TEST_F(RegionTest, EveryScopeIsReleasedWhenABodyThrows) {
  const std::int64_t level = LayoutState::Get().level;
  RunFrame([&] {
    const ImVec2 cursor = ImGui::GetCursorPos();
    ImGuiWindow* page = ImGui::GetCurrentWindow();
    // Depths and pointers are noted before the throw, so each scope can be checked against its own
    // entry value and not against an assumed zero.
    const int ids = page->IDStack.Size;
    const int groups = Library().GroupStack.Size;
    Element* root = CurrentElement();
    // The throw comes from the innermost of four nested containers, so the exception unwinds
    // through each of the others on its way out. The runtime_error has to arrive here unchanged.
    EXPECT_THROW(
        NamedContainer({.position = ImVec2(5.0f, 5.0f), .name = "Outer", .nested = true}, [&] {
          Stack({.name = "Stack", .size = ImVec2(80.0f, 80.0f)}, [&] {
            ClickArea({.name = "Area", .size = ImVec2(40.0f, 40.0f)}, [&] {
              MeasuredContainer({}, [] { throw std::runtime_error("body"); });
            });
          });
        }),
        std::runtime_error);
    // Had the child windows not been ended, one of them would still be current here instead of the
    // page.
    EXPECT_EQ(ImGui::GetCurrentWindow(), page);
    EXPECT_EQ(page->IDStack.Size, ids);
    EXPECT_EQ(Library().GroupStack.Size, groups);
    EXPECT_EQ(CurrentElement(), root);
    EXPECT_EQ(LayoutState::Get().level, level);
    EXPECT_EQ(ImGui::GetCursorPos().x, cursor.x);
    EXPECT_EQ(ImGui::GetCursorPos().y, cursor.y);
  });
  // The next frame draws as if nothing had happened.
  bool drawn = false;
  RunFrame([&] { Region({"After", ImVec2(10.0f, 10.0f)}, [&] { drawn = true; }); });
  EXPECT_TRUE(drawn);
}

// The pages' region forms make the same child, element and record as the regions they map onto.
TEST_F(RegionTest, ThePagesRegionFormsAreTheRegionsTheyMapOnto) {
  // What the child window looked like from inside the body, kept as plain values so two drawings
  // can be compared after their frames are over.
  struct Seen {
    ImVec2 position;
    ImVec2 size;
    ImGuiWindowFlags flags = 0;
  };
  // Each call runs a whole frame from the same cursor, so any difference between two results comes
  // from the region form alone.
  const auto draw = [&](const std::function<void(Body)>& region) {
    Seen seen;
    RunFrame([&] {
      ImGui::SetCursorPos(ImVec2(12.0f, 14.0f));
      region([&] {
        seen.position = ImGui::GetCurrentWindow()->Pos;
        seen.size = ImGui::GetCurrentWindow()->Size;
        seen.flags = ImGui::GetCurrentWindow()->Flags;
      });
    });
    return seen;
  };
  // The two drawings come in as arguments, and C++ doesn't fix which runs first. Each is a
  // complete frame with the same start, so the order doesn't affect the comparison. The record is
  // read afterwards by the name both share.
  const auto expect_same = [&](const Seen& a, const Seen& b, const char* name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(a.position.x, b.position.x);
    EXPECT_EQ(a.position.y, b.position.y);
    EXPECT_EQ(a.size.x, b.size.x);
    EXPECT_EQ(a.size.y, b.size.y);
    EXPECT_EQ(a.flags, b.flags);
    ASSERT_NE(StateOf(name), nullptr);
    EXPECT_EQ(StateOf(name)->text, name);
  };
  // The fractional width of 30.5 makes both forms go through the rounding as well.
  expect_same(draw([](Body body) { ClickArea({"Area", ImVec2(30.5f, 20.0f), 0x2B}, body); }),
              draw([](Body body) { StackContent("Area", ImVec2(30.5f, 20.0f), 0x2B, body); }),
              "Area");
  expect_same(draw([](Body body) { ClickableContainer({"Box", ImVec2(24.0f, 24.0f)}, body); }),
              draw([](Body body) { Region({"Box", ImVec2(24.0f, 24.0f)}, body); }), "Box");
  const Seen shifted = draw([](Body body) {
    ShiftedClickableContainer({"Moved", ImVec2(50.0f, 10.0f), ImVec2(0.0f, 24.0f)}, body);
  });
  expect_same(shifted, draw([](Body body) {
                ShiftedRegion({"Moved", ImVec2(50.0f, 10.0f), ImVec2(0.0f, 24.0f)}, body);
              }),
              "Moved");
  // The cursor's 14 plus the shift of 24.
  EXPECT_EQ(shifted.position.y, 38.0f);
  // The flags of the frame's content region: 0x2B gets no scrolling added, 0x3B.
  EXPECT_EQ(RegionWindowFlags(0x2B), 0x3B);
  // The window is masked with the same bits, leaving out what ImGui adds. 0x3B is 0x2B with the
  // single bit 0x10 added.
  EXPECT_EQ(draw([](Body body) { ClickArea({"Content", ImVec2(10, 10), 0x2B}, body); }).flags &
                0x3B,
            0x3B);
}

TEST_F(RegionTest, WithoutAnElementTreeNothingIsRecorded) {
  bool drawn = false;
  // Opens and closes the frame and the window by hand instead of through RunFrame, so no element
  // tree is entered around the region. Begin and End must still be paired before Render.
  ui_->NewFrame();
  ImGui::Begin("Loose", nullptr, kPageFlags);
  Region({"NoTree", ImVec2(10.0f, 10.0f)}, [&] { drawn = true; });
  ImGui::End();
  ui_->Render();
  EXPECT_TRUE(drawn);
  // The body ran, but the region created no element.
  EXPECT_EQ(Root().ChildCount(), 0u);
}

}  // namespace
}  // namespace quor::appcore::ui
