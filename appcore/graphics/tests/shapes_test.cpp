// Shapes checked on the vertices they add to the window's draw list (anti-aliasing off, so each
// line segment and each filled rectangle is one exact quad), and on the items they lay out.
#include "appcore/graphics/shapes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/tests/controls_test_support.h"

namespace quor::appcore::ui {
namespace {

// Holds two opposite corners rather than a position and a size, so a literal such as {10.5f, 20,
// 60.5f, 21} reads left, top, right, bottom.
struct Box {
  float x0, y0, x1, y1;
};

// Reduces a run of vertices to its extreme corners, so the tests need not know the order in which
// a quad's corners are emitted. The box starts inside out, at 1e9 and -1e9, so the first vertex
// replaces all four sides. With a count of 0 it stays inside out, which is why callers check the
// vertex count first.
Box Bounds(const ImDrawVert* first, std::size_t count) {
  Box box{1e9f, 1e9f, -1e9f, -1e9f};
  for (std::size_t i = 0; i < count; ++i) {
    box.x0 = std::min(box.x0, first[i].pos.x);
    box.y0 = std::min(box.y0, first[i].pos.y);
    box.x1 = std::max(box.x1, first[i].pos.x);
    box.y1 = std::max(box.y1, first[i].pos.y);
  }
  return box;
}

// Turns each drawing call into a plain list of vertices that the derived tests can count and
// compare. Two calls of Vertices are two separate frames, so a shape can be held against another
// one drawn under the same style.
class ShapeTest : public testing::HeadlessFrames {
 protected:
  void SetUp() override {
    // The base fixture is set up first because GetStyle() works on the current ImGui context.
    HeadlessFrames::SetUp();
    // With either flag on, ImGui may add fringe vertices or textured lines, and the counts of four
    // per quad used throughout would no longer hold.
    ImGui::GetStyle().AntiAliasedLines = false;
    ImGui::GetStyle().AntiAliasedFill = false;
  }

  // The vertices that draw adds to the page's draw list; the page is at the origin, so window-local
  // and screen positions agree.
  template <class Draw>
  std::vector<ImDrawVert> Vertices(Draw&& draw) {
    std::vector<ImDrawVert> added;
    RunFrame([&] {
      ImDrawList* list = ImGui::GetWindowDrawList();
      // Kept as an index, not a pointer, because the vertex buffer can be reallocated while draw
      // adds to it. It also leaves out whatever the frame put in the list before draw ran.
      const int first = list->VtxBuffer.Size;
      draw();
      // Copied while the frame is still open, since ImGui resets and refills its draw lists for
      // the next frame. The Data pointer is read only now, after the buffer has stopped growing.
      added.assign(list->VtxBuffer.Data + first, list->VtxBuffer.Data + list->VtxBuffer.Size);
    });
    return added;
  }

  // Compares position and colour exactly, vertex by vertex, so the drawing order has to match too.
  // Texture coordinates are not compared.
  static void ExpectSameVertices(const std::vector<ImDrawVert>& a,
                                 const std::vector<ImDrawVert>& b) {
    // Guards the b[i] accesses below. A failed ASSERT returns from this helper only, so the
    // calling test goes on with its remaining checks.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].pos.x, b[i].pos.x) << i;
      EXPECT_EQ(a[i].pos.y, b[i].pos.y) << i;
      EXPECT_EQ(a[i].col, b[i].col) << i;
    }
  }

