// Font descriptions, glyph sets, the font cache, and the font context with its atlases, driven by
// headless frames of the null GUI context.
#include <gtest/gtest.h>
#include <imgui.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "appcore/graphics/font_atlas.h"
#include "appcore/graphics/font_resources.h"
#include "appcore/graphics/gui_context_null.h"

namespace quor::appcore {
namespace {

using ui::FontDescription;

// Size is compared first: 14 at weight 600 sorts before 16 at weight 400. Weight decides between
// equal sizes, then scaling, and the family text comes last.
TEST(FontDescriptionTest, OrderIsSizeWeightScalingThenFamilyBytes) {
  struct Case {
    FontDescription left;
    FontDescription right;
    // -1 left first, 0 the same key, 1 right first.
    int order;
  };
  // Scaling is compared in coarse steps and not as a raw float. 1.0001 and 1.0003 fall on the same
  // key as 1.0, while 1.001 is a later one. A family that is a prefix of another sorts first, so
  // "Inter" comes before "Inter Display" and the empty name before "A".
  const Case cases[] = {
      {{"Inter", 14, 600, 1.0f}, {"Inter", 16, 400, 1.0f}, -1},
      {{"Inter", 16, 400, 1.0f}, {"Inter", 16, 600, 1.0f}, -1},
      {{"Inter", 16, 400, 2.0f}, {"Inter", 16, 400, 1.0f}, 1},
      {{"Inter", 16, 400, 1.0f}, {"Inter", 16, 400, 1.0001f}, 0},
      {{"Inter", 16, 400, 1.0f}, {"Inter", 16, 400, 1.0003f}, 0},
      {{"Inter", 16, 400, 1.0f}, {"Inter", 16, 400, 1.001f}, -1},
      {{"Inter", 16, 400, 1.0f}, {"Inter Display", 16, 400, 1.0f}, -1},
      {{"Display", 16, 400, 1.0f}, {"Inter", 16, 400, 1.0f}, -1},
      {{"Inter", 16, 400, 1.0f}, {"Maison Neue", 16, 400, 1.0f}, -1},
      {{"Inter", 16, 400, 1.0f}, {"Inter", 16, 400, 1.0f}, 0},
      // Bytes compare unsigned: a non-ASCII family sorts after every ASCII one.
      {{"\xC3\x89tude", 16, 400, 1.0f}, {"zeta", 16, 400, 1.0f}, 1},
      {{"", 16, 400, 1.0f}, {"A", 16, 400, 1.0f}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.left.family) + " / " + std::string(c.right.family));
    // Both directions of < are checked along with ==. Order 0 needs neither side to be less and ==
    // to be true, which keeps equality in step with the equivalence that std::map works by. If the
    // two disagreed, a map could hold two keys that compare equal.
    EXPECT_EQ(c.left < c.right, c.order < 0);
    EXPECT_EQ(c.right < c.left, c.order > 0);
    EXPECT_EQ(c.left == c.right, c.order == 0);
  }
}

TEST(FontDescriptionTest, CloseScalingsAreOneKeyInAMap) {
  // The 40 scalings run from 1.0 to 1.0078 in steps of 0.0002. A scaling that lands on a key
  // already stored overwrites its value and adds no entry.
  std::map<FontDescription, int> map;
  // Chained small steps: an epsilon comparison would make them equal pairwise and break the order.
  for (int i = 0; i < 40; ++i) map[{"Inter", 16, 400, 1.0f + 0.0002f * static_cast<float>(i)}] = i;
  // Each stored key must be found again by look-up. With an order that is not transitive, the
  // search could take the wrong branch and miss a key that is in the map.
  for (const auto& [key, value] : map) {
    EXPECT_EQ(map.count(key), 1u);
  }
  // Fewer than 40 entries shows that some neighbouring scalings merged, and more than one shows
  // that the whole chain did not collapse into a single key.
  EXPECT_LT(map.size(), 40u);
  EXPECT_GT(map.size(), 1u);
  // 1.0001 was never inserted, since the inserted values are multiples of 0.0002 above 1.0. It is
  // found because it shares the key of 1.0.
  EXPECT_EQ(map.count({"Inter", 16, 400, 1.0001f}), 1u);
}

TEST(FontCacheTest, StoredDescriptionsOwnTheirFamilyText) {
  ui::FontCache cache;
  {
    // The caller's string is overwritten at the same length and then destroyed. A cache that kept
    // only the caller's pointer would now read "XXXXX" or freed memory, so the text must have been
    // copied during Request.
    std::string family = "Inter";
    cache.Request({family, 16, 400, 1.0f});
    cache.Request({family, 16, 400, 1.0f});
    family = "XXXXX";
  }
  // The second request for the same description adds nothing, so pending holds one entry.
  ASSERT_EQ(cache.pending.size(), 1u);
  EXPECT_EQ(cache.pending.begin()->family, "Inter");
  const std::string again = "Inter";
  const FontDescription interned = cache.Intern({again, 18, 400, 1.0f});
  // The pointers are compared, not the text. Size 18 is a different description from size 16, yet
  // both refer to one stored copy of "Inter", and that copy is not the caller's buffer.
  EXPECT_EQ(interned.family.data(), cache.pending.begin()->family.data());
  EXPECT_NE(interned.family.data(), again.data());
}

TEST(GlyphSetTest, DrawnCodePointsBecomeRangesOfRuns) {
  struct Case {
    std::string text;
    std::vector<std::uint16_t> ranges;
  };
  // Ranges are inclusive first and last pairs in ascending order, closed by a single 0. "cab a"
  // marks a, b and c, which join into 0x61 to 0x63, with the space as a range of its own. An empty
  // set still gives the space, so the list is never without a range. The literal is split before
  // "B" because B is a hex digit and would otherwise be read as part of the \x80 escape.
  const Case cases[] = {
      {"", {0x20, 0x20, 0}},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",  // Привет
       {0x41F, 0x41F, 0x432, 0x432, 0x435, 0x435, 0x438, 0x438, 0x440, 0x440, 0x442, 0x442, 0}},
      {"cab a", {0x20, 0x20, 0x61, 0x63, 0}},
      // Beyond 16 bits nothing is marked; a cut sequence at the end is dropped.
      {"A\xF0\x9F\x98\x80" "B\xE2\x82", {0x41, 0x42, 0}},
      {"\xEF\xBF\xBF\x7F", {0x7F, 0x7F, 0xFFFF, 0xFFFF, 0}},
  };
  for (const Case& c : cases) {
    ui::GlyphSet set;
    set.MarkText(c.text);
    // Empty text marks nothing and leaves the flag down, although UpdateRanges still writes the
    // space range for it.
    EXPECT_EQ(set.changed, !c.text.empty()) << c.text;
    // UpdateRanges turns the marks into the range list and lowers the changed flag. The marks
    // themselves stay, which is why the repeated MarkText below finds nothing new.
    set.UpdateRanges();
    EXPECT_EQ(set.ranges, c.ranges) << c.text;
    EXPECT_FALSE(set.changed);
    // Marking what is already there changes nothing.
    set.MarkText(c.text);
    EXPECT_FALSE(set.changed) << c.text;
  }
}

