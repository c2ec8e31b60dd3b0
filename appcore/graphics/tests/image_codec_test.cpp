// Picture codecs against outside tools: PNG fixtures from a small Python writer (with the pixels
// libpng must give), JPEG and WebP files made by cjpeg and cwebp and read back by djpeg and
// dwebp; the encoders' files read by djpeg and by Python's zlib; type detection; and bad input
// (truncated, corrupted, oversized) that must give null with one warning and never a read beyond
// the input.
#include "appcore/graphics/image_codec.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <stdexcept>

#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/graphics/image.h"
#include "appcore/graphics/tests/image_test_support.h"

namespace quor::appcore {
namespace {

using testing::Bytes;
using testing::ReadBytes;
using testing::ReadNetpbm;
using testing::RunShell;
using testing::ScratchFolder;

// The PNG fixtures, made on first use (once per process).
class Fixtures {
 public:
  // The static local delays the Python run until a test asks for a fixture, and keeps the folder
  // in existence until the process ends.
  static Fixtures& Get() {
    static Fixtures fixtures;
    return fixtures;
  }
  std::string operator/(const std::string& name) const { return folder_ / name; }

 private:
  Fixtures() {
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before Python opens it.
    std::ofstream(folder_ / "png.py") << testing::kPngFixtureScript;
    // A constructor cannot use ASSERT, which returns from the function. A failed run is therefore
    // reported here, and the test that asked for the fixtures goes on.
    EXPECT_EQ(RunShell(testing::Python() + " " + (folder_ / "png.py") + " " + folder_.Path()), 0)
        << "the Python PNG writer failed";
  }
  ScratchFolder folder_;
};

// A picture in the plain layout shared by the .expect files and the Python reader's output: a text
// line with width, height and channels, then the raw samples.
struct Expected {
  int width = 0;
  int height = 0;
  int channels = 0;
  Bytes samples;
};

Expected ReadExpected(const std::string& path) {
  const Bytes bytes = ReadBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  // Only the first newline separates header from samples; later bytes of value 10 are ordinary
  // samples. For "33 17 3" the rest should be 33 * 17 * 3 = 1683 bytes.
  const std::size_t line_end = text.find('\n');
  Expected expected;
  std::istringstream(text.substr(0, line_end)) >> expected.width >> expected.height >>
      expected.channels;
  expected.samples.assign(bytes.begin() + static_cast<std::ptrdiff_t>(line_end) + 1, bytes.end());
  return expected;
}

// Goes through type detection, unlike DecodeExact further down, which calls one codec directly.
// The result may be null, so callers check it before passing it to Pixels.
std::unique_ptr<Image> Decode(const Bytes& bytes) {
  return ImageDecoder::DecodeImage2(bytes.data(), bytes.size());
}

// The cast is unchecked, so a wrong kind is reported but not stopped. The reference points into
// the caller's image and is valid only as long as that image lives.
const ImageByteArray& Pixels(const std::unique_ptr<Image>& image) {
  EXPECT_EQ(image->Kind(), ImageKind::kByteArray);
  return static_cast<const ImageByteArray&>(*image);
}

// Copies the samples out, so the result stays usable after the image is gone or has been emptied
// by an encoder.
Bytes Samples(const ImageByteArray& image) {
  return Bytes(image.Pixels(), image.Pixels() + image.ByteSize());
}

// The samples with channels 0 and 2 of each pixel exchanged (BGR <-> RGB).
Bytes SwapRedBlue(Bytes samples, int channels) {
  // Steps by whole pixels, so with four channels the alpha byte stays in place. Applying the
  // exchange twice gives the input back, which is why one function serves both directions.
  for (std::size_t i = 0; i + 2 < samples.size(); i += static_cast<std::size_t>(channels)) {
    std::swap(samples[i], samples[i + 2]);
  }
  return samples;
}

// Index and values of the first differing sample, for a readable failure.
std::string FirstDifference(const Bytes& actual, const Bytes& expected, int tolerance = 0) {
  // Has to come first: the loop below indexes both buffers by the size of the first.
  if (actual.size() != expected.size()) {
    return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size());
  }
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // The tolerance is inclusive. With 1, samples 100 and 101 count as equal, while 100 against
    // 102 is reported.
    if (std::abs(int(actual[i]) - int(expected[i])) > tolerance) {
      return "sample " + std::to_string(i) + ": " + std::to_string(actual[i]) + " instead of " +
             std::to_string(expected[i]);
    }
  }
  // The empty string means a match, so tests compare the result with "" and get the message
  // printed on failure.
  return {};
}

class ImageCodecTest : public testing::LogCaptureTest {
 protected:
  // Counts by the common start of the warning lines, so a warning from any codec is included.
  std::size_t Warnings() { return Log().Count(L"WARNING <"); }
};

// --- detection -----------------------------------------------------------------------------

