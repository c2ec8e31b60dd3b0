// The immediate-mode UI context of a GUI: configures the library once and brackets each frame.
//   ui.NewFrame();  ...draw...;  bool fresh = ui.Render();  renderer.Render(ui.GetDrawData());
#pragma once

#include "appcore/graphics/font_resource.h"

struct ImDrawData;

namespace quor::appcore {

namespace ui {
class FontCache;
}

class IInterfaceContext {
 public:
  virtual ~IInterfaceContext() = default;
  virtual void Setup() = 0;
  virtual void NewFrame() = 0;
  // Ends the frame; false when the font atlas was rebuilt meanwhile, so the frame is stale.
  virtual bool Render() = 0;
  // The main viewport's draw data, or null.
  virtual ImDrawData* GetDrawData() = 0;
  virtual void SetFontResources(FontResources resources) = 0;
  virtual ui::FontCache& GetFontCache() = 0;
  virtual void SetFontScale(float scale) = 0;
  virtual bool NeedsFontRebuild() = 0;
};

}  // namespace quor::appcore
