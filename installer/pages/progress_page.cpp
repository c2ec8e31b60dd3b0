// The progress page.
#include "installer/pages/progress_page.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "appcore/framework/generic_log.h"
#include "appcore/graphics/controls_button.h"
#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/controls_text.h"
#include "appcore/graphics/controls_themed.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/texture.h"
#include "appcore/graphics/theme.h"
#include "installer/pages/page_controls.h"
#include "installer/pages/page_style.h"
#include "installer/pages/page_text.h"
#include "installer/pages/window_pictures.h"

namespace quor::shared::setup::web::installer::pages {

namespace {

namespace ui = appcore::ui;
namespace Signal = WindowViewEvents::Signal;
namespace logging = appcore::generic::logging;

// Draws the page shown during the check, the download and the setup from the model, once a frame.
// DrawProgressPage picks the upper content by state, then lays the progress block under it and,
// last, the cloud; both kinds of upper content end in DrawUpperContent, which stacks heading,
// explanation and picture into the height UpperBlockSize leaves. Text is fitted before it is
// drawn: FirstLine splits at blanks and HeadingInTwoLines builds on it. Clicks change nothing here
// but post signals, and the one thing written to the model is a slide's picture with its failure
// mark. The context's Model must be set, while Pictures, Gui and Resources may be null.
constexpr ui::FontDescription kHeadingFont{"Inter", 24, 400, 1.0f};
constexpr ui::FontDescription kLineFont{"Inter", 16, 400, 1.0f};
constexpr ui::FontDescription kCloudFont{"Inter", 15, 400, 1.0f};
constexpr ui::FontDescription kProgressGlyphFont{"SVG_ICONS", 14, 400, 1.0f};

const ImVec2 kUpperBlockSize{550, 320};
const ImVec2 kUpperBlockPosition{0, 70};
// The width is the column where both the heading and the explanation break; the height is the
// least the explanation takes, so a short text does not pull the picture up.
const ImVec2 kDescriptionSize{450, 38};
// A picture given less room than this is left out rather than shown as a speck.
constexpr float kSmallestPictureSide = 48;
// The upper block ends this far above the progress block.
constexpr float kUpperBlockGap = 24;

constexpr float kBlockWidth = 560;
constexpr float kBlockHeight = 31;
// The bar ends exactly at the block's lower edge: 23 + 8 = 31, which is kBlockHeight. Change the
// three together.
constexpr float kBarY = 23;
constexpr float kBarHeight = 8;
constexpr float kBarRounding = 4;
constexpr float kProgressGlyphSide = 16;
// U+E323.
constexpr std::string_view kLowSpeedGlyph = "\xEE\x8C\xA3";

// A dot is 7 px across and is given 8 in the row, so with the spacing the dots start 18 px apart.
constexpr float kDotRadius = 3.5f;
constexpr float kDotSpacing = 10;

// The upper block: as tall as the page leaves it above the progress block.
ImVec2 UpperBlockSize() {
  // A content region reaching down to y = 500 leaves 500 - 31 - 24 - 70 = 375. The result is cut
  // to a whole pixel, and a window too low for the blocks gives 0 instead of a negative height.
  const float room =
      ImGui::GetContentRegionMax().y - kBlockHeight - kUpperBlockGap - kUpperBlockPosition.y;
  return ImVec2(kUpperBlockSize.x, std::max(0.0f, std::floor(room)));
}

// A named region of the size at the window-local position; the enclosing layout does not move.
void RegionAt(std::string_view name, ImVec2 size, ImVec2 position, ui::Body body) {
  // The scoped position lives until the region has been drawn, and its end is what returns the
  // cursor to the enclosing layout.
  ui::ScopedCursorPos at(position);
  ui::Region({.name = name, .size = size}, body);
}

// The picture, `side` square, at the window-local position as an item whose click does nothing,
// tinted; without a texture an empty item of its size. The cursor is put back after it.
void ContentBlock(std::string_view name, appcore::Texture* picture, ImVec2 position, float side,
                  ImU32 tint) {
  ui::ScopedCursorPos at(position);
  const ImVec2 size(side, side);
  // The space is taken even without a picture, so a failed or late texture does not change the
  // layout.
  if (picture == nullptr || picture->GetNativeHandle() == nullptr) {
    ui::Spacer(size);
    return;
  }
  // Filled in by the scope below; it can still be null, hence the check before the control's state
  // is recorded.
  appcore::Element* element = nullptr;
  ui::ScopedElement scope(name, &element);
  ImGui::BeginGroup();
  // The image is painted by hand over the rectangle of the button's own item, so the item's
  // rectangle and id must be read before another item is submitted in the body.
  ui::ButtonCore({.label = name, .size = size}, position, [&] {
    const ImVec2 min = ImGui::GetItemRectMin();
    ImGui::GetWindowDrawList()->AddImage(picture->GetNativeHandle(), min,
                                         ImVec2(min.x + size.x, min.y + size.y), ImVec2(0, 0),
                                         ImVec2(1, 1), tint);
    if (element != nullptr) {
      ui::ElementState& state = ui::ControlStateMap::TryEmplace(*element);
      state.itemId = ImGui::GetItemID();
      // Two coordinate systems are kept: the local position is relative to the window, the global
      // one is the item's corner on the screen.
      state.localPosition = position;
      state.globalPosition = min;
      state.size = size;
      state.SetText(name);
    }
  });
  ImGui::EndGroup();
}

// The words of the text that fit one line of the width in the heading's font, and where the
// rest starts; none fit when the first word alone is wider.
std::pair<std::string_view, std::string_view> FirstLine(std::string_view text, float width,
                                                        std::string_view ending = {}) {
  // Tries ever longer prefixes that end at a blank. For "aa bb cc" they end at 2, 5 and 8; if the
  // one ending at 8 is too wide, `fits` stays 5 and the result is "aa bb" and "cc". Both parts are
  // views into the caller's text, which must outlive them.
  std::size_t fits = 0;
  for (std::size_t from = 0;;) {
    const std::size_t blank = text.find(' ', from);
    const std::size_t candidate = blank == std::string_view::npos ? text.size() : blank;
    // The ending is measured with each candidate but is not part of the result: the caller appends
    // it and knows there is room for it.
    const std::string line = std::string(text.substr(0, candidate)) + std::string(ending);
    if (ui::CalcTextSizeWithFontScaled(line, kHeadingFont, kPageLetterSpacing, 0.0f).x > width) {
      break;
    }
    fits = candidate;
    if (blank == std::string_view::npos) break;
    from = blank + 1;
  }
  // Skips the blank the line was broken at, and any that follow it, so the next line does not
  // start indented.
  std::string_view rest = text.substr(fits);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return {text.substr(0, fits), rest};
}

}  // namespace

std::string HeadingInTwoLines(std::string_view heading, float width) {
  // An empty heading gives two empty parts and leaves by the first return, so an empty `first`
  // after it can only mean that no word fitted.
  const auto [first, rest] = FirstLine(heading, width);
  if (rest.empty()) return std::string(heading);
  if (first.empty()) {
    // A first word wider than the line: one line, cut within the word.
    ui::ScopedFont font(kHeadingFont);
    ui::ScopedLetterSpacing spacing(kPageLetterSpacing);
    return ui::CutToWidth(heading, width);
  }
  std::string lines = std::string(first) + "\n";
  if (ui::CalcTextSizeWithFontScaled(rest, kHeadingFont, kPageLetterSpacing, 0.0f).x <= width) {
    return lines + std::string(rest);
  }
  constexpr std::string_view kEllipsis = "\u2026";
  // Here the rest is known to be wider than one line, so it is split again with the ellipsis
  // counted in the width.
  const std::string_view second = FirstLine(rest, width, kEllipsis).first;
  // Not even one word fits beside the ellipsis: the ellipsis then closes the first line and there
  // is no second.
  if (second.empty()) return std::string(first) + std::string(kEllipsis);
  // Right after the last whole word, without the blank or the punctuation before it.
  std::string_view kept = second;
  // Works backwards one character at a time, so "fast -" loses the dash and then the blank and
  // ends as "fast…". The emptiness check must come first, since back() needs a character.
  while (!kept.empty() && std::string_view(" ,;:-").find(kept.back()) != std::string_view::npos) {
    kept.remove_suffix(1);
  }
  return lines + std::string(kept) + std::string(kEllipsis);
}

namespace {

// The heading (at most two lines), the explanation (as many lines as it takes) and the picture
// the check and the slides share, one under the other: a taller text moves what follows it, and
// the picture takes the room left down to `bottom` (window-local), scaled down where it is less
// than its side, and drawn nowhere when there is none.
void DrawUpperContent(std::string_view heading, std::string_view explanation,
                      std::string_view picture_name, appcore::Texture* picture, float bottom) {
  const std::string title = HeadingInTwoLines(heading, kDescriptionSize.x);
  ui::ThemedText({.kind = ui::TextColorKind::Text,
                  .text = title,
                  .font = kHeadingFont,
                  .letterSpacing = kPageLetterSpacing,
                  .maxWidth = kUpperBlockSize.x});
  ui::Spacer(ImVec2(0, 8));
  // Measured with the same font, spacing and wrap width as the text drawn below; if they differ,
  // the container's height no longer matches its text.
  const float lines =
      ui::CalcTextSizeWithFontScaled(explanation, kLineFont, kPageLetterSpacing, kDescriptionSize.x)
          .y;
  const ImVec2 description(kDescriptionSize.x, std::max(kDescriptionSize.y, std::ceil(lines)));
  // A region puts the cursor back: the cell moves it below the description's whole height.
  ui::LayoutCell([&] {
    ui::ClickableContainer({.name = "ContentLabelChild", .size = description}, [&] {
      ui::ThemedText({.kind = ui::TextColorKind::LabelText,
                      .text = explanation,
                      .font = kLineFont,
                      .letterSpacing = kPageLetterSpacing,
                      .wrapWidth = kDescriptionSize.x,
                      .maxWidth = kDescriptionSize.x});
    });
  });
  ui::Spacer(ImVec2(0, 24));
  const ImVec2 cursor = ImGui::GetCursorPos();
  // The cursor and `bottom` are both window-local, so their difference is the room left. With
  // `bottom` 375 and the cursor at 200 the picture is 175 square; with the cursor at 335 only 40
  // are left, less than kSmallestPictureSide, and nothing is drawn.
  const float side = std::clamp(std::floor(bottom - cursor.y), 0.0f, kPagePictureSide);
  if (side < kSmallestPictureSide) return;
  const ImVec2 available = ImGui::GetContentRegionAvail();
  const ImU32 tint = ui::ThemeRef::Current().GetIconColor("secondary_icon-color");
  // Centres the picture across the room: from a cursor at x = 0 with 550 available, a side of 190
  // starts at 180.
  ContentBlock(picture_name, picture,
               ImVec2(cursor.x * 0.5f + (available.x - side) * 0.5f, cursor.y), side, tint);
}

void DrawPageDots(std::size_t count, std::size_t current) {
  const ui::ThemeRef theme = ui::ThemeRef::Current();
  const ImU32 active = theme.GetBackgroundColor("contrast_primary_background-color");
  const ImU32 other = theme.GetColor("extra_hover_marker-color");
  const float diameter = 2 * kDotRadius + 1;
  // Three dots make a row of 3 * 8 + 2 * 10 = 44, with dots at x = 1, 19 and 37. The count must be
  // at least 1, because `count - 1` is unsigned; DrawSlides returns early when there are no
  // slides.
  const ImVec2 row(std::ceil(count * diameter + (count - 1) * kDotSpacing), diameter);
  ui::Region({.name = "PageDots", .size = row}, [&] {
    for (std::size_t i = 0; i < count; ++i) {
      const ImVec2 position(i * (diameter + kDotSpacing) + 1, 1);
      const std::string name = std::to_string(i);
      ui::NamedItem(name, [&] {
        ui::ItemBox(position, ImVec2(2 * kDotRadius, 2 * kDotRadius), [&] {
          const ImVec2 at = ImGui::GetCursorScreenPos();
          // Rounded down to whole pixels so that every dot is rasterised alike wherever the row
          // lands.
          const ImVec2 centre(std::floor(at.x + kDotRadius), std::floor(at.y + kDotRadius));
          ImGui::GetWindowDrawList()->AddCircleFilled(centre, kDotRadius,
                                                      i == current ? active : other);
        });
      });
    }
  });
}

// Makes the slide's picture unless it has one or its resource already failed.
void LoadSlidePicture(const PageContext& context, Slide& slide) {
  if (slide.Texture != nullptr || slide.PictureMissing) return;
  // Returns without marking the slide, so a later frame that has both the resources and the device
  // can still load the picture.
  if (context.Resources == nullptr || context.Gui == nullptr) return;
  const std::span<const unsigned char> data = context.Resources->GetData(slide.Resource);
  // Copied: the pack's bytes are lent only for the call.
  const std::vector<std::uint8_t> bytes(data.begin(), data.end());
  MakeTexture(context.Gui->Device(), &slide.Texture, bytes);
  if (slide.Texture == nullptr) {
    // Asking again every frame would only log the same miss five times a second.
    slide.PictureMissing = true;
    logging::LogFormatted(logging::GenericLogLevel::kWarning, "WindowView::DrawSlides",
                          L"slide picture %1% is missing or cannot be decoded", slide.Resource);
  }
}

void DrawLowSpeedGlyph(const PageContext& context, ImVec2 position) {
  const ImU32 color =
      ui::ThemeRef::Current().GetBackgroundColor("contrast_primary_background-color");
  auto toggle = [&] {
    // Asks for the opposite of what the model shows now; the model itself is left alone, so the
    // cloud follows once the model has changed.
    PostSignal<Signal::ShowLowSpeedCloud>(context, !context.Model->LowSpeedCloudShown);
  };
  ui::ScopedCursorPos at(position);
  ui::Region({.name = "LowSpeed", .size = ImVec2(kProgressGlyphSide, kProgressGlyphSide)}, [&] {
    ui::ClickableControl(
        {.size = ImVec2(kProgressGlyphSide, kProgressGlyphSide),
         .label = "Button",
         .onActivate = toggle,
         .enterOnRelease = true},
        [&](int) {
          ui::ScopedFont font(kProgressGlyphFont);
          // Must come after the scoped font, as the size depends on it. A glyph 14 wide is then
          // shifted by (16 - 14) / 2 = 1.
          const ImVec2 text = ui::CalcTextSize(kLowSpeedGlyph);
          const ImVec2 at_text = ImGui::GetCursorPos();
          ui::ScopedCursorPos centred(ImVec2(at_text.x + (kProgressGlyphSide - text.x) / 2,
                                             at_text.y + (kProgressGlyphSide - text.y) / 2));
          ImGui::PushStyleColor(ImGuiCol_Text, color);
          ui::Text({.text = kLowSpeedGlyph, .elementName = "Text"});
          ImGui::PopStyleColor();
        });
  });
}

void DrawBar(std::int32_t percent) {
  const ui::ThemeRef theme = ui::ThemeRef::Current();
  ImGui::PushStyleColor(ImGuiCol_FrameBg,
                        theme.GetBackgroundColor("contrast_pale_background-color"));
  ui::ScopedCursorPos at(ImVec2(0, kBarY));
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram,
                        theme.GetBackgroundColor("contrast_primary_background-color"));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, kBarRounding);
  // The library clamps the fraction to 0 … 1.
  ImGui::ProgressBar(static_cast<float>(percent) / 100.0f, ImVec2(kBlockWidth, kBarHeight), "");
  ImGui::PopStyleVar();
  // Pops both colours at once: the track's, pushed before the cursor was moved, and the fill's.
  ImGui::PopStyleColor(2);
}

}  // namespace

