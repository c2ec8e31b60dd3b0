// Buttons and clickable controls in headless frames, with the mouse and keys through the library's
// io: ids, callbacks frame by frame, activation, the hand cursor, placement and the state record.
#include "appcore/graphics/controls_button.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/tests/controls_test_support.h"

namespace quor::appcore::ui {
namespace {

// Adds nothing to the headless frames. The placement suite derives from it too, so a member or
// set-up step added here also reaches the parameterised cases.
class ButtonTest : public testing::HeadlessFrames {};

// Records the reports of the test engine's hooks.
struct EngineLog {
  // The hooks are plain static functions with no object to write to, so the log is static. It
  // outlives a single test, and a test must clear it before counting.
  static inline std::vector<ImGuiID> added;
  static inline std::vector<std::string> labels;
  static void ItemAdd(ImGuiID id, ImVec2, ImVec2) { added.push_back(id); }
  static void ItemInfo(ImGuiID, std::string_view label, int) { labels.emplace_back(label); }
};

// Two frames run with the mouse over the unlabelled button, first up and then down, so exactly one
// press reaches it. The labelled button beside it shows what a report looks like when there is an
// id.
TEST_F(ButtonTest, WithoutLabelTheIdIsZeroAndNothingIsReported) {
  const TestEngineItemHooks hooks{&EngineLog::ItemAdd, &EngineLog::ItemInfo};
  // The struct is a local of this test, so the earlier hooks go back before it ends; otherwise a
  // later frame could call through a dangling pointer.
  const TestEngineItemHooks* previous = SetTestEngineItemHooks(&hooks);
  EngineLog::added.clear();
  EngineLog::labels.clear();
  // Starts at 1 because the expected id is 0: a body that never ran would otherwise pass
  // unnoticed.
  ImGuiID unlabelled = 1;
  ImGuiID labelled = 0;
  ImGuiID expected = 0;
  int clicks = 0;
  MouseAt(5.0f, 5.0f);
  for (const bool down : {false, true}) {
    MouseDown(down);
    RunFrame([&] {
      Library().TestEngineHookItems = true;
      Button({.size = ImVec2(20.0f, 20.0f), .position = ImVec2(0.0f, 0.0f),
              .onClick = [&] { ++clicks; }},
             [&] { unlabelled = ImGui::GetItemID(); });
      Button({.label = "Named", .size = ImVec2(20.0f, 20.0f), .position = ImVec2(50.0f, 0.0f)},
             [&] { labelled = ImGui::GetItemID(); });
      // GetID hashes the label with the id stack of the place where it is called, so this has to
      // run in the same window as the button with nothing pushed in between.
      expected = ImGui::GetID("Named");
    });
  }
  SetTestEngineItemHooks(previous);
  EXPECT_EQ(unlabelled, 0u);
  EXPECT_EQ(labelled, expected);
  // Clickable all the same.
  EXPECT_EQ(clicks, 1);
  // One entry for each of the two frames, both from the labelled button.
  EXPECT_EQ(EngineLog::added, (std::vector<ImGuiID>{expected, expected}));
  EXPECT_EQ(EngineLog::labels, (std::vector<std::string>{"Named", "Named"}));

  // With the context's item hooks off nothing is reported either.
  EngineLog::added.clear();
  // The same hooks go back in, so the context's flag is the only thing that can silence the
  // report.
  SetTestEngineItemHooks(&hooks);
  RunFrame([&] {
    Library().TestEngineHookItems = false;
    Button({.label = "Named", .size = ImVec2(20.0f, 20.0f)}, [] {});
  });
  SetTestEngineItemHooks(previous);
  EXPECT_TRUE(EngineLog::added.empty());
}

// Each callback adds its letter, so the string shows both which callbacks ran in a frame and in
// what order: "HC" means hover before click.
TEST_F(ButtonTest, CallbacksFollowTheMouseFrameByFrame) {
  struct Step {
    ImVec2 mouse;
    bool down;
    const char* expected;  // H hovered, L left (not hovered), C clicked
  };
  // The rows are one continuous session: each relies on the mouse and active item left by the row
  // before, so they can't be reordered. Target covers 0 to 30 on both axes and Other covers x 140
  // to 170 and y 0 to 30. So (150, 15) presses Other, while (150, 150) hits neither.
  const Step steps[] = {
      {{150.0f, 150.0f}, false, "L"},  // outside
      {{15.0f, 15.0f}, false, "H"},    // over
      {{15.0f, 15.0f}, true, "HC"},    // pressed: the click is in the press frame
      {{16.0f, 15.0f}, true, "H"},     // held
      {{16.0f, 15.0f}, false, "H"},    // released: no second click
      {{150.0f, 15.0f}, false, "L"},   // gone
      {{150.0f, 15.0f}, true, "L"},    // pressed elsewhere
      {{15.0f, 15.0f}, true, "L"},     // dragged in while held elsewhere: another item is active
  };
  for (const Step& step : steps) {
    MouseAt(step.mouse.x, step.mouse.y);
    MouseDown(step.down);
    std::string events;
    RunFrame([&] {
      Button({.label = "Target", .size = ImVec2(30.0f, 30.0f), .position = ImVec2(0.0f, 0.0f),
              .onHover = [&] { events += 'H'; },
              .onLeave = [&] { events += 'L'; },
              .onClick = [&] { events += 'C'; }},
             [] {});
      // An item under the mouse at its press, so that holding there makes it active.
      ImGui::SetCursorPos(ImVec2(140.0f, 0.0f));
      ImGui::Button("Other", ImVec2(30.0f, 30.0f));
    });
    EXPECT_EQ(events, step.expected) << step.mouse.x << ", " << step.mouse.y << ", down "
                                     << step.down;
  }
}

TEST_F(ButtonTest, HoverFlagsDecideOnlyTheHoverCallback) {
  // While another item is active, a plain hover test fails; the flag that allows it does not.
  MouseAt(150.0f, 15.0f);
  MouseDown(true);
  RunFrame([] {
    ImGui::SetCursorPos(ImVec2(140.0f, 0.0f));
    ImGui::Button("Other", ImVec2(30.0f, 30.0f));
  });
  // The mouse moves without a release, so Other is still the active item when Target is tested in
  // the next frame.
  MouseAt(15.0f, 15.0f);
  std::string events;
  RunFrame([&] {
    Button({.label = "Target", .size = ImVec2(30.0f, 30.0f), .position = ImVec2(0.0f, 0.0f),
            .onHover = [&] { events += 'H'; },
            .onLeave = [&] { events += 'L'; },
            .hoverFlags = ImGuiHoveredFlags_AllowWhenBlockedByActiveItem},
           [] {});
    ImGui::SetCursorPos(ImVec2(140.0f, 0.0f));
    ImGui::Button("Other", ImVec2(30.0f, 30.0f));
  });
  // Both letters in one frame: the hover test used the flag and passed, while the leave test
  // ignored it and saw the button as not hovered.
  EXPECT_EQ(events, "HL");
}

TEST_F(ButtonTest, AnExplicitIdReplacesTheLabelsAndAnEmptyOneThrows) {
  // The option is a pointer to an optional, which gives three cases: no pointer uses the label's
  // id, a filled optional replaces it, and an empty one throws. Both optionals are named locals
  // because their addresses are passed.
  const std::optional<ImGuiID> given = 0x1234u;
  const std::optional<ImGuiID> empty;
  ImGuiID seen = 0;
  RunFrame([&] {
    Button({.label = "Named", .size = ImVec2(10.0f, 10.0f), .explicitId = &given},
           [&] { seen = ImGui::GetItemID(); });
    // Taken just before the throwing call. The position (100, 100) makes a leak visible: a cursor
    // that was moved and not put back would read y = 100.
    const std::int64_t level = LayoutState::Get().level;
    const ImVec2 cursor = ImGui::GetCursorPos();
    EXPECT_THROW(Button({.label = "Named", .size = ImVec2(10.0f, 10.0f),
                         .position = ImVec2(100.0f, 100.0f), .explicitId = &empty},
                        [] {}),
                 std::bad_optional_access);
    EXPECT_EQ(LayoutState::Get().level, level);
    EXPECT_EQ(ImGui::GetCursorPos().y, cursor.y);
    // Without a label there is no id to replace.
    Button({.size = ImVec2(10.0f, 10.0f), .explicitId = &empty}, [] {});
  });
  EXPECT_EQ(seen, 0x1234u);
}

TEST_F(ButtonTest, ASkippedWindowRunsNothing) {
  int calls = 0;
  MouseAt(5.0f, 5.0f);
  // Down and then up, so that neither a press nor a release gets through. The counter also covers
  // the leave callback and the body.
  for (const bool down : {true, false}) {
    MouseDown(down);
    RunFrame([&] {
      // A child window far below the page's bottom skips its items.
      ImGui::SetCursorPos(ImVec2(0.0f, 1000.0f));
      ImGui::BeginChild("Clipped", ImVec2(400.0f, 400.0f));
      // Checks the premise first, so that a child that is drawn after all fails here and not as a
      // puzzling count.
      ASSERT_TRUE(ImGui::GetCurrentWindow()->SkipItems);
      Button({.label = "Hidden", .size = ImVec2(400.0f, 400.0f), .position = ImVec2(0.0f, 0.0f),
              .onHover = [&] { ++calls; },
              .onLeave = [&] { ++calls; },
              .onClick = [&] { ++calls; }},
             [&] { ++calls; });
      // The library wants EndChild after every BeginChild, even when the child is clipped.
      ImGui::EndChild();
    });
  }
  EXPECT_EQ(calls, 0);
}

// One placement and the screen coordinates it must give. The expected values count from the page's
// origin, so they include the child's offset of (10, 20).
struct PlacementCase {
  const char* name;
  std::optional<ImVec2> position;
  std::optional<ImVec2> alignment;
  Padding padding;
  ImVec2 item;  // screen top-left of the item
  ImVec2 body;  // screen cursor in the body
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Failures then show the case's name instead of its raw bytes.
void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second Test base
// beside the fixture's own.
class ButtonPlacementTest : public ButtonTest, public ::testing::WithParamInterface<PlacementCase> {};

// The child starts at (10, 20) and its cursor at (3, 4), so a button with neither position nor
// alignment lands at (13, 24).
TEST_P(ButtonPlacementTest, PlacesTheItemAndTheBody) {
  const PlacementCase& c = GetParam();
  ImVec2 item;
  ImVec2 body;
  ImVec2 after;
  RunFrame([&] {
    ImGui::SetCursorPos(ImVec2(10.0f, 20.0f));
    Region({"Child", ImVec2(100.0f, 50.0f)}, [&] {
      ImGui::SetCursorPos(ImVec2(3.0f, 4.0f));
      Button({.label = "B", .size = ImVec2(20.0f, 10.0f), .position = c.position,
              .alignment = c.alignment, .padding = c.padding},
             [&] {
               // Inside the body the last item is still the button, so this reads its own
               // rectangle.
               item = ImGui::GetItemRectMin();
               body = ImGui::GetCursorScreenPos();
             });
      // Read inside the region, so it is in the child's coordinates and comparable with the (3, 4)
      // set above.
      after = ImGui::GetCursorPos();
    });
  });
  EXPECT_EQ(item.x, c.item.x);
  EXPECT_EQ(item.y, c.item.y);
  EXPECT_EQ(body.x, c.body.x);
  EXPECT_EQ(body.y, c.body.y);
  // The button's cursor scope puts the cursor back.
  EXPECT_EQ(after.x, 3.0f);
  EXPECT_EQ(after.y, 4.0f);
}

// Alignment shares out the space the button leaves free: 100 - 20 = 80 across and 50 - 10 = 40
// down. Centred gives 10 + 40 = 50 and 20 + 20 = 40; bottom right gives 10 + 80 = 90 and 20 + 40 =
// 60. In the padding row the first number is the top and the third the left, so the body moves
// from (40, 25) to (47, 27) while the item stays. The two 100s are the sides that must have no
// effect.
INSTANTIATE_TEST_SUITE_P(
    Placement, ButtonPlacementTest,
    ::testing::Values(
        PlacementCase{"at the cursor", std::nullopt, std::nullopt, {}, {13, 24}, {13, 24}},
        PlacementCase{"at a position", ImVec2(30, 5), std::nullopt, {}, {40, 25}, {40, 25}},
        PlacementCase{"centred in the child", std::nullopt, ImVec2(0.5f, 0.5f), {}, {50, 40},
                      {50, 40}},
        PlacementCase{"bottom right", std::nullopt, ImVec2(1.0f, 1.0f), {}, {90, 60}, {90, 60}},
        PlacementCase{"the position wins over the alignment", ImVec2(30, 5), ImVec2(1.0f, 1.0f),
                      {}, {40, 25}, {40, 25}},
        PlacementCase{"padding moves the body by left and top", ImVec2(30, 5), std::nullopt,
                      {2, 100, 7, 100}, {40, 25}, {47, 27}}));

class ClickableTest : public testing::HeadlessFrames {
 protected:
  // One frame of the control at (20, 30), 40 x 20; returns what it reported.
  ClickableState Draw(int* activations, int* body_state = nullptr) {
    // The control fills this in through the pointer in its options; -1 is only a starting marker.
    ClickableState state{-1, false};
    RunFrame([&] {
      ClickableControl({.position = ImVec2(20.0f, 30.0f), .size = ImVec2(40.0f, 20.0f),
                        .label = "Go", .onActivate = [&] { ++*activations; }, .state = &state},
                       [&](int interaction) {
                         if (body_state != nullptr) *body_state = interaction;
                       });
      // Read within the frame, after the control, because the library resets the cursor to the
      // arrow at the start of each frame.
      cursor_ = ImGui::GetMouseCursor();
      id_ = ImGui::GetID("Go");
    });
    return state;
  }