TEST(ImageDetectTest, FirstTwelveBytesDecide) {
  struct Case {
    std::string bytes;
    ImageFileType type;
  };
  // Eight signature bytes. With "abcd" they make the 12 bytes detection needs, with "abc" only 11,
  // so the same signature then gives kUnknown.
  const std::string png = "\x89PNG\r\n\x1a\n";
  // Strings with zero bytes are built with an explicit length, since conversion from a plain
  // literal would stop at the first zero. In the ftyp rows bytes 8 to 11 decide between AVIF, HEIC
  // and unknown, and the comparison is case-sensitive, as the FTYP row shows.
  const Case cases[] = {
      {png + "abcd", ImageFileType::kPng},
      {png + "abc", ImageFileType::kUnknown},  // 11 bytes
      {std::string("\xFF\xD8\xFF\xE0", 4) + "12345678", ImageFileType::kJpeg},
      {std::string("\xFF\xD8", 2) + "123456789", ImageFileType::kUnknown},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), ImageFileType::kWebp},
      {std::string("RIFF\x10\0\0\0WEBP", 12), ImageFileType::kWebp},
      {std::string("RIFF\x10\0\0\0WAVE", 12), ImageFileType::kUnknown},
      {std::string("\0\0\0\x1c", 4) + "ftypavif", ImageFileType::kAvif},
      {std::string("\0\0\0\x1c", 4) + "ftypavis", ImageFileType::kAvif},
      {std::string("\0\0\0\x1c", 4) + "ftypheic", ImageFileType::kHeic},
      {std::string("\0\0\0\x1c", 4) + "ftypheix", ImageFileType::kHeic},
      {std::string("\0\0\0\x1c", 4) + "ftyphevc", ImageFileType::kHeic},
      {std::string("\0\0\0\x1c", 4) + "ftyphevx", ImageFileType::kHeic},
      {std::string("\0\0\0\x1c", 4) + "ftypmif1", ImageFileType::kHeic},
      {std::string("\0\0\0\x1c", 4) + "ftypmsf1", ImageFileType::kHeic},
      {std::string("\0\0\0\x1c", 4) + "ftypmsf2", ImageFileType::kUnknown},
      {std::string("\0\0\0\x1c", 4) + "ftypmp42", ImageFileType::kUnknown},
      {std::string("\0\0\0\x1c", 4) + "FTYPavif", ImageFileType::kUnknown},
      {"GIF89a123456", ImageFileType::kUnknown},
      {"", ImageFileType::kUnknown},
  };
  for (const Case& c : cases) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
    EXPECT_EQ(ImageDecoder::DetectImageType(data, c.bytes.size()), c.type)
        << ::testing::PrintToString(c.bytes);
  }
  // An empty std::string still gives a non-null pointer, so null with length 0 needs a call of its
  // own.
  EXPECT_EQ(ImageDecoder::DetectImageType(nullptr, 0), ImageFileType::kUnknown);
}

TEST_F(ImageCodecTest, RecognisedButUnsupportedTypesWarnAndUnknownOnesAreSilent) {
  // 4 + 8 + 16 = 28 bytes, which is also the box length 0x1c in the first four bytes.
  const std::string heic = std::string("\0\0\0\x1c", 4) + "ftypheic" + std::string(16, '\0');
  const std::string avif = std::string("\0\0\0\x1c", 4) + "ftypavis" + std::string(16, '\0');
  const std::string unknown = "GIF89a" + std::string(20, '\0');
  // The conversion from the literal stops at the first zero byte, leaving the eight signature
  // bytes. That is under the 12 bytes detection needs, so the input counts as unknown and is
  // refused silently.
  const std::string short_png = "\x89PNG\r\n\x1a\n\0\0\0";
  auto decode = [](const std::string& bytes) {
    return ImageDecoder::DecodeImage2(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                      bytes.size());
  };
  EXPECT_EQ(decode(heic), nullptr);
  EXPECT_EQ(decode(avif), nullptr);
  // Comparing the whole log checks order and number too: one line for each call and nothing
  // besides.
  EXPECT_EQ(Log().Texts(),
            (std::vector<std::wstring>{
                L"WARNING <ImageDecoder::DecodeImage2> libheif disabled, add set(ENABLE_HEIC ON) "
                L"in cmake",
                L"WARNING <ImageDecoder::DecodeImage2> libheif disabled, add set(ENABLE_AVIF ON) "
                L"in cmake"}));
  // Without this the emptiness check below would see the two warnings already compared.
  Log().Clear();
  EXPECT_EQ(decode(unknown), nullptr);
  EXPECT_EQ(decode(short_png), nullptr);
  EXPECT_EQ(decode(""), nullptr);
  EXPECT_TRUE(Log().Texts().empty());
}

// --- PNG decoding --------------------------------------------------------------------------