// The views point at string literals, so they stay valid for good; they are the keys
// DrawProgressPage hands to the translation.
std::string_view ProgressTitle(PageState state) noexcept {
  switch (state) {
    case PageState::CheckEnvironment:
      return "Идет проверка рабочего места";
    case PageState::Download:
      return "Скачиваем";
    case PageState::Setup:
      return "Устанавливаем";
    case PageState::Analyze:
      return "Проверка лога установки";
    default:
      return {};
  }
}

std::string ProgressStatusLine(std::string_view title, std::int32_t percent) {
  std::string line(title);
  line += "...";
  // Title "Скачиваем" with 42 gives "Скачиваем...  42%", and with -1 just "Скачиваем...". The
  // number is printed as given, without the bar's clamping.
  if (percent >= 0) line += "  " + std::to_string(percent) + "%";
  return line;
}

std::string ProgressSizeLine(PageState state, std::uint64_t done_bytes, std::uint64_t total_bytes) {
  // The shift divides by 1,048,576 and drops the remainder: 157,286,399 bytes, one short of 150
  // MiB, count as 149, and 1,048,575 as 0, which leaves the line empty.
  const auto total = static_cast<std::int32_t>(total_bytes >> 20);
  if (state != PageState::Download || total <= 0) return {};
  const auto done = static_cast<std::int32_t>(done_bytes >> 20);
  return FormatTranslated("%1% из %2% МБ", {std::to_string(done), std::to_string(total)});
}

