// The drop-shadow pictures: pixel values at known places, the soft band of the margin, empty and
// odd sizes, and the stretch markers that the nine-patch reader finds.
#include "appcore/graphics/shadow_image.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "appcore/graphics/nine_patch.h"

namespace quor::appcore::ui {
namespace {

using Rgba = std::array<int, 4>;

// Pixels lie in rows of four bytes, so pixel (2, 1) of a 100-wide picture starts at byte (1 * 100
// + 2) * 4 = 408. Nothing checks the bounds, and the image must be kRgba. Returning ints lets
// callers subtract and divide channels without wrapping around.
Rgba PixelAt(const ImageByteArray& image, int x, int y) {
  const std::uint8_t* p = image.Pixels() + (static_cast<std::size_t>(y) * image.Width() + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Black at 12 percent, 18 pixels of margin of which 30 percent fade out, corners of 8.
ShadowDescription CardShadow(float side) {
  // With a side of 100 the rectangle spans 18 to 82 in both directions, and the fade reaches 18 *
  // 0.3 = 5.4 pixels outwards from it. The pixel positions used below follow from these numbers.
  return ShadowDescription{{side, side}, 0.3f, 18.0f, 8.0f, IM_COL32(0, 0, 0, 30), {0.0f, 0.0f}};
}

struct PixelCase {
  float side;
  int x;
  int y;
  Rgba expected;
  const char* where;
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// PixelCase.
void PrintTo(const PixelCase& c, std::ostream* out) {
  *out << c.side << " px, (" << c.x << ", " << c.y << ") " << c.where;
}

class ShadowPixelTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(ShadowPixelTest, FadesOutsideTheRoundedRectangle) {
  const PixelCase& c = GetParam();
  const auto image = GenerateShadowImage(CardShadow(c.side));
  ASSERT_EQ(image->Width(), static_cast<int>(c.side));
  ASSERT_EQ(image->Height(), static_cast<int>(c.side));
  EXPECT_EQ(PixelAt(*image, c.x, c.y), c.expected);
}

// Distances run from pixel centres to the rectangle's edge: row 17 is 0.5 away, row 14 is 3.5 and
// row 12 is 5.5, just past the reach of 5.4. The corner's arc of radius 8 is centred on (26, 26):
// pixel (17, 17) is about 12.0 from it and so 4.0 outside, while (20, 20) is about 7.8 from it and
// so inside.
INSTANTIATE_TEST_SUITE_P(
    Card, ShadowPixelTest,
    ::testing::Values(PixelCase{100, 50, 18, {0, 0, 0, 0}, "just inside"},
                      PixelCase{100, 50, 17, {0, 0, 0, 29}, "just outside"},
                      PixelCase{100, 50, 14, {0, 0, 0, 8}, "in the falloff"},
                      PixelCase{100, 50, 12, {0, 0, 0, 0}, "beyond the falloff"},
                      PixelCase{100, 50, 0, {0, 0, 0, 0}, "at the picture's edge"},
                      PixelCase{100, 17, 17, {0, 0, 0, 4}, "outside the rounded corner"},
                      PixelCase{100, 20, 20, {0, 0, 0, 0}, "inside the rounded corner"},
                      // The other sides mirror the top and left ones.
                      PixelCase{100, 82, 50, {0, 0, 0, 29}, "just outside on the right"},
                      PixelCase{100, 50, 82, {0, 0, 0, 29}, "just outside at the bottom"},
                      PixelCase{500, 250, 17, {0, 0, 0, 29}, "just outside"},
                      PixelCase{500, 250, 14, {0, 0, 0, 8}, "in the falloff"}));

TEST(ShadowImageTest, ScalesEveryChannelAlike) {
  ShadowDescription description = CardShadow(100);
  description.color = IM_COL32(200, 100, 50, 255);
  const auto image = GenerateShadowImage(description);
  // On the rectangle's edge the factor is near 1, deep in the margin 0, and inside 0.
  const Rgba edge = PixelAt(*image, 50, 17);
  EXPECT_GT(edge[3], 240);
  for (int i = 0; i < 3; ++i) {
    // Colour shrinks by the same factor as alpha, so dividing by alpha / 255 gives the
    // description's colour back, up to the rounding of the stored bytes.
    EXPECT_NEAR(edge[i] * 255.0 / edge[3], (std::array{200, 100, 50})[i], 2.0) << i;
  }
  EXPECT_EQ(PixelAt(*image, 50, 5), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(PixelAt(*image, 50, 50), (Rgba{0, 0, 0, 0}));
}

TEST(ShadowImageTest, SoftnessAboveOneCountsAsOne) {
  ShadowDescription one = CardShadow(100);
  one.softness = 1.0f;
  ShadowDescription two = one;
  two.softness = 2.0f;
  ShadowDescription half = one;
  half.softness = 0.5f;
  const auto a = GenerateShadowImage(one);
  const auto b = GenerateShadowImage(two);
  const auto c = GenerateShadowImage(half);
  ASSERT_EQ(a->ByteSize(), b->ByteSize());
  EXPECT_EQ(std::memcmp(a->Pixels(), b->Pixels(), a->ByteSize()), 0);
  // A softness below one does change the picture: the shadow reaches less far.
  EXPECT_NE(std::memcmp(a->Pixels(), c->Pixels(), a->ByteSize()), 0);
  // The centre of row 5 is 12.5 pixels from the rectangle's edge at 18: within the reach of 18 *
  // 1.0 = 18, but past that of 18 * 0.5 = 9.
  EXPECT_GT(PixelAt(*a, 50, 5)[3], 0);
  EXPECT_EQ(PixelAt(*c, 50, 5)[3], 0);
}

TEST(ShadowImageTest, OffsetMovesTheRectangleRightAndDown) {
  ShadowDescription centred = CardShadow(100);
  ShadowDescription moved = centred;
  moved.offset = ImVec2(10.0f, 6.0f);
  const auto a = GenerateShadowImage(centred);
  const auto b = GenerateShadowImage(moved);
  // The same picture moved by the offset, up to a unit of rounding.
  for (int y = 0; y < 94; ++y) {
    // The loops stop at 90 and 94 so that the shifted pixel stays inside the 100-pixel picture.
    for (int x = 0; x < 90; ++x) {
      ASSERT_LE(std::abs(PixelAt(*a, x, y)[3] - PixelAt(*b, x + 10, y + 6)[3]), 1)
          << x << ", " << y;
    }
  }
  // The offset moves the top edge from 18 to 18 + 6 = 24, so row 23 is just outside and row 24
  // just inside. Column 60 is column 50 moved by 10.
  EXPECT_EQ(PixelAt(*b, 60, 23)[3], 29);
  EXPECT_EQ(PixelAt(*b, 60, 24)[3], 0);
}

TEST(ShadowImageTest, SizesAreTruncatedAndTooSmallOnesGiveNoPixels) {
  struct Case {
    ImVec2 size;
    int width;
    int height;
  };
  // The sides are cut independently: 3 x 0.5 keeps its width of 3 with a height of 0, and a
  // negative side counts as 0. One zero side is enough to leave no bytes.
  for (const Case& c : {Case{{0.9f, 0.9f}, 0, 0}, Case{{100.7f, 40.2f}, 100, 40},
                        Case{{3.0f, 0.5f}, 3, 0}, Case{{-5.0f, 10.0f}, 0, 10}}) {
    ShadowDescription description = CardShadow(0);
    description.size = c.size;
    description.margin = 1.0f;
    const auto image = GenerateShadowImage(description);
    EXPECT_EQ(image->Width(), c.width) << c.size.x;
    EXPECT_EQ(image->Height(), c.height) << c.size.y;
    EXPECT_EQ(image->Format(), PixelFormat::kRgba);
    EXPECT_EQ(image->ByteSize(), 4u * c.width * c.height);
  }
}

TEST(GenerateImageTest, CallsTheFunctionAtPixelCentresRowByRow) {
  std::vector<ImVec2> calls;
  const auto image = GenerateImage(ImVec2(4.0f, 2.5f), [&](float u, float v) {
    // Recording the call before building the colour makes the count start at 1. Pixel (1, 1) comes
    // from the sixth call, hence the 6 and 12 expected below.
    calls.emplace_back(u, v);
    return IM_COL32(calls.size(), 2 * calls.size(), 0, 255);
  });
  ASSERT_EQ(image->Width(), 4);
  ASSERT_EQ(image->Height(), 2);
  ASSERT_EQ(calls.size(), 8u);
  // Divided by the float sizes, so the centres of the two rows are at 0.5 / 2.5 and 1.5 / 2.5.
  EXPECT_FLOAT_EQ(calls[0].x, 0.125f);
  EXPECT_FLOAT_EQ(calls[0].y, 0.2f);
  EXPECT_FLOAT_EQ(calls[3].x, 0.875f);
  EXPECT_FLOAT_EQ(calls[4].x, 0.125f);
  EXPECT_FLOAT_EQ(calls[4].y, 0.6f);
  // Bytes in the order red, green, blue, alpha.
  EXPECT_EQ(PixelAt(*image, 1, 1), (Rgba{6, 12, 0, 255}));

  int empty_calls = 0;
  const auto empty = GenerateImage(ImVec2(0.0f, 10.0f), [&](float, float) {
    ++empty_calls;
    return IM_COL32_WHITE;
  });
  EXPECT_EQ(empty_calls, 0);
  EXPECT_EQ(empty->ByteSize(), 0u);
}

TEST(MarkNinePatchStretchTest, MarksTheMiddleBandThatTheReaderFinds) {
  const auto image = GenerateShadowImage(CardShadow(100));
  const Rgba before_46 = PixelAt(*image, 46, 0);
  const Rgba before_53 = PixelAt(*image, 53, 0);
  MarkNinePatchStretch(*image, 6);
  // The band is centred: it starts at (100 - 6) / 2 = 47 and its sixth pixel is 52, so 46 and 53
  // are the neighbours that must keep their values.
  for (int i = 47; i <= 52; ++i) {
    EXPECT_EQ(PixelAt(*image, i, 0), (Rgba{0, 0, 0, 255})) << i;
    EXPECT_EQ(PixelAt(*image, 0, i), (Rgba{0, 0, 0, 255})) << i;
  }
  EXPECT_EQ(PixelAt(*image, 46, 0), before_46);
  EXPECT_EQ(PixelAt(*image, 53, 0), before_53);
  // The value to compare with was read from the top row. That works because the shadow of a square
  // without an offset is symmetric about the diagonal.
  EXPECT_EQ(PixelAt(*image, 0, 46), before_46);

  const NinePatchInsets insets = NinePatchBorders(image.get(), false);
  EXPECT_TRUE(insets.valid);
  EXPECT_EQ(insets.stretch_x0, 47);
  EXPECT_EQ(insets.stretch_x1, 52);
  EXPECT_EQ(insets.stretch_y0, 47);
  EXPECT_EQ(insets.stretch_y1, 52);
  EXPECT_EQ(insets.content_x0, 47);
  EXPECT_FALSE(insets.scale.has_value());
}

TEST(MarkNinePatchStretchTest, ABandLongerThanASideMarksNothingOnIt) {
  struct Case {
    int width;
    int height;
    std::uint32_t n;
    int row_markers;
    int column_markers;
  };
  // In the first case the band of 10 does not fit the width of 4, so the row gets no marker, while
  // the height of 20 takes all ten. In the last case a band of 7 on sides of 6 is expected to
  // cover them whole.
  for (const Case& c : {Case{4, 20, 10, 0, 10}, Case{20, 4, 10, 10, 0}, Case{7, 7, 7, 7, 7},
                        Case{7, 7, 0, 0, 0}, Case{6, 6, 7, 6, 6}}) {
    ImageByteArray image({c.width, c.height}, PixelFormat::kRgba);
    // The grey, half-transparent fill cannot be mistaken for a marker, so the counts below see
    // only what the call wrote.
    std::memset(image.Pixels(), 0x80, image.ByteSize());
    MarkNinePatchStretch(image, c.n);
    int row = 0;
    int column = 0;
    // Each comparison adds 0 or 1. Pixel (0, 0) belongs to both the row and the column, so a band
    // filling both sides counts it twice.
    for (int x = 0; x < c.width; ++x) row += PixelAt(image, x, 0) == Rgba{0, 0, 0, 255};
    for (int y = 0; y < c.height; ++y) column += PixelAt(image, 0, y) == Rgba{0, 0, 0, 255};
    EXPECT_EQ(row, c.row_markers) << c.width << " x " << c.height << ", n " << c.n;
    EXPECT_EQ(column, c.column_markers) << c.width << " x " << c.height << ", n " << c.n;
  }
}

}  // namespace
}  // namespace quor::appcore::ui
