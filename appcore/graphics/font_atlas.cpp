// The FreeType font context and its atlases.
#include "appcore/graphics/font_atlas.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>

#include "appcore/framework/generic_log.h"
#include "appcore/graphics/shaped_text.h"

namespace quor::appcore {

namespace {

constexpr float kDefaultFontSize = 13.0f;
constexpr std::size_t kFontNameBytes = 39;

// Family, weight, size and the integer part of the scaling, as the library's debug name.
void WriteFontName(const ui::FontDescription& description, char (&name)[40]) {
  std::string text(description.family);
  text += 'w';
  text += std::to_string(description.weight);
  text += 's';
  text += std::to_string(description.size);
  text += 'd';
  // Clamped first: a float beyond the integer range has no integer part to take.
  const double scaling = std::isfinite(description.scaling) ? description.scaling : 0.0;
  text += std::to_string(static_cast<unsigned>(std::clamp(scaling, 0.0, 1e9)) % 256);
  const std::size_t length = std::min(text.size(), kFontNameBytes);
  std::copy_n(text.data(), length, name);
  name[length] = '\0';
}

}  // namespace

namespace ui {

GlyphSet* FindGlyphSet(const ImFont* font) noexcept {
  if (font == nullptr || font->ContainerAtlas == nullptr) return nullptr;
  const FontExtrasTable* table = FontExtrasTable::For(font->ContainerAtlas);
  const FontExtras* extras = table != nullptr ? table->Find(font) : nullptr;
  return extras != nullptr ? extras->glyph_set : nullptr;
}

void MarkDrawnText(const ImFont* font, std::string_view utf8) noexcept {
  if (GlyphSet* glyphs = FindGlyphSet(font)) glyphs->MarkText(utf8);
  if (GlyphSet* wanted = StandInGlyphSet()) wanted->MarkText(utf8);
}

}  // namespace ui

ImGuiFontAtlas::ImGuiFontAtlas(const FontAtlasBuilder& builder, const FontResources& resources,
                               std::uint32_t creation_flags)
    : atlas_(std::make_unique<ImFontAtlas>()),
      extras_(*atlas_),
      builder_(&builder),
      resources_(&resources),
      creation_flags_(creation_flags) {}

ImGuiFontAtlas::~ImGuiFontAtlas() { ReleaseBorrowedFontData(); }

void ImGuiFontAtlas::ReleaseBorrowedFontData() noexcept {
  for (const int index : borrowed_configs_) {
    if (index < atlas_->ConfigData.Size) atlas_->ConfigData[index].FontDataOwnedByAtlas = false;
  }
  borrowed_configs_.clear();
}

bool ImGuiFontAtlas::NeedsRebuild() {
  if (dirty_) return true;
  return std::any_of(cache_.glyph_sets.begin(), cache_.glyph_sets.end(),
                     [](const auto& entry) { return entry.second.changed; });
}

bool ImGuiFontAtlas::Update() {
  bool rebuild = NeedsRebuild();
  std::set<ui::FontDescription> pending;
  pending.swap(cache_.pending);
  if (!pending.empty()) {
    for (const ui::FontDescription& description : pending) {
      cache_.requested.insert(cache_.Intern(description));
    }
    rebuild = true;
  }
  if (rebuild) {
    Rebuild();
    // The glyphs a stand-in marked for a font the build did not make (its file is missing or
    // broken) are taken in as well: the next frame must not ask for a rebuild that would leave it
    // out again, and again.
    for (auto& [description, glyphs] : cache_.glyph_sets) glyphs.UpdateRanges();
    dirty_ = false;
  }
  return rebuild;
}

void ImGuiFontAtlas::SetScale(float scale) {
  scale_ = scale;
  dirty_ = true;
}

ui::GlyphSet* ImGuiFontAtlas::FindGlyphSet(const ImFont* font) const noexcept {
  const FontExtras* extras = extras_.Find(font);
  return extras != nullptr ? extras->glyph_set : nullptr;
}

void ImGuiFontAtlas::Rebuild() {
  std::vector<std::pair<ui::FontDescription, int>> added;
  if (BuildFonts({}, added)) return;
  // One face that FreeType cannot open fails the whole build, and the library would then draw
  // with fonts that hold nothing; without the broken faces the others still draw.
  std::set<ui::FontDescription> left_out;
  for (const auto& [description, config] : added) {
    const ImFontConfig& font_config = atlas_->ConfigData[config];
    if (!FontAtlasBuilder::CanOpenFace(font_config.FontData, font_config.FontDataSize,
                                       font_config.FontNo)) {
      generic::logging::LogFormatted(generic::logging::GenericLogLevel::kWarning,
                                     "ImGuiFontAtlas::Rebuild",
                                     L"The font file of %1% weight %2% cannot be loaded",
                                     std::string(description.family), description.weight);
      left_out.insert(description);
    }
  }
  if (!left_out.empty()) BuildFonts(left_out, added);
}

bool ImGuiFontAtlas::BuildFonts(const std::set<ui::FontDescription>& left_out,
                                std::vector<std::pair<ui::FontDescription, int>>& added) {
  ImFontAtlas& atlas = *atlas_;
  ReleaseBorrowedFontData();
  // The shapers read the font files in place, which the clear frees; and the library may hand out
  // the addresses of the fonts it frees again.
  extras_.Clear();
  ui::ChangeTextMeasures();
  atlas.Clear();
  added.clear();
  atlas.FontBuilderIO = builder_->GetBuilderIO();
  if ((creation_flags_ & kSdfGlyphs) != 0) atlas.TexGlyphPadding = 4;

  ImFontConfig default_config;
  default_config.SizePixels = kDefaultFontSize * scale_;
  default_font_ = atlas.AddFontDefault(&default_config);

  std::map<ui::FontDescription, ImFont*> fonts;
  for (const ui::FontDescription& description : cache_.requested) {
    const FontResource* resource =
        FindFontResource(*resources_, description.family, description.weight);
    if (resource == nullptr || resource->data.first == nullptr || left_out.contains(description)) {
      fonts.emplace(description, nullptr);
      continue;
    }
    ImFontConfig config;
    config.OversampleH = 2;
    config.OversampleV = 1;
    config.PixelSnapH = resource->pixel_snap;
    config.FontBuilderFlags = (resource->nominal_size ? kFontBitmapNominalSize : 0) |
                              (resource->light_hinting ? kFontLightHinting : 0) |
                              (resource->icon_stand_ins ? kFontIconStandIns : 0) | creation_flags_;
    WriteFontName(description, config.Name);

    ui::GlyphSet& glyphs = cache_.glyph_sets[description];
    glyphs.UpdateRanges();
    static_assert(std::is_same_v<ImWchar, std::uint16_t>, "glyph ranges are 16-bit code points");
    const ImWchar* ranges = glyphs.ranges.data();
    const float size = static_cast<float>(description.size);
    ImFont* font = nullptr;
    added.emplace_back(description, atlas.ConfigData.Size);
    if (resource->in_memory) {
      // The library copies every font file it does not own, once per size; it is lent the
      // list's file instead and never frees it (the flag is cleared before every clear).
      config.FontDataOwnedByAtlas = true;
      borrowed_configs_.push_back(atlas.ConfigData.Size);
      font = atlas.AddFontFromMemoryTTF(const_cast<void*>(resource->data.first),
                                        static_cast<int>(resource->data.second), size, &config,
                                        ranges);
    } else {
      font = atlas.AddFontFromMemoryCompressedBase85TTF(
          static_cast<const char*>(resource->data.first), size, &config, ranges);
    }
    extras_.Set(font, FontExtras{scale_ * description.scaling, &glyphs});
    fonts.emplace(description, font);
  }
  const bool built = atlas.Build();
  if (built) MakeShapers();
  // A null texture id tells the texture synchroniser to upload the new pixels.
  atlas.SetTexID(nullptr);
  cache_.fonts = std::move(fonts);
  cache_.pending.clear();
  return built;
}

void ImGuiFontAtlas::MakeShapers() {
  ImFontAtlas& atlas = *atlas_;
  // In source order: a font fed by several sources keeps the shaper of the last.
  for (const ImFontConfig& config : atlas.ConfigData) {
    if (config.DstFont == nullptr) continue;
    FontExtras* extras = extras_.Find(config.DstFont);
    if (extras == nullptr) {
      extras_.Set(config.DstFont, FontExtras{});
      extras = extras_.Find(config.DstFont);
    }
    // A source HarfBuzz cannot open leaves the font without one.
    extras->shaper =
        ui::Shaper::Create(config.FontData, static_cast<std::uint32_t>(config.FontDataSize),
                           config.SizePixels, (config.FontBuilderFlags & kFontIconStandIns) != 0);
  }
}

std::unique_ptr<ImGuiFontContext> ImGuiFontContext::Create() {
  std::unique_ptr<FontAtlasBuilder> builder = FontAtlasBuilder::Create();
  if (builder == nullptr) return nullptr;
  return std::unique_ptr<ImGuiFontContext>(new ImGuiFontContext(std::move(builder)));
}

ImGuiFontContext::ImGuiFontContext(std::unique_ptr<FontAtlasBuilder> builder) noexcept
    : builder_(std::move(builder)) {}

// The atlases go before the builder they refer to.
ImGuiFontContext::~ImGuiFontContext() { atlases_.clear(); }

void ImGuiFontContext::SetFontResources(FontResources resources) {
  resources_ = std::move(resources);
  for (auto& [id, atlas] : atlases_) atlas->MarkDirty();
}

std::uint32_t ImGuiFontContext::CreateAtlas(std::uint32_t creation_flags) {
  const std::uint32_t id = next_id_++;
  atlases_.emplace(id, std::make_unique<ImGuiFontAtlas>(*builder_, resources_, creation_flags));
  return id;
}

bool ImGuiFontContext::DestroyAtlas(std::uint32_t id) {
  atlases_.erase(id);
  return true;
}

IFontAtlas* ImGuiFontContext::GetAtlas(std::uint32_t id) {
  const auto found = atlases_.find(id);
  return found == atlases_.end() ? nullptr : found->second.get();
}

bool ImGuiFontContext::UpdateAtlases() {
  bool rebuilt = false;
  for (auto& [id, atlas] : atlases_) rebuilt = atlas->Update() || rebuilt;
  return rebuilt;
}

bool ImGuiFontContext::NeedsRebuild() {
  return std::any_of(atlases_.begin(), atlases_.end(),
                     [](const auto& entry) { return entry.second->NeedsRebuild(); });
}

std::vector<std::uint32_t> ImGuiFontContext::GetAtlasIds() const {
  std::vector<std::uint32_t> ids;
  ids.reserve(atlases_.size());
  for (const auto& [id, atlas] : atlases_) ids.push_back(id);
  return ids;
}

}  // namespace quor::appcore