TEST_F(ImageCodecTest, PngFixturesGiveTheExpectedPixels) {
  struct Case {
    const char* name;
    PixelFormat format;
    int tolerance;
  };
  // The format column records the decoder's rules. Grey without transparency widens to RGB, a trns
  // row of RGB or grey gains an alpha channel, and palette rows come out as RGBA whether or not
  // they carry transparency.
  const Case cases[] = {
      {"rgb8", PixelFormat::kRgb, 0},
      {"rgb8_gama_default", PixelFormat::kRgb, 0},
      {"rgb8_interlaced", PixelFormat::kRgb, 0},
      {"rgba8", PixelFormat::kRgba, 0},
      {"rgba8_interlaced", PixelFormat::kRgba, 0},
      {"rgb16", PixelFormat::kRgb, 0},
      {"rgba16", PixelFormat::kRgba, 0},
      {"rgb8_trns", PixelFormat::kRgba, 0},
      {"grey1", PixelFormat::kRgb, 0},
      {"grey2", PixelFormat::kRgb, 0},
      {"grey4", PixelFormat::kRgb, 0},
      {"grey8", PixelFormat::kRgb, 0},
      {"grey8_trns", PixelFormat::kRgba, 0},
      {"grey_alpha8", PixelFormat::kRgba, 0},
      {"grey_alpha16", PixelFormat::kRgba, 0},
      {"palette1", PixelFormat::kRgba, 0},
      {"palette2", PixelFormat::kRgba, 0},
      {"palette4", PixelFormat::kRgba, 0},
      {"palette8", PixelFormat::kRgba, 0},
      {"palette1_trns", PixelFormat::kRgba, 0},
      {"palette2_trns", PixelFormat::kRgba, 0},
      {"palette4_trns", PixelFormat::kRgba, 0},
      {"palette8_trns", PixelFormat::kRgba, 0},
      {"palette2_interlaced", PixelFormat::kRgba, 0},
      // libpng's gamma tables round on their own: one step either way.
      {"rgb8_gama_linear", PixelFormat::kRgb, 1},
      {"side_16384", PixelFormat::kRgb, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = ReadBytes(Fixtures::Get() / (std::string(c.name) + ".png"));
    const Expected expected = ReadExpected(Fixtures::Get() / (std::string(c.name) + ".expect"));
    const std::unique_ptr<Image> image = Decode(file);
    // Ends the whole test, not just this row, because Pixels would dereference the null image.
    ASSERT_NE(image, nullptr);
    const ImageByteArray& pixels = Pixels(image);
    EXPECT_EQ(pixels.Format(), c.format);
    EXPECT_EQ(pixels.Width(), expected.width);
    EXPECT_EQ(pixels.Height(), expected.height);
    // A single stride of exactly width * channels: rows are packed without padding, which lets the
    // samples be compared as one block.
    EXPECT_EQ(pixels.Strides(),
              ImageStrides{static_cast<std::uint32_t>(expected.width * expected.channels)});
    EXPECT_EQ(FirstDifference(Samples(pixels), expected.samples, c.tolerance), "");
  }
  EXPECT_EQ(Warnings(), 0u);
}

TEST_F(ImageCodecTest, PngGammaOfALinearFileChangesTheSamples) {
  // The tolerance above must not hide a missing correction.
  const auto plain = Decode(ReadBytes(Fixtures::Get() / "rgb8.png"));
  const auto linear = Decode(ReadBytes(Fixtures::Get() / "rgb8_gama_linear.png"));
  // Both images are dereferenced below, so neither may be null.
  ASSERT_TRUE(plain && linear);
  const Bytes a = Samples(Pixels(plain));
  const Bytes b = Samples(Pixels(linear));
  std::size_t brighter = 0;
  // Each comparison adds 0 or 1. The sum a[i] + 10 is computed as int and does not wrap: from 100
  // a sample must reach 111 to count, and one above 244 cannot count at all.
  for (std::size_t i = 0; i < a.size(); ++i) brighter += b[i] > a[i] + 10;
  // A decoder that ignored the file's gamma would give equal samples and a count of 0.
  EXPECT_GT(brighter, a.size() / 2);
}

// --- JPEG decoding -------------------------------------------------------------------------

// 64x48 RGB: a pure red block top left, gradients elsewhere.
Bytes JpegSource() {
  Bytes rgb;
  // The result is 64 * 48 * 3 = 9216 bytes. The largest gradient values are 63 * 4 = 252, 47 * 5 =
  // 235 and 63 + 47 = 110, so none wraps around in a byte.
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      if (x < 24 && y < 24) {
        rgb.insert(rgb.end(), {255, 0, 0});
      } else {
        rgb.insert(rgb.end(), {std::uint8_t(x * 4), std::uint8_t(y * 5), std::uint8_t(x + y)});
      }
    }
  }
  return rgb;
}

// Makes <name>.jpg from the source with cjpeg's switches.
std::string MakeJpeg(const ScratchFolder& folder, const std::string& name,
                     const std::string& switches) {
  // Every call writes the same source again under the same name, so one folder can hold several
  // JPEG files as long as their names differ.
  const std::string source = folder / "source.ppm";
  testing::WritePpm(source, 64, 48, JpegSource());
  const std::string jpeg = folder / (name + ".jpg");
  EXPECT_EQ(RunShell("cjpeg " + switches + " -outfile " + jpeg + " " + source), 0);
  return jpeg;
}