  // Both hold what the latest Draw saw. The id is 0 until then, so a test that focuses the control
  // by id has to draw it once first.
  ImGuiMouseCursor cursor_ = ImGuiMouseCursor_Arrow;
  ImGuiID id_ = 0;
};

// Unlike Button, which clicks on the press, this control activates on the release, and only if the
// mouse is still over it.
TEST_F(ClickableTest, AReleaseOverTheItemActivatesOnce) {
  struct Step {
    ImVec2 mouse;
    bool down;
    int interaction;
    bool pressed;
    bool hand;
  };
  // The control covers x 20 to 60 and y 30 to 50. The rows form one session, so each starts from
  // the hold or hover left by the one before.
  const Step steps[] = {
      {{5, 5}, false, kInteractionNone, false, false},
      {{30, 35}, false, kInteractionHovered, false, true},
      {{30, 35}, true, kInteractionHeld, false, true},
      {{31, 36}, true, kInteractionHeld, false, true},
      {{31, 36}, false, kInteractionHovered, true, true},
      {{31, 36}, false, kInteractionHovered, false, true},
      // Held and dragged out: still held, the hand stays; released outside: nothing.
      {{31, 36}, true, kInteractionHeld, false, true},
      {{200, 200}, true, kInteractionHeld, false, true},
      {{200, 200}, false, kInteractionNone, false, false},
  };
  int activations = 0;
  std::vector<int> activations_after;
  for (const Step& step : steps) {
    MouseAt(step.mouse.x, step.mouse.y);
    MouseDown(step.down);
    int body_state = -1;
    const ClickableState state = Draw(&activations, &body_state);
    SCOPED_TRACE(::testing::Message() << step.mouse.x << ", " << step.mouse.y << ", down " << step.down);
    EXPECT_EQ(state.interaction, step.interaction);
    EXPECT_EQ(body_state, step.interaction);
    EXPECT_EQ(state.pressed, step.pressed);
    EXPECT_EQ(cursor_ == ImGuiMouseCursor_Hand, step.hand);
    // Keeps the running total, not just the final one, so the list shows which step activated: the
    // fifth, the first release.
    activations_after.push_back(activations);
  }
  EXPECT_EQ(activations_after, (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 1}));
}

TEST_F(ClickableTest, EnterActivatesTheFocusedControl) {
  int activations = 0;
  Draw(&activations);
  // Enter without the focus does nothing.
  ImGuiIO& io = ImGui::GetIO();
  // KeysDown is indexed by the backend's own key numbers, and KeyMap translates the library's key
  // to one of them.
  const int enter = io.KeyMap[ImGuiKey_Enter];
  io.KeysDown[enter] = true;
  Draw(&activations);
  io.KeysDown[enter] = false;
  EXPECT_EQ(activations, 0);

  // Draws the control by hand because the focus has to be set inside a frame, where there is a
  // current window. Enter is up in this frame and the next, so the later press counts as a new
  // one.
  RunFrame([&] {
    ClickableControl({.position = ImVec2(20.0f, 30.0f), .size = ImVec2(40.0f, 20.0f),
                      .label = "Go", .onActivate = [&] { ++activations; }},
                     [](int) {});
    ImGui::SetFocusID(id_, ImGui::GetCurrentWindow());
  });
  Draw(&activations);
  ASSERT_EQ(Library().NavId, id_);
  io.KeysDown[enter] = true;
  const ClickableState state = Draw(&activations);
  EXPECT_TRUE(state.pressed);
  EXPECT_EQ(activations, 1);
  // Held down, the key presses no more.
  Draw(&activations);
  io.KeysDown[enter] = false;
  EXPECT_EQ(activations, 1);
}

TEST_F(ClickableTest, TheRecordHoldsTheItemAndItsPlace) {
  int activations = 0;
  RunFrame([&] {
    ImGui::SetCursorPos(ImVec2(5.0f, 5.0f));
    Region({"Panel", ImVec2(200.0f, 200.0f)}, [&] {
      ClickableControl({.position = ImVec2(20.0f, 30.0f), .size = ImVec2(40.0f, 20.0f),
                        .label = "Go", .onActivate = [&] { ++activations; }},
                       [](int) {});
      // Taken inside the region, where the control was drawn, so that both ids are hashed from the
      // same id stack.
      id_ = ImGui::GetID("Go");
    });
  });
  const Element* element = Root().FindChild("Panel");
  ASSERT_NE(element, nullptr);
  element = element->FindChild("Go");
  ASSERT_NE(element, nullptr);
  const ElementState* state = FindElementState(*element);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->itemId, id_);
  EXPECT_EQ(state->text, "Go");
  EXPECT_EQ(state->state, kControlNormal);
  EXPECT_EQ(state->localPosition->x, 20.0f);
  EXPECT_EQ(state->localPosition->y, 30.0f);
  // The local position plus the region's own: 5 + 20 = 25 across and 5 + 30 = 35 down.
  EXPECT_EQ(state->globalPosition->x, 25.0f);
  EXPECT_EQ(state->globalPosition->y, 35.0f);
  EXPECT_EQ(state->size->x, 40.0f);
  EXPECT_EQ(state->size->y, 20.0f);
}

TEST_F(ClickableTest, IdentifiedControlsWithOneLabelStayApart) {
  ImGuiID first = 0;
  ImGuiID second = 0;
  ImGuiID expected = 0;
  RunFrame([&] {
    ImGui::PushID("A");
    expected = ImGui::GetID("Same");
    ImGui::PopID();
    IdentifiedControl({"A", {.position = ImVec2(0, 0), .size = ImVec2(10, 10), .label = "Same"}},
                      [&](int) { first = ImGui::GetItemID(); });
    IdentifiedControl({"B", {.position = ImVec2(20, 0), .size = ImVec2(10, 10), .label = "Same"}},
                      [&](int) { second = ImGui::GetItemID(); });
  });
  // The control's id is its label hashed under its identifier, the same as a PushID of "A"
  // followed by GetID.
  EXPECT_EQ(first, expected);
  // Rules out a second id that differs from the first only because it was never set.
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);
}

