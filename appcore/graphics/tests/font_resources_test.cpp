// The framework's font lists: order, flags, look-up and the bytes from the resource pack.
#include "appcore/graphics/font_resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

namespace quor::appcore {
namespace {

// The basic list has 12 entries, so index 12 of the joined list is the first Inter face. The tests
// below count on that offset.
FontResources Joined() {
  FontResources all = GetBasicFontResources();
  const FontResources inter = GetInterFontResources();
  all.insert(all.end(), inter.begin(), inter.end());
  return all;
}

TEST(FontResourcesTest, ListsAreJoinedBasicFirstWithFixedFlags) {
  const FontResources all = Joined();
  // 12 basic faces and 5 Inter faces make 17.
  ASSERT_EQ(all.size(), 17u);
  EXPECT_EQ(all[0].family, "Maison Neue");
  EXPECT_EQ(all[0].weight, 300);
  EXPECT_EQ(all[12].family, "Inter");
  for (const FontResource& font : all) {
    EXPECT_TRUE(font.in_memory);
    EXPECT_TRUE(font.nominal_size);
    EXPECT_FALSE(font.light_hinting);
    // Pixel snapping is set for exactly those fonts that carry a glyph range of their own.
    EXPECT_EQ(font.pixel_snap, font.glyph_range.has_value()) << font.family;
    EXPECT_NE(font.data.first, nullptr) << font.family << " " << font.weight;
    EXPECT_GT(font.data.second, 0u);
  }
  const FontResource* mobile = FindFontResource(all, "QUOR_MOBILE_ICONS", 400);
  ASSERT_NE(mobile, nullptr);
  ASSERT_TRUE(mobile->glyph_range.has_value());
  // last is inclusive, so the range covers last - first + 1 glyphs, here 2. The zero after it ends
  // the list in the form ImGui reads ranges.
  EXPECT_EQ(mobile->glyph_range->last - mobile->glyph_range->first + 1, 2);
  EXPECT_EQ(mobile->glyph_range->terminator, 0);
}

TEST(FontResourcesTest, LookUpIsByExactFamilyAndWeight) {
  const FontResources all = Joined();
  // The result points into the list that was passed in, so it is valid only while that list lives
  // and is not reallocated. 12 + 2 is the third Inter face, the one of weight 600.
  EXPECT_EQ(FindFontResource(all, "Inter", 600), &all[12 + 2]);
  // There is no fallback to a near weight, no case folding and no trimming of spaces: each of
  // these misses gives null.
  EXPECT_EQ(FindFontResource(all, "Maison Neue", 700), nullptr);
  EXPECT_EQ(FindFontResource(all, "inter", 400), nullptr);
  EXPECT_EQ(FindFontResource(all, "Inter ", 400), nullptr);
  EXPECT_EQ(FindFontResource(all, "Maison Neue Extended", 600), &all[3]);
}

// The bytes are the files the pack was built from, as its manifest names them.
TEST(FontResourcesTest, BytesAreThoseOfThePackedFiles) {
  const std::string root = QUOR_SOURCE_DIR "/resources/";
  std::ifstream manifest(root + "resource_pack.txt");
  ASSERT_TRUE(manifest) << root;
  std::map<std::string, std::string> files;
  // A manifest line holds a resource name and a file path separated by white space. Blank lines
  // and lines that start with # are skipped.
  for (std::string line; std::getline(manifest, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    std::string file;
    fields >> name >> file;
    files[name] = file;
  }
  // Names are matched to fonts by position, so each name list must follow the order of its font
  // list exactly. A face added or moved there needs the same change here.
  const std::pair<FontResources, std::vector<std::string>> lists[] = {
      {GetInterFontResources(),
       {"InterFonts/Inter-Regular.ttf", "InterFonts/Inter-Medium.ttf",
        "InterFonts/Inter-SemiBold.ttf", "InterFonts/Inter-Italic.ttf",
        "InterFonts/Inter-SemiBoldItalic.ttf"}},
      {GetBasicFontResources(),
       {"AppcoreBasicFonts/MaisonNeue-Light.otf", "AppcoreBasicFonts/MaisonNeue-Book.otf",
        "AppcoreBasicFonts/MaisonNeueExtended-Book.otf",
        "AppcoreBasicFonts/MaisonNeueExtended-Demi.otf", "AppcoreBasicFonts/MaisonNeue-Medium.otf",
        "AppcoreBasicFonts/MaisonNeue-Demi.otf", "AppcoreBasicFonts/quor-icons.ttf",
        "AppcoreBasicFonts/quor-icons24.ttf", "AppcoreBasicFonts/quor-mobile-icons.ttf",
        "AppcoreBasicFonts/svgfont.ttf", "AppcoreBasicFonts/MaisonNeueMonoDigits-Light.ttf",
        "AppcoreBasicFonts/MaisonNeueMonoDigits-Book.ttf"}},
  };
  for (const auto& [fonts, names] : lists) {
    ASSERT_EQ(fonts.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The count check comes first because files[...] would insert an empty path for an unknown
      // name.
      ASSERT_TRUE(files.count(names[i])) << names[i];
      // Binary mode keeps the bytes as they are on platforms that translate line ends.
      std::ifstream in(root + files[names[i]], std::ios::binary);
      const std::string expected((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
      const std::string actual(static_cast<const char*>(fonts[i].data.first), fonts[i].data.second);
      // The comparison sits inside EXPECT_TRUE, so a mismatch prints the resource name and not two
      // whole font files.
      EXPECT_TRUE(actual == expected) << names[i];
    }
  }
}

TEST(FontResourcesTest, MissingFaceKeepsItsPlaceWithEmptyData) {
  static const char kBytes[] = "font";
  std::vector<std::wstring> asked;
  // The lookup passed in replaces the resource pack and throws for a single name. The exception
  // must not leave GetBasicFontResources, and the names after that one must still be asked for,
  // which the count of 12 proves.
  const FontResources fonts = GetBasicFontResources([&](const std::wstring& name) {
    asked.push_back(name);
    if (name == L"AppcoreBasicFonts/svgfont.ttf") {
      throw std::runtime_error("[bin_res_pack::GetBytes] There is no such resource");
    }
    return std::pair<const void*, std::size_t>(kBytes, 4);
  });
  ASSERT_EQ(fonts.size(), 12u);
  ASSERT_EQ(asked.size(), 12u);
  EXPECT_EQ(asked.front(), L"AppcoreBasicFonts/MaisonNeue-Light.otf");
  EXPECT_EQ(fonts[9].family, "SVG_ICONS");
  EXPECT_EQ(fonts[9].data.first, nullptr);
  EXPECT_EQ(fonts[9].data.second, 0u);
  // The entry after the missing face has its own bytes, so nothing moved up into the gap and
  // indexes keep their meaning.
  EXPECT_EQ(fonts[10].data.first, kBytes);
}

}  // namespace
}  // namespace quor::appcore