// The comparison has no tolerance, so it holds only while the decoder uses the same inverse
// transform and chroma upsampling as djpeg's defaults. The switches vary sampling, scan order,
// restart markers and colour space.
TEST_F(ImageCodecTest, JpegDecodesToBgrAsDjpegDecodes) {
  const std::pair<const char*, const char*> cases[] = {
      {"default", ""},
      {"q95_444", "-quality 95 -sample 1x1"},
      {"progressive", "-progressive"},
      {"optimized_restart", "-optimize -restart 1"},
      {"grey", "-grayscale"},
      {"q30_422", "-quality 30 -sample 2x1"},
  };
  ScratchFolder folder;
  for (const auto& [name, switches] : cases) {
    SCOPED_TRACE(name);
    const std::string jpeg = MakeJpeg(folder, name, switches);
    const std::string reference = folder / (std::string(name) + ".pnm");
    ASSERT_EQ(RunShell("djpeg -pnm -outfile " + reference + " " + jpeg), 0);
    testing::Raster raster = ReadNetpbm(reference);
    // For a grey file djpeg writes one channel while our decoder still gives three equal ones, so
    // each reference sample is repeated: 3072 samples become 9216.
    if (raster.channels == 1) {
      Bytes rgb;
      for (std::uint8_t grey : raster.samples) rgb.insert(rgb.end(), {grey, grey, grey});
      raster.samples = rgb;
    }
    const auto image = Decode(ReadBytes(jpeg));
    ASSERT_NE(image, nullptr);
    const ImageByteArray& pixels = Pixels(image);
    EXPECT_EQ(pixels.Format(), PixelFormat::kBgr);
    EXPECT_EQ(pixels.Width(), 64);
    EXPECT_EQ(pixels.Height(), 48);
    EXPECT_EQ(pixels.ByteSize(), 64u * 48u * 3u);
    // The reference is RGB and the decoder's output BGR, so the reference is brought into the
    // decoder's order.
    EXPECT_EQ(FirstDifference(Samples(pixels), SwapRedBlue(raster.samples, 3)), "");
  }
  EXPECT_EQ(Warnings(), 0u);
}

// Checks the channel order straight from known colours, without djpeg or SwapRedBlue, so a mistake
// shared by those helpers cannot hide a wrong order.
TEST_F(ImageCodecTest, JpegRedAreaHasItsLargestValueInTheThirdByte) {
  ScratchFolder folder;
  const auto image = Decode(ReadBytes(MakeJpeg(folder, "red", "")));
  ASSERT_NE(image, nullptr);
  const ImageByteArray& pixels = Pixels(image);
  // Inside the block, away from its edges where chroma subsampling blends.
  for (int y = 2; y < 20; ++y) {
    for (int x = 2; x < 20; ++x) {
      // Relies on packed rows of 64 three-byte pixels: x = 2, y = 2 is at (2 * 64 + 2) * 3 = 390.
      // In BGR order p[2] is red.
      const std::uint8_t* p = pixels.Pixels() + (y * 64 + x) * 3;
      ASSERT_GT(p[2], p[0]) << x << "," << y;
      ASSERT_GT(p[2], p[1]) << x << "," << y;
      ASSERT_GT(p[2], 200) << x << "," << y;
    }
  }
}

// --- WebP decoding -------------------------------------------------------------------------

TEST_F(ImageCodecTest, WebpDecodesToBgraAsDwebpDecodes) {
  const std::pair<const char*, const char*> cases[] = {
      {"lossless", "-lossless"},
      {"lossy", "-q 80"},
      {"lossy_alpha_exact", "-q 40 -exact -alpha_q 50"},
      {"lossy_no_alpha", "-q 60 -noalpha"},
  };
  ScratchFolder folder;
  const std::string source = Fixtures::Get() / "source_rgba.png";
  for (const auto& [name, switches] : cases) {
    SCOPED_TRACE(name);
    const std::string webp = folder / (std::string(name) + ".webp");
    const std::string reference = folder / (std::string(name) + ".pam");
    ASSERT_EQ(RunShell(std::string("cwebp -quiet ") + switches + " " + source + " -o " + webp), 0);
    // The -nofancy switch makes dwebp use plain chroma upsampling. The exact comparison of the
    // lossy rows therefore requires our decoder to do the same.
    ASSERT_EQ(RunShell("dwebp -quiet -nofancy -pam " + webp + " -o " + reference), 0);
    const testing::Raster raster = ReadNetpbm(reference);
    // The reference has an alpha channel in every row, even the one encoded with -noalpha, so four
    // channels can be compared throughout.
    ASSERT_EQ(raster.channels, 4);
    const auto image = Decode(ReadBytes(webp));
    ASSERT_NE(image, nullptr);
    const ImageByteArray& pixels = Pixels(image);
    EXPECT_EQ(pixels.Format(), PixelFormat::kBgra);
    EXPECT_EQ(pixels.Width(), 40);
    EXPECT_EQ(pixels.Height(), 30);
    // 40 pixels of 4 bytes, with no padding.
    EXPECT_EQ(pixels.Strides(), ImageStrides{160});
    EXPECT_EQ(FirstDifference(Samples(pixels), SwapRedBlue(raster.samples, 4)), "");
  }
  // The lossless file keeps the source exactly.
  const Expected source_pixels = ReadExpected(Fixtures::Get() / "source_rgba.expect");
  // Reads the file left by the row named "lossless" above; renaming that row breaks this line.
  const auto lossless = Decode(ReadBytes(folder / "lossless.webp"));
  ASSERT_NE(lossless, nullptr);
  EXPECT_EQ(FirstDifference(Samples(Pixels(lossless)), SwapRedBlue(source_pixels.samples, 4)), "");
  EXPECT_EQ(Warnings(), 0u);
}

// --- encoding ------------------------------------------------------------------------------