TEST(FontContextTest, AtlasIdsCountOnAndAreNeverReused) {
  auto fonts = ImGuiFontContext::Create();
  ASSERT_NE(fonts, nullptr);
  EXPECT_EQ(fonts->CreateAtlas(0), 0u);
  EXPECT_EQ(fonts->CreateAtlas(0), 1u);
  EXPECT_EQ(fonts->CreateAtlas(kSdfGlyphs), 2u);
  EXPECT_TRUE(fonts->DestroyAtlas(1));
  // Destroying an id that was never handed out also answers true, so the result does not tell
  // whether an atlas existed.
  EXPECT_TRUE(fonts->DestroyAtlas(42));
  EXPECT_EQ(fonts->GetAtlas(1), nullptr);
  EXPECT_EQ(fonts->GetAtlas(7), nullptr);
  EXPECT_NE(fonts->GetAtlas(2), nullptr);
  // Id 1 is free by now, but the counter goes on to 3. An old id kept by a caller therefore cannot
  // come to mean a different atlas.
  EXPECT_EQ(fonts->CreateAtlas(0), 3u);
  EXPECT_EQ(fonts->GetAtlasIds(), (std::vector<std::uint32_t>{0, 2, 3}));
  // Atlases start dirty and are not built until updated.
  EXPECT_TRUE(fonts->NeedsRebuild());
  EXPECT_FALSE(fonts->GetAtlas(0)->GetImFontAtlas()->IsBuilt());
  // No font list has been set in this test, and the update still builds all three remaining
  // atlases.
  EXPECT_TRUE(fonts->UpdateAtlases());
  EXPECT_FALSE(fonts->NeedsRebuild());
  for (const std::uint32_t id : fonts->GetAtlasIds()) {
    EXPECT_TRUE(fonts->GetAtlas(id)->GetImFontAtlas()->IsBuilt()) << id;
  }
  // The distance-field atlas packs with more room between glyphs.
  EXPECT_EQ(fonts->GetAtlas(2)->GetImFontAtlas()->TexGlyphPadding, 4);
  EXPECT_EQ(fonts->GetAtlas(0)->GetImFontAtlas()->TexGlyphPadding, 1);
  // Nothing has become dirty since the last update, so there is no work and the answer is false.
  EXPECT_FALSE(fonts->UpdateAtlases());
}