  const ElementState* StateOf(const char* name) const {
    const Element* element = Root().FindChild(name);
    return element == nullptr ? nullptr : FindElementState(*element);
  }
};

// One line that starts at (10, 20) and runs by size. An empty quads list means that nothing may be
// drawn.
struct LineCase {
  const char* name;
  ImVec2 size;
  float thickness;
  bool smooth;
  std::vector<Box> quads;  // one per line, in drawing order
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name in a
// failure, where it would otherwise dump the raw bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class LineTest : public ShapeTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineTest, DrawsOneQuadPerLine) {
  const LineCase& c = GetParam();
  const auto vertices = Vertices([&] {
    Line({.position = ImVec2(10.0f, 20.0f), .size = c.size, .color = IM_COL32(1, 2, 3, 255),
          .thickness = c.thickness, .smooth = c.smooth});
  });
  // Has to stop the test on a mismatch, because the loop indexes vertices by the expected number
  // of quads. For an empty list this is the whole check.
  ASSERT_EQ(vertices.size(), 4 * c.quads.size());
  for (std::size_t i = 0; i < c.quads.size(); ++i) {
    // Quad i owns vertices 4 * i to 4 * i + 3, so the third line of the tall case is read from
    // vertices 8 to 11.
    const Box box = Bounds(&vertices[4 * i], 4);
    // The library's normals come from an approximate inverse square root.
    EXPECT_NEAR(box.x0, c.quads[i].x0, 1e-3) << "line " << i;
    EXPECT_NEAR(box.y0, c.quads[i].y0, 1e-3) << "line " << i;
    EXPECT_NEAR(box.x1, c.quads[i].x1, 1e-3) << "line " << i;
    EXPECT_NEAR(box.y1, c.quads[i].y1, 1e-3) << "line " << i;
    // One corner is sampled for the colour of its quad.
    EXPECT_EQ(vertices[4 * i].col, IM_COL32(1, 2, 3, 255));
  }
}

// The library draws a line through pixel centres: from p + 0.5 to q + 0.5, thickness / 2 each side.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineTest,
    ::testing::Values(
        LineCase{"sharp 2.7 wide: two one-pixel lines", {50, 0}, 2.7f, false,
                 {{10.5f, 20, 60.5f, 21}, {10.5f, 21, 60.5f, 22}}},
        LineCase{"sharp 0.9 wide: none", {50, 0}, 0.9f, false, {}},
        LineCase{"sharp and tall: side by side", {0, 30}, 3.0f, false,
                 {{10, 20.5f, 11, 50.5f}, {11, 20.5f, 12, 50.5f}, {12, 20.5f, 13, 50.5f}}},
        LineCase{"smooth 2.7 wide: one thick line", {50, 0}, 2.7f, true,
                 {{10.5f, 20.5f - 1.35f, 60.5f, 20.5f + 1.35f}}}));

// A rule together with the layout size and the line position it must produce. The two are kept
// apart because a negative length draws to the left or upwards while the box it takes up still has
// a positive size.
struct RuleCase {
  const char* name;
  RuleDescriptor rule;
  // The item group's size; it starts at the cursor, where an unplaced rule's box starts too.
  ImVec2 item_size;
  // The top-left of the line's vertices, region-local; none for a slanted line.
  std::optional<ImVec2> line_min;
};

void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

// Dear ImGui 1.86 lets a restored cursor widen the enclosing group by the item spacing; without
// spacing an item group is exactly what it holds.
class ShapeItemTest : public ShapeTest {
 protected:
  void SetUp() override {
    ShapeTest::SetUp();
    ImGui::GetStyle().ItemSpacing = ImVec2(0.0f, 0.0f);
  }
};

class RuleTest : public ShapeItemTest, public ::testing::WithParamInterface<RuleCase> {};

