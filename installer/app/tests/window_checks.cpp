/*
 * Turns the probe's JSON answer and the frame's picture into verdicts on what the window shows.
 * DrawnTexts parses the JSON into leaf elements with their box, ink and clip, and the text checks
 * work on that list without going back to the run. Those checks report findings as lines, so an
 * empty string means nothing was found and a failed expectation prints the culprits. The picture
 * checks compare pixels inside a box and answer yes or no. WaitUntilSettled is the one function
 * here that asks for new frames; the others judge the answer or picture they are given.
 */
#include "installer/app/tests/window_checks.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace quor::testing {

std::string ElementText(const InstallerWindowRun& run, const std::string& suffix) {
  // Read in the test's own process, as FindElement reads the file: a python3 started for each
  // look-up took seconds on a loaded machine.
  const std::string text = run.ElementsJson();
  rapidjson::Document tree;
  tree.Parse(text.c_str(), text.size());
  if (tree.HasParseError() || !tree.IsObject()) return {};
  const auto frame = tree.FindMember("frame");
  const auto elements = tree.FindMember("elements");
  if (frame == tree.MemberEnd() || elements == tree.MemberEnd() || !elements->value.IsArray()) {
    return {};
  }
  // The slash makes the suffix start at a whole path component: "Button" matches ".../Button" but
  // not ".../CloseButton".
  const std::string ending = "/" + suffix;
  std::string found;
  for (const rapidjson::Value& element : elements->value.GetArray()) {
    if (!element.IsObject()) continue;
    const auto path = element.FindMember("path");
    const auto drawn = element.FindMember("frame");
    // An element whose own frame number differs from the answer's was not drawn in that frame, so
    // it must not supply the text.
    if (path == element.MemberEnd() || !path->value.IsString() || drawn == element.MemberEnd() ||
        drawn->value != frame->value ||
        !std::string_view(path->value.GetString(), path->value.GetStringLength())
             .ends_with(ending)) {
      continue;
    }
    const auto shown = element.FindMember("text");
    // Overwritten on each match, so the last one wins; if that one has no string text, the result
    // is empty even when an earlier match had some.
    found = shown != element.MemberEnd() && shown->value.IsString()
                ? std::string(shown->value.GetString(), shown->value.GetStringLength())
                : std::string();
  }
  return found;
}

std::vector<DrawnText> DrawnTexts(const InstallerWindowRun& run, const std::string& within) {
  const std::string text = run.ElementsJson();
  rapidjson::Document tree;
  // RapidJSON rejects NaN and Inf by default, and one such number anywhere would fail the whole
  // parse and leave no texts at all.
  tree.Parse<rapidjson::kParseNanAndInfFlag>(text.c_str(), text.size());
  if (tree.HasParseError() || !tree.IsObject()) return {};
  const auto frame = tree.FindMember("frame");
  const auto elements = tree.FindMember("elements");
  if (frame == tree.MemberEnd() || elements == tree.MemberEnd() || !elements->value.IsArray()) {
    return {};
  }
  std::vector<std::string> paths;
  std::vector<DrawnText> texts;
  for (const rapidjson::Value& element : elements->value.GetArray()) {
    if (!element.IsObject()) continue;
    const auto path = element.FindMember("path");
    const auto drawn = element.FindMember("frame");
    if (path == element.MemberEnd() || !path->value.IsString() || drawn == element.MemberEnd() ||
        drawn->value != frame->value) {
      continue;
    }
    const std::string shown(path->value.GetString(), path->value.GetStringLength());
    // Recorded before the tests for an item, a size and `within`, because the leaf filter below
    // must also see children that fail them: such a child still makes its parent a container.
    paths.push_back(shown);
    const auto at = element.FindMember("global_position");
    const auto size = element.FindMember("size");
    // The default empty `within` is found in every path and so filters nothing.
    if (!element.HasMember("item_id") || at == element.MemberEnd() || size == element.MemberEnd() ||
        !at->value.IsArray() || !size->value.IsArray() || at->value.Size() < 2 ||
        size->value.Size() < 2 || shown.find(within) == std::string::npos) {
      continue;
    }
    InstallerWindowRun::ElementRect rect;
    rect.x = at->value[0].GetFloat();
    rect.y = at->value[1].GetFloat();
    rect.width = size->value[0].GetFloat();
    rect.height = size->value[1].GetFloat();
    rect.placed = true;
    // Gives no box unless the member is an array of exactly four entries; later checks read that
    // as "drew no glyphs" or "no clip" rather than as an error.
    const auto box = [&element](const char* name) -> std::optional<std::array<float, 4>> {
      const auto found = element.FindMember(name);
      if (found == element.MemberEnd() || !found->value.IsArray() || found->value.Size() != 4) {
        return std::nullopt;
      }
      const auto& v = found->value;
      return std::array<float, 4>{v[0].GetFloat(), v[1].GetFloat(), v[2].GetFloat(),
                                  v[3].GetFloat()};
    };
    if (rect.width > 0 && rect.height > 0) {
      texts.push_back({shown, rect, box("ink"), box("ink_clip")});
    }
  }
  // Only the leaves: a button holds its label.
  std::erase_if(texts, [&paths](const DrawnText& t) {
    // The added slash tells a child from a sibling with a longer name: "a/b/c" removes "a/b",
    // while "a/b2" does not.
    return std::any_of(paths.begin(), paths.end(),
                       [&t](const std::string& p) { return p.starts_with(t.path + "/"); });
  });
  return texts;
}

