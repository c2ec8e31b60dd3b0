// The window tests' support: a screen of their own with openbox, checked with the X tools, and
// the picture comparison with its tolerance, failure files and reference updates.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "appcore/graphics/tests/support/reference_image.h"
#include "appcore/graphics/tests/support/x_test_screen.h"

namespace quor::appcore::test {
namespace {

namespace fs = std::filesystem;

TEST(XTestScreenTest, RunsOpenboxOnAScreenOfItsOwnAndStopsBoth) {
  // Display name and both process ids live outside the inner block, because the last checks need
  // them after the destructor of the screen has run.
  std::string display;
  int manager = 0;
  int server = 0;
  {
    XTestScreen screen;
    ASSERT_TRUE(screen.Started()) << screen.Failure();
    display = screen.Display();
    // On an empty string, index 0 reads the terminating null character, so a screen without a
    // display name fails here in a defined way.
    ASSERT_EQ(display[0], ':');
    EXPECT_TRUE(HasWindowManager(display));
    manager = screen.WindowManagerPid();
    // The ids must be positive for the checks at the end: kill treats 0 and negative ids as
    // process groups or as all processes, not as one process.
    ASSERT_GT(manager, 0);
    server = screen.ServerPid();
    ASSERT_GT(server, 0);

    const ToolResult root = screen.RunTool({"xwininfo", "-root"});
    ASSERT_EQ(root.exit_code, 0) << root.error;
    EXPECT_NE(root.output.find("Width: 1280"), std::string::npos) << root.output;
    EXPECT_NE(root.output.find("Height: 1024"), std::string::npos) << root.output;
    EXPECT_NE(root.output.find("Depth: 24"), std::string::npos) << root.output;
    // The window manager names itself on its check window.
    const ToolResult name = screen.RunTool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
    ASSERT_EQ(name.exit_code, 0) << name.error;
    // xprop prints the property as text ending in "window id # 0x...", so the id is what follows
    // "# " up to the end of the line. The next call asks that window for its name.
    const std::string check = name.output.substr(name.output.find("# ") + 2);
    const ToolResult wm =
        screen.RunTool({"xprop", "-id", check.substr(0, check.find('\n')), "_NET_WM_NAME"});
    EXPECT_NE(wm.output.find("Openbox"), std::string::npos) << wm.output << wm.error;
    // Screens of two tests run side by side.
    XTestScreen second;
    ASSERT_TRUE(second.Started()) << second.Failure();
    // The first screen is still running here, so two servers exist at once and must have taken
    // different display numbers.
    EXPECT_NE(second.Display(), display);
  }
  // Both were reaped: their process ids are free (another test's server may take the display
  // number at once, so the display itself tells nothing).
  EXPECT_EQ(::kill(manager, 0), -1);
  // Signal 0 delivers nothing and only asks whether the process exists. A child that has ended but
  // was not waited for would still answer 0, so -1 also shows that it was reaped.
  EXPECT_EQ(::kill(server, 0), -1);
}

TEST(XTestScreenTest, AToolThatFailsReportsItsCodeAndError) {
  XTestScreen screen;
  ASSERT_TRUE(screen.Started()) << screen.Failure();
  // Here the tool itself starts and then fails on an id that names no window, which gives its own
  // exit code and error text. A program that cannot be found is reported as -1 instead.
  const ToolResult bad = screen.RunTool({"xwininfo", "-id", "0x1"});
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_FALSE(bad.error.empty());
  const ToolResult missing = screen.RunTool({"no-such-tool-anywhere"});
  EXPECT_EQ(missing.exit_code, -1);
}

// ---- pictures ---------------------------------------------------------------------------------

RgbaPicture Gradient(int width, int height) {
  RgbaPicture picture{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  for (int i = 0; i < width * height; ++i) {
    // Red wraps at 256 (pixel 37 gives 259, stored as 3), while the other channels stay in range:
    // green 100 to 149, blue 56 to 255, alpha 128 to 227.
    picture.pixels[i * 4 + 0] = static_cast<std::uint8_t>(i * 7);
    picture.pixels[i * 4 + 1] = static_cast<std::uint8_t>(100 + i % 50);
    picture.pixels[i * 4 + 2] = static_cast<std::uint8_t>(255 - i % 200);
    picture.pixels[i * 4 + 3] = static_cast<std::uint8_t>(128 + i % 100);
  }
  return picture;
}

// Changes one channel of the first `count` pixels by `delta` (away from the nearer end).
RgbaPicture Shifted(RgbaPicture picture, int count, int channel, int delta) {
  // The count is not checked against the picture, so callers must keep it within width times
  // height.
  for (int i = 0; i < count; ++i) {
    std::uint8_t& value = picture.pixels[i * 4 + channel];
    // Moving towards the middle keeps the byte from wrapping for any delta from 0 to 128, so the
    // channel differs by exactly delta: 250 with 9 becomes 241, 5 becomes 14.
    value = static_cast<std::uint8_t>(value >= 128 ? value - delta : value + delta);
  }
  return picture;
}

TEST(ComparePicturesTest, CountsPixelsBeyondTheChannelToleranceAgainstTheShare) {
  const RgbaPicture expected = Gradient(40, 50);  // 2000 pixels: 0.5 % is 10
  struct Case {
    const char* name;
    RgbaPicture actual;
    PictureTolerance tolerance;
    std::size_t differing;
    bool within;
  };
  PictureTolerance no_alpha;
  no_alpha.alpha = false;
  // Both default limits are inclusive. A channel off by 2 does not count but one off by 3 does; 10
  // of 2000 pixels is exactly the 0.5 % share and passes, 11 is 0.55 % and fails.
  const Case cases[] = {
      {"same", expected, {}, 0, true},
      {"all within two", Shifted(expected, 2000, 1, 2), {}, 0, true},
      {"ten beyond", Shifted(expected, 10, 0, 3), {}, 10, true},
      {"eleven beyond", Shifted(expected, 11, 2, 3), {}, 11, false},
      {"alpha beyond", Shifted(expected, 11, 3, 50), {}, 11, false},
      {"alpha not compared", Shifted(expected, 11, 3, 50), no_alpha, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PictureDifference difference = ComparePictures(c.actual, expected, c.tolerance);
    EXPECT_TRUE(difference.same_size);
    EXPECT_EQ(difference.total_pixels, 2000u);
    EXPECT_EQ(difference.differing_pixels, c.differing);
    EXPECT_EQ(difference.Within(c.tolerance), c.within);
  }
  EXPECT_FALSE(ComparePictures(Gradient(40, 51), expected).Within({}));
  // 50x40 also has 2000 pixels, so this holds only if width and height are compared, not the
  // number of pixels.
  EXPECT_FALSE(ComparePictures(Gradient(50, 40), expected).same_size);
}

class ReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/quor-reference-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  // The environment belongs to the whole process, so the switch is cleared here too, however the
  // test ended; otherwise later tests could rewrite their references.
  void TearDown() override {
    ::unsetenv("QUOR_UPDATE_REFERENCES");
    // With an error code remove_all reports a failed deletion there instead of throwing out of the
    // teardown.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  std::string folder_;
};

// ImageMagick writes the file the codec reads: an RGB PNG reads with opaque alpha.
TEST_F(ReferenceTest, ReadsAPngImageMagickWrote) {
  const std::string path = folder_ + "/magick.png";
  // The command goes through a shell, so the single quotes keep the parentheses of the colour from
  // being read as shell syntax.
  ASSERT_EQ(
      std::system(("convert -size 3x2 xc:'rgb(10,200,30)' -type TrueColor PNG24:" + path).c_str()),
      0);
  const std::optional<RgbaPicture> picture = ReadPngPicture(path);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 3);
  EXPECT_EQ(picture->height, 2);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(picture->pixels[i * 4 + 0], 10);
    EXPECT_EQ(picture->pixels[i * 4 + 1], 200);
    EXPECT_EQ(picture->pixels[i * 4 + 2], 30);
    EXPECT_EQ(picture->pixels[i * 4 + 3], 255);
  }
}

TEST_F(ReferenceTest, AMismatchWritesTheActualAndTheDifferenceAndNamesThem) {
  const std::string reference = folder_ + "/quor_mismatch_probe.png";
  const RgbaPicture expected = Gradient(20, 10);
  ASSERT_TRUE(WritePngPicture(reference, expected));
  // One of 200 pixels is 0.5 %, just within the share, so this still matches although the channel
  // is off by 9.
  EXPECT_TRUE(MatchesReference(Shifted(expected, 1, 0, 9), reference));

  // Twenty pixels are the whole first row of the 20 pixel wide picture, 10 % of it and well beyond
  // the share.
  const RgbaPicture actual = Shifted(expected, 20, 0, 9);
  const ::testing::AssertionResult result = MatchesReference(actual, reference);
  ASSERT_FALSE(result);
  const std::string message = result.message();
  // Output names come from the reference's file name without its extension. They lie outside the
  // fixture's folder, so the test removes them itself.
  const std::string actual_path = TestOutputFolder() + "/quor_mismatch_probe.actual.png";
  const std::string map_path = TestOutputFolder() + "/quor_mismatch_probe.difference.png";
  EXPECT_NE(message.find(actual_path), std::string::npos) << message;
  EXPECT_NE(message.find(map_path), std::string::npos) << message;
  EXPECT_NE(message.find("20 of 200 pixels differ"), std::string::npos) << message;
  const std::optional<RgbaPicture> written = ReadPngPicture(actual_path);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->pixels, actual.pixels);
  const std::optional<RgbaPicture> map = ReadPngPicture(map_path);
  ASSERT_TRUE(map);
  // The first 20 pixels (the first row) are marked red, the rest are not.
  for (int i = 0; i < 200; ++i) {
    const bool red = map->pixels[i * 4] == 255 && map->pixels[i * 4 + 1] == 0;
    EXPECT_EQ(red, i < 20) << i;
  }
  fs::remove(actual_path);
  fs::remove(map_path);