// Draws the rule inside a region that is offset from the page's corner, then checks the item it
// leaves in the layout and, apart from that, where its line lies.
TEST_P(RuleTest, TakesABoxOfItsLengthAndThickness) {
  const RuleCase& c = GetParam();
  RuleDescriptor rule = c.rule;
  // The cases leave the colour out, so it is set here on a copy; GetParam() returns a const
  // reference.
  rule.color = IM_COL32_WHITE;
  ImVec2 size;
  std::vector<ImDrawVert> vertices;
  RunFrame([&] {
    // Puts the region's corner at (10, 10). The expected line positions are region-local, so 10 is
    // added to them further down.
    ImGui::SetCursorPos(ImVec2(10.0f, 10.0f));
    Region({"Header", ImVec2(350.0f, 43.0f)}, [&] {
      // Fetched inside the body so that it is the list of whichever window is current there, the
      // one the rule draws to.
      ImDrawList* list = ImGui::GetWindowDrawList();
      const int first = list->VtxBuffer.Size;
      Rule(rule);
      vertices.assign(list->VtxBuffer.Data + first, list->VtxBuffer.Data + list->VtxBuffer.Size);
      // Refers to the last item submitted, so it has to be read right after Rule and before the
      // region closes.
      size = ImGui::GetItemRectSize();
    });
  });
  // The group reaches from the cursor to the far edge of the rule, so an offset counts towards its
  // size. At (5, 6) with length 20 and thickness 1 it measures 5 + 20 = 25 by 6 + 1 = 7.
  EXPECT_EQ(size.x, c.item_size.x);
  EXPECT_EQ(size.y, c.item_size.y);
  ASSERT_EQ(vertices.size(), 4u);
  // The corners of a slanted quad depend on its normal, so for that case the vertex count is as
  // far as the check goes.
  if (!c.line_min) return;
  const Box line = Bounds(vertices.data(), vertices.size());
  // For the vertical case this expects 10 - 0.5 = 9.5 across and, one line below, 10 - 39.5 =
  // -29.5 down: the line goes up from the box's corner and out of the region.
  EXPECT_NEAR(line.x0, 10.0f + c.line_min->x, 1e-3);
  EXPECT_NEAR(line.y0, 10.0f + c.line_min->y, 1e-3);
}

// A smooth line runs through pixel centres, half its thickness to each side.
INSTANTIATE_TEST_SUITE_P(
    Rules, RuleTest,
    ::testing::Values(
        // The box is 100 x 3; the line goes left from the box's corner.
        RuleCase{"horizontal of width -100", {.size = {-100, 0}, .thickness = 3}, {100, 3},
                 ImVec2(-99.5f, -1.0f)},
        RuleCase{"vertical", {.size = {0, -40}, .thickness = 2}, {2, 40}, ImVec2(-0.5f, -39.5f)},
        RuleCase{"slanted", {.size = {30, -40}, .thickness = 2}, {30, 40}, std::nullopt},
        RuleCase{"at a position", {.position = ImVec2(5, 6), .size = {20, 0}}, {25, 7},
                 ImVec2(5.5f, 6.0f)},
        // The header rule of a popup: a 40 x 3 box centred in 350 x 43, at (155, 20).
        RuleCase{"aligned", {.size = {40, 0}, .thickness = 3, .alignment = ImVec2(0.5f, 0.5f)},
                 {195, 23}, ImVec2(155.5f, 19.0f)}));

TEST_F(ShapeTest, RectangleFillsAndBordersBeforeItsPositionByThePadding) {
  ImVec2 body;
  const auto vertices = Vertices([&] {
    RectShape({.size = ImVec2(10.0f, 10.0f), .position = ImVec2(20.0f, 30.0f),
               .padding = {2.0f, 50.0f, 3.0f, 50.0f}, .borderThickness = 1.0f,
               .borderColor = IM_COL32(0, 0, 0, 255), .fillColor = IM_COL32(9, 9, 9, 255)},
              [&] { body = ImGui::GetCursorPos(); });
  });
  // A quad of fill, then the border: four sides of one quad each.
  ASSERT_EQ(vertices.size(), 4u + 16u);
  // The fill takes the first four vertices, so it lies beneath the border that follows.
  const Box fill = Bounds(vertices.data(), 4);
  // The first padding value moves the fill up, 30 - 2 = 28, and the third moves it left, 20 - 3 =
  // 17. The two values of 50 must have no effect: the fill keeps its 10 x 10 size. Filled
  // rectangles get no half-pixel shift, so exact comparison works.
  EXPECT_EQ(fill.x0, 17.0f);
  EXPECT_EQ(fill.y0, 28.0f);
  EXPECT_EQ(fill.x1, 27.0f);
  EXPECT_EQ(fill.y1, 38.0f);
  EXPECT_EQ(vertices[0].col, IM_COL32(9, 9, 9, 255));
  // Vertex 4 is the first one after the fill, so its colour confirms that the border comes second.
  EXPECT_EQ(vertices[4].col, IM_COL32(0, 0, 0, 255));
  // The body starts at the given position, not at the padded corner of the fill.
  EXPECT_EQ(body.x, 20.0f);
  EXPECT_EQ(body.y, 30.0f);

  // Without a border colour, or at thickness 0, only the fill.
  for (const float thickness : {0.0f, 2.0f}) {
    // The two passes drop the border in different ways: thickness 0 with a colour set, then
    // thickness 2 with no colour.
    const auto fill_only = Vertices([&] {
      RectShape({.size = ImVec2(10.0f, 10.0f), .borderThickness = thickness,
                 .borderColor = thickness == 0.0f ? std::optional<ImU32>(IM_COL32_BLACK)
                                                  : std::nullopt,
                 .fillColor = IM_COL32_WHITE},
                {});
    });
    EXPECT_EQ(fill_only.size(), 4u);
  }
}