std::string TextsWithInkOutside(const std::vector<DrawnText>& texts) {
  const auto numbers = [](const std::array<float, 4>& b) {
    return "(" + std::to_string(b[0]) + ", " + std::to_string(b[1]) + ")-(" + std::to_string(b[2]) +
           ", " + std::to_string(b[3]) + ")";
  };
  constexpr float kAcross = 1.0f;
  constexpr float kDown = 0.5f;
  // Boxes are x0, y0, x1, y1, so indexes 1 and 3 are top and bottom. A box from 10 to 30 accepts
  // ink from 9.5 to 30.5.
  const auto down_within = [](const std::array<float, 4>& ink, const std::array<float, 4>& box) {
    return ink[1] >= box[1] - kDown && ink[3] <= box[3] + kDown;
  };
  const auto across_within = [](const std::array<float, 4>& ink, const std::array<float, 4>& box) {
    return ink[0] >= box[0] - kAcross && ink[2] <= box[2] + kAcross;
  };
  std::string found;
  for (const DrawnText& text : texts) {
    if (!text.ink || !text.inkClip) continue;
    const std::array<float, 4> box = {text.rect.x, text.rect.y, text.rect.x + text.rect.width,
                                      text.rect.y + text.rect.height};
    // Across, an icon's glyph may reach past its advance: only a cut counts there.
    if (!down_within(*text.ink, box) || !down_within(*text.ink, *text.inkClip) ||
        !across_within(*text.ink, *text.inkClip)) {
      found += text.path + ": ink " + numbers(*text.ink) + " box " + numbers(box) + " clip " +
               numbers(*text.inkClip) + "\n";
    }
  }
  return found;
}

bool Overlap(const InstallerWindowRun::ElementRect& a, const InstallerWindowRun::ElementRect& b) {
  // The right-hand of the two left edges is taken from the left-hand of the two right edges: spans
  // 0 to 10 and 9.6 to 20 share 0.4, which is not an overlap. Rectangles that are apart give a
  // negative number.
  const float across = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const float down = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return across > 0.5f && down > 0.5f;
}

std::string OverlappingTexts(const std::vector<DrawnText>& texts) {
  // What shows of each: a text scrolled partly out of its region is cut by the region's clip.
  const auto shown = [](const DrawnText& text) {
    InstallerWindowRun::ElementRect rect = text.rect;
    if (!text.inkClip) return rect;
    const std::array<float, 4>& clip = *text.inkClip;
    // The new corner is held aside because the width and height below still need the old one. A
    // rectangle at x 0, 100 wide, under a clip from 20 to 80 becomes x 20, width 60; one wholly
    // outside its clip gets size zero and so overlaps nothing.
    const float x0 = std::max(rect.x, clip[0]);
    const float y0 = std::max(rect.y, clip[1]);
    rect.width = std::max(0.0f, std::min(rect.x + rect.width, clip[2]) - x0);
    rect.height = std::max(0.0f, std::min(rect.y + rect.height, clip[3]) - y0);
    rect.x = x0;
    rect.y = y0;
    return rect;
  };
  std::string found;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Starting after i visits each pair once and never compares a text with itself.
    for (std::size_t j = i + 1; j < texts.size(); ++j) {
      if (Overlap(shown(texts[i]), shown(texts[j]))) {
        found += texts[i].path + " + " + texts[j].path + "\n";
      }
    }
  }
  return found;
}

