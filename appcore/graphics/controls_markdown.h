// Text with links in a small markdown subset: "[shown text](target)" links, "#" headings, "*"
// and "_" emphasis, list items ("  * ") and "***" rules. The text is laid out with word wrapping
// and a line alignment, each kind of run drawn in the font and colours of its style, and every
// link registered as the element "link_N" (N counted from 0 in each drawing) under the control's
// element, so that UI tests find and click it.
//   ui::MarkdownText({.elementName = "Licence", .text = licence,
//                     .onLink = [&](const ui::MarkdownLinkData& link) { Open(link.target); },
//                     .styles = styles});
#pragma once

#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "appcore/graphics/font_cache.h"
#include "appcore/graphics/function_ref.h"

namespace quor::appcore::ui {

// One parsed block of a drawing.
enum MarkdownBlockKind : int {
  kMarkdownSegment = 0,
  kMarkdownRule = 1,
  // The next segment continues the same line.
  kMarkdownJoin = 2,
  kMarkdownEndOfLine = 3,
};

struct MarkdownLinkRecord {
  std::size_t textStart = 0;
  std::size_t textEnd = 0;
  std::size_t targetStart = 0;
  std::size_t targetEnd = 0;
  bool image = false;
};

struct MarkdownBlock {
  int kind = kMarkdownSegment;
  bool heading = false;
  bool emphasis = false;
  bool link = false;
  bool listStart = false;
  int leadingSpaces = 0;
  int headingLevel = 0;
  int emphasisLevel = 0;
  // The segment's text as byte offsets into the source; for a link its shown text.
  std::size_t start = 0;
  std::size_t end = 0;
  MarkdownLinkRecord linkRecord{};
};

// The blocks of the text, in order: each line's segments joined by kMarkdownJoin, then
// kMarkdownEndOfLine (also after a last line without a line feed); a rule line is one
// kMarkdownRule.
std::vector<MarkdownBlock> ParseMarkdown(std::string_view text);

struct MarkdownLinkData {
  std::string_view text{};
  std::string_view target{};
  void* userData = nullptr;
  bool isImage = false;
};

struct MarkdownImageData {
  bool valid = false;
  ImVec2 size{100.0f, 100.0f};
  ImVec2 uv0{0.0f, 0.0f};
  ImVec2 uv1{1.0f, 1.0f};
  ImVec4 tint{1.0f, 1.0f, 1.0f, 1.0f};
  ImVec4 border{0.0f, 0.0f, 0.0f, 0.0f};
};

enum MarkdownFormatKind : int {
  kMarkdownNormal = 0,
  kMarkdownHeading = 1,
  kMarkdownListItem = 2,
  kMarkdownLink = 3,
  kMarkdownEmphasis = 4,
};

struct MarkdownFormatInfo {
  int kind = kMarkdownNormal;
  // The heading or emphasis level.
  int level = 0;
  bool hovered = false;
  bool pressed = false;
};

// Three values of one setting: normal, hovered, pressed. A missing hovered or pressed value takes
// the normal one.
template <class T>
using MarkdownStateValues = std::array<std::optional<T>, 3>;

struct MarkdownTextStyle {
  // Missing: the current font.
  MarkdownStateValues<FontDescription> font{};
  // Missing: the library style's text colour.
  MarkdownStateValues<ImU32> textColor{};
  // Missing: the state's text colour.
  MarkdownStateValues<ImU32> underlineColor{};
  MarkdownStateValues<bool> underline{};
  MarkdownStateValues<ImVec2> startOffset{};
  MarkdownStateValues<ImVec2> endOffset{};
  // An ImGuiMouseCursor; 0 leaves the cursor alone.
  MarkdownStateValues<int> mouseCursor{};
};

// The styles by number.
enum MarkdownStyleIndex : int {
  kMarkdownStyleNormal = 0,
  kMarkdownStyleHeading1 = 1,
  kMarkdownStyleHeading2 = 2,
  kMarkdownStyleHeading3 = 3,
  kMarkdownStyleEmphasis1 = 4,
  kMarkdownStyleEmphasis2 = 5,
  kMarkdownStyleListItem = 6,
  kMarkdownStyleLink = 7,
};
using MarkdownTextStyles = std::array<MarkdownTextStyle, 8>;

// The style number and state (0 normal, 1 hovered, 2 pressed) of a run.
int MarkdownStyleOf(const MarkdownFormatInfo& info) noexcept;
int MarkdownStateOf(const MarkdownFormatInfo& info) noexcept;

struct MarkdownTextDescriptor {
  // Default: the text.
  std::optional<std::string_view> elementName{};
  std::string_view text{};
  // Default: the available region.
  std::optional<ImVec2> size{};
  // 0 left, 0.5 centred, 1 right; each line as a whole.
  float alignment = 0.0f;
  // Places the region at (content region maximum − size) × factors; default: the cursor.
  std::optional<ImVec2> regionAlignment{};
  // When a link is released over.
  FunctionRef<void(const MarkdownLinkData&)> onLink{};
  // Image links are parsed and not drawn: this is never called.
  FunctionRef<MarkdownImageData(const MarkdownLinkData&)> onImage{};
  // Every frame a link is hovered; with the link icon text.
  FunctionRef<void(const MarkdownLinkData&, std::string_view)> onTooltip{};
  // Around every run; start true before it, false after. Default: the styles below.
  std::optional<FunctionRef<void(const MarkdownFormatInfo&, bool)>> format{};
  MarkdownTextStyles styles{};
};

// Draws the text. Its parse and the widths and line cuts it measured are kept on its element and
// taken again while the text, the region, the fonts, their sizes and letter spacings and the text
// measures' generation (shaped_text.h) stay the same; what changed is measured again.
void MarkdownText(const MarkdownTextDescriptor& descriptor);

// How many widths and line cuts the markdown texts drawn on this thread have measured rather than
// taken from their last drawing.
std::uint64_t MarkdownFreshMeasures() noexcept;

}  // namespace quor::appcore::ui