// Uses the fixture without item spacing so that the item's size can be compared exactly with the
// size asked for.
TEST_F(ShapeItemTest, FrameIsAFilledRectangleItemAtItsPosition) {
  ImVec2 body;
  ImVec2 item;
  const auto vertices = Vertices([&] {
    ui::Frame({.position = ImVec2(40.0f, 50.0f), .size = ImVec2(30.0f, 20.0f),
           .fillColor = IM_COL32(1, 1, 1, 255)},
          [&] { body = ImGui::GetCursorPos(); });
    // Read directly after the call, while the frame's group is still the last item.
    item = ImGui::GetItemRectSize();
  });
  ASSERT_EQ(vertices.size(), 4u);
  const Box fill = Bounds(vertices.data(), 4);
  EXPECT_EQ(fill.x0, 40.0f);
  EXPECT_EQ(fill.y1, 70.0f);
  EXPECT_EQ(body.x, 40.0f);
  EXPECT_EQ(body.y, 50.0f);
  EXPECT_EQ(item.x, 30.0f);
  EXPECT_EQ(item.y, 20.0f);
}

// A missing colour is std::nullopt, which differs from a colour that happens to be transparent.
// The radius is compared only where a fill is expected.
struct CircleCase {
  const char* name;
  float thickness;
  std::optional<ImU32> border;
  std::optional<ImU32> fill;
  std::size_t fill_vertices;  // per segment one vertex
  std::size_t border_quads;
  float radius;  // of what is drawn
};

void PrintTo(const CircleCase& c, std::ostream* out) { *out << c.name; }

class CircleShapeTest : public ShapeTest, public ::testing::WithParamInterface<CircleCase> {};

