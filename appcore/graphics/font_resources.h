// The GUI's two fixed font lists, read from the compiled-in resource pack: the framework's basic
// faces (text, icons, digits) and the Inter family. The application joins them, basic first.
//   FontResources fonts = GetBasicFontResources();
//   FontResources inter = GetInterFontResources();
//   fonts.insert(fonts.end(), inter.begin(), inter.end());   // 17 entries
#pragma once

#include <functional>
#include <string>

#include "appcore/graphics/font_resource.h"

namespace quor::appcore {

// The 12 basic faces, in their fixed order.
FontResources GetBasicFontResources();
// The 5 Inter faces, in their fixed order.
FontResources GetInterFontResources();

// The same lists from another reader of resource bytes. A reader that throws gives the face
// empty data; the error is swallowed so that start-up goes on.
using FontBytesReader = std::function<std::pair<const void*, std::size_t>(const std::wstring&)>;
FontResources GetBasicFontResources(const FontBytesReader& reader);
FontResources GetInterFontResources(const FontBytesReader& reader);

}  // namespace quor::appcore