ImageByteArray Pattern(ImageSize size, PixelFormat format) {
  ImageByteArray image(size, format);
  // Fills the whole buffer with values from 0 to 250. The i / 7 term shifts the sequence as it
  // goes, so misplaced samples rarely match: index 7 gives 204, and index 9 gives 262 % 251 = 11.
  for (std::uint64_t i = 0; i < image.ByteSize(); ++i) {
    image.Pixels()[i] = static_cast<std::uint8_t>((i * 29 + i / 7) % 251);
  }
  return image;
}

TEST_F(ImageCodecTest, PngEncodingIsReadBackByPythonAndByTheDecoder) {
  struct Case {
    PixelFormat format;
    int channels;
    bool swapped;
  };
  // PNG stores red first, so the two BGR orders are marked as swapped and their expected samples
  // are exchanged before comparing.
  const Case cases[] = {
      {PixelFormat::kRgb, 3, false},
      {PixelFormat::kRgba, 4, false},
      {PixelFormat::kBgr, 3, true},
      {PixelFormat::kBgra, 4, true},
  };
  ScratchFolder folder;
  std::ofstream(folder / "read.py") << testing::kPngReaderScript;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    // With three channels a row is 33 * 3 = 99 bytes, not a multiple of four, so any row padding
    // slipping into the file would shift the samples.
    ImageByteArray image = Pattern({33, 17}, c.format);
    // Has to be copied before encoding, which takes the pixels out of the image.
    const Bytes source = Samples(image);
    const Bytes expected = c.swapped ? SwapRedBlue(source, c.channels) : source;

    const Bytes png = ImageEncoder::EncodePNG(image);
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(image.Pixels(), nullptr) << "the encoder consumes its input";
    EXPECT_EQ(image.ByteSize(), 0u);

    testing::WriteBytes(folder / "out.png", png);
    // The reader prints the header line and samples to its standard output, so the redirected file
    // can be parsed by ReadExpected like a fixture.
    ASSERT_EQ(RunShell(testing::Python() + " " + (folder / "read.py") + " " + (folder / "out.png") +
                       " > " + (folder / "out.raw")),
              0);
    const Expected read = ReadExpected(folder / "out.raw");
    EXPECT_EQ(read.width, 33);
    EXPECT_EQ(read.height, 17);
    EXPECT_EQ(read.channels, c.channels);
    EXPECT_EQ(FirstDifference(read.samples, expected), "");

    // BGR through PNG comes back as RGB with the same colours.
    const auto decoded = Decode(png);
    ASSERT_NE(decoded, nullptr);
    // The BGR order is not recorded in the file, so the decoder can tell only whether there is an
    // alpha channel.
    EXPECT_EQ(decoded->Format(), c.channels == 3 ? PixelFormat::kRgb : PixelFormat::kRgba);
    EXPECT_EQ(FirstDifference(Samples(Pixels(decoded)), expected), "");
  }
  EXPECT_EQ(Warnings(), 0u);
}

TEST_F(ImageCodecTest, JpegEncodingMatchesCjpegAtQuality75With420) {
  ScratchFolder folder;
  const Bytes rgb = JpegSource();
  // These switches spell out what the encoder is expected to use: quality 75, chroma halved both
  // ways and the integer transform. A change of the encoder's settings needs the same change here.
  const std::string reference = MakeJpeg(folder, "cjpeg", "-quality 75 -sample 2x2 -dct int");
  // The decoded image is a temporary that lives until the end of this statement, just long enough
  // for Samples to copy out of the reference Pixels returns.
  const Bytes cjpeg_pixels = Samples(Pixels(Decode(ReadBytes(reference))));

  const std::pair<PixelFormat, int> cases[] = {{PixelFormat::kRgb, 3},
                                               {PixelFormat::kBgr, 3},
                                               {PixelFormat::kRgba, 4},
                                               {PixelFormat::kBgra, 4}};
  for (const auto& [format, channels] : cases) {
    SCOPED_TRACE(static_cast<int>(format));
    ImageByteArray image({64, 48}, format);
    for (int i = 0; i < 64 * 48; ++i) {
      std::uint8_t* p = image.Pixels() + i * channels;
      const bool bgr = format == PixelFormat::kBgr || format == PixelFormat::kBgra;
      // Stores the same colours in each layout, so one reference serves all four. A red source
      // pixel 255, 0, 0 is stored as 0, 0, 255 in the BGR formats.
      p[0] = rgb[i * 3 + (bgr ? 2 : 0)];
      p[1] = rgb[i * 3 + 1];
      p[2] = rgb[i * 3 + (bgr ? 0 : 2)];
      // JPEG has no alpha channel; the fourth byte is opaque, so it could not darken the colours
      // even if it were applied.
      if (channels == 4) p[3] = 255;
    }
    const Bytes jpeg = ImageEncoder::Encode(image, ImageFileType::kJpeg);
    ASSERT_FALSE(jpeg.empty());
    EXPECT_EQ(image.Pixels(), nullptr);
    testing::WriteBytes(folder / "ours.jpg", jpeg);
    ASSERT_EQ(
        RunShell("djpeg -pnm -outfile " + (folder / "ours.ppm") + " " + (folder / "ours.jpg")), 0);
    const testing::Raster raster = ReadNetpbm(folder / "ours.ppm");
    EXPECT_EQ(raster.width, 64);
    EXPECT_EQ(raster.height, 48);
    // The same settings as cjpeg's give the same picture.
    EXPECT_EQ(FirstDifference(SwapRedBlue(raster.samples, 3), cjpeg_pixels), "");
  }
  EXPECT_EQ(Warnings(), 0u);
}

