// The layout state and the drawing scopes, in headless frames.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <vector>

#include "appcore/graphics/layout.h"
#include "appcore/graphics/tests/ui_test_support.h"
#include "appcore/graphics/tests/xvfb_fixture.h"
#include "appcore/graphics/theme.h"
#include "appcore/graphics/viewport_window.h"

#include <GLFW/glfw3.h>

namespace quor::appcore {
namespace {

using testing::HeadlessUiTest;

// One control as the toolkit draws it: its item scope around a group with the body.
void Item(const std::function<void()>& body) {
  ui::ItemScope item(ui::LayoutState::Get());
  item.RunSeparatorsBefore();
  ImGui::BeginGroup();
  body();
  ImGui::EndGroup();
  item.RunSeparatorsAfter();
}

// A leaf control of the given size; its top-left corner in window coordinates goes to *at.
void Box(ImVec2 size, ImVec2* at) {
  Item([&] {
    *at = ImGui::GetCursorPos();
    ImGui::Dummy(size);
  });
}

class LayoutTest : public HeadlessUiTest {
 protected:
  void TearDown() override {
    // Every scope has undone itself.
    const ui::LayoutState& state = ui::LayoutState::Get();
    EXPECT_EQ(state.level, 0);
    EXPECT_TRUE(state.separatorsAfter.empty());
    EXPECT_TRUE(state.separatorsBefore.empty());
    EXPECT_FALSE(state.itemFlags.skipBefore);
    EXPECT_FALSE(state.itemFlags.skipAfter);
  }