void DrawCheckEnvironmentContent(const PageContext& context) {
  if (context.Pictures != nullptr && context.Gui != nullptr) {
    context.Pictures->LoadTaskManagementImage(context.Gui->Device());
  }
  const std::string heading = TranslatedUtf8("Проверяем рабочее место");
  const std::string explanation =
      TranslatedUtf8("Для установки приложения требуется анализ устройства");
  appcore::Texture* picture =
      context.Pictures != nullptr ? context.Pictures->TaskManagement() : nullptr;
  const ImVec2 block = UpperBlockSize();
  RegionAt("ContentChildEnv", block, kUpperBlockPosition, [&] {
    // As much as the slides use above their heading, 8 for the row of dots and 16 below it, so the
    // heading does not jump when the state changes.
    ui::Spacer(ImVec2(0, 24));
    DrawUpperContent(heading, explanation, "check_env", picture, block.y);
  });
}

void DrawSlides(const PageContext& context) {
  const WindowModel& model = *context.Model;
  // Both cases must be ruled out before the iterator is dereferenced and its distance from the
  // beginning taken as the dot's index.
  if (model.Slides.empty() || model.CurrentSlide == model.Slides.end()) return;
  // The slide's picture is the one thing a page writes into the model.
  Slide& slide = *model.CurrentSlide;
  LoadSlidePicture(context, slide);
  const std::string title = TranslatedUtf8(slide.Title);
  const std::string info = TranslatedUtf8(slide.Info);
  const std::string name = Utf8FromWide(slide.Resource);
  const auto current = static_cast<std::size_t>(model.CurrentSlide - model.Slides.begin());
  const ImVec2 block = UpperBlockSize();
  RegionAt("ContentChild", block, kUpperBlockPosition, [&] {
    DrawPageDots(model.Slides.size(), current);
    ui::Spacer(ImVec2(0, 16));
    DrawUpperContent(title, info, name, slide.Texture.get(), block.y);
  });
}

