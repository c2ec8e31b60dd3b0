// Nine-patch markers and the screen geometry of the nine tiles.
#include "appcore/graphics/nine_patch.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstring>
#include <vector>

namespace quor::appcore::ui {
namespace {

// A grey RGBA picture (with an optional row padding) whose markers the tests place.
class Picture {
 public:
  // Padding is counted in bytes and widens each row: 10 pixels with padding 12 give a stride of 52
  // instead of 40. Untouched pixels have alpha 0x80 as well as grey colour, so none of them counts
  // as a marker until a test draws it.
  Picture(int width, int height, int padding = 0)
      : image_({width, height}, PixelFormat::kRgba,
               ImageStrides{static_cast<std::uint32_t>(4 * width + padding)}) {
    std::memset(image_.Pixels(), 0x80, image_.ByteSize());
  }

  // Finds the row through the stride, not the width, so it stays correct for padded rows.
  // Coordinates are not checked and must lie inside the picture. The default is opaque black,
  // which is what makes a marker; returning the picture lets calls be chained.
  Picture& Set(int x, int y, std::uint8_t alpha = 255) {
    std::uint8_t* p = image_.Pixels() + y * image_.Strides()[0] + 4 * x;
    p[0] = p[1] = p[2] = 0;
    p[3] = alpha;
    return *this;
  }
  // Both ends are included, so Row(0, 3, 6) marks four pixels.
  Picture& Row(int y, int x0, int x1) {
    for (int x = x0; x <= x1; ++x) Set(x, y);
    return *this;
  }
  Picture& Column(int x, int y0, int y1) {
    for (int y = y0; y <= y1; ++y) Set(x, y);
    return *this;
  }

  ImageByteArray& image() { return image_; }