// Requests go to atlases 0 and 2 with an idle one between them. An update loop that stopped at the
// first rebuilt atlas would leave the request in atlas 2 waiting.
TEST(FontContextTest, EveryAtlasIsUpdatedEvenAfterOneRebuilt) {
  auto fonts = ImGuiFontContext::Create();
  ASSERT_NE(fonts, nullptr);
  fonts->SetFontResources(GetInterFontResources());
  for (int i = 0; i < 3; ++i) fonts->CreateAtlas(0);
  EXPECT_TRUE(fonts->UpdateAtlases());
  fonts->GetAtlas(0)->GetFontCache().Request({"Inter", 16, 400, 1.0f});
  fonts->GetAtlas(2)->GetFontCache().Request({"Inter", 18, 400, 1.0f});
  // Requests are not a rebuild need: the update takes them over itself.
  EXPECT_FALSE(fonts->NeedsRebuild());
  // One rebuilt atlas is enough for a true result. Atlas 1 had no request and keeps an empty fonts
  // map.
  EXPECT_TRUE(fonts->UpdateAtlases());
  EXPECT_EQ(fonts->GetAtlas(0)->GetFontCache().fonts.size(), 1u);
  EXPECT_TRUE(fonts->GetAtlas(1)->GetFontCache().fonts.empty());
  EXPECT_EQ(fonts->GetAtlas(2)->GetFontCache().fonts.size(), 1u);
  // A new font list rebuilds every atlas.
  fonts->SetFontResources(GetInterFontResources());
  // The list set here has the same content as the one before, and every atlas is marked all the
  // same.
  for (const std::uint32_t id : fonts->GetAtlasIds()) {
    EXPECT_TRUE(fonts->GetAtlas(id)->NeedsRebuild()) << id;
  }
  EXPECT_TRUE(fonts->UpdateAtlases());
  EXPECT_FALSE(fonts->NeedsRebuild());
}

