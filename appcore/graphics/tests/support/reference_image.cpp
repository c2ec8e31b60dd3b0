// Picture comparison with a tolerance, and the reference files of the window tests.
#include "appcore/graphics/tests/support/reference_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "appcore/graphics/image.h"
#include "appcore/graphics/image_codec.h"

namespace quor::appcore::test {

namespace fs = std::filesystem;

// Judges a rendered picture against a stored PNG. MatchesReference loads the reference,
// ComparePictures counts the pixels that exceed the channel tolerance, and Within turns that count
// into a verdict, so both need the same tolerance. Files pass through ImageDecoder and
// ImageEncoder, and failures come back as an empty optional, an empty string or false. When
// QUOR_UPDATE_REFERENCES is 1 nothing is compared: the actual picture overwrites the reference.
bool PictureDifference::Within(const PictureTolerance& tolerance) const {
  // The bound is inclusive: 10000 pixels at a share of 0.005 allow 50, so 50 differing pixels pass
  // and 51 fail.
  return same_size && static_cast<double>(differing_pixels) <=
                          tolerance.pixel_share * static_cast<double>(total_pixels);
}

std::string PictureDifference::Describe() const {
  if (!same_size) return "the pictures differ in size";
  std::ostringstream text;
  text << differing_pixels << " of " << total_pixels << " pixels differ, by at most "
       << largest_channel_difference << " in a channel";
  return text.str();
}

PictureDifference ComparePictures(const RgbaPicture& actual, const RgbaPicture& expected,
                                  const PictureTolerance& tolerance) {
  PictureDifference difference;
  const std::size_t count = std::size_t(expected.width) * std::size_t(expected.height);
  // Buffer lengths count as part of the size, because the loop below indexes both vectors up to
  // count * 4 without further checks. On a mismatch the totals stay 0 and the map stays empty.
  difference.same_size = actual.width == expected.width && actual.height == expected.height &&
                         actual.pixels.size() == count * 4 && expected.pixels.size() == count * 4;
  if (!difference.same_size) return difference;
  difference.total_pixels = count;
  difference.map = {expected.width, expected.height, std::vector<std::uint8_t>(count * 4)};
  const int channels = tolerance.alpha ? 4 : 3;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* a = &actual.pixels[i * 4];
    const std::uint8_t* e = &expected.pixels[i * 4];
    int largest = 0;
    // Widened to int so the subtraction can go negative: 3 against 5 gives 2, which a channel
    // tolerance of 2 still accepts.
    for (int c = 0; c < channels; ++c) largest = std::max(largest, std::abs(int(a[c]) - int(e[c])));
    // Recorded for pixels within the tolerance too, so Describe can report a nonzero maximum next
    // to 0 differing pixels.
    difference.largest_channel_difference =
        std::max(difference.largest_channel_difference, largest);
    std::uint8_t* m = &difference.map.pixels[i * 4];
    if (largest > tolerance.channel) {
      ++difference.differing_pixels;
      m[0] = 255;
      m[1] = 0;
      m[2] = 0;
    } else {
      // A quarter of the expected value (200 becomes 50) stays below 64, so full red stands out
      // against it.
      for (int c = 0; c < 3; ++c) m[c] = static_cast<std::uint8_t>(e[c] / 4);
    }
    // The map is opaque throughout, even where alpha is what differs.
    m[3] = 255;
  }
  return difference;
}

std::optional<RgbaPicture> DecodePngPicture(const std::string& bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::unique_ptr<Image> image = ImageDecoder::DecodePNG(data, bytes.size());
  if (!image) return std::nullopt;
  RgbaPicture picture{image->Width(), image->Height(), ToPackedRgba(*image)};
  // An empty conversion result counts as a failed decode, so callers never receive a picture
  // without pixels.
  if (picture.pixels.empty()) return std::nullopt;
  return picture;
}

std::optional<RgbaPicture> ReadPngPicture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return DecodePngPicture(
      std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

std::string EncodePngPicture(const RgbaPicture& picture) {
  const std::size_t size = std::size_t(picture.width) * std::size_t(picture.height) * 4;
  // This check bounds the memcpy below: the source must hold exactly width * height * 4 bytes.
  if (picture.width <= 0 || picture.height <= 0 || picture.pixels.size() != size) return {};
  ImageByteArray image({picture.width, picture.height}, PixelFormat::kRgba);
  std::memcpy(image.Pixels(), picture.pixels.data(), size);
  const std::vector<std::uint8_t> bytes = ImageEncoder::EncodePNG(image);
  return std::string(bytes.begin(), bytes.end());
}

bool WritePngPicture(const std::string& path, const RgbaPicture& picture) {
  // Encoding comes before the file is opened, so a picture that cannot be encoded leaves an
  // existing file untouched instead of truncating it.
  const std::string bytes = EncodePngPicture(picture);
  if (bytes.empty()) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The flush brings buffered write errors to light before the state is tested. A file that could
  // not be opened also ends here as false.
  return static_cast<bool>(out.flush());
}

std::string TestOutputFolder() {
  const fs::path folder = fs::current_path() / "test-output";
  // A folder that cannot be made is not reported here; the later picture writes fail and their
  // paths are left out of the message.
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  return folder.string();
}

::testing::AssertionResult MatchesReference(const RgbaPicture& actual,
                                            const std::string& reference_path,
                                            const PictureTolerance& tolerance) {
  const char* update = std::getenv("QUOR_UPDATE_REFERENCES");
  if (update != nullptr && std::string(update) == "1") {
    if (!WritePngPicture(reference_path, actual)) {
      return ::testing::AssertionFailure() << "could not rewrite the reference " << reference_path;
    }
    std::printf("rewrote the reference %s\n", reference_path.c_str());
    return ::testing::AssertionSuccess();
  }
  const std::optional<RgbaPicture> expected = ReadPngPicture(reference_path);
  PictureDifference difference;
  // Without a reference, difference keeps its default same_size of false, which also suppresses
  // the map further down.
  if (expected) difference = ComparePictures(actual, *expected, tolerance);
  if (expected && difference.Within(tolerance)) return ::testing::AssertionSuccess();

  // Leaves what is needed to see the failure, and to take the picture as the new reference.
  const std::string stem = fs::path(reference_path).stem().string();
  const std::string folder = TestOutputFolder();
  const std::string actual_path = folder + "/" + stem + ".actual.png";
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  if (!expected) {
    failure << "the reference " << reference_path << " cannot be read";
  } else {
    failure << "the picture does not match " << reference_path << " (" << actual.width << "x"
            << actual.height << " against " << expected->width << "x" << expected->height
            << "): " << difference.Describe();
  }
  // Written even when the reference cannot be read, so the first picture of a new test can be
  // taken from here. For "installer.png" the name is "installer.actual.png".
  if (WritePngPicture(actual_path, actual)) failure << "; actual: " << actual_path;
  if (expected && difference.same_size) {
    const std::string map_path = folder + "/" + stem + ".difference.png";
    if (WritePngPicture(map_path, difference.map)) failure << "; difference: " << map_path;
  }
  failure << " (QUOR_UPDATE_REFERENCES=1 rewrites the reference)";
  return failure;
}

::testing::AssertionResult MatchesReference(const std::string& actual_png_path,
                                            const std::string& reference_path,
                                            const PictureTolerance& tolerance) {
  const std::optional<RgbaPicture> actual = ReadPngPicture(actual_png_path);
  if (!actual) return ::testing::AssertionFailure() << actual_png_path << " is not a PNG picture";
  return MatchesReference(*actual, reference_path, tolerance);
}

}  // namespace quor::appcore::test
