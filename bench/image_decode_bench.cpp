// Decoding a 500 x 500 RGBA PNG through ImageDecoder, next to libpng's simplified read API on
// the same bytes (the yardstick: the least code a program can decode a PNG with).
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "appcore/graphics/image.h"
#include "appcore/graphics/image_codec.h"

namespace {

constexpr int kSide = 500;

// A picture with smooth areas and some noise, as icons and slides have; written by libpng's
// simplified API with its default compression.
const std::vector<std::uint8_t>& PngFile() {
  // Encoded once, before either timed loop starts, so both decoders read the same bytes and the
  // encoding is not measured.
  static const std::vector<std::uint8_t> file = [] {
    std::vector<std::uint8_t> rgba(std::size_t{kSide} * kSide * 4);
    std::uint32_t noise = 12345;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        // Unsigned arithmetic wraps modulo 2^32 by definition, and the fixed start value makes the
        // picture the same on each run.
        noise = noise * 1103515245u + 12345u;
        std::uint8_t* p = &rgba[(std::size_t{static_cast<std::size_t>(y)} * kSide + x) * 4];
        p[0] = static_cast<std::uint8_t>(x / 2);
        p[1] = static_cast<std::uint8_t>(y / 2);
        // The pattern gives 0 to 63 and the noise adds 0 to 7, so the sum is at most 70 and fits a
        // byte. The noise comes from high bits because the low bits of such a generator repeat
        // quickly.
        p[2] = static_cast<std::uint8_t>(((x ^ y) & 0x3F) + ((noise >> 24) & 7));
        // A fully transparent band 16 pixels wide along the left and top edges; the rest is
        // opaque.
        p[3] = static_cast<std::uint8_t>(x < 16 || y < 16 ? 0 : 255);
      }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSide;
    image.height = kSide;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed, which sizes the vector for the real
    // write below. A row stride of 0 means tightly packed rows.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::vector<std::uint8_t> bytes(size);
    if (png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr) == 0) {
      std::abort();
    }
    // The second call stores the number of bytes actually written in size, so the vector is cut to
    // the exact file.
    bytes.resize(size);
    return bytes;
  }();
  return file;
}

void BM_ImageDecoderPng(benchmark::State& state) {
  const std::vector<std::uint8_t>& file = PngFile();
  for (auto _ : state) {
    std::unique_ptr<quor::appcore::Image> image =
        quor::appcore::ImageDecoder::DecodePNG(file.data(), file.size());
    // Checking for RGBA makes sure the decoder delivers the same kind of output as the yardstick,
    // not a cheaper one.
    if (!image || image->Format() != quor::appcore::PixelFormat::kRgba) {
      state.SkipWithError("not decoded");
      break;
    }
    benchmark::DoNotOptimize(image.get());
  }
  // Counts decoded pixels, not compressed input: 500 * 500 * 4 = 1,000,000 bytes per iteration,
  // the same in both benchmarks.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(BM_ImageDecoderPng);

void BM_LibpngSimplifiedRead(benchmark::State& state) {
  const std::vector<std::uint8_t>& file = PngFile();
  for (auto _ : state) {
    png_image image{};
    // libpng checks the version before reading and rejects the structure without it; the other
    // fields must start at zero.
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0) {
      state.SkipWithError("no header");
      break;
    }
    // Reading the header fills in the file's own format. Setting RGBA here requests the output
    // layout, and it must precede the allocation because PNG_IMAGE_SIZE computes the buffer size
    // from this field.
    image.format = PNG_FORMAT_RGBA;
    auto pixels = std::make_unique<std::uint8_t[]>(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.get(), 0, nullptr) == 0) {
      state.SkipWithError("not decoded");
      break;
    }
    benchmark::DoNotOptimize(pixels.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(BM_LibpngSimplifiedRead);

}  // namespace
