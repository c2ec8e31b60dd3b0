// Zones in headless frames: the nine tiles of the picture, the inner region, the rectangles
// they report and the input shape handed to the single-window layer.
#include "appcore/graphics/zones.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/tests/controls_test_support.h"
#include "appcore/graphics/viewport_window.h"

namespace quor::appcore::ui {
namespace {

// Runs zones in headless ImGui frames and compares the drawn vertices, reported rectangles and
// recorded input shape with numbers worked out from one 20 by 20 texture and one set of insets. A
// test body draws inside RunFrame and copies out what it needs, then asserts mostly after the
// frame. The vertices come from the page window's draw list, filtered by texture, while the input
// shape is read from the record kept for the main viewport. That record outlasts a frame, so the
// fixture drops it before and after a test.
class ZoneTest : public testing::HeadlessFrames {
 protected:
  void SetUp() override {
    HeadlessFrames::SetUp();
    // Without spacing between items, the expected positions follow from insets and sizes alone.
    // The style belongs to the current ImGui context, so this has to come after the base SetUp.
    ImGui::GetStyle().ItemSpacing = ImVec2(0.0f, 0.0f);
    // Content from 5 to 14 in a texture of 20 leaves a margin of 5 at the left and top and 6 at
    // the right and bottom. The unequal margins expose a mix-up of the two sides.
    insets_.content_x0 = insets_.content_y0 = 5;
    insets_.content_x1 = insets_.content_y1 = 14;
    // The fixed tiles are 8 wide on the near side and 20 - 11 = 9 on the far side.
    insets_.stretch_x0 = insets_.stretch_y0 = 8;
    insets_.stretch_x1 = insets_.stretch_y1 = 11;
    insets_.valid = true;
    ForgetViewportRecord(ImGui::GetMainViewport());
  }
  void TearDown() override {
    // Comes before the base TearDown because GetMainViewport needs a live ImGui context.
    ForgetViewportRecord(ImGui::GetMainViewport());
    HeadlessFrames::TearDown();
  }

  // The vertices drawn with the texture into the page's draw list.
  std::vector<ImDrawVert> PictureVertices(ImDrawList* list) {
    // Holds one entry per index, not per vertex, so corners shared by a tile's two triangles
    // repeat and tile n starts at entry n * 6.
    std::vector<ImDrawVert> vertices;
    for (const ImDrawCmd& command : list->CmdBuffer) {
      if (command.TextureId != texture_.GetNativeHandle()) continue;
      for (unsigned i = 0; i < command.ElemCount; ++i) {
        vertices.push_back(list->VtxBuffer[list->IdxBuffer[command.IdxOffset + i]]);
      }
    }
    return vertices;
  }

