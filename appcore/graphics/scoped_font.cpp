// Fonts for a scope.
#include "appcore/graphics/scoped_font.h"

#include <imgui.h>

#include "appcore/graphics/context_stack.h"

namespace quor::appcore::ui {

namespace {

ImFont* FindFont(FontCache& cache, const FontDescription& description) {
  const auto found = cache.fonts.find(description);
  if (found != cache.fonts.end()) return found->second;
  cache.Request(description);
  // The smallest font stands in until the atlas has built this one.
  return cache.fonts.empty() ? nullptr : cache.fonts.begin()->second;
}

}  // namespace

ScopedFont::ScopedFont(const FontDescription& description) : description_(description) {
  ImFont* font = FindFont(*ContextStack<FontCache>::Top(), description_);
  if (font == nullptr) return;
  ImGui::PushFont(font);
  pushed_ = true;
}

ScopedFont::~ScopedFont() {
  if (pushed_) ImGui::PopFont();
}

}  // namespace quor::appcore::ui
