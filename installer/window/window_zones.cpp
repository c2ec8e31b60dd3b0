// The zones of the installer window's body.
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>

#include "appcore/graphics/context_stack.h"
#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/controls_detail.h"
#include "appcore/graphics/controls_text.h"
#include "appcore/graphics/controls_themed.h"
#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/shapes.h"
#include "appcore/graphics/theme.h"
#include "appcore/graphics/viewport_window.h"
#include "installer/window/form_top_controls.h"
#include "installer/window/window_frame.h"
#include "installer/window/window_view.h"

namespace quor::shared::setup::web::installer {

namespace {

namespace ui = appcore::ui;

constexpr ui::FontDescription kLogoGlyphFont{"SVG_ICONS", 28, 400, 1.0f};
// This font and the next serve both to measure the logo's texts and to draw them. Changing one
// only at its drawing would make the container's width wrong.
constexpr ui::FontDescription kBrandFont{"Maison Neue Extended", 21, 400, 1.0f};
constexpr ui::FontDescription kNameFont{"Maison Neue Extended", 21, 600, 1.0f};
const ImVec2 kLogoBox{22, 28};
const ImVec2 kLogoInset{40, 36};

// Whether the OS window was transparent when first asked; asked once for the process.
bool AskTransparency(const WindowFrame& frame) {
  // Without a GUI context the answer is false, and as the callers keep the first answer, it stays
  // false for the rest of the process.
  if (frame.Gui == nullptr) return false;
  return frame.Gui->Window().IsTransparent(appcore::GetViewportWindow(ImGui::GetMainViewport()));
}

bool BackgroundTransparency(const WindowFrame& frame) {
  // The static is set by the first call, and the frames of later calls are not looked at. A window
  // whose transparency changed afterwards would keep the old corner rounding.
  static const bool transparent = AskTransparency(frame);
  return transparent;
}

bool ForegroundTransparency(const WindowFrame& frame) {
  // A separate static from the background's: the question is put when a modal popup is first
  // shown, not at the first frame.
  static const bool transparent = AskTransparency(frame);
  return transparent;
}

void DrawBackgroundZone(const WindowFrame& frame, const ui::ThemeRef& theme) {
  const ui::PackedColor background = theme.GetBackgroundColor("background-color");
  const ui::PackedColor start = theme.GetColor("gradient_start_background-color");
  const ui::PackedColor end = theme.GetColor("gradient_end_background-color");
  // Corners are rounded only where the OS window can show through them. In an opaque window the
  // radius is 0, so the fill reaches into the corners and leaves no unpainted bits.
  const float rounding = BackgroundTransparency(frame) ? frame.CornerRadius : 0.0f;
  ui::detail::ItemGroup([&] {
    ui::ScopedCursorPos at(ImVec2(0, 0));
    ui::Frame({.position = {0, 0}, .size = kFrameSize, .fillColor = background,
               .rounding = rounding},
              [&] {
                // Angle 0: the shading runs straight down, start colour at the top.
                ui::SkewedBlock({.startColor = start, .endColor = end, .angle = 0.0f,
                                 .hasAngle = true},
                                [&] {
                                  // The cursor goes back to the origin, so the inner shape covers
                                  // the same area as the frame around it, with the same size and
                                  // rounding.
                                  ui::ScopedCursorPos corner(ImVec2(0, 0));
                                  ui::Circle({.size = kFrameSize,
                                              .fillColor = background,
                                              .borderColor = IM_COL32(0, 0, 0, 255),
                                              .borderWidth = 0.0f,
                                              .rounding = rounding},
                                             {});
                                });
              });
  });
}

void DrawContentZone(ui::FunctionRef<void()> content) {
  ui::detail::ItemGroup([&] {
    const ImVec2 max = ImGui::GetContentRegionMax();
    // The inset is taken off both sides: a region 800 wide with an inset of 40 would leave 720.
    // Rounding up gives whole pixels and never makes the area smaller than the space computed.
    const ImVec2 size(std::ceil(max.x - 2 * kContentInset.x),
                      std::ceil(max.y - 2 * kContentInset.y));
    ui::NamedContainer({.position = kContentInset, .name = "Content"}, [&] {
      ui::ClickArea({.name = "Content",
                     .size = size,
                     .flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse},
                    content);
    });
  });
}

void DrawLogoZone(const WindowFrame& frame, const ui::ThemeRef& theme) {
  const ui::PackedColor brand = theme.GetColor("brand-color");
  const ui::PackedColor text = theme.GetTextColor("text-color");
  ui::detail::ItemGroup([&] {
    // Measured with the font the text is drawn in below, since the container needs its size before
    // its contents are laid out.
    const float brand_width = ui::CalcTextSizeWithFont(frame.BrandText, kBrandFont, true).x;
    const float name_width =
        frame.NameText.empty() ? 0.0f : ui::CalcTextSizeWithFont(frame.NameText, kNameFont, true).x;
    // The width is the sum of the glyph's box, the shift and both texts: with no shift, a brand 60
    // wide and a name 90 wide, it is 22 + 60 + 90 = 172. A new element in the row has to be added
    // here too.
    const ImVec2 size(kLogoBox.x + frame.LogoShift.x + brand_width + name_width, 30);
    ui::AlignedContainer(
        {.name = "ProductLogo", .size = size, .alignment = {0, 0}, .inset = kLogoInset,
         .sameLine = true},
        [&] {
          if (frame.LogoKind == 0) {
            ui::LayoutCell([&] {
              ui::ScopedFont glyph_font(kLogoGlyphFont);
              // Each pushed colour is popped right after its text; an unmatched push would colour
              // whatever is drawn later.
              ImGui::PushStyleColor(ImGuiCol_Text, theme.GetColor("brand-color"));
              ui::Text({.text = frame.LogoGlyph, .itemSize = kLogoBox, .alignment = ImVec2(0, 1)});
              ImGui::PopStyleColor();
            });
          }
          ui::LayoutCell([&] {
            ui::ScopedCursorShift shift(frame.LogoShift);
            ui::ClickArea({.name = "LogoText", .size = {0, 0}, .flags = ui::kRegionWindowFlags},
                          [&] {
                            // The two texts are the cells of one row.
                            const bool same_line = true;
                            // Has to stand before the cells, because it holds for what is laid out
                            // while it is in scope.
                            ui::ScopedSameLine row(same_line);
                            ui::LayoutCell([&] {
                              ui::LayoutCell([&] {
                                ui::ScopedFont font(kBrandFont);
                                ImGui::PushStyleColor(ImGuiCol_Text, brand);
                                ui::Text({.text = frame.BrandText});
                                ImGui::PopStyleColor();
                              });
                              // Returns from this cell's lambda only. The brand is already drawn
                              // and its colour popped, so a hidden name leaves the logo complete;
                              // its measured width was 0 as well.
                              if (frame.NameText.empty()) return;
                              ui::LayoutCell([&] {
                                ui::ScopedFont font(kNameFont);
                                ImGui::PushStyleColor(ImGuiCol_Text, text);
                                ui::Text({.text = frame.NameText});
                                ImGui::PopStyleColor();
                              });
                            });
                          });
          });
        });
  });
}

void DrawTopControlsZone(const WindowFrame& frame) {
  ui::detail::ItemGroup([&] {
    // Turns the bar's one point into the two numbers the frame's callback takes. The bar merely
    // refers to this lambda, so it must stay alive until DrawFormTopControls() returns.
    auto language = [&](ImVec2 anchor) { frame.OnLanguage(anchor.x, anchor.y); };
    FormTopControls bar;
    bar.Controls.assign(frame.TopControls, frame.TopControls + frame.TopControlCount);
    bar.OnLanguage = ui::FunctionRef<void(ImVec2)>(language);
    bar.OnCollapse = frame.OnCollapse;
    bar.OnClose = frame.OnClose;
    bar.LanguageText = frame.LanguageText;
    // Aligned to the right and the top, then moved in by the same inset as the content zone, so
    // that the two keep one margin.
    bar.Alignment = ImVec2(1.0f, 0.0f);
    bar.Offset = kContentInset;
    DrawFormTopControls(bar);
  });
}

void DrawForegroundZone(const WindowFrame& frame, const ui::ThemeRef& theme) {
  // Without an open modal popup nothing is drawn and ImGui's own dimming ratio is left as it is.
  if (ImGui::GetTopMostPopupModal() == nullptr) return;
  // Only this overlay dims the window.
  ImGui::GetCurrentContext()->DimBgRatio = 0.0f;
  const float rounding = ForegroundTransparency(frame) ? frame.CornerRadius : 0.0f;
  ui::detail::ItemGroup([&] {
    ui::ScopedCursorPos at(ImVec2(0, 0));
    // ImGui reads the child background and rounding when a child window begins, so both are pushed
    // ahead of the area and popped only after it.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, theme.GetColor("foreground-color"));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, rounding);
    // The full window size, not the content region, so the dimming covers the margins too;
    // rounding up leaves no undimmed strip at the right or bottom edge.
    const ImVec2 size = ImGui::GetWindowSize();
    ui::ClickArea({.name = "Foreground",
                   .size = {std::ceil(size.x), std::ceil(size.y)},
                   .flags = ui::kRegionWindowFlags},
                  [] {});
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
  });
}

}  // namespace

// The calls go from back to front: the background first, the overlay last, so that it dims all the
// other zones. The theme is fetched once, which gives every zone of the frame the same one.
void WindowView::DrawZones(const WindowFrame& frame, ui::FunctionRef<void()> content) {
  const ui::ThemeRef theme = ui::ThemeRef::Current();
  if (frame.BackgroundKind == 1) DrawBackgroundZone(frame, theme);
  DrawContentZone(content);
  DrawLogoZone(frame, theme);
  DrawTopControlsZone(frame);
  DrawForegroundZone(frame, theme);
}

}  // namespace quor::shared::setup::web::installer