TEST_F(ImageCodecTest, EncodeTypesAndFormatsThatAreNotWritten) {
  ImageByteArray image = Pattern({4, 4}, PixelFormat::kRgb);
  for (ImageFileType type : {ImageFileType::kWebp}) {
    try {
      ImageEncoder::Encode(image, type);
      // Reached only when Encode returns normally. An exception of another type is not caught here
      // and fails the test by itself.
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
      // Compared byte for byte, Cyrillic letters included, so this file and the throwing code must
      // keep the same text encoding.
      EXPECT_STREQ(error.what(), "WebpConverter::EncodeWEBP не реализован");
    }
  }
  // Both types share one message, the one that names AVIF.
  for (ImageFileType type : {ImageFileType::kAvif, ImageFileType::kHeic}) {
    try {
      ImageEncoder::Encode(image, type);
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
      EXPECT_STREQ(error.what(), "AvifConverter::EncodeAVIF не реализован");
    }
  }
  EXPECT_NE(image.Pixels(), nullptr) << "a refused type leaves the image alone";
  EXPECT_TRUE(ImageEncoder::Encode(image, ImageFileType::kUnknown).empty());
  // A value outside the enumerators must behave like kUnknown: an empty result, without exception
  // or warning.
  EXPECT_TRUE(ImageEncoder::Encode(image, static_cast<ImageFileType>(42)).empty());
  EXPECT_EQ(Warnings(), 0u);

  // Formats that are not written, and an image whose pixels were already taken.
  struct Case {
    PixelFormat format;
    ImageFileType type;
    const wchar_t* warning;
  };
  const Case cases[] = {
      {PixelFormat::kPlanar420, ImageFileType::kPng,
       L"WARNING <ImageEncoder::EncodePNG> Unable to encode PNG image!"},
      {PixelFormat::kPacked16A, ImageFileType::kPng,
       L"WARNING <ImageEncoder::EncodePNG> Unable to encode PNG image!"},
      {PixelFormat::kUnknown, ImageFileType::kJpeg,
       L"WARNING <ImageEncoder::EncodeJPG> Unable to encode JPEG image!"},
      {PixelFormat::kSemiPlanar420, ImageFileType::kJpeg,
       L"WARNING <ImageEncoder::EncodeJPG> Unable to encode JPEG image!"},
  };
  for (const Case& c : cases) {
    Log().Clear();
    ImageByteArray odd({8, 8}, c.format, std::nullopt, 256);
    EXPECT_TRUE(ImageEncoder::Encode(odd, c.type).empty());
    // Unlike a refused type, a format that cannot be written still uses up the image's pixels.
    EXPECT_EQ(odd.Pixels(), nullptr);
    EXPECT_EQ(Log().Texts(), std::vector<std::wstring>{c.warning});
    Log().Clear();
    // Encodes the image just emptied: null pixels must lead to the same warning and an empty
    // result. The log was cleared in between, so the check sees this call alone.
    EXPECT_TRUE(ImageEncoder::Encode(odd, c.type).empty()) << "nothing left to encode";
    EXPECT_EQ(Log().Texts(), std::vector<std::wstring>{c.warning});
  }
}

TEST_F(ImageCodecTest, EncodeToStreamWritesTheEncodedBytes) {
  ImageByteArray a = Pattern({9, 5}, PixelFormat::kBgra);
  // The copy is made before either encoding, because each one empties the image it is given.
  ImageByteArray b(a);
  std::ostringstream out;
  ImageEncoder::EncodeToStream(ImageFileType::kPng, a, out);
  const Bytes direct = ImageEncoder::EncodePNG(b);
  // Two empty results would also compare equal, so the direct encoding must have produced
  // something.
  ASSERT_FALSE(direct.empty());
  EXPECT_EQ(out.str(), std::string(direct.begin(), direct.end()));
}

// --- bad input -----------------------------------------------------------------------------

using DecodeFunction = std::unique_ptr<Image> (*)(const std::uint8_t*, std::size_t);

// Ties a codec's own entry point to the warning it logs. Calling it directly skips type detection,
// which would silently return null for inputs under 12 bytes; here even an empty input must reach
// the codec and be warned about.
struct Format {
  const char* name;
  DecodeFunction decode;
  const wchar_t* warning;
};

const Format kPng{"png", &ImageDecoder::DecodePNG,
                  L"WARNING <ImageDecoder::DecodePNG> Unable to decode PNG image!"};
const Format kJpeg{"jpeg", &ImageDecoder::DecodeJPG,
                   L"WARNING <ImageDecoder::DecodeJPG> Unable to decode JPEG image!"};
const Format kWebp{"webp", &ImageDecoder::DecodeWEBP,
                   L"WARNING <ImageDecoder::DecodeWEBP> Unable to decode WEBP image!"};

// The input ends at an inaccessible page, so a read beyond it ends the test with a fault.
std::unique_ptr<Image> DecodeExact(const Format& format, const Bytes& bytes) {
  const testing::GuardedBytes guarded(bytes);
  // Non-null even for an empty input, so the zero-length cut still passes a real pointer to the
  // decoder.
  EXPECT_NE(guarded.data(), nullptr);
  // The guarded input is released on return while the image lives on, so the image has to own its
  // pixels rather than point into the input.
  return format.decode(guarded.data(), guarded.size());
}

