// Look-up in the font list.
#include "appcore/graphics/font_resource.h"

namespace quor::appcore {

// Looks up a face by exact family and weight, in list order; a weight the family lacks gives null,
// not the nearest one.
const FontResource* FindFontResource(const FontResources& resources, std::string_view family,
                                     std::uint16_t weight) noexcept {
  for (const FontResource& resource : resources) {
    if (resource.family == family && resource.weight == weight) return &resource;
  }
  return nullptr;
}

}  // namespace quor::appcore