  // A missing reference fails too, and still leaves the actual picture.
  const ::testing::AssertionResult missing = MatchesReference(actual, folder_ + "/none.png");
  ASSERT_FALSE(missing);
  EXPECT_NE(std::string(missing.message()).find("cannot be read"), std::string::npos);
  EXPECT_TRUE(fs::exists(TestOutputFolder() + "/none.actual.png"));
  fs::remove(TestOutputFolder() + "/none.actual.png");
}

TEST_F(ReferenceTest, TheUpdateSwitchRewritesTheReference) {
  const std::string reference = folder_ + "/updated.png";
  ASSERT_TRUE(WritePngPicture(reference, Gradient(20, 10)));
  // The new picture has another width, so it could not match the old reference; the first match
  // below therefore depends on the rewrite.
  const RgbaPicture actual = Gradient(30, 10);
  ::setenv("QUOR_UPDATE_REFERENCES", "1", 1);
  EXPECT_TRUE(MatchesReference(actual, reference));
  ::unsetenv("QUOR_UPDATE_REFERENCES");
  // With the switch off this is an ordinary comparison with the rewritten file. As that allows
  // small differences, the pixels are then read back and compared exactly.
  EXPECT_TRUE(MatchesReference(actual, reference));
  const std::optional<RgbaPicture> written = ReadPngPicture(reference);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->pixels, actual.pixels);
}

}  // namespace
}  // namespace quor::appcore::test
