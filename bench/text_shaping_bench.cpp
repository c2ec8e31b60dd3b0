// The toolkit's shaped measurement of one 200-character line of Latin and Cyrillic text against
// HarfBuzz shaping the same run with the same font, size and settings and nothing else. Both
// report items per character.
//   build/bench/text_shaping_bench --benchmark_repetitions=9 \
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <hb-ot.h>
#include <hb.h>
#include <imgui.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "appcore/graphics/font_atlas.h"
#include "appcore/graphics/font_resources.h"
#include "appcore/graphics/shaped_text.h"

namespace {

using quor::appcore::FontResource;
using quor::appcore::ImGuiFontContext;

constexpr quor::appcore::ui::FontDescription kInter{"Inter", 16, 400, 1.0f};
constexpr int kCharacters = 200;

// 200 characters: an installer's status line, Russian and English mixed.
std::string MakeLine() {
  const std::string pieces[] = {
      "\xD0\xA3\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBA"
      "\xD0\xB0 ",  // "Установка "
      "Quor Installer ", "AV To Wa, ",
      "\xD0\xB7\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB0 ",  // "загрузка "
      "42% done. "};
  std::string line;
  int characters = 0;
  for (int i = 0;; ++i) {
    for (const char byte : pieces[i % 5]) {
      // A character starts at every byte that is not a continuation byte.
      const bool starts = (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
      if (starts && characters == kCharacters) return line;
      characters += starts ? 1 : 0;
      line += byte;
    }
  }
}

struct Fixture {
  Fixture() : line(MakeLine()), fonts(ImGuiFontContext::Create()) {
    if (fonts == nullptr) Fail("FreeType cannot start");
    resources = quor::appcore::GetInterFontResources();
    fonts->SetFontResources(resources);
    quor::appcore::IFontAtlas* atlas = fonts->GetAtlas(fonts->CreateAtlas(0));
    atlas->GetFontCache().Request(kInter);
    fonts->UpdateAtlases();
    font = atlas->GetFontCache().fonts.at(kInter);
    if (font == nullptr || quor::appcore::ui::FindShaper(font) == nullptr)
      Fail("no shaped Inter font");
    regular = quor::appcore::FindFontResource(resources, "Inter", 400);
    if (regular == nullptr) Fail("no Inter regular face");
  }

  [[noreturn]] static void Fail(const char* what) {
    std::fprintf(stderr, "text_shaping_bench: %s\n", what);
    std::exit(1);
  }

  std::string line;
  std::unique_ptr<ImGuiFontContext> fonts;
  quor::appcore::FontResources resources;
  ImFont* font = nullptr;
  const FontResource* regular = nullptr;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_ShapedMeasure(benchmark::State& state) {
  Fixture& fixture = Shared();
  const char* begin = fixture.line.data();
  const char* end = begin + fixture.line.size();
  for (auto _ : state) {
    const ImVec2 size =
        quor::appcore::ui::CalcTextSizeA(fixture.font, 16.0f, FLT_MAX, 0.0f, begin, end);
    benchmark::DoNotOptimize(size);
  }
  state.SetItemsProcessed(state.iterations() * kCharacters);
}
BENCHMARK(BM_ShapedMeasure);

// The yardstick: HarfBuzz alone, as the shaper sets it up, on the same run.
void BM_HbShapeAlone(benchmark::State& state) {
  Fixture& fixture = Shared();
  hb_blob_t* blob = hb_blob_create(static_cast<const char*>(fixture.regular->data.first),
                                   static_cast<unsigned>(fixture.regular->data.second),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_ot_font_set_funcs(font);
  hb_font_set_scale(font, 1024, 1024);
  hb_buffer_t* buffer = hb_buffer_create();
  const hb_feature_t features[] = {
      {HB_TAG('k', 'e', 'r', 'n'), 1, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
      {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
      {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
      {HB_TAG('c', 'a', 'l', 't'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
  };
  const int length = static_cast<int>(fixture.line.size());
  for (auto _ : state) {
    hb_buffer_reset(buffer);
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, HB_SCRIPT_CYRILLIC);
    hb_buffer_set_language(buffer, hb_language_from_string("ru", -1));
    hb_buffer_add_utf8(buffer, fixture.line.data(), length, 0, length);
    hb_shape(font, buffer, features, 4);
    unsigned count = 0;
    benchmark::DoNotOptimize(hb_buffer_get_glyph_positions(buffer, &count));
  }
  if (hb_buffer_get_length(buffer) != kCharacters) state.SkipWithError("the run is not 200 glyphs");
  state.SetItemsProcessed(state.iterations() * kCharacters);
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}
BENCHMARK(BM_HbShapeAlone);

}  // namespace