// The border colour also decides whether the fill appears: with thickness 2 and no border colour
// nothing is drawn, although a fill colour is given. RectShape differs here, as it still fills in
// that situation.
TEST_P(CircleShapeTest, DrawsWhatItsColoursAndThicknessAskFor) {
  const CircleCase& c = GetParam();
  constexpr int kSegments = 16;
  const auto vertices = Vertices([&] {
    CircleShape({.position = ImVec2(10.0f, 10.0f), .radius = 3.5f, .segments = kSegments,
                 .borderThickness = c.thickness, .borderColor = c.border, .fillColor = c.fill},
                {});
  });
  // A fill adds one vertex per segment and a border one quad per segment, so with 16 segments and
  // both colours the total is 16 + 4 * 16 = 80.
  ASSERT_EQ(vertices.size(), c.fill_vertices + 4 * c.border_quads);
  if (c.fill_vertices == 0) return;
  // Centred on floor(10 + 3.5) = 13 in both axes.
  const Box fill = Bounds(vertices.data(), c.fill_vertices);
  EXPECT_NEAR((fill.x0 + fill.x1) / 2, 13.0f, 1e-4);
  EXPECT_NEAR((fill.y0 + fill.y1) / 2, 13.0f, 1e-4);
  // The width equals the diameter because 16 is a multiple of four, which puts a vertex at both
  // the left and the right extreme. With a border of 2 the radius is 3.5 - 1 = 2.5 and the width
  // 5.
  EXPECT_NEAR(fill.x1 - fill.x0, 2 * c.radius, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Circles, CircleShapeTest,
    ::testing::Values(
        CircleCase{"thickness 2 and only a fill colour: nothing", 2, std::nullopt, IM_COL32_WHITE,
                   0, 0, 0},
        CircleCase{"thickness 0: the fill at the full radius", 0, IM_COL32_BLACK, IM_COL32_WHITE,
                   16, 0, 3.5f},
        CircleCase{"fill and border at radius less half the thickness", 2, IM_COL32_BLACK,
                   IM_COL32_WHITE, 16, 16, 2.5f},
        CircleCase{"border alone", 1, IM_COL32_BLACK, std::nullopt, 0, 16, 3.0f},
        CircleCase{"no colour", 0, std::nullopt, std::nullopt, 0, 0, 0}));

// The item size is deliberately wider than the circle, whose diameter is 8, to show that the
// layout takes itemSize and not the drawn extent.
TEST_F(ShapeItemTest, CircleItemIsItsBoxAndTheBodyStandsAtItsCorner) {
  ImVec2 body;
  ImVec2 item;
  // Called only to run a frame; the returned vertices are not needed.
  Vertices([&] {
    CircleShape({.position = ImVec2(10.0f, 10.0f), .radius = 4.0f,
                 .itemSize = ImVec2(20.0f, 8.0f), .fillColor = IM_COL32_WHITE},
                [&] { body = ImGui::GetCursorPos(); });
    item = ImGui::GetItemRectSize();
  });
  EXPECT_EQ(item.x, 20.0f);
  EXPECT_EQ(item.y, 8.0f);
  EXPECT_EQ(body.x, 10.0f);
  EXPECT_EQ(body.y, 10.0f);
}

// Covers the fill, the outline and both together. A convex fill costs one vertex per point and an
// outline four per segment, so the vertex count alone tells which parts were drawn.
TEST_F(ShapeTest, PolygonFillsAndOutlinesOnPixelCentres) {
  const std::array<ImVec2, 3> triangle{ImVec2(10, 10), ImVec2(30, 10), ImVec2(20, 25)};
  const auto filled = Vertices([&] {
    Polygon({.points = triangle, .fillColor = IM_COL32(5, 5, 5, 255)});
  });
  ASSERT_EQ(filled.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Points are shifted by half a pixel, as for lines, and keep the order in which they were
    // given.
    EXPECT_EQ(filled[i].pos.x, triangle[i].x + 0.5f);
    EXPECT_EQ(filled[i].pos.y, triangle[i].y + 0.5f);
  }
  // An outline: one quad per segment, the closing one only when closed.
  for (const bool closed : {false, true}) {
    const auto outlined = Vertices([&] {
      Polygon({.points = triangle, .thickness = 1.0f, .outlineColor = IM_COL32_BLACK,
               .closed = closed});
    });
    // Three points make two open segments, 2 * 4 = 8 vertices, or three closed ones, 3 * 4 = 12.
    EXPECT_EQ(outlined.size(), closed ? 12u : 8u);
  }
  // No outline at thickness 0; both with both colours.
  EXPECT_EQ(Vertices([&] {
              Polygon({.points = triangle, .thickness = 0.0f, .outlineColor = IM_COL32_BLACK});
            }).size(),
            0u);
  EXPECT_EQ(Vertices([&] {
              // Thickness is left at its default, which still gives an outline: 3 vertices of fill
              // plus 3 * 4 of outline make 15.
              Polygon({.points = triangle, .outlineColor = IM_COL32_BLACK,
                       .fillColor = IM_COL32_WHITE, .closed = true});
            }).size(),
            15u);
}

// Supplies a body with known corners, so the colour expected at each vertex can be worked out by
// hand from its position.
class GradientTest : public ShapeTest {
 protected:
  void SetUp() override {
    ShapeTest::SetUp();
    // So that the measured height is the body's own.
    ImGui::GetStyle().ItemSpacing = ImVec2(0.0f, 0.0f);
  }

  // A 100 x 50 body at (20, 30) with two filled quads: one from 10 above the start to the bottom,
  // one from halfway down.
  static void Body() {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Rectangle corners are added clockwise from the top left, which the tests that index vertices
    // 0 to 3 rely on. The top edge lies before the gradient's start on purpose, to exercise
    // clamping.
    list->AddRectFilled(ImVec2(at.x, at.y - 10.0f), ImVec2(at.x + 100.0f, at.y + 50.0f),
                        IM_COL32_WHITE);
    list->AddRectFilled(ImVec2(at.x, at.y + 25.0f), ImVec2(at.x + 100.0f, at.y + 50.0f),
                        IM_COL32_WHITE);
    // Drawing to the list does not move the layout. This item is what gives the body its height of
    // 50, and so places the default end of the gradient at y = 80.
    ImGui::Dummy(ImVec2(100.0f, 50.0f));
  }
};

// The two colours differ in red, blue and alpha, so a channel left out of the blend would show.
// Halfway, alpha is (255 + 128) / 2 = 191.5, truncated to 191.
constexpr ImU32 kRed = IM_COL32(255, 0, 0, 255);
constexpr ImU32 kBlue = IM_COL32(0, 0, 255, 128);

TEST_F(GradientTest, WithoutEndPointOrAngleItRunsTopToBottom) {
  const auto vertices = Vertices([&] {
    GradientBlock({.startColor = kRed, .endColor = kBlue, .position = ImVec2(20.0f, 30.0f)},
                  &Body);
  });
  ASSERT_EQ(vertices.size(), 8u);
  for (const ImDrawVert& v : vertices) {
    SCOPED_TRACE(::testing::Message() << v.pos.x << ", " << v.pos.y);
    // The corners lie at y = 20, 55 and 80. With the start at 30 and the end at 80, 55 gives (55 -
    // 30) / 50 = 0.5, and 20 falls before the start.
    if (v.pos.y < 30.0f) {
      EXPECT_EQ(v.col, kRed);  // above the start
    } else if (v.pos.y == 55.0f) {
      // Halfway: each channel truncated, alpha included.
      EXPECT_EQ(v.col, IM_COL32(127, 0, 127, 191));
    } else {
      // Also rejects a vertex at any other height, which would otherwise pass as an end colour.
      EXPECT_EQ(v.pos.y, 80.0f);
      EXPECT_EQ(v.col, kBlue);
    }
  }
}

TEST_F(GradientTest, AnAngleSkewsTheEndPointAndAnEndPointWins) {
  // At 45 degrees the end lies 50 right of the bottom of the start.
  const auto skewed = Vertices([&] {
    GradientBlock({.startColor = kRed, .endColor = kBlue, .position = ImVec2(20.0f, 30.0f),
                   .angle = std::numbers::pi_v<float> / 4},
                  &Body);
  });
  ASSERT_EQ(skewed.size(), 8u);
  // The first quad's corners: top-left (20, 20), top-right (120, 20), bottom-right (120, 80),
  // bottom-left (20, 80); t = ((x - 20) * 50 + (y - 30) * 50) / 5000.
  EXPECT_EQ(skewed[0].col, kRed);                         // t < 0
  // Here t = 0.9, so red is 255 * 0.1 = 25.5, blue 255 * 0.9 = 229.5 and alpha 255 - 127 * 0.9 =
  // 140.7, each truncated.
  EXPECT_EQ(skewed[1].col, IM_COL32(25, 0, 229, 140));   // t = (100 * 50 - 10 * 50) / 5000
  // At (120, 80) t is (100 * 50 + 50 * 50) / 5000 = 1.5, which is held at the end colour and not
  // extrapolated.
  EXPECT_EQ(skewed[2].col, kBlue);                        // t > 1
  EXPECT_EQ(skewed[3].col, IM_COL32(127, 0, 127, 191));  // t = 0.5

  // A horizontal end point 100 to the right: colours by x alone.
  const auto horizontal = Vertices([&] {
    // An angle is passed along with the end point; it must change nothing, or the top and bottom
    // corners would differ.
    GradientBlock({.startColor = kRed, .endColor = kBlue, .position = ImVec2(20.0f, 30.0f),
                   .endPoint = ImVec2(120.0f, 30.0f), .angle = 1.0f},
                  &Body);
  });
  ASSERT_EQ(horizontal.size(), 8u);
  EXPECT_EQ(horizontal[0].col, kRed);
  EXPECT_EQ(horizontal[1].col, kBlue);
  EXPECT_EQ(horizontal[2].col, kBlue);
  EXPECT_EQ(horizontal[3].col, kRed);
}

TEST_F(GradientTest, ABodyOfNoHeightTakesTheStartColour) {
  const auto vertices = Vertices([&] {
    // The body only draws and submits no item, so its measured height is 0 and the start and end
    // coincide. The blend would then divide by a squared length of zero; the start colour is the
    // defined result.
    GradientBlock({.startColor = kRed, .endColor = kBlue}, [] {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + 5, at.y + 5), IM_COL32_WHITE);
    });
  });
  ASSERT_EQ(vertices.size(), 4u);
  for (const ImDrawVert& v : vertices) EXPECT_EQ(v.col, kRed);
}