TEST(FontContextTest, ABrokenFontFileLeavesTheOtherFontsDrawable) {
  static const char kNotAFont[] = "these bytes are not a font file";
  auto fonts = ImGuiFontContext::Create();
  ASSERT_NE(fonts, nullptr);
  FontResources list = GetInterFontResources();
  FontResource broken;
  broken.family = "Broken";
  // The resource holds only a pointer and a size, so the bytes are static and outlive each build
  // that may read them. sizeof counts the closing zero too.
  broken.data = {kNotAFont, sizeof kNotAFont};
  list.push_back(broken);
  fonts->SetFontResources(list);
  IFontAtlas* atlas = fonts->GetAtlas(fonts->CreateAtlas(0));
  const FontDescription broken_font{"Broken", 16, 400, 1.0f};
  const FontDescription inter{"Inter", 16, 400, 1.0f};
  atlas->GetFontCache().Request(broken_font);
  atlas->GetFontCache().Request(inter);
  EXPECT_TRUE(fonts->UpdateAtlases());
  const auto& built = atlas->GetFontCache().fonts;
  ASSERT_EQ(built.size(), 2u);
  // A font that cannot be loaded keeps an entry with a null pointer. The entry records that the
  // description was already handled, so at() succeeds here, and code that uses a font from the map
  // has to check for null.
  EXPECT_EQ(built.at(broken_font), nullptr);
  ASSERT_NE(built.at(inter), nullptr);
  EXPECT_TRUE(built.at(inter)->IsLoaded());
  EXPECT_NE(built.at(inter)->FindGlyphNoFallback(' '), nullptr);
  EXPECT_TRUE(atlas->GetDefaultFont()->IsLoaded());
  EXPECT_TRUE(atlas->GetImFontAtlas()->IsBuilt());
  // The failed font is not tried again: with no new request the second update has nothing to do.
  EXPECT_FALSE(fonts->UpdateAtlases());
}

// Frames of the headless GUI, with the UI's side of the cache: a description not in the fonts map
// is asked for.
class HeadlessFontsTest : public ::testing::Test {
 protected:
  // The cast to ImGuiFontAtlas gives the tests FindExtras and FindGlyphSet. A fatal failure in
  // SetUp keeps the test body from running, so the bodies use atlas_ without checking it.
  void SetUp() override {
    ASSERT_TRUE(context_.has_value());
    atlas_ = dynamic_cast<ImGuiFontAtlas*>(context_->Fonts().GetAtlas(0));
    ASSERT_NE(atlas_, nullptr);
    ui().SetFontResources(GetInterFontResources());
    // The new list rebuilds at the end of the next frame.
    EXPECT_FALSE(Frame({}));
    // Render answers false for the frame whose end rebuilds the fonts and true for the one after
    // it. Each test starts from this settled state, so the next false it sees comes from its own
    // requests.
    EXPECT_TRUE(Frame({}));
  }

  IInterfaceContext& ui() { return context_->Interface(); }
  ui::FontCache& cache() { return ui().GetFontCache(); }

  // One frame that asks for the descriptions; the result of Render.
  bool Frame(const std::vector<FontDescription>& wanted) {
    ui().NewFrame();
    ImGui::Begin("fonts");
    for (const FontDescription& description : wanted) {
      // contains is also true for a null entry, so a family that failed once is not requested on
      // every later frame.
      if (!cache().fonts.contains(description)) cache().Request(description);
    }
    ImGui::Text("text");
    ImGui::End();
    return ui().Render();
  }

  // Null means either that the description is absent or that its font could not be made. Tests
  // that must tell the two apart check contains first.
  ImFont* Font(const FontDescription& description) {
    const auto found = cache().fonts.find(description);
    return found == cache().fonts.end() ? nullptr : found->second;
  }

  // GoogleTest builds a new fixture for each test, so each one gets its own context, atlas and
  // cache. atlas_ only borrows from this context.
  std::optional<GUIContext> context_ = GuiContextNull::Create(GuiContextSettings{});
  ImGuiFontAtlas* atlas_ = nullptr;
};