void DrawProgressPage(const PageContext& context) {
  const WindowModel& model = *context.Model;
  if (model.PageState == PageState::CheckEnvironment) {
    DrawCheckEnvironmentContent(context);
  } else {
    DrawSlides(context);
  }
  const std::string title = TranslatedUtf8(ProgressTitle(model.PageState));
  const std::string status = ProgressStatusLine(title, model.Progress);
  const std::string size_line =
      ProgressSizeLine(model.PageState, model.DownloadedBytes, model.TotalBytes);
  // Set while the block is drawn and read afterwards to place the cloud. It stays (0, 0) when the
  // speed is not low, and the cloud is then placed from the cursor alone.
  ImVec2 glyph(0, 0);
  ui::AlignedClickableContainer(
      {.name = "ProgressBar", .size = ImVec2(kBlockWidth, kBlockHeight), .alignment = {0.5f, 1}},
      [&] {
        ui::ScopedFont font(kLineFont);
        ui::ScopedLetterSpacing spacing(kPageLetterSpacing);
        // Measured under the line's font and spacing, so the glyph stands 6 px after the drawn
        // status: a text 180 wide puts it at x = 186.
        const float width = ui::CalcTextSize(status).x;
        ui::ThemedText({.kind = ui::TextColorKind::LabelText,
                        .text = status,
                        .font = kLineFont,
                        .letterSpacing = kPageLetterSpacing,
                        .alignment = ImVec2(0, 0),
                        .name = "StatusText"});
        if (model.LowSpeed) {
          glyph = ImVec2(width + 6, 3);
          DrawLowSpeedGlyph(context, glyph);
        }
        // An empty text would be an item without an id of its own.
        if (!size_line.empty()) {
          // Goes back to the block's top so that the size shares the status line, at its right end
          // through the alignment.
          ui::ScopedCursorPos at(ImVec2(0, 0));
          ui::ThemedText({.kind = ui::TextColorKind::LabelText,
                          .text = size_line,
                          .font = kLineFont,
                          .letterSpacing = kPageLetterSpacing,
                          .alignment = ImVec2(1, 0),
                          .name = "SizeText"});
        }
        DrawBar(model.Progress);
      });
  if (model.LowSpeedCloudShown) {
    // Taken outside the block's body, so the cloud is placed in the page's coordinates; the
    // glyph's x, relative to the block, is added to it.
    const ImVec2 cursor = ImGui::GetCursorPos();
    const std::string text = TranslatedUtf8(
        "Низкая скорость интернета - загрузка приложения \nможет занять больше времени");
    // Posts false rather than the opposite of the current state, so closing twice cannot open the
    // cloud again.
    auto close = [&] { PostSignal<Signal::ShowLowSpeedCloud>(context, false); };
    ui::CloudAt({.name = "LowSpeedCloudInfo",
                 .anchor = ImVec2(cursor.x + glyph.x - 12, cursor.y - 40),
                 .text = text,
                 .font = kCloudFont,
                 .letterSpacing = kPageLetterSpacing,
                 .kind = ui::kCloudInfo,
                 .padding = ImVec2(12, 8),
                 .maxWidth = 435.0f,
                 .placement = 3,
                 .rounding = 8.0f,
                 .close = close});
  }
}

}  // namespace quor::shared::setup::web::installer::pages