  TextureNull texture_{nullptr, 20, 20, kPixelFormatRgba};
  NinePatchInsets insets_;
};

TEST_F(ZoneTest, DrawsNineTilesAroundTheInnerRegion) {
  ZoneRects rects;
  ImVec2 inner_position;
  ImVec2 inner_size;
  std::vector<ImDrawVert> vertices;
  RunFrame([&] {
    Zone({.texture = &texture_, .insets = insets_, .size = ImVec2(50.0f, 29.6f), .rects = &rects},
         [&] {
           // The region is the current window only while the body runs, so its position and size
           // are captured here.
           inner_position = ImGui::GetCurrentWindow()->Pos;
           inner_size = ImGui::GetCurrentWindow()->Size;
         });
    // After Zone returns the page is current again, and the picture is in the page's list rather
    // than the region's.
    vertices = PictureVertices(ImGui::GetWindowDrawList());
  });
  // Lines x: 2, 10, 50, 59 and y: 2, 10, 29.6, 38.6 for a texture of 20 with stretch 8..11; the
  // picture takes the size as given, only the region rounds it up.
  EXPECT_EQ(rects.outer.min.x, 2.0f);
  EXPECT_EQ(rects.outer.min.y, 2.0f);
  EXPECT_EQ(rects.outer.max.x, 59.0f);
  // 29.6 + 9 has no exact float form, hence the tolerant comparison.
  EXPECT_FLOAT_EQ(rects.outer.max.y, 38.6f);
  // Six indices a tile; the centre tile is the fifth.
  ASSERT_EQ(vertices.size(), 54u);
  const ImDrawVert& centre_top_left = vertices[4 * 6];
  EXPECT_EQ(centre_top_left.pos.x, 10.0f);
  EXPECT_EQ(centre_top_left.pos.y, 10.0f);
  // The stretch begins at texel 8, and 8 / 20 = 0.4.
  EXPECT_FLOAT_EQ(centre_top_left.uv.x, 0.4f);
  EXPECT_EQ(vertices[0].pos.x, 2.0f);
  EXPECT_FLOAT_EQ(vertices[0].uv.x, 0.1f);
  EXPECT_EQ(vertices[0].col, IM_COL32_WHITE);
  // The inner region stands at the content inset, its size rounded up.
  EXPECT_EQ(inner_position.x, 5.0f);
  EXPECT_EQ(inner_position.y, 5.0f);
  EXPECT_EQ(inner_size.x, 50.0f);
  EXPECT_EQ(inner_size.y, 30.0f);
  EXPECT_EQ(rects.inner.min.x, 5.0f);
  // 5 + 50 = 55 across, and 5 + 30 = 35 down with the height already rounded up from 29.6.
  EXPECT_EQ(rects.inner.max.x, 55.0f);
  EXPECT_EQ(rects.inner.max.y, 35.0f);
  EXPECT_NE(Root().FindChild(kInternalZoneName), nullptr);
}

TEST_F(ZoneTest, APositionMovesThePictureFromTheWindowsPosition) {
  ZoneRects rects;
  RunFrame([&] {
    Zone({.texture = &texture_, .insets = insets_, .size = ImVec2(50.0f, 30.0f),
          .position = ImVec2(100.0f, 7.0f), .cornerExtension = ImVec2(1.0f, 2.0f),
          .rects = &rects},
         [] {});
  });
  // The edges are those of an unmoved zone plus the position: 100 + 2, 7 + 2 and 100 + 59. The
  // corner extension adds nothing to them.
  EXPECT_EQ(rects.outer.min.x, 102.0f);
  EXPECT_EQ(rects.outer.min.y, 9.0f);
  EXPECT_EQ(rects.outer.max.x, 159.0f);
}

TEST_F(ZoneTest, WithoutTextureOrInsetsOnlyTheRegionAndTheBody) {
  // The first pass has valid insets but no texture, the second a texture but default insets;
  // either gap alone must suppress the picture.
  for (const bool with_texture : {false, true}) {
    ZoneRects rects;
    bool drawn = false;
    const NinePatchInsets empty;
    std::vector<ImDrawVert> vertices;
    RunFrame([&] {
      ImageControl({.texture = with_texture ? &texture_ : nullptr,
                    .insets = with_texture ? empty : insets_,
                    .size = ImVec2(50.0f, 30.0f)},
                   [&] { drawn = true; });
      vertices = PictureVertices(ImGui::GetWindowDrawList());
    });
    EXPECT_TRUE(drawn);
    EXPECT_TRUE(vertices.empty());
    // No picture, no input shape.
    EXPECT_EQ(FindViewportRecord(ImGui::GetMainViewport()), nullptr);
  }
}

TEST_F(ZoneTest, TheInnerRectangleBecomesTheWindowsInputShape) {
  RunFrame([&] {
    ImageControl({.texture = &texture_, .insets = insets_, .size = ImVec2(50.0f, 30.0f)}, [] {});
  });
  const ViewportWindowRecord* record = FindViewportRecord(ImGui::GetMainViewport());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->InputShapeCount, 1);
  ASSERT_EQ(record->InputShape.size(), 1u);
  // The shape holds two corners, not a position and a size: 5 + 50 = 55 and 5 + 30 = 35.
  EXPECT_EQ(record->InputShape[0], (ViewportRect{5, 5, 55, 35}));
}

TEST_F(ZoneTest, ImageControlDrawsAsTheInputShapeZone) {
  const auto draw = [&](bool image_control) {
    std::vector<ImDrawVert> vertices;
    RunFrame([&] {
      const ImVec2 position(3.0f, 4.0f);
      if (image_control) {
        ImageControl({.texture = &texture_, .insets = insets_, .size = ImVec2(60.0f, 40.0f),
                      .position = position},
                     [] {});
      } else {
        InputShapeZone({.texture = &texture_, .insets = insets_, .size = ImVec2(60.0f, 40.0f),
                        .position = position},
                       [] {});
      }
      vertices = PictureVertices(ImGui::GetWindowDrawList());
    });
    const ViewportWindowRecord* record = FindViewportRecord(ImGui::GetMainViewport());
    // ASSERT_NE cannot be used in a lambda that returns a value, so a missing record is reported
    // here and the next line falls back to an empty shape.
    EXPECT_NE(record, nullptr);
    std::vector<ViewportRect> shape = record != nullptr ? record->InputShape : std::vector<ViewportRect>{};
    // Without this the second call could pass on the record left by the first.
    ForgetViewportRecord(ImGui::GetMainViewport());
    return std::make_pair(vertices, shape);
  };
  const auto [image_vertices, image_shape] = draw(true);
  const auto [zone_vertices, zone_shape] = draw(false);
  ASSERT_EQ(image_vertices.size(), 54u);
  // Equal sizes must be certain before the loop indexes both vectors.
  ASSERT_EQ(image_vertices.size(), zone_vertices.size());
  for (std::size_t i = 0; i < image_vertices.size(); ++i) {
    EXPECT_EQ(image_vertices[i].pos.x, zone_vertices[i].pos.x);
    EXPECT_EQ(image_vertices[i].pos.y, zone_vertices[i].pos.y);
    EXPECT_EQ(image_vertices[i].uv.x, zone_vertices[i].uv.x);
  }
  EXPECT_EQ(image_shape, zone_shape);
  // The position of 3, 4 moves the picture but not the shape, which stays at the content inset: 5
  // + 60 = 65 and 5 + 40 = 45.
  EXPECT_EQ(image_shape, (std::vector<ViewportRect>{{5, 5, 65, 45}}));
}

TEST_F(ZoneTest, AZoneInsideAChildWindowLeavesTheInputShapeAlone) {
  RunFrame([&] {
    Region({"Child", ImVec2(200.0f, 200.0f)}, [&] {
      InputShapeZone({.texture = &texture_, .insets = insets_, .size = ImVec2(50.0f, 30.0f)},
                     [] {});
    });
  });
  // The zone's current window was the child, not the page, so no record may appear for the
  // viewport.
  EXPECT_EQ(FindViewportRecord(ImGui::GetMainViewport()), nullptr);
}

TEST_F(ZoneTest, ZoneWithSizeWrapsThePictureAroundWhatTheBodyDrew) {
  ImVec2 measured;
  ImVec2 body;
  std::vector<ImDrawVert> vertices;
  RunFrame([&] {
    // Here size is an output: the zone measures the body and writes the result to it.
    ZoneWithSize({.texture = &texture_, .insets = insets_, .size = &measured}, [&] {
      body = ImGui::GetCursorPos();
      ImGui::Dummy(ImVec2(40.0f, 20.0f));
    });
    vertices = PictureVertices(ImGui::GetWindowDrawList());
  });
  EXPECT_EQ(body.x, 5.0f);
  EXPECT_EQ(body.y, 5.0f);
  EXPECT_EQ(measured.x, 40.0f);
  EXPECT_EQ(measured.y, 20.0f);
  ASSERT_EQ(vertices.size(), 54u);
  // Lines x: 0, 8, 42, 51 and y: 0, 8, 22, 31.
  EXPECT_EQ(vertices[0].pos.x, 0.0f);
  EXPECT_EQ(vertices[4 * 6].pos.x, 8.0f);
  EXPECT_EQ(vertices[4 * 6].pos.y, 8.0f);
  const ImDrawVert& last = vertices[8 * 6 + 2];  // bottom-right tile, bottom-right corner
  EXPECT_EQ(last.pos.x, 51.0f);
  EXPECT_EQ(last.pos.y, 31.0f);
  EXPECT_FLOAT_EQ(last.uv.x, 0.9f);
}

TEST_F(ZoneTest, ScopesAreReleasedWhenTheBodyThrows) {
  RunFrame([&] {
    ImGuiWindow* page = ImGui::GetCurrentWindow();
    const ImVec2 cursor = ImGui::GetCursorPos();
    EXPECT_THROW(Zone({.texture = &texture_, .insets = insets_, .size = ImVec2(10.0f, 10.0f)},
                      [] { throw std::runtime_error("body"); }),
                 std::runtime_error);
    EXPECT_THROW(ZoneWithSize({.texture = &texture_, .insets = insets_},
                              [] { throw std::runtime_error("body"); }),
                 std::runtime_error);
    // A region left open by either throw would still be the current window.
    EXPECT_EQ(ImGui::GetCurrentWindow(), page);
    // A group begun but not ended would leave an entry on this stack.
    EXPECT_EQ(Library().GroupStack.Size, 0);
    EXPECT_EQ(ImGui::GetCursorPos().x, cursor.x);
    EXPECT_EQ(ImGui::GetCursorPos().y, cursor.y);
  });
}

}  // namespace
}  // namespace quor::appcore::ui