// One file of each format, made by the outside tools.
struct BadInputFiles {
  Bytes png;
  Bytes jpeg;
  Bytes jpeg_progressive;
  Bytes webp_lossless;
  Bytes webp_lossy;
};

// The files are read into memory at once, so the folder is needed only during the call. Failed
// commands are reported with EXPECT, since a function returning a value cannot use ASSERT.
BadInputFiles MakeBadInputFiles(const ScratchFolder& folder) {
  BadInputFiles files;
  files.png = ReadBytes(Fixtures::Get() / "rgba8_interlaced.png");
  files.jpeg = ReadBytes(MakeJpeg(folder, "plain", ""));
  files.jpeg_progressive = ReadBytes(MakeJpeg(folder, "progressive", "-progressive"));
  const std::string source = Fixtures::Get() / "source_rgba.png";
  EXPECT_EQ(RunShell("cwebp -quiet -lossless " + source + " -o " + (folder / "l.webp")), 0);
  EXPECT_EQ(RunShell("cwebp -quiet -q 70 " + source + " -o " + (folder / "y.webp")), 0);
  files.webp_lossless = ReadBytes(folder / "l.webp");
  files.webp_lossy = ReadBytes(folder / "y.webp");
  return files;
}

TEST_F(ImageCodecTest, TruncatedFilesGiveNullWithOneWarning) {
  ScratchFolder folder;
  const BadInputFiles files = MakeBadInputFiles(folder);
  // Holds references only, so the formats and the files must outlive the table; both do, as
  // constants and as a local of the test.
  struct Case {
    const Format& format;
    const Bytes& bytes;
    // Bytes at the end the decoder never needs (PNG's IEND chunk is not read).
    std::size_t unread_tail;
  };
  // The 12 bytes of IEND are a 4-byte length, a 4-byte type and a 4-byte checksum, with no data.
  // The tails of 0 mean that a JPEG or WebP file missing just its last byte must already be
  // refused.
  const Case cases[] = {
      {kPng, files.png, 12},
      {kJpeg, files.jpeg, 0},
      {kJpeg, files.jpeg_progressive, 0},
      {kWebp, files.webp_lossless, 0},
      {kWebp, files.webp_lossy, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.name);
    // Guarantees that the loop below has prefixes to try.
    ASSERT_GT(c.bytes.size(), 40u);
    // The control: if the whole file were refused too, null for its prefixes would prove nothing.
    ASSERT_NE(DecodeExact(c.format, c.bytes), nullptr) << "the whole file decodes";
    // Tries every prefix from empty up to the last one that cuts into needed data. A PNG of 1000
    // bytes is cut to 0 through 987 bytes; at 988 only IEND is gone and the picture would decode.
    for (std::size_t length = 0; length + c.unread_tail < c.bytes.size(); ++length) {
      Log().Clear();
      const Bytes cut(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(length));
      EXPECT_EQ(DecodeExact(c.format, cut), nullptr) << length;
      // Stops at the first length with a wrong log, so a broken decoder does not print a failure
      // for each remaining prefix.
      ASSERT_EQ(Log().Texts(), std::vector<std::wstring>{c.format.warning}) << length;
    }
  }
}

// Sets a big-endian 16-bit value.
void Put16(Bytes& bytes, std::size_t at, unsigned value) {
  // 4097 is 0x1001 and is written as 10 01; 65535 is written as FF FF. Higher bits are dropped.
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}