// Both kinds of control let the body's exception through to the caller and still undo their
// groups, ids, current element and cursor, so the rest of the frame can go on drawing.
TEST_F(ClickableTest, ScopesAreReleasedWhenTheBodyThrows) {
  RunFrame([&] {
    const ImVec2 cursor = ImGui::GetCursorPos();
    const int groups = Library().GroupStack.Size;
    EXPECT_THROW(IdentifiedControl({"Id", {.size = ImVec2(10, 10), .label = "Boom"}},
                                   [](int) { throw std::runtime_error("body"); }),
                 std::runtime_error);
    EXPECT_THROW(Button({.size = ImVec2(10, 10)}, [] { throw std::runtime_error("body"); }),
                 std::runtime_error);
    EXPECT_EQ(Library().GroupStack.Size, groups);
    // A window keeps its own id at the bottom of the stack, so a size of 1 means nothing pushed
    // was left behind.
    EXPECT_EQ(ImGui::GetCurrentWindow()->IDStack.Size, 1);
    EXPECT_EQ(CurrentElement(), &Root());
    EXPECT_EQ(ImGui::GetCursorPos().x, cursor.x);
    EXPECT_EQ(ImGui::GetCursorPos().y, cursor.y);
  });
}

}  // namespace
}  // namespace quor::appcore::ui
