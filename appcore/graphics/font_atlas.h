// The GUI's FreeType font context: the font list, the builder, and atlases by id, each holding one
// Dear ImGui atlas and the cache through which the UI finds fonts and asks for missing ones.
//   auto fonts = ImGuiFontContext::Create();            // null when FreeType cannot start
//   IFontAtlas* atlas = fonts->GetAtlas(fonts->CreateAtlas(0));
//   atlas->GetFontCache().Request({"Inter", 16, 400, 1.0f});
//   fonts->UpdateAtlases();                              // end of frame: builds what was asked
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "appcore/graphics/font_atlas_builder.h"
#include "appcore/graphics/font_cache.h"
#include "appcore/graphics/font_context.h"

namespace quor::appcore {

namespace ui {

// The glyph set of a font that a GUI atlas built, found through the font's atlas; null for any
// other font.
GlyphSet* FindGlyphSet(const ImFont* font) noexcept;
// Called by whatever draws or measures text with a font: marks the text's characters, so that the
// atlas builds those it lacks at the end of the frame.
void MarkDrawnText(const ImFont* font, std::string_view utf8) noexcept;

}  // namespace ui

class ImGuiFontAtlas final : public IFontAtlas {
 public:
  // The builder and the list belong to the font context, which outlives its atlases.
  ImGuiFontAtlas(const FontAtlasBuilder& builder, const FontResources& resources,
                 std::uint32_t creation_flags);
  ImGuiFontAtlas(const ImGuiFontAtlas&) = delete;
  ImGuiFontAtlas& operator=(const ImGuiFontAtlas&) = delete;
  ~ImGuiFontAtlas() override;

  // Dirty, or a glyph set drew a code point new to it.
  bool NeedsRebuild() override;
  // Takes the pending descriptions over; rebuilds when there were any or a rebuild is needed.
  bool Update() override;
  void MarkDirty() override { dirty_ = true; }
  ImFontAtlas* GetImFontAtlas() override { return atlas_.get(); }
  ui::FontCache& GetFontCache() override { return cache_; }
  ImFont* GetDefaultFont() override { return default_font_; }
  void SetScale(float scale) override;

  float Scale() const noexcept { return scale_; }
  // The extras of a font of the last build (density, glyph set), or null.
  const FontExtras* FindExtras(const ImFont* font) const noexcept { return extras_.Find(font); }
  // The glyph set the UI marks while drawing with the font, or null.
  ui::GlyphSet* FindGlyphSet(const ImFont* font) const noexcept;

 private:
  void Rebuild();
  // Builds the requested fonts but those left out (mapped to null); added lists each font's
  // description and configuration index. False when the build failed.
  bool BuildFonts(const std::set<ui::FontDescription>& left_out,
                  std::vector<std::pair<ui::FontDescription, int>>& added);
  // Gives every font of a successful build the shaper of its last source.
  void MakeShapers();
  // Hands the borrowed font files back before the library clears its configurations.
  void ReleaseBorrowedFontData() noexcept;

  std::unique_ptr<ImFontAtlas> atlas_;
  FontExtrasTable extras_;
  const FontAtlasBuilder* builder_;
  const FontResources* resources_;
  ui::FontCache cache_;
  float scale_ = 1.0f;
  std::uint32_t creation_flags_;
  ImFont* default_font_ = nullptr;
  bool dirty_ = true;
  // Configurations whose font file is the list's, lent to the library as if it owned it.
  std::vector<int> borrowed_configs_;
};

class ImGuiFontContext final : public IFontContext {
 public:
  // Null when the builder cannot be made.
  static std::unique_ptr<ImGuiFontContext> Create();
  ~ImGuiFontContext() override;

  void SetFontResources(FontResources resources) override;
  std::uint32_t CreateAtlas(std::uint32_t creation_flags) override;
  bool DestroyAtlas(std::uint32_t id) override;
  IFontAtlas* GetAtlas(std::uint32_t id) override;
  bool UpdateAtlases() override;
  bool NeedsRebuild() override;

  // Ascending.
  std::vector<std::uint32_t> GetAtlasIds() const;
  const FontResources& Resources() const noexcept { return resources_; }

 private:
  explicit ImGuiFontContext(std::unique_ptr<FontAtlasBuilder> builder) noexcept;

  FontResources resources_;
  std::unique_ptr<FontAtlasBuilder> builder_;
  std::map<std::uint32_t, std::unique_ptr<IFontAtlas>> atlases_;
  std::uint32_t next_id_ = 0;
};

}  // namespace quor::appcore