// The thin forms draw exactly what the control they map onto draws.
TEST_F(ShapeTest, ThinFormsDrawAsTheControlsTheyMapOnto) {
  ImVec2 panel_body;
  const auto panel = Vertices([&] {
    Panel({.name = "Card", .size = ImVec2(40, 30), .position = ImVec2(5, 6),
           .innerMargin = ImVec2(3, 4), .borderThickness = 1, .rounding = 4,
           .borderColor = IM_COL32_BLACK, .fillColor = IM_COL32_WHITE},
          [&] { panel_body = ImGui::GetCursorPos(); });
  });
  // The comparison shape gets no inner margin, so equal vertices show that the margin does not
  // affect what the panel draws.
  ExpectSameVertices(panel, Vertices([&] {
                       RectShape({.size = ImVec2(40, 30), .position = ImVec2(5, 6),
                                  .borderThickness = 1, .rounding = 4,
                                  .borderColor = IM_COL32_BLACK, .fillColor = IM_COL32_WHITE},
                                 {});
                     }));
  // The inner margin moves only the body: 5 + 3 = 8 across and 6 + 4 = 10 down.
  EXPECT_EQ(panel_body.x, 8.0f);
  EXPECT_EQ(panel_body.y, 10.0f);
  // The panel was built in an earlier frame than the latest one, so its element must outlive a
  // frame that does not build it.
  EXPECT_NE(Root().FindChild("Card"), nullptr);

  // This form is a rounded rectangle, not a CircleShape: a rounding of 10 is half the side of 20.
  // C++ does not fix which argument is evaluated first, so neither frame may depend on the other
  // having run.
  ExpectSameVertices(Vertices([&] {
                       Circle({.size = ImVec2(20, 20), .fillColor = IM_COL32_WHITE,
                               .borderColor = IM_COL32_BLACK, .borderWidth = 0.0f,
                               .rounding = 10.0f},
                              {});
                     }),
                     Vertices([&] {
                       RectShape({.size = ImVec2(20, 20), .rounding = 10.0f,
                                  .borderColor = IM_COL32_BLACK, .fillColor = IM_COL32_WHITE},
                                 {});
                     }));

  // A filled rule of the underline: as wide as asked, as tall as the thickness.
  const auto underline = Vertices([&] {
    Rect({.position = ImVec2(0, 31), .size = ImVec2(300, 0), .color = IM_COL32(7, 7, 7, 255)});
  });
  ASSERT_EQ(underline.size(), 4u);
  const Box line = Bounds(underline.data(), 4);
  EXPECT_EQ(line.y0, 31.0f);
  EXPECT_EQ(line.y1, 32.0f);
  EXPECT_EQ(line.x1, 300.0f);
  // Unfilled, the colour goes to the border and there is no fill at all.
  ExpectSameVertices(Vertices([&] {
                       Rect({.position = ImVec2(2, 3), .size = ImVec2(30, 20),
                             .color = IM_COL32_BLACK, .thickness = 2, .filled = false});
                     }),
                     Vertices([&] {
                       RectShape({.size = ImVec2(30, 20), .position = ImVec2(2, 3),
                                  .borderThickness = 2, .borderColor = IM_COL32_BLACK},
                                 {});
                     }));

  // The name only adds an element to the tree; the drawing must match a circle that has none.
  ExpectSameVertices(Vertices([&] {
                       RadioButton({.name = "Dot", .position = ImVec2(4, 4), .radius = 3.5f,
                                    .fillColor = IM_COL32_WHITE, .segments = 12},
                                   {});
                     }),
                     Vertices([&] {
                       CircleShape({.position = ImVec2(4, 4), .radius = 3.5f, .segments = 12,
                                    .fillColor = IM_COL32_WHITE},
                                   {});
                     }));
  EXPECT_NE(Root().FindChild("Dot"), nullptr);
}