 private:
  ImageByteArray image_;
};

TEST(NinePatchBordersTest, OnlyRgbaPicturesWithPixelsAreRead) {
  EXPECT_FALSE(NinePatchBorders(nullptr, false).valid);

  ImageByteArray rgb({10, 10}, PixelFormat::kRgb);
  std::memset(rgb.Pixels(), 0, rgb.ByteSize());
  EXPECT_FALSE(NinePatchBorders(&rgb, false).valid);
  ImageByteArray bgra({10, 10}, PixelFormat::kBgra);
  std::memset(bgra.Pixels(), 0, bgra.ByteSize());
  EXPECT_FALSE(NinePatchBorders(&bgra, false).valid);

  // The same picture is accepted first, so the refusals below come from its missing or short
  // pixels and not from its markers.
  Picture taken(10, 10);
  taken.Row(0, 3, 6).Column(0, 3, 6);
  ASSERT_TRUE(NinePatchBorders(&taken.image(), false).valid);
  ImageByteArrayRef view_without_pixels({10, 10}, PixelFormat::kRgba, nullptr);
  EXPECT_FALSE(NinePatchBorders(&view_without_pixels, false).valid);
  // A view too short for its rows is not read past its end.
  ImageByteArrayRef short_view({10, 10}, PixelFormat::kRgba, taken.image().Pixels(), {}, 396);
  // Ten rows of 40 bytes need 400, so 396 is one pixel short.
  EXPECT_FALSE(NinePatchBorders(&short_view, false).valid);
  // Moves the buffer out of the image, which keeps its size and format but has no pixels left to
  // read.
  const auto pixels = taken.image().TakePixels();
  EXPECT_FALSE(NinePatchBorders(&taken.image(), false).valid);

  ImageByteArray empty({0, 0}, PixelFormat::kRgba);
  EXPECT_FALSE(NinePatchBorders(&empty, false).valid);
  const NinePatchInsets invalid = NinePatchBorders(&empty, true);
  EXPECT_TRUE(invalid.IsEmpty());
}

// The draw member is a plain function pointer, so the lambdas in the table must not capture
// anything.
struct MarkerCase {
  const char* name;
  int padding;
  void (*draw)(Picture&);
  bool content_markers;
  NinePatchInsets expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MarkerCase. A failing case then shows its name.
void PrintTo(const MarkerCase& c, std::ostream* out) { *out << c.name; }

class NinePatchMarkerTest : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(NinePatchMarkerTest, FindsTheFirstAndLastMarkers) {
  const MarkerCase& c = GetParam();
  Picture picture(10, 10, c.padding);
  c.draw(picture);
  // The insets are compared even when the result is invalid: an axis whose markers were found
  // keeps them, while the other stays 0.
  const NinePatchInsets insets = NinePatchBorders(&picture.image(), c.content_markers);
  const NinePatchInsets& e = c.expected;
  EXPECT_EQ(insets.valid, e.valid);
  EXPECT_EQ(insets.stretch_x0, e.stretch_x0);
  EXPECT_EQ(insets.stretch_x1, e.stretch_x1);
  EXPECT_EQ(insets.stretch_y0, e.stretch_y0);
  EXPECT_EQ(insets.stretch_y1, e.stretch_y1);
  EXPECT_EQ(insets.content_x0, e.content_x0);
  EXPECT_EQ(insets.content_x1, e.content_x1);
  EXPECT_EQ(insets.content_y0, e.content_y0);
  EXPECT_EQ(insets.content_y1, e.content_y1);
  EXPECT_FALSE(insets.scale.has_value());
}

// Expected insets in the order content x0, y0, x1, y1, stretch x0, y0, x1, y1, then validity.
NinePatchInsets Insets(std::array<int, 8> v, bool valid) {
  // Filled by position, so the order of the fields in NinePatchInsets matters here; nullopt is the
  // scale.
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], std::nullopt, valid};
}

// Positions count from the picture's corner, outer ring included, and the last marker is itself
// included. Left-column markers at 4, 5 and 8 therefore give stretch y 4 to 8, and a single marker
// at 2 gives 2 to 2.
INSTANTIATE_TEST_SUITE_P(
    Pictures, NinePatchMarkerTest,
    ::testing::Values(
        MarkerCase{"no marker in the left column", 0, [](Picture& p) { p.Row(0, 3, 6); }, false,
                   Insets({3, 0, 6, 0, 3, 0, 6, 0}, false)},
        MarkerCase{"no marker in the top row", 0, [](Picture& p) { p.Column(0, 2, 4); }, false,
                   Insets({0, 2, 0, 4, 0, 2, 0, 4}, false)},
        MarkerCase{"content equals stretch without its flag", 0,
                   [](Picture& p) { p.Row(0, 3, 6).Column(0, 2, 7).Row(9, 1, 8); }, false,
                   Insets({3, 2, 6, 7, 3, 2, 6, 7}, true)},
        MarkerCase{"first and last marker with gaps between", 0,
                   [](Picture& p) { p.Set(2, 0).Set(5, 0).Set(0, 4).Set(0, 5).Set(0, 8); },
                   false, Insets({2, 4, 5, 8, 2, 4, 5, 8}, true)},
        MarkerCase{"alpha 254 is no marker", 0,
                   [](Picture& p) { p.Row(0, 3, 6).Set(0, 4, 254); }, false,
                   Insets({3, 0, 6, 0, 3, 0, 6, 0}, false)},
        MarkerCase{"corners are not read", 0,
                   [](Picture& p) { p.Set(0, 0).Set(9, 0).Set(0, 9).Set(9, 9).Set(4, 0); },
                   true, Insets({0, 0, 0, 0, 4, 0, 4, 0}, false)},
        MarkerCase{"content from the bottom row and the right column", 0,
                   [](Picture& p) { p.Row(0, 4, 5).Column(0, 4, 5).Row(9, 2, 7).Column(9, 1, 8); },
                   true, Insets({2, 1, 7, 8, 4, 4, 5, 5}, true)},
        MarkerCase{"content 0 where the bottom row and the right column have none", 0,
                   [](Picture& p) { p.Row(0, 4, 5).Column(0, 4, 5); }, true,
                   Insets({0, 0, 0, 0, 4, 4, 5, 5}, true)},
        MarkerCase{"rows with padding", 12,
                   [](Picture& p) { p.Row(0, 1, 8).Column(0, 3, 3).Row(9, 2, 2).Column(9, 6, 7); },
                   true, Insets({2, 6, 2, 7, 1, 3, 8, 3}, true)}));

struct AxisCase {
  const char* name;
  bool with_size;  // ZoneWithSizeAxis, else ZoneAxis
  float texture;
  std::int32_t scale;
  NinePatchSpan span;  // content0, content1, stretch0, stretch1
  float origin;
  float size;
  float extension;
  // Four lines bound three tiles along one axis: corner, stretched middle, corner.
  std::array<float, 4> lines;
  std::array<float, 4> uv;
};

void PrintTo(const AxisCase& c, std::ostream* out) { *out << c.name; }

class NinePatchAxisTest : public ::testing::TestWithParam<AxisCase> {};

TEST_P(NinePatchAxisTest, PlacesTheFourLines) {
  const AxisCase& c = GetParam();
  const NinePatchAxis axis =
      c.with_size ? ZoneWithSizeAxis(c.texture, c.scale, c.span, c.origin, c.size, c.extension)
                  : ZoneAxis(c.texture, c.scale, c.span, c.origin, c.size, c.extension);
  for (int i = 0; i < 4; ++i) {
    // Compared with a tolerance of a few float steps, since fractions such as 11/20 are not exact
    // in binary.
    EXPECT_FLOAT_EQ(axis.lines[i], c.lines[i]) << "line " << i;
    EXPECT_FLOAT_EQ(axis.uv[i], c.uv[i]) << "uv " << i;
  }
}

// With texture 20 the content covers 14 - 5 = 9 pixels, so a sized zone is 50 + 20 - 9 = 61 long:
// 100 to 161. The plain zone is shorter by the scale at each end: 102 to 159. Both keep corners of
// 8 and 20 - 11 = 9.
constexpr NinePatchSpan kSpan{5, 14, 8, 11};
// For scale 2 and texture 20: 2/20, 8/20, 11/20 and 18/20. Scale 4 moves only the outer two, to
// 4/20 and 16/20.
constexpr std::array<float, 4> kUv{0.1f, 0.4f, 0.55f, 0.9f};

// A corner extension moves only the inner lines towards each other, 110 to 113 and 150 to 147 for
// 3, and leaves the texture coordinates alone. In the shrinking case the corners of 8 and 9 become
// 4 and 4.5.
INSTANTIATE_TEST_SUITE_P(
    Zones, NinePatchAxisTest,
    ::testing::Values(
        // The zone's content starts at origin + c0 - k inside the picture's outer ring.
        AxisCase{"zone", false, 20, 2, kSpan, 100, 50, 0, {102, 110, 150, 159}, kUv},
        AxisCase{"zone with corner extension", false, 20, 2, kSpan, 100, 50, 3,
                 {102, 113, 147, 159}, kUv},
        AxisCase{"zone with scale 4", false, 20, 4, kSpan, 100, 50, 0, {104, 112, 148, 157},
                 {0.2f, 0.4f, 0.55f, 0.8f}},
        // Not clamped: the corners overlap.
        AxisCase{"zone smaller than its corners", false, 20, 2, kSpan, 100, 0, 0,
                 {102, 110, 100, 109}, kUv},
        AxisCase{"sized zone", true, 20, 2, kSpan, 100, 50, 0, {100, 108, 152, 161}, kUv},
        AxisCase{"sized zone with corner extension", true, 20, 2, kSpan, 100, 50, 2,
                 {100, 110, 150, 161}, kUv},
        // Half the two corners' 17 pixels: each corner shrinks to half, and they meet.
        AxisCase{"sized zone shrinking its corners", true, 20, 2, {0, 20, 8, 11}, 100, 8.5f, 0,
                 {100, 104, 104, 108.5f}, kUv},
        AxisCase{"sized zone exactly its corners", true, 20, 2, {0, 20, 8, 11}, 10, 17, 0,
                 {10, 18, 18, 27}, kUv}));

TEST(DrawNinePatchTest, DrawsNineTilesRowByRowInWhite) {
  ImDrawListSharedData shared;
  ImDrawList list(&shared);
  // Gives the list its first draw command, which adding vertices relies on.
  list._ResetForNewFrame();
  list.PushClipRectFullScreen();
  const NinePatchAxis x{{0, 10, 90, 100}, {0.1f, 0.4f, 0.6f, 0.9f}};
  const NinePatchAxis y{{5, 15, 25, 35}, {0.2f, 0.3f, 0.7f, 0.8f}};
  // Only the address matters, as the texture's identity; nothing is rendered.
  int texture = 0;
  DrawNinePatch(&list, &texture, x, y);
  // Nine tiles of four vertices and six indices. These must be assertions, because the loop below
  // indexes the vertices without checks.
  ASSERT_EQ(list.VtxBuffer.Size, 36);
  ASSERT_EQ(list.IdxBuffer.Size, 54);
  for (int tile = 0; tile < 9; ++tile) {
    const int column = tile % 3;
    const int row = tile / 3;
    const ImDrawVert& top_left = list.VtxBuffer[4 * tile];
    // A rectangle's vertices run round from the top left, so the third is the opposite corner.
    // Tile 5, in column 2 and row 1, spans (90, 15) to (100, 25).
    const ImDrawVert& bottom_right = list.VtxBuffer[4 * tile + 2];
    EXPECT_EQ(top_left.pos.x, x.lines[column]) << tile;
    EXPECT_EQ(top_left.pos.y, y.lines[row]) << tile;
    EXPECT_EQ(bottom_right.pos.x, x.lines[column + 1]) << tile;
    EXPECT_EQ(bottom_right.pos.y, y.lines[row + 1]) << tile;
    EXPECT_EQ(top_left.uv.x, x.uv[column]) << tile;
    EXPECT_EQ(top_left.uv.y, y.uv[row]) << tile;
    EXPECT_EQ(bottom_right.uv.x, x.uv[column + 1]) << tile;
    EXPECT_EQ(bottom_right.uv.y, y.uv[row + 1]) << tile;
    // White leaves the texture's colours untinted.
    EXPECT_EQ(top_left.col, IM_COL32_WHITE) << tile;
  }
  // All with the texture.
  ASSERT_FALSE(list.CmdBuffer.empty());
  // Commands without elements may carry another texture and are skipped; the flag keeps the test
  // from passing when every command was skipped.
  bool drawn_with_texture = false;
  for (const ImDrawCmd& command : list.CmdBuffer) {
    if (command.ElemCount > 0) {
      EXPECT_EQ(command.TextureId, &texture);
      drawn_with_texture = true;
    }
  }
  EXPECT_TRUE(drawn_with_texture);
}

}  // namespace
}  // namespace quor::appcore::ui