namespace {

// The part of the text's glyphs its clip shows; none when it shows none.
std::optional<std::array<float, 4>> ShownInk(const DrawnText& text) {
  if (!text.ink) return std::nullopt;
  std::array<float, 4> ink = *text.ink;
  if (text.inkClip) {
    const std::array<float, 4>& clip = *text.inkClip;
    ink = {std::max(ink[0], clip[0]), std::max(ink[1], clip[1]), std::min(ink[2], clip[2]),
           std::min(ink[3], clip[3])};
  }
  // Intersecting ink with a clip it does not touch leaves the edges crossed over, which is how
  // fully hidden ink is recognised.
  if (ink[2] <= ink[0] || ink[3] <= ink[1]) return std::nullopt;
  return ink;
}

// The result points into `path`, so the string must outlive it. A path without a slash is its own
// block.
std::string_view BlockOf(const std::string& path) {
  return std::string_view(path).substr(0, path.rfind('/'));
}

// Whether the element is an icon: its name is code points of the private use area (U+E000 to
// U+F8FF), which only the icon fonts draw.
bool IsIcon(const std::string& path) {
  const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
  // Each code point in that range takes three UTF-8 bytes, from EE 80 80 to EF A3 BF, hence the
  // step of three and the limit on the second byte after EF. U+E317, for example, is EE 8C 97. One
  // character outside the range makes the whole name ordinary text.
  if (name.empty() || name.size() % 3 != 0) return false;
  for (std::size_t i = 0; i < name.size(); i += 3) {
    const auto lead = static_cast<unsigned char>(name[i]);
    const auto next = static_cast<unsigned char>(name[i + 1]);
    if (!(lead == 0xEE || (lead == 0xEF && next <= 0xA3))) return false;
  }
  return true;
}

}  // namespace

std::string TextsCloserThan(const std::vector<DrawnText>& texts, float gap) {
  std::string found;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::optional<std::array<float, 4>> a = ShownInk(texts[i]);
    if (!a || IsIcon(texts[i].path)) continue;
    for (std::size_t j = i + 1; j < texts.size(); ++j) {
      const std::optional<std::array<float, 4>> b = ShownInk(texts[j]);
      if (!b || IsIcon(texts[j].path) || BlockOf(texts[i].path) == BlockOf(texts[j].path)) {
        continue;
      }
      // Positive values are the room between the boxes and negative ones an overlap on that axis.
      // Ink spanning 0 to 50 and 55 to 90 on the same line gives 5 across and a negative down, so
      // with a gap of 8 the pair is reported as 5 px; 12 px of room downwards would clear it
      // whatever the room across.
      const float across = std::max((*b)[0] - (*a)[2], (*a)[0] - (*b)[2]);
      const float down = std::max((*b)[1] - (*a)[3], (*a)[1] - (*b)[3]);
      if (across < gap && down < gap) {
        // Rounding down keeps the printed figure from reaching the gap it fell short of: 7.9
        // prints as 7.
        found += texts[i].path + " + " + texts[j].path + ": " +
                 std::to_string(static_cast<int>(std::floor(std::max(across, down)))) + " px\n";
      }
    }
  }
  return found;
}

std::optional<float> LowestInkAbove(const std::vector<DrawnText>& texts, float y,
                                    const std::string& except) {
  std::optional<float> lowest;
  for (const DrawnText& text : texts) {
    if (text.path.find(except) != std::string::npos) continue;
    const std::optional<std::array<float, 4>> ink = ShownInk(text);
    // Only the top of the ink has to be above the line, so the returned bottom can lie below `y`
    // when a text straddles it.
    if (!ink || (*ink)[1] >= y) continue;
    lowest = std::max(lowest.value_or((*ink)[3]), (*ink)[3]);
  }
  return lowest;
}

bool IsPlain(const appcore::test::RgbaPicture& picture, std::pair<float, float> at,
             std::pair<float, float> size) {
  // Rounding inwards leaves out pixels the box covers only in part: x 10.4 with width 5 checks
  // columns 11 to 14.
  const int x0 = std::max(0, static_cast<int>(std::ceil(at.first)));
  const int y0 = std::max(0, static_cast<int>(std::ceil(at.second)));
  const int x1 = std::min(picture.width, static_cast<int>(std::floor(at.first + size.first)));
  const int y1 = std::min(picture.height, static_cast<int>(std::floor(at.second + size.second)));
  // A box with no whole pixel inside the picture counts as plain, so the caller has to make sure
  // the band really lies in the frame.
  if (x0 >= x1 || y0 >= y1) return true;
  for (int y = y0; y < y1; ++y) {
    // Row by row: the page's background may change colour downwards.
    const std::uint8_t* first =
        &picture.pixels[(static_cast<std::size_t>(y) * picture.width + x0) * 4];
    for (int x = x0; x < x1; ++x) {
      const std::uint8_t* pixel = &picture.pixels[(static_cast<std::size_t>(y) * picture.width + x) * 4];
      // Each pixel is compared with the first of its row, not with its neighbour, so a slow drift
      // across the row fails once it exceeds two steps. Alpha is not compared.
      for (int c = 0; c < 3; ++c) {
        if (std::abs(pixel[c] - first[c]) > 2) return false;
      }
    }
  }
  return true;
}