TEST_F(GradientTest, ThinGradientFormsDrawAsTheGradientBlock) {
  const auto block = Vertices([&] {
    // SkewedBlock has no position among its arguments, so the cursor sets the starting point here
    // and in its counterpart. GradientFill takes the same point as a field instead.
    ImGui::SetCursorPos(ImVec2(20.0f, 30.0f));
    GradientBlock({.startColor = kRed, .endColor = kBlue, .angle = 0.3f}, &Body);
  });
  ExpectSameVertices(block, Vertices([&] {
                       ImGui::SetCursorPos(ImVec2(20.0f, 30.0f));
                       // The last value switches the angle on; the comparison with false below
                       // uses the same angle to show that it is then ignored.
                       SkewedBlock({kRed, kBlue, 0.3f, true}, &Body);
                     }));
  ExpectSameVertices(block, Vertices([&] {
                       GradientFill({.position = ImVec2(20.0f, 30.0f), .startColor = kRed,
                                     .endColor = kBlue, .angle = 0.3f},
                                    &Body);
                     }));
  // Without its flag the angle is not used.
  ExpectSameVertices(Vertices([&] {
                       ImGui::SetCursorPos(ImVec2(20.0f, 30.0f));
                       SkewedBlock({kRed, kBlue, 0.3f, false}, &Body);
                     }),
                     Vertices([&] {
                       ImGui::SetCursorPos(ImVec2(20.0f, 30.0f));
                       GradientBlock({.startColor = kRed, .endColor = kBlue}, &Body);
                     }));
}