  ImVec2 Spacing() const { return ImGui::GetStyle().ItemSpacing; }
};

TEST_F(LayoutTest, AHorizontalContainerPutsItsDirectChildrenOnOneLine) {
  ImVec2 a, b, c, grandchild1, grandchild2, spacing;
  Frame([&] {
    spacing = Spacing();
    const bool horizontal = true;
    ui::ScopedSameLine row(horizontal);
    Item([&] {
      Item([&] {
        // A's own children stack: the container's separator is not theirs.
        Box({30, 10}, &grandchild1);
        Box({30, 10}, &grandchild2);
        a = grandchild1;
      });
      Box({40, 20}, &b);
      Box({50, 20}, &c);
    });
  });
  EXPECT_EQ(b.y, a.y);
  EXPECT_EQ(c.y, a.y);
  EXPECT_EQ(b.x, a.x + 30 + spacing.x);
  EXPECT_EQ(c.x, b.x + 40 + spacing.x);
  EXPECT_EQ(grandchild2.x, grandchild1.x);
  EXPECT_EQ(grandchild2.y, grandchild1.y + 10 + spacing.y);
}

TEST_F(LayoutTest, SkipAfterAppliesToTheNextItemOnly) {
  ImVec2 a, b, c, d;
  bool cleared = false;
  Frame([&] {
    const bool horizontal = true;
    ui::ScopedSameLine row(horizontal);
    Item([&] {
      Box({40, 20}, &a);
      ui::LayoutState::Get().SetItemFlags({false, true});
      Item([&] {
        const ui::ItemFlags flags = ui::LayoutState::Get().itemFlags;
        cleared = !flags.skipBefore && !flags.skipAfter;
        b = ImGui::GetCursorPos();
        ImGui::Dummy({40, 20});
      });
      Box({40, 20}, &c);
      Box({40, 20}, &d);
    });
  });
  EXPECT_TRUE(cleared);
  EXPECT_EQ(b.y, a.y);
  EXPECT_GT(b.x, a.x);
  // No separator after B: C starts a new line, and D joins C again.
  EXPECT_EQ(c.x, a.x);
  EXPECT_GT(c.y, b.y);
  EXPECT_EQ(d.y, c.y);
  EXPECT_GT(d.x, c.x);
}

TEST_F(LayoutTest, SpacingFollowsEveryDirectChildIncludingTheLast) {
  std::vector<float> tops;
  float after_last = 0;
  float spacing_y = 0;
  Frame([&] {
    spacing_y = Spacing().y;
    const ImVec2 gap(0, 8);
    ui::ScopedSpacing spacing(gap);
    Item([&] {
      for (int i = 0; i < 3; ++i) {
        ImVec2 at;
        Box({60, 20}, &at);
        tops.push_back(at.y);
      }
      after_last = ImGui::GetCursorPos().y;
    });
  });
  ASSERT_EQ(tops.size(), 3u);
  const float step = 20 + spacing_y + 8;
  EXPECT_EQ(tops[1] - tops[0], step);
  EXPECT_EQ(tops[2] - tops[1], step);
  EXPECT_EQ(after_last - tops[2], step);
}

TEST_F(LayoutTest, ALayoutDepthScopeMakesAWrappersBodyDirectChildren) {
  ImVec2 a, b;
  Frame([&] {
    const bool horizontal = true;
    ui::ScopedSameLine row(horizontal);
    Item([&] {
      // A wrapper control (one item) whose body holds two boxes.
      const bool flatten = true;
      ui::ScopedLayoutDepth depth(flatten);
      Item([&] {
        Box({30, 10}, &a);
        Box({30, 10}, &b);
      });
    });
  });
  EXPECT_EQ(b.y, a.y);
  EXPECT_GT(b.x, a.x);
}

TEST_F(LayoutTest, ScopesUndoTheSharedStateWhenDrawingThrows) {
  Frame([&] {
    try {
      const bool on = true;
      ui::ScopedSameLine row(on);
      ui::ScopedSpacing spacing(ImVec2(0, 4));
      ui::ScopedLayoutDepth depth(on);
      ui::LayoutState::Get().SetItemFlags({true, true});
      ui::ItemScope item(ui::LayoutState::Get());
      EXPECT_EQ(ui::LayoutState::Get().separatorsAfter.size(), 2u);
      throw std::runtime_error("control failed");
    } catch (const std::runtime_error&) {
    }
  });
  // TearDown checks the state.
}

TEST_F(LayoutTest, SeparatorsKeepTheirCaptureInPlace) {
  static_assert(ui::Separator::kCaptureSize == 16);
  int calls = 0;
  struct Capture {
    int* calls;
    std::int64_t step;
    void operator()() const { *calls += static_cast<int>(step); }
  };
  ui::SeparatorList list;
  list.emplace_back(Capture{&calls, 2});
  list.emplace_back(Capture{&calls, 40});
  for (const ui::Separator& separator : list) separator();
  EXPECT_EQ(calls, 42);
}

TEST_F(LayoutTest, CursorScopesRestoreOrKeepThePosition) {
  ImVec2 before, inside, after, shifted;
  Frame([&] {
    before = ImGui::GetCursorPos();
    {
      ui::ScopedCursorPos at(ImVec2(100, 200));
      inside = ImGui::GetCursorPos();
    }
    after = ImGui::GetCursorPos();
    ui::ScopedCursorShift shift(ImVec2(5, 7));
    shifted = ImGui::GetCursorPos();
  });
  EXPECT_EQ(inside.x, 100);
  EXPECT_EQ(inside.y, 200);
  EXPECT_EQ(after.x, before.x);
  EXPECT_EQ(after.y, before.y);
  EXPECT_EQ(shifted.x, before.x + 5);
  EXPECT_EQ(shifted.y, before.y + 7);
}

TEST_F(LayoutTest, NoClipLetsTheScopeDrawOutsideTheWindow) {
  ImVec2 clip_min, clip_max, restored_min, window_min;
  ImVec4 command_clip;
  Frame([&] {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    window_min = draw->GetClipRectMin();
    {
      ui::ScopedNoClip no_clip;
      clip_min = draw->GetClipRectMin();
      clip_max = draw->GetClipRectMax();
      draw->AddRectFilled(ImVec2(-500, -500), ImVec2(-400, -400), IM_COL32_WHITE);
      command_clip = draw->CmdBuffer.back().ClipRect;
    }
    restored_min = draw->GetClipRectMin();
  });
  EXPECT_EQ(clip_min.x, -65535);
  EXPECT_EQ(clip_min.y, -65535);
  EXPECT_EQ(clip_max.x, 65535);
  EXPECT_EQ(clip_max.y, 65535);
  EXPECT_LE(command_clip.x, -500);
  EXPECT_LE(command_clip.y, -500);
  EXPECT_EQ(restored_min.x, window_min.x);
  EXPECT_EQ(restored_min.y, window_min.y);
}

TEST_F(LayoutTest, DisabledScopesPairWithTheLibrary) {
  struct Case {
    int state;
    bool disabled;
  };
  for (const Case c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{3, false}}) {
    bool inside = false;
    bool after = true;
    Frame([&] {
      {
        ui::ScopedDisabledState scope(c.state);
        inside = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
      }
      after = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
    });
    EXPECT_EQ(inside, c.disabled) << c.state;
    EXPECT_FALSE(after) << c.state;
  }
  bool inside = false;
  Frame([&] {
    const bool disabled = true;
    ui::ScopedDisabled scope(disabled);
    inside = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
  });
  EXPECT_TRUE(inside);
}

// The vertices a filled rectangle adds, as drawn and after the rotation scope.
struct Turned {
  std::vector<ImVec2> drawn;
  std::vector<ImVec2> rotated;
};

TEST_F(LayoutTest, RotationTurnsWhatTheScopeDrewAroundItsCentre) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const float angle : {0.0f, -1.0f, nan, std::numbers::pi_v<float> / 2}) {
    SCOPED_TRACE(angle);
    Turned result;
    Frame([&] {
      ImDrawList* draw = ImGui::GetWindowDrawList();
      int first = 0;
      {
        ui::ScopedRotation rotation(angle);
        first = draw->VtxBuffer.Size;
        draw->AddRectFilled(ImVec2(100, 100), ImVec2(120, 110), IM_COL32_WHITE);
        for (int i = first; i < draw->VtxBuffer.Size; ++i) {
          result.drawn.push_back(draw->VtxBuffer[i].pos);
        }
      }
      for (int i = first; i < draw->VtxBuffer.Size; ++i) {
        result.rotated.push_back(draw->VtxBuffer[i].pos);
      }
    });
    ASSERT_EQ(result.drawn.size(), 4u);
    ASSERT_EQ(result.rotated.size(), 4u);
    const bool turns = angle > 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const ImVec2 p = result.drawn[i];
      // Around (110, 105): a quarter turn takes (x, y) relative to it to (-y, x).
      const ImVec2 expected = turns ? ImVec2(110 - (p.y - 105), 105 + (p.x - 110)) : p;
      EXPECT_NEAR(result.rotated[i].x, expected.x, 1e-4) << i;
      EXPECT_NEAR(result.rotated[i].y, expected.y, 1e-4) << i;
    }
  }
  // A vertex at (c.x + 10, c.y) goes to (c.x, c.y + 10): three vertices written directly, whose
  // bounds are centred on (200, 100).
  std::vector<ImVec2> turned;
  Frame([&] {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float angle = std::numbers::pi_v<float> / 2;
    int first = 0;
    {
      ui::ScopedRotation rotation(angle);
      first = draw->VtxBuffer.Size;
      draw->PrimReserve(3, 3);
      const ImVec2 uv = draw->_Data->TexUvWhitePixel;
      for (const ImVec2 p : {ImVec2(190, 100), ImVec2(210, 100), ImVec2(200, 100)}) {
        draw->PrimWriteIdx(static_cast<ImDrawIdx>(draw->_VtxCurrentIdx));
        draw->PrimWriteVtx(p, uv, IM_COL32_WHITE);
      }
    }
    for (int i = first; i < draw->VtxBuffer.Size; ++i) turned.push_back(draw->VtxBuffer[i].pos);
  });
  ASSERT_EQ(turned.size(), 3u);
  const ImVec2 expected[] = {ImVec2(200, 90), ImVec2(200, 110), ImVec2(200, 100)};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(turned[i].x, expected[i].x, 1e-4) << i;
    EXPECT_NEAR(turned[i].y, expected[i].y, 1e-4) << i;
  }
}