TEST_F(HeadlessFontsTest, NullAssemblyAnswersWithItsAtlasCache) {
  // The addresses are compared: the interface hands out the cache of atlas 0 itself, so a request
  // made through either is seen by both.
  EXPECT_EQ(&cache(), &atlas_->GetFontCache());
  EXPECT_NE(atlas_->GetDefaultFont(), nullptr);
  EXPECT_EQ(ImGui::GetIO().FontDefault, atlas_->GetDefaultFont());
  EXPECT_EQ(atlas_->GetDefaultFont()->FontSize, 13.0f);
}

TEST_F(HeadlessFontsTest, TwoNewDescriptionsInOneFrameGiveOneRebuild) {
  const FontDescription regular{"Inter", 16, 400, 1.0f};
  const FontDescription semibold{"Inter", 24, 600, 1.0f};
  std::vector<bool> rendered;
  for (int frame = 0; frame < 4; ++frame) rendered.push_back(Frame({regular, semibold}));
  // The single false is the one rebuild, which took both requests. Had each description needed its
  // own, a second false would follow.
  EXPECT_EQ(rendered, (std::vector<bool>{false, true, true, true}));
  ASSERT_NE(Font(regular), nullptr);
  ASSERT_NE(Font(semibold), nullptr);
  EXPECT_EQ(Font(regular)->FontSize, 16.0f);
  EXPECT_EQ(Font(semibold)->FontSize, 24.0f);
  EXPECT_STREQ(Font(regular)->ConfigData->Name, "Interw400s16d1");
  EXPECT_STREQ(Font(semibold)->ConfigData->Name, "Interw600s24d1");
  // The build empties pending but keeps both descriptions in requested.
  EXPECT_EQ(cache().requested.size(), 2u);
  EXPECT_TRUE(cache().pending.empty());
  // Each font starts with the space alone.
  EXPECT_NE(Font(regular)->FindGlyphNoFallback(' '), nullptr);
  EXPECT_EQ(Font(regular)->FindGlyphNoFallback('A'), nullptr);
  // The atlas waits for the texture synchroniser.
  EXPECT_EQ(atlas_->GetImFontAtlas()->TexID, nullptr);
  EXPECT_TRUE(atlas_->GetImFontAtlas()->IsBuilt());
}

// One description has an unknown family and the other a known family in a weight the list lacks.
// Both end as null entries, so a missing weight is not replaced by a near one.
TEST_F(HeadlessFontsTest, UnknownFamilyMapsToNullAndIsNotRetried) {
  const FontDescription unknown{"No Such Family", 16, 400, 1.0f};
  const FontDescription unknown_weight{"Inter", 16, 900, 1.0f};
  EXPECT_FALSE(Frame({unknown, unknown_weight}));
  ASSERT_TRUE(cache().fonts.contains(unknown));
  EXPECT_EQ(Font(unknown), nullptr);
  EXPECT_EQ(Font(unknown_weight), nullptr);
  // The same two descriptions are wanted again on each frame, but their null entries keep Frame
  // from requesting them, and no further rebuild follows.
  for (int frame = 0; frame < 3; ++frame) EXPECT_TRUE(Frame({unknown, unknown_weight}));
  EXPECT_FALSE(ui().NeedsFontRebuild());
}

