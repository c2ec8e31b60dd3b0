// The framework's font lists.
#include "appcore/graphics/font_resources.h"

#include "core/locale/resource_pack.h"

namespace quor::appcore {

namespace {

// Turns two fixed tables of faces into lists of font resources. The public functions pass a table
// and a reader to Build, which asks the reader for the bytes of each file and takes the rest from
// the row. The result has one resource per row, in row order, whether or not its bytes were found,
// so positions in the list don't depend on the pack.
struct FontEntry {
  std::string_view family;
  std::uint16_t weight;
  const wchar_t* resource;
  std::optional<GlyphRange> glyph_range;
  bool icon_stand_ins = false;
};

// The pair only points at the bytes GetBytes hands out; an exception from it passes on to the
// catch in Build.
std::pair<const void*, std::size_t> ReadFromPack(const std::wstring& name) {
  const bin_res_pack::Bytes bytes = bin_res_pack::GetBytes(name);
  return {bytes.data, static_cast<std::size_t>(bytes.size)};
}

// N is deduced from the table, so a row added there needs no count changed here.
template <std::size_t N>
FontResources Build(const FontEntry (&entries)[N], const FontBytesReader& reader) {
  FontResources resources;
  resources.reserve(N);
  for (const FontEntry& entry : entries) {
    FontResource resource;
    resource.family = entry.family;
    resource.weight = entry.weight;
    try {
      resource.data = reader(entry.resource);
    } catch (...) {
      // A face the pack lacks is registered without data; the UI falls back to another face.
      resource.data = {nullptr, 0};
    }
    resource.in_memory = true;
    resource.glyph_range = entry.glyph_range;
    // Icon glyphs are snapped to whole pixels so that their edges stay sharp.
    resource.pixel_snap = entry.glyph_range.has_value();
    resource.nominal_size = true;
    resource.light_hinting = false;
    resource.icon_stand_ins = entry.icon_stand_ins;
    resources.push_back(resource);
  }
  return resources;
}

// Both ends are included: 0xE600 to 0xEB9D spans 0x59D + 1 = 1438 code points.
constexpr GlyphRange kIconRange{0xE600, 0xEB9D, 0};
constexpr GlyphRange kMobileIconRange{0xE902, 0xE903, 0};
constexpr GlyphRange kSvgIconRange{0xE300, 0xE400, 0};

const FontEntry kBasicFonts[] = {
    {"Maison Neue", 300, L"AppcoreBasicFonts/MaisonNeue-Light.otf", std::nullopt},
    {"Maison Neue", 400, L"AppcoreBasicFonts/MaisonNeue-Book.otf", std::nullopt},
    {"Maison Neue Extended", 400, L"AppcoreBasicFonts/MaisonNeueExtended-Book.otf", std::nullopt},
    {"Maison Neue Extended", 600, L"AppcoreBasicFonts/MaisonNeueExtended-Demi.otf", std::nullopt},
    {"Maison Neue", 500, L"AppcoreBasicFonts/MaisonNeue-Medium.otf", std::nullopt},
    {"Maison Neue", 600, L"AppcoreBasicFonts/MaisonNeue-Demi.otf", std::nullopt},
    {"QUOR_ICONS", 400, L"AppcoreBasicFonts/quor-icons.ttf", kIconRange, true},
    {"QUOR_ICONS24", 400, L"AppcoreBasicFonts/quor-icons24.ttf", kIconRange, true},
    {"QUOR_MOBILE_ICONS", 400, L"AppcoreBasicFonts/quor-mobile-icons.ttf", kMobileIconRange},
    {"SVG_ICONS", 400, L"AppcoreBasicFonts/svgfont.ttf", kSvgIconRange, true},
    {"Maison Neue MonoDigits", 300, L"AppcoreBasicFonts/MaisonNeueMonoDigits-Light.ttf",
     std::nullopt},
    {"Maison Neue MonoDigits", 400, L"AppcoreBasicFonts/MaisonNeueMonoDigits-Book.ttf",
     std::nullopt},
};

// A row has no field for slant, so the italics are a family of their own. Look-up is exact:
// InterItalic with weight 500 finds nothing.
const FontEntry kInterFonts[] = {
    {"Inter", 400, L"InterFonts/Inter-Regular.ttf", std::nullopt},
    {"Inter", 500, L"InterFonts/Inter-Medium.ttf", std::nullopt},
    {"Inter", 600, L"InterFonts/Inter-SemiBold.ttf", std::nullopt},
    {"InterItalic", 400, L"InterFonts/Inter-Italic.ttf", std::nullopt},
    {"InterItalic", 600, L"InterFonts/Inter-SemiBoldItalic.ttf", std::nullopt},
};

}  // namespace

FontResources GetBasicFontResources() { return Build(kBasicFonts, &ReadFromPack); }

FontResources GetInterFontResources() { return Build(kInterFonts, &ReadFromPack); }

// Build calls the reader before it returns and doesn't keep it, so the reader need only live for
// this call.
FontResources GetBasicFontResources(const FontBytesReader& reader) {
  return Build(kBasicFonts, reader);
}

FontResources GetInterFontResources(const FontBytesReader& reader) {
  return Build(kInterFonts, reader);
}

}  // namespace quor::appcore