TEST_F(LayoutTest, ItemSizeMeasuresWhatTheScopeDrew) {
  ImVec2 broken_size, same_line_size, cursor_with, cursor_without;
  ImVec2 spacing;
  Frame([&] {
    spacing = Spacing();
    ImVec2* out = &broken_size;
    {
      ui::ScopedItemSize measure(out);
      ImGui::Dummy(ImVec2(50, 20));
    }
    cursor_with = ImGui::GetCursorPos();
    ImGui::Dummy(ImVec2(50, 20));
    cursor_without = ImGui::GetCursorPos();
    // Content that ends on its line: the cursor's move, the line height for a height of 0.
    ImGui::NewLine();
    out = &same_line_size;
    {
      ui::ScopedItemSize measure(out);
      ImGui::Dummy(ImVec2(30, 24));
      ImGui::SameLine();
    }
    ImGui::NewLine();
    // A null pointer measures and writes nothing.
    ImVec2* none = nullptr;
    ui::ScopedItemSize ignored(none);
  });
  EXPECT_EQ(broken_size.x, 50 + spacing.x);
  EXPECT_EQ(broken_size.y, 20);
  // The line break is put back: the next item starts one line lower, as without the scope.
  EXPECT_EQ(cursor_without.y - cursor_with.y, 20 + spacing.y);
  EXPECT_EQ(cursor_with.x, cursor_without.x);
  EXPECT_EQ(same_line_size.x, 30 + spacing.x);
  EXPECT_EQ(same_line_size.y, 24);
}