// Each shape opens scopes around its body, and these must be unwound when an exception leaves it.
// All six run in one frame, so a scope left open by any of them is still visible in the checks at
// the end.
TEST_F(ShapeTest, ScopesAreReleasedWhenAShapesBodyThrows) {
  const auto boom = [] { throw std::runtime_error("body"); };
  RunFrame([&] {
    // Taken before the first shape, as the reference for the cursor that must be restored, even by
    // the block that moves to a position of its own.
    const ImVec2 cursor = ImGui::GetCursorPos();
    EXPECT_THROW(RectShape({.size = ImVec2(10, 10)}, boom), std::runtime_error);
    EXPECT_THROW(ui::Frame({.size = ImVec2(10, 10)}, boom), std::runtime_error);
    EXPECT_THROW(CircleShape({.radius = 3}, boom), std::runtime_error);
    EXPECT_THROW(GradientBlock({.position = ImVec2(5, 5)}, boom), std::runtime_error);
    EXPECT_THROW(Panel({.name = "P", .size = ImVec2(10, 10)}, boom), std::runtime_error);
    EXPECT_THROW(RadioButton({.name = "R", .radius = 2}, boom), std::runtime_error);
    // An entry left here would mean a BeginGroup without its EndGroup, and later items would be
    // laid out inside the abandoned group.
    EXPECT_EQ(Library().GroupStack.Size, 0);
    // If an element stayed current, whatever is built next would be attached beneath it and not
    // beneath the root.
    EXPECT_EQ(CurrentElement(), &Root());
    EXPECT_EQ(ImGui::GetCursorPos().x, cursor.x);
    EXPECT_EQ(ImGui::GetCursorPos().y, cursor.y);
  });
}

}  // namespace
}  // namespace quor::appcore::ui