// The default font grows with the scale, 13 times 2 giving 26. Requested fonts keep their size of
// 16 and change density instead, which is the font scale times the description's own scaling: 2
// times 1.0 is 2, and 2 times 1.5 is 3.
TEST_F(HeadlessFontsTest, ScaleTwoBuildsTheDefaultFontAt26AndDoublesTheDensity) {
  const FontDescription regular{"Inter", 16, 400, 1.0f};
  const FontDescription scaled{"Inter", 16, 400, 1.5f};
  EXPECT_FALSE(Frame({regular, scaled}));
  ui().SetFontScale(2.0f);
  EXPECT_TRUE(ui().NeedsFontRebuild());
  // This frame asks for nothing, yet both fonts are rebuilt, because the cache remembers the
  // descriptions it was asked for earlier.
  EXPECT_FALSE(Frame({}));
  EXPECT_TRUE(Frame({}));
  EXPECT_EQ(atlas_->GetDefaultFont()->FontSize, 26.0f);
  EXPECT_EQ(ImGui::GetIO().FontDefault, atlas_->GetDefaultFont());
  for (const auto& [description, density] : {std::pair{regular, 2.0f}, std::pair{scaled, 3.0f}}) {
    ImFont* font = Font(description);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->FontSize, 16.0f);
    ASSERT_NE(atlas_->FindExtras(font), nullptr);
    EXPECT_EQ(atlas_->FindExtras(font)->density, density);
    // The space glyph is drawn at 16 px whatever it was rasterised at.
    const ImFontGlyph* space = font->FindGlyphNoFallback(' ');
    ASSERT_NE(space, nullptr);
    // For the regular font this compares a glyph with itself. The real check is the second pass,
    // where density 3 must give nearly the same advance as density 2.
    EXPECT_NEAR(space->AdvanceX, Font(regular)->FindGlyphNoFallback(' ')->AdvanceX, 0.5f);
  }
}

TEST_F(HeadlessFontsTest, DrawnCyrillicLettersAreBuiltAtTheNextUpdate) {
  const FontDescription regular{"Inter", 16, 400, 1.0f};
  EXPECT_FALSE(Frame({regular}));
  ImFont* font = Font(regular);
  ASSERT_NE(font, nullptr);
  ui::GlyphSet* glyphs = atlas_->FindGlyphSet(font);
  ASSERT_NE(glyphs, nullptr);
  // The set lives in the cache under the font's description, and the atlas returns a pointer to
  // that same object. The default font has no set, so text drawn with it is not tracked.
  EXPECT_EQ(glyphs, &cache().glyph_sets.at(regular));
  EXPECT_EQ(atlas_->FindGlyphSet(atlas_->GetDefaultFont()), nullptr);
  // Text drawing finds the set through the font alone.
  EXPECT_EQ(ui::FindGlyphSet(font), glyphs);
  EXPECT_EQ(ui::FindGlyphSet(atlas_->GetDefaultFont()), nullptr);
  EXPECT_EQ(ui::FindGlyphSet(nullptr), nullptr);
  ui::MarkDrawnText(font, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");  // Привет
  // Newly marked glyphs count as a rebuild need, unlike a pending request, which the update picks
  // up by itself.
  EXPECT_TRUE(ui().NeedsFontRebuild());
  EXPECT_FALSE(Frame({regular}));
  // The set pointer taken before the rebuild is still used here, as the set stays in place while
  // its ranges are rewritten.
  EXPECT_EQ(glyphs->ranges, (std::vector<std::uint16_t>{0x41F, 0x41F, 0x432, 0x432, 0x435, 0x435,
                                                        0x438, 0x438, 0x440, 0x440, 0x442, 0x442,
                                                        0}));
  // The font is looked up again because a rebuild may replace the ImFont object.
  font = Font(regular);
  for (const ImWchar c : {0x41F, 0x440, 0x438, 0x432, 0x435, 0x442}) {
    EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << c;
  }
  // 0x41E is the neighbour of a drawn letter and was not drawn itself, so it is missing. The space
  // is gone as well: it stood in only while the set was empty, and the word contains none.
  EXPECT_EQ(font->FindGlyphNoFallback(0x41E), nullptr);
  EXPECT_EQ(font->FindGlyphNoFallback(' '), nullptr);
  EXPECT_TRUE(Frame({regular}));
  // A scale change keeps the glyphs drawn so far.
  ui().SetFontScale(1.25f);
  EXPECT_FALSE(Frame({regular}));
  EXPECT_NE(Font(regular)->FindGlyphNoFallback(0x41F), nullptr);
}

}  // namespace
}  // namespace quor::appcore