bool WaitUntilSettled(InstallerWindowRun& run, const std::string& path_suffix) {
  std::optional<InstallerWindowRun::ElementRect> last;
  int still = 0;
  for (int frame = 0; frame < 60 && still < 3; ++frame) {
    if (!run.RequestFrame()) return false;
    const std::optional<InstallerWindowRun::ElementRect> rect = run.FindElement(path_suffix);
    // A missing element ends the wait at once, so callers should know it is there before they
    // call.
    if (!rect) return false;
    const bool same = last && last->x == rect->x && last->y == rect->y &&
                      last->width == rect->width && last->height == rect->height;
    // Any movement starts the count again. The first frame has nothing to compare with, so an
    // element that never moves takes four frames to pass.
    still = same ? still + 1 : 0;
    last = rect;
  }
  return still >= 3;
}

bool ShowsColour(const appcore::test::RgbaPicture& picture, std::pair<float, float> at,
                 std::pair<float, float> size, std::uint32_t colour) {
  // The top byte is ignored: 0xFF336699 is looked for as red 0x99, green 0x66 and blue 0x33.
  const int r = static_cast<int>(colour & 0xFF);
  const int g = static_cast<int>((colour >> 8) & 0xFF);
  const int b = static_cast<int>((colour >> 16) & 0xFF);
  for (int y = static_cast<int>(at.second); y < static_cast<int>(at.second + size.second); ++y) {
    for (int x = static_cast<int>(at.first); x < static_cast<int>(at.first + size.first); ++x) {
      // Pixels off the picture are skipped, so a box wholly outside it gives false, where IsPlain
      // gives true.
      if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) continue;
      const std::size_t i = (static_cast<std::size_t>(y) * picture.width + x) * 4;
      if (std::abs(picture.pixels[i] - r) <= 2 && std::abs(picture.pixels[i + 1] - g) <= 2 &&
          std::abs(picture.pixels[i + 2] - b) <= 2) {
        return true;
      }
    }
  }
  return false;
}

void ExpectProxyMenuWholeInside(const InstallerWindowRun& run,
                                const InstallerWindowRun::ElementRect& menu) {
  EXPECT_FLOAT_EQ(menu.width, 350);
  EXPECT_FLOAT_EQ(menu.height, 318);
  // The room a popup's shadow keeps from the window's edges.
  constexpr float kMargin = 18;
  EXPECT_GE(menu.x, kMargin);
  EXPECT_GE(menu.y, kMargin);
  // With the same margin on both sides, the 350 px menu needs a window at least 386 px wide, and
  // the 318 px height one at least 354 px high.
  EXPECT_LE(menu.x + menu.width, run.WindowFact("width") - kMargin);
  EXPECT_LE(menu.y + menu.height, run.WindowFact("height") - kMargin);
  // Its size is fixed while its texts come from the translations: each one lies inside it and
  // over no other.
  const std::vector<DrawnText> texts = DrawnTexts(run, "ProxyMenu");
  // The text checks and the loop below all pass on an empty list, so this expectation is what
  // shows that there were texts to check.
  EXPECT_FALSE(texts.empty()) << run.ElementsJson();
  EXPECT_EQ(OverlappingTexts(texts), "") << run.ElementsJson();
  EXPECT_EQ(TextsWithInkOutside(texts), "") << run.ElementsJson();
  EXPECT_EQ(TextsCloserThan(texts, kBlockTextGap), "") << run.ElementsJson();
  for (const DrawnText& text : texts) {
    EXPECT_GE(text.rect.x, menu.x) << text.path;
    EXPECT_GE(text.rect.y, menu.y) << text.path;
    EXPECT_LE(text.rect.x + text.rect.width, menu.x + menu.width) << text.path;
    EXPECT_LE(text.rect.y + text.rect.height, menu.y + menu.height) << text.path;
  }
}

}  // namespace quor::testing
