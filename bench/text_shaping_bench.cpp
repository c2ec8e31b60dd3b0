// Shaped text measurement on an installer page's texts: the toolkit's CalcTextSizeA (which shapes
// through the font's shaper and measures) against HarfBuzz shaping the same texts with the same
// font, size and settings and nothing else. Both sides take the next text of the same sequence at
// every call, and the sequence holds more different texts than the shaper keeps, so no call is
// answered from its store. Both report items per character; the ratio counter compares them.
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
#include <vector>

#include "appcore/graphics/font_atlas.h"
#include "appcore/graphics/font_resources.h"
#include "appcore/graphics/shaped_text.h"
#include "bench/yardstick_ratio.h"

namespace {

using quor::appcore::FontResource;
using quor::appcore::ImGuiFontContext;

constexpr quor::appcore::ui::FontDescription kInter{"Inter", 16, 400, 1.0f};
// Twice what the shaper keeps, so that a text comes round again only after it was dropped.
constexpr std::size_t kTextCount = 8192;
// Texts per timed call of the side-by-side benchmark.
constexpr std::size_t kBatch = 64;

// The texts of an installer's progress page with their changing figures: every text differs.
std::vector<std::string> MakeTexts() {
  const char* const templates[] = {
      "\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB0 "
      "\xD0\xBA\xD0\xBE\xD0\xBC\xD0\xBF\xD0\xBE\xD0\xBD\xD0\xB5\xD0\xBD\xD1\x82\xD0\xBE\xD0\xB2: "
      "%d \xD0\xB8\xD0\xB7 120",  // "Загрузка компонентов: N из 120"
      "\xD0\xA1\xD0\xBA\xD0\xB0\xD1\x87\xD0\xB0\xD0\xBD\xD0\xBE %d,%d "
      "\xD0\x9C\xD0\x91 \xD0\xB8\xD0\xB7 248,0 \xD0\x9C\xD0\x91",  // "Скачано N,M МБ из 248,0 МБ"
      "Quor Installer 3.%d.%d: AV To Wa, update channel stable",
      "\xD0\xA3\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBA\xD0\xB0 "
      "component-%d (\xD0\xB2\xD0\xB5\xD1\x80\xD1\x81\xD0\xB8\xD1\x8F 2.%d)",  // "Установка
                                                                               // component-N
                                                                               // (версия 2.M)"
      "\xD0\x9E\xD1\x81\xD1\x82\xD0\xB0\xD0\xBB\xD0\xBE\xD1\x81\xD1\x8C "
      "\xD0\xBE\xD0\xBA\xD0\xBE\xD0\xBB\xD0\xBE %d \xD0\xBC\xD0\xB8\xD0\xBD. %d "
      "\xD1\x81\xD0\xB5\xD0\xBA.",  // "Осталось около N мин. M сек."
      "/home/user/.local/share/AV To Wa/components/package-%d/data-%d.bin",
      "\xD0\x9C\xD1\x8B \xD0\xB8\xD1\x81\xD0\xBF\xD1\x80\xD0\xB0\xD0\xB2\xD0\xB8\xD0\xBB\xD0\xB8 "
      "\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB8 \xD0\xB8 "
      "\xD1\x83\xD0\xBB\xD1\x83\xD1\x87\xD1\x88\xD0\xB8\xD0\xBB\xD0\xB8 "
      "\xD1\x80\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x82\xD1\x83 "
      "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBB\xD0\xBE\xD0\xB6\xD0\xB5\xD0\xBD\xD0\xB8\xD1\x8F "
      "%d.%d",  // "Мы исправили ошибки и улучшили работу приложения N.M"
      "%d%% \xE2\x80\x94 %d \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD0\xBE\xD0\xB2",  // "N% — M файлов"
  };
  constexpr std::size_t kTemplates = sizeof templates / sizeof templates[0];
  std::vector<std::string> texts;
  texts.reserve(kTextCount);
  char line[256];
  for (std::size_t i = 0; i < kTextCount; ++i) {
    const int n = static_cast<int>(i / kTemplates);
    std::snprintf(line, sizeof line, templates[i % kTemplates], n, n % 10);
    texts.emplace_back(line);
  }
  return texts;
}

// A character starts at every byte that is not a continuation byte.
std::size_t CountCharacters(const std::string& text) {
  std::size_t characters = 0;
  for (const char byte : text) characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return characters;
}

struct Fixture {
  Fixture() : texts(MakeTexts()), fonts(ImGuiFontContext::Create()) {
    if (fonts == nullptr) Fail("FreeType cannot start");
    for (const std::string& text : texts) characters.push_back(CountCharacters(text));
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

  std::vector<std::string> texts;
  std::vector<std::size_t> characters;
  std::unique_ptr<ImGuiFontContext> fonts;
  quor::appcore::FontResources resources;
  ImFont* font = nullptr;
  const FontResource* regular = nullptr;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// The toolkit's side: measures the next texts of the sequence; counts their characters.
class ToolkitMeasure {
 public:
  std::size_t Next(std::size_t count) {
    Fixture& fixture = Shared();
    std::size_t characters = 0;
    for (std::size_t k = 0; k < count; ++k, next_ = (next_ + 1) % kTextCount) {
      const std::string& text = fixture.texts[next_];
      const ImVec2 size = quor::appcore::ui::CalcTextSizeA(fixture.font, 16.0f, FLT_MAX, 0.0f,
                                                           text.data(), text.data() + text.size());
      benchmark::DoNotOptimize(size);
      characters += fixture.characters[next_];
    }
    return characters;
  }

 private:
  std::size_t next_ = 0;
};

// The yardstick: HarfBuzz alone, set up as the shaper sets it up, on the next texts of the same
// sequence; counts their characters.
class HarfBuzzShape {
 public:
  HarfBuzzShape() {
    const Fixture& fixture = Shared();
    hb_blob_t* blob = hb_blob_create(static_cast<const char*>(fixture.regular->data.first),
                                     static_cast<unsigned>(fixture.regular->data.second),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    font_ = hb_font_create(face);
    hb_face_destroy(face);
    hb_ot_font_set_funcs(font_);
    hb_font_set_scale(font_, 1024, 1024);
    buffer_ = hb_buffer_create();
  }
  HarfBuzzShape(const HarfBuzzShape&) = delete;
  HarfBuzzShape& operator=(const HarfBuzzShape&) = delete;
  ~HarfBuzzShape() {
    hb_buffer_destroy(buffer_);
    hb_font_destroy(font_);
  }

  std::size_t Next(std::size_t count) {
    static const hb_feature_t kFeatures[] = {
        {HB_TAG('k', 'e', 'r', 'n'), 1, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
        {HB_TAG('c', 'a', 'l', 't'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    };
    const Fixture& fixture = Shared();
    std::size_t characters = 0;
    for (std::size_t k = 0; k < count; ++k, next_ = (next_ + 1) % kTextCount) {
      const std::string& text = fixture.texts[next_];
      const int length = static_cast<int>(text.size());
      hb_buffer_reset(buffer_);
      hb_buffer_set_direction(buffer_, HB_DIRECTION_LTR);
      hb_buffer_set_script(buffer_, HB_SCRIPT_CYRILLIC);
      hb_buffer_set_language(buffer_, hb_language_from_string("ru", -1));
      hb_buffer_add_utf8(buffer_, text.data(), length, 0, length);
      hb_shape(font_, buffer_, kFeatures, 4);
      unsigned glyphs = 0;
      benchmark::DoNotOptimize(hb_buffer_get_glyph_positions(buffer_, &glyphs));
      characters += fixture.characters[next_];
    }
    return characters;
  }

 private:
  hb_font_t* font_ = nullptr;
  hb_buffer_t* buffer_ = nullptr;
  std::size_t next_ = 0;
};

void BM_ShapedMeasure(benchmark::State& state) {
  ToolkitMeasure measure;
  std::size_t characters = 0;
  for (auto _ : state) characters += measure.Next(1);
  state.SetItemsProcessed(static_cast<std::int64_t>(characters));
}
BENCHMARK(BM_ShapedMeasure);

void BM_HbShapeAlone(benchmark::State& state) {
  HarfBuzzShape shape;
  std::size_t characters = 0;
  for (auto _ : state) characters += shape.Next(1);
  state.SetItemsProcessed(static_cast<std::int64_t>(characters));
}
BENCHMARK(BM_HbShapeAlone);

// Both sides in turns, a batch of texts each per iteration; the time is the toolkit's.
void BM_ShapedMeasureOverHarfBuzz(benchmark::State& state) {
  ToolkitMeasure measure;
  HarfBuzzShape shape;
  std::size_t characters = 0;
  quor::bench::MeasureAgainstYardstick(
      state, [&] { characters += measure.Next(kBatch); }, [&] { shape.Next(kBatch); });
  state.SetItemsProcessed(static_cast<std::int64_t>(characters));
}
BENCHMARK(BM_ShapedMeasureOverHarfBuzz)->UseManualTime();

}  // namespace
