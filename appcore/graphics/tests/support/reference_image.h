// Pictures compared the way window tests compare them: two RGBA images match when at most a
// small share of their pixels has a channel that differs by more than a few steps (fonts and
// blending on another Mesa may move an edge pixel, never the picture). PNG files go through the
// project's own codec.
//   EXPECT_TRUE(MatchesReference(probe_folder + "/frame.png", kReferences + "/installer.png"));
// A failed match writes "<name>.actual.png" and "<name>.difference.png" into the test's output
// folder (test-output/ in the working folder) and names them; with QUOR_UPDATE_REFERENCES=1 the
// actual picture replaces the reference instead.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quor::appcore::test {

// 8-bit RGBA, rows top to bottom without padding.
struct RgbaPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

struct PictureTolerance {
  // A pixel differs when one of its compared channels differs by more than this.
  int channel = 2;
  // At most this share of the pixels may differ.
  double pixel_share = 0.005;
  // Alpha is compared too; pictures read from an X window have none to compare.
  bool alpha = true;
};

struct PictureDifference {
  bool same_size = false;
  std::size_t differing_pixels = 0;
  std::size_t total_pixels = 0;
  int largest_channel_difference = 0;
  // Red where a pixel differs, the expected picture dimmed elsewhere.
  RgbaPicture map;

  bool Within(const PictureTolerance& tolerance) const;
  std::string Describe() const;
};

PictureDifference ComparePictures(const RgbaPicture& actual, const RgbaPicture& expected,
                                  const PictureTolerance& tolerance = {});

// PNG bytes to RGBA (an RGB file gets opaque alpha); nothing when the codec refuses them.
std::optional<RgbaPicture> DecodePngPicture(const std::string& bytes);
std::optional<RgbaPicture> ReadPngPicture(const std::string& path);
// Empty when the codec fails.
std::string EncodePngPicture(const RgbaPicture& picture);
bool WritePngPicture(const std::string& path, const RgbaPicture& picture);

// The folder failed comparisons write into: test-output/ below the working folder, made on use.
std::string TestOutputFolder();

// Compares the picture with the reference PNG file under the tolerance.
::testing::AssertionResult MatchesReference(const RgbaPicture& actual,
                                            const std::string& reference_path,
                                            const PictureTolerance& tolerance = {});
::testing::AssertionResult MatchesReference(const std::string& actual_png_path,
                                            const std::string& reference_path,
                                            const PictureTolerance& tolerance = {});

}  // namespace quor::appcore::test