TEST_F(ImageCodecTest, HeadersAnnouncingTooLargePicturesAreRefused) {
  ScratchFolder folder;
  const BadInputFiles files = MakeBadInputFiles(folder);

  // JPEG: the frame header (SOF0: FF C0, length, precision, height, width) patched.
  const std::size_t sof = [&] {
    for (std::size_t i = 0; i + 1 < files.jpeg.size(); ++i) {
      if (files.jpeg[i] == 0xFF && files.jpeg[i + 1] == 0xC0) return i;
    }
    // Zero can stand for "not found" because a JPEG begins with its FF D8 marker, so no frame
    // header sits at offset 0.
    return std::size_t{0};
  }();
  ASSERT_NE(sof, 0u);
  auto jpeg_sized = [&](unsigned width, unsigned height) {
    Bytes patched = files.jpeg;
    // Marker 2 bytes, length 2 and precision 1 put the height at offset 5 and the width at 7,
    // height first. Only the header changes; the compressed data remains that of the 64x48
    // picture.
    Put16(patched, sof + 5, height);
    Put16(patched, sof + 7, width);
    return patched;
  };

  // WebP lossless: 14-bit width - 1 and height - 1 after the VP8L signature byte 0x2F.
  auto webp_sized = [&](unsigned width, unsigned height) {
    Bytes patched = files.webp_lossless;
    const std::size_t at = 21;  // RIFF header 12, chunk header 8, signature 1
    EXPECT_EQ(patched[at - 1], 0x2F);
    // Packs width - 1 into bits 0 to 13 and height - 1 into bits 14 to 27, and keeps the top 4
    // bits of the old fourth byte, which hold the alpha flag and version. For 4097x4096 the low 28
    // bits are 0x1000 | 0xFFF << 14 = 0x3FFD000.
    const std::uint32_t bits = ((width - 1) & 0x3FFF) | (((height - 1) & 0x3FFF) << 14) |
                               (std::uint32_t{patched[at + 3]} >> 4 << 28);
    // The field is little-endian, unlike JPEG's sizes, so Put16 cannot be used. The example above
    // is stored as 00 D0 FF, then 3 in the low half of the fourth byte.
    for (int i = 0; i < 4; ++i) patched[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return patched;
  };

  // Owns its bytes instead of referring to them, because the patched files are temporaries.
  struct Case {
    const char* name;
    const Format& format;
    Bytes bytes;
  };
  // Two limits are tried. 16385 is one past the largest allowed side, while 4097x4096 has modest
  // sides but 16,781,312 pixels. At 65535x65535 three bytes per pixel no longer fit in 32 bits.
  // WebP has no row for a side of 16385, since its 14-bit field ends at 16384.
  const Case cases[] = {
      {"png side 16385", kPng, ReadBytes(Fixtures::Get() / "side_16385.png")},
      {"png 4097x4096", kPng, ReadBytes(Fixtures::Get() / "pixels_4097x4096.png")},
      {"jpeg side 16385", kJpeg, jpeg_sized(16385, 8)},
      {"jpeg 4097x4096", kJpeg, jpeg_sized(4097, 4096)},
      {"jpeg 65535x65535", kJpeg, jpeg_sized(65535, 65535)},
      {"webp 16384x16384", kWebp, webp_sized(16384, 16384)},
      {"webp 4097x4096", kWebp, webp_sized(4097, 4096)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    EXPECT_EQ(DecodeExact(c.format, c.bytes), nullptr);
    EXPECT_EQ(Log().Texts(), std::vector<std::wstring>{c.format.warning});
  }
}

TEST_F(ImageCodecTest, TheLargestAllowedSideDecodes) {
  ScratchFolder folder;
  // Only 32,768 pixels in 98,304 bytes, so the side limit alone is tested. It is the counterpart
  // of the refused side of 16385.
  Bytes row(16384 * 2 * 3);
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i);
  testing::WritePpm(folder / "wide.ppm", 16384, 2, row);
  ASSERT_EQ(RunShell("cjpeg -outfile " + (folder / "wide.jpg") + " " + (folder / "wide.ppm")), 0);
  const auto jpeg = Decode(ReadBytes(folder / "wide.jpg"));
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(jpeg->Width(), 16384);
  EXPECT_EQ(jpeg->Height(), 2);
  EXPECT_EQ(Warnings(), 0u);
}

TEST_F(ImageCodecTest, CorruptedFilesNeverGiveAnInconsistentImage) {
  ScratchFolder folder;
  const BadInputFiles files = MakeBadInputFiles(folder);
  struct Case {
    const Format& format;
    const Bytes& bytes;
    PixelFormat output;
  };
  const Case cases[] = {
      {kPng, files.png, PixelFormat::kRgba},
      {kJpeg, files.jpeg, PixelFormat::kBgr},
      {kJpeg, files.jpeg_progressive, PixelFormat::kBgr},
      {kWebp, files.webp_lossless, PixelFormat::kBgra},
      {kWebp, files.webp_lossy, PixelFormat::kBgra},
  };
  // A fixed seed makes every run damage the same bytes, so a reported round can be repeated. The
  // generator carries on from row to row, so inserting a row changes the damage done to those
  // after it.
  std::mt19937 random(20261214);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.name);
    std::size_t refused = 0;
    for (int round = 0; round < 300; ++round) {
      Bytes bytes = c.bytes;
      // Between 1 and 4 changes, in turn: round 0 makes one, round 3 four and round 4 one again.
      const int changes = 1 + round % 4;
      for (int i = 0; i < changes; ++i) {
        // Two changes may hit the same place, or write the value already there, so a round can
        // leave the file intact. That is one reason why a decoded image is also an accepted
        // outcome.
        bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
      }
      Log().Clear();
      const auto image = DecodeExact(c.format, bytes);
      if (image == nullptr) {
        ++refused;
        // The log must agree with the result: null comes with exactly one warning, an image with
        // none.
        ASSERT_EQ(Log().Texts(), std::vector<std::wstring>{c.format.warning}) << round;
        continue;
      }
      ASSERT_TRUE(Log().Texts().empty()) << round;
      const ImageByteArray& pixels = Pixels(image);
      ASSERT_EQ(pixels.Format(), c.output) << round;
      // Damage to a header may change the size, so the original width and height cannot be
      // expected. What must hold is that the sides are positive and the buffer fits them.
      ASSERT_GT(pixels.Width(), 0);
      ASSERT_GT(pixels.Height(), 0);
      // Widened to 64 bits before multiplying, so the product cannot overflow int. A 40x30 BGRA
      // picture must have 4800 bytes.
      ASSERT_EQ(pixels.ByteSize(), std::uint64_t(pixels.Width()) * std::uint64_t(pixels.Height()) *
                                       BytesPerPixel(c.output))
          << round;
    }
    // Checksums (PNG), markers and headers catch a good share of the changes.
    EXPECT_GT(refused, 30u);
  }
}

}  // namespace
}  // namespace quor::appcore
