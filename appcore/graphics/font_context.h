// The GUI's font context and its atlases: the font list, and the atlases built from it on demand.
//   context.SetFontResources(list);   // every atlas rebuilds at its next update
//   bool rebuilt = context.UpdateAtlases();   // once per frame, after rendering
#pragma once

#include <cstdint>
#include <vector>

#include "appcore/graphics/font_resource.h"

struct ImFontAtlas;
struct ImFont;

namespace quor::appcore {

namespace ui {
class FontCache;
}

class IFontAtlas {
 public:
  virtual ~IFontAtlas() = default;
  virtual bool NeedsRebuild() = 0;
  // Rebuilds when needed; true when it did.
  virtual bool Update() = 0;
  virtual void MarkDirty() = 0;
  virtual ImFontAtlas* GetImFontAtlas() = 0;
  virtual ui::FontCache& GetFontCache() = 0;
  virtual ImFont* GetDefaultFont() = 0;
  virtual void SetScale(float scale) = 0;
};

class IFontContext {
 public:
  virtual ~IFontContext() = default;
  // Replaces the list; every atlas reloads.
  virtual void SetFontResources(FontResources resources) = 0;
  virtual void Reserved() {}
  // Returns the new atlas's id: 0, 1, 2, ...
  virtual std::uint32_t CreateAtlas(std::uint32_t creation_flags) = 0;
  virtual bool DestroyAtlas(std::uint32_t id) = 0;
  // Null for an id without atlas.
  virtual IFontAtlas* GetAtlas(std::uint32_t id) = 0;
  // Updates every atlas; true when any was rebuilt.
  virtual bool UpdateAtlases() = 0;
  virtual bool NeedsRebuild() = 0;
};

}  // namespace quor::appcore
