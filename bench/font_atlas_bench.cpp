// A full rebuild of the installer's Inter faces at 14 to 24 px with their Latin and Cyrillic
// glyphs, against FreeType alone loading and rendering the same glyphs of the same faces.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>

#include <string>

#include "appcore/graphics/font_atlas.h"
#include "appcore/graphics/font_resources.h"

namespace quor::appcore {
namespace {

constexpr int kFirstSize = 14;
constexpr int kLastSize = 24;

// Every Latin and Cyrillic code point of the 16-bit ranges the installer's texts use.
void MarkLatinAndCyrillic(ui::GlyphSet& glyphs) {
  for (std::uint32_t c = 0x20; c <= 0x17F; ++c) glyphs.Mark(c);
  for (std::uint32_t c = 0x400; c <= 0x4FF; ++c) glyphs.Mark(c);
}

void BM_InterAtlasRebuild(benchmark::State& state) {
  auto fonts = ImGuiFontContext::Create();
  fonts->SetFontResources(GetInterFontResources());
  auto& atlas = static_cast<ImGuiFontAtlas&>(*fonts->GetAtlas(fonts->CreateAtlas(0)));
  for (const FontResource& face : fonts->Resources()) {
    for (int size = kFirstSize; size <= kLastSize; ++size) {
      atlas.GetFontCache().Request({face.family, static_cast<std::uint8_t>(size), face.weight, 1.0f});
    }
  }
  atlas.Update();
  for (auto& [description, glyphs] : atlas.GetFontCache().glyph_sets) MarkLatinAndCyrillic(glyphs);
  atlas.Update();
  std::int64_t glyph_count = 0;
  for (auto _ : state) {
    atlas.MarkDirty();
    benchmark::DoNotOptimize(atlas.Update());
    glyph_count = 0;
    for (const auto& [description, font] : atlas.GetFontCache().fonts) glyph_count += font->Glyphs.Size;
  }
  state.counters["glyphs"] = static_cast<double>(glyph_count);
  state.counters["texture_height"] = atlas.GetImFontAtlas()->TexHeight;
}
BENCHMARK(BM_InterAtlasRebuild)->Unit(benchmark::kMillisecond);

// The yardstick: each face opened from memory, sized, and every glyph it has loaded and rendered
// with the flags the atlas uses for these faces (bitmaps allowed, nominal size, normal hinting).
void BM_FreeTypeLoadAndRender(benchmark::State& state) {
  const FontResources faces = GetInterFontResources();
  FT_Library library = nullptr;
  FT_Init_FreeType(&library);
  std::int64_t glyph_count = 0;
  for (auto _ : state) {
    glyph_count = 0;
    for (const FontResource& face_resource : faces) {
      for (int size = kFirstSize; size <= kLastSize; ++size) {
        FT_Face face = nullptr;
        FT_New_Memory_Face(library, static_cast<const FT_Byte*>(face_resource.data.first),
                           static_cast<FT_Long>(face_resource.data.second), 0, &face);
        FT_Select_Charmap(face, FT_ENCODING_UNICODE);
        FT_Size_RequestRec request{};
        request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
        request.height = size * 64;
        FT_Request_Size(face, &request);
        for (const auto [first, last] : {std::pair{0x20u, 0x17Fu}, std::pair{0x400u, 0x4FFu}}) {
          for (std::uint32_t c = first; c <= last; ++c) {
            const FT_UInt index = FT_Get_Char_Index(face, c);
            if (index == 0) continue;
            if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_NORMAL) != 0) continue;
            if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) continue;
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
            ++glyph_count;
          }
        }
        FT_Done_Face(face);
      }
    }
  }
  FT_Done_FreeType(library);
  state.counters["glyphs"] = static_cast<double>(glyph_count);
}
BENCHMARK(BM_FreeTypeLoadAndRender)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quor::appcore