// The colours of the rectangles in the order the draw list draws them: by index, since the layers
// share one vertex buffer and only their indices are put in order.
std::vector<ImU32> DrawnColours(const ImDrawList& draw, int first_index) {
  std::vector<ImU32> colours;
  for (int i = first_index; i < draw.IdxBuffer.Size; i += 6) {
    colours.push_back(draw.VtxBuffer[draw.IdxBuffer[i]].col);
  }
  return colours;
}

void Rect(ImU32 colour) {
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(10, 10), ImVec2(20, 20), colour);
}

constexpr ImU32 kRed = IM_COL32(255, 0, 0, 255);
constexpr ImU32 kGreen = IM_COL32(0, 255, 0, 255);
constexpr ImU32 kBlue = IM_COL32(0, 0, 255, 255);

TEST_F(LayoutTest, LayersDrawBackInIndexOrder) {
  struct Case {
    const char* name;
    std::uint64_t count;
    bool stack;
    std::vector<ImU32> order;
  };
  // Drawn red in layer 2, green in layer 1, blue in layer 0, white in layer `count`.
  const Case cases[] = {
      {"three layers", 3, true, {kBlue, IM_COL32_WHITE, kGreen, kRed}},
      // Layer 2 does not exist: red stays in layer 0, drawn before blue.
      {"two layers", 2, true, {kRed, kBlue, IM_COL32_WHITE, kGreen}},
      {"one layer: no split", 1, true, {kRed, kGreen, kBlue, IM_COL32_WHITE}},
      {"no layer stack", 3, false, {kRed, kGreen, kBlue, IM_COL32_WHITE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ImU32> order;
    int channels_inside = 0;
    Frame([&] {
      ImDrawList* draw = ImGui::GetWindowDrawList();
      const int first = draw->IdxBuffer.Size;
      std::optional<ui::ScopedLayerStack> stack;
      if (c.stack) stack.emplace(c.count);
      {
        ui::ScopedLayers layers;
        channels_inside = draw->_Splitter._Count;
        for (const std::uint64_t layer : {std::uint64_t{2}, std::uint64_t{1}}) {
          ui::ScopedLayer scope(layer);
          Rect(layer == 2 ? kRed : kGreen);
        }
        Rect(kBlue);
        {
          // Index `count` is no layer: drawing stays where it is.
          ui::ScopedLayer scope(c.count);
          Rect(IM_COL32_WHITE);
        }
      }
      EXPECT_LE(draw->_Splitter._Count, 1);
      order = DrawnColours(*draw, first);
    });
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(channels_inside, c.stack && c.count > 1 ? static_cast<int>(c.count) : 1);
  }
}

// ---- the focus test -------------------------------------------------------------------------------

// What IsWindowFocused answers for the window "ui" (which opened the popup), the popup itself and
// an unrelated window, while the popup holds the library's focus.
struct FocusAnswers {
  bool ui = false;
  bool popup = false;
  bool other = false;
  bool current = false;
};

class FocusTest : public HeadlessUiTest {
 protected:
  FocusAnswers PopupFrame() {
    FocusAnswers answers;
    Frame([&] {
      ImGuiWindow* ui_window = ImGui::GetCurrentWindow();
      if (!ImGui::IsPopupOpen("menu")) ImGui::OpenPopup("menu");
      ImGuiWindow* popup = nullptr;
      if (ImGui::BeginPopup("menu")) {
        popup = ImGui::GetCurrentWindow();
        answers.current = ui::IsWindowFocused();
        ImGui::EndPopup();
      }
      ImGuiWindow* other = Other();
      answers.ui = ui::IsWindowFocused(ui_window);
      answers.popup = popup != nullptr && ui::IsWindowFocused(popup);
      answers.other = ui::IsWindowFocused(other);
    });
    return answers;
  }

  // A window apart from "ui", drawn in this frame.
  static ImGuiWindow* Other() {
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(600, 400));
    ImGui::Begin("other");
    ImGuiWindow* other = ImGui::GetCurrentWindow();
    ImGui::End();
    ImGui::Begin("ui");
    return other;
  }
};

TEST_F(FocusTest, APopupHoldingTheFocusCountsForItselfAndTheWindowThatOpenedIt) {
  // The popup takes the focus when it appears.
  PopupFrame();
  const FocusAnswers answers = PopupFrame();
  EXPECT_TRUE(answers.current);
  EXPECT_TRUE(answers.popup);
  EXPECT_TRUE(answers.ui);
  EXPECT_FALSE(answers.other);
}

TEST_F(FocusTest, ATooltipHoldingTheFocusCountsForEveryWindow) {
  bool other_without = true;
  bool other_with = false;
  Frame([&] {
    ImGuiWindow* ui_window = ImGui::GetCurrentWindow();
    ImGuiWindow* other = Other();
    // A window takes the focus when it first appears: give it back.
    ImGui::FocusWindow(ui_window);
    other_without = ui::IsWindowFocused(other);
    ImGui::BeginTooltip();
    ImGuiWindow* tooltip = ImGui::GetCurrentWindow();
    ImGui::TextUnformatted("tip");
    ImGui::EndTooltip();
    ImGui::FocusWindow(tooltip);
    other_with = ui::IsWindowFocused(other);
  });
  EXPECT_FALSE(other_without);
  EXPECT_TRUE(other_with);
}

TEST_F(FocusTest, NothingHoldsTheFocusWithoutANavigationWindow) {
  bool focused = true;
  Frame([&] {
    ImGui::FocusWindow(nullptr);
    focused = ui::IsWindowFocused();
  });
  EXPECT_FALSE(focused);
}

// The OS window behind the main viewport, unfocused: a hidden GLFW window on a private X server.
class OsWindowTest : public FocusTest {
 protected:
  void SetUp() override {
    FocusTest::SetUp();
    ASSERT_TRUE(test::PrivateXvfb::Ensure()) << test::PrivateXvfb::Failure();
    ASSERT_EQ(glfwInit(), GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    window_ = glfwCreateWindow(64, 64, "focus", nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    ForgetViewportRecord(viewport_);
    if (window_ != nullptr) glfwDestroyWindow(window_);
    glfwTerminate();
  }

  // The record of the main viewport, pointing at the hidden window.
  ViewportWindowRecord& Record() {
    viewport_ = ImGui::GetMainViewport();
    ViewportWindowRecord& record = GetOrCreateViewportRecord(viewport_);
    record.Window = window_;
    return record;
  }

  GLFWwindow* window_ = nullptr;
  ImGuiViewport* viewport_ = nullptr;
};

TEST_F(OsWindowTest, AnUnfocusedOsWindowHoldsNoFocus) {
  PopupFrame();
  ASSERT_TRUE(PopupFrame().popup);
  Record();
  ASSERT_FALSE(IsViewportFocused(viewport_));
  const FocusAnswers answers = PopupFrame();
  EXPECT_FALSE(answers.current);
  EXPECT_FALSE(answers.popup);
  EXPECT_FALSE(answers.ui);
  EXPECT_FALSE(answers.other);
}

TEST_F(OsWindowTest, FontsAreRasterisedAtTheOsWindowsScale) {
  ui::Theme theme;
  theme.fontFamilies = {{"font-family", "Inter"}};
  theme.fontMetrics = {{"font-size_xs", 12}, {"font-weight_regular", 400}};
  Record().FramebufferScale = 1.5f;
  ImGui::GetIO().DisplayFramebufferScale = ImVec2(2.0f, 2.0f);
  float scaling = 0;
  float display_scale = 0;
  Frame([&] {
    ui::ContextStack<ui::ThemeRef>::Scope scope(&theme);
    scaling = ui::ThemeRef::Current().GetFont("font-family", "font-size_xs", "font-weight_regular")
                  .scaling;
    display_scale = ui::DisplayScale();
  });
  EXPECT_EQ(scaling, 1.5f);
  EXPECT_EQ(display_scale, 1.5f);
  // Without the OS window the display's scale counts.
  Record().Window = nullptr;
  Frame([&] { display_scale = ui::DisplayScale(); });
  EXPECT_EQ(display_scale, 2.0f);
}

}  // namespace
}  // namespace quor::appcore
