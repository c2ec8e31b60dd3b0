// The welcome page.
#include "installer/pages/welcome_page.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "appcore/framework/events.h"
#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/controls_detail.h"
#include "appcore/graphics/controls_link.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/theme.h"
#include "core/text/encoding.h"
#include "core/text/format.h"
#include "core/text/translate.h"
#include "installer/pages/card_controls.h"
#include "installer/pages/install_options.h"
#include "installer/pages/page_action_button.h"
#include "installer/pages/page_controls.h"
#include "installer/pages/page_style.h"
#include "installer/pages/page_text.h"

namespace quor::shared::setup::web::installer::pages {

namespace {

namespace ui = appcore::ui;
namespace Signal = WindowViewEvents::Signal;

constexpr float kTextLetterSpacing = -0.0141f;
constexpr float kPageWidth = 560.0f;
const ImVec2 kFeatureCardSize{276.0f, 54.0f};
const ImVec2 kFeaturePitch{284.0f, 62.0f};

constexpr wchar_t kLicenceTemplate[] =
    L"Нажимая «%1%», вы соглашаетесь с [лицензионным соглашением](License) и [обработкой "
    L"персональных данных](PersonalData)";

void DrawFeatureCard(std::string_view name, ImVec2 position, ImVec2 size, std::string_view icon,
                     std::string_view text) {
  ui::ScopedCursorPos cursor(position);
  ui::detail::ItemGroup([&] {
    ui::FeatureCard({.name = name, .position = position, .size = size, .icon = icon, .text = text});
  });
}

void DrawInstallTypeCard(const VersionInfo& info, std::string_view name, bool selected,
                         appcore::ui::FunctionRef<void()> on_click) {
  const std::string primary = TranslatedUtf8(info.PrimaryText);
  const std::string secondary = TranslatedUtf8(info.SecondaryText);
  ui::detail::ItemGroup([&] {
    ui::InstallTypeCard({.name = name,
                         .selected = selected,
                         .content = {info.Icon, primary, secondary},
                         .onClick = on_click});
  });
}

// The scrolling region of the blocks above the install path, when they need one, and the name the
// spacing after the last block is kept under; the part of the install path's row above its field's
// text that the blocks may reach.
constexpr char kFlowName[] = "WelcomeFlow";
constexpr char kFlowSpacingName[] = "WelcomeFlowSpacing";
constexpr float kPathRowTopRoom = 6.0f;
// The spacing between the blocks of the choice area.
constexpr float kChoiceSpacing = 12.0f;

// The lowest bottom on the screen of the element's descendants drawn in this frame, or `floor`
// when none of them is lower; a tooltip shown over the blocks does not count.
float DrawnBottom(const appcore::Element& element, float floor) {
  const auto frame = static_cast<std::uint64_t>(ImGui::GetFrameCount());
  element.ForEachChild([&](const appcore::Element& child) {
    if (child.Frame() != frame || child.Name() == "Tooltip") return;
    const ui::ElementState* state = ui::FindElementState(child);
    if (state != nullptr && state->globalPosition && state->size) {
      floor = std::max(floor, state->globalPosition->y + state->size->y);
    }
    floor = DrawnBottom(child, floor);
  });
  return floor;
}

void DrawWelcomeTitle(std::string_view title) {
  ui::ShiftedThemedText({.kind = ui::TextColorKind::Text,
                         .name = "WelcomeText",
                         .shift = ImVec2(0.0f, 47.0f),
                         .text = title,
                         .font = {"Inter", 24, 400, 1.0f},
                         .letterSpacing = kTextLetterSpacing,
                         .maxWidth = kPageWidth,
                         .wrapWidth = kPageWidth});
}

// The field holds text: a path's bytes that are not UTF-8 show as U+FFFD.
std::string FieldText(const std::string& path) {
  return ToUtf8(PathForDisplay(PathBytesToWide(path)));
}

}  // namespace

PathState WelcomePathState(const WindowModel& model) noexcept {
  if (model.Reinstall || !model.CanSelectInstallPath) return kPathFixed;
  if (!model.InstallPathValid) return kPathWarning;
  if (model.InstallDirectory.empty()) return kPathWarning;
  return kPathChangeable;
}

void CopyInstallPath(const PageContext& context) {
  const WindowModel& model = *context.Model;
  if (!model.InstallPathChanged) return;
  const std::string& path = model.InstallDirectory;
  PageFields& fields = *context.Fields;
  const std::string shown = FieldText(path);
  // A longer path would be cut inside the field; the field keeps its text instead (the controller
  // refuses such paths anyway).
  if (shown.size() <= PageFields::kPathCapacity) {
    std::memcpy(fields.PathEditBuffer.data(), shown.data(), shown.size());
    fields.PathEditBuffer[shown.size()] = '\0';
    fields.PathEditLength = static_cast<std::uint16_t>(shown.size());
    fields.PathBytes = path;
  }
  PostSignal<Signal::InstallPathBufferUpdated>(context);
}

std::string InstallButtonLabel(const WindowModel& model) {
  return TranslatedUtf8(model.Reinstall ? "Обновить" : "Установить");
}

std::string LicenceText(std::string_view button_label) {
  const std::wstring translated = lang::Translate(kLicenceTemplate);
  const std::wstring label =
      DecodeToString<Encoding::Utf8>(button_label, quor::detail::BaseReplacePolicy<wchar_t>(L'?'));
  std::wstring formatted;
  formatted.reserve(translated.size() + label.size());
  // A translation with a stray "%" is shown as written rather than not at all.
  try {
    formatted = Format(translated, label);
  } catch (const Exception&) {
    formatted = translated;
  }
  return EncodeToString<Encoding::Utf8>(formatted, quor::detail::BaseReplacePolicy<char>('?'));
}

bool InstallButtonDisabled(const WindowModel& model) noexcept {
  return !model.InstallPathValid || model.InstallDirectory.empty();
}

void OnLicenceLink(const PageContext& context, std::string_view target) {
  if (target == "PersonalData") {
    PostSignal<Signal::PersonalDataClickedEvent>(context);
  } else if (target == "License") {
    PostSignal<Signal::LicenseAgreementClickedEvent>(context);
  }
}

void InstallPathActions::ClearFocusRequest(const PageContext& context) {
  context.Fields->PathFocusRequest = false;
}

void InstallPathActions::ToggleDangerCloud(const PageContext& context) {
  PostSignal<Signal::ShowDangerCloud>(context, !context.Model->DangerCloudShown);
}

void InstallPathActions::BeginEdit(const PageContext& context) {
  context.Fields->PathEditMode = true;
  context.Fields->PathFocusRequest = true;
}

void InstallPathActions::SelectFolder(const PageContext& context) {
  PostSignal<Signal::SelectFolderClickedEvent>(context);
}

void InstallPathActions::RequestRedraw(const PageContext& context) {
  PostSignal<appcore::Events::System::RedrawUiEvent>(context);
}

void InstallPathActions::Commit(const PageContext& context) {
  PageFields& fields = *context.Fields;
  fields.PathEditMode = false;
  // The path as shown is the path's own bytes; an edited one is what the user typed.
  const std::string_view text = fields.PathText();
  PostSignal<Signal::SetInstallPath>(
      context, text == FieldText(fields.PathBytes) ? fields.PathBytes : std::string(text));
}

void InstallPathActions::CloseDangerCloud(const PageContext& context) {
  PostSignal<Signal::ShowDangerCloud>(context, false);
}

InstallPathBlockDesc InstallPathActions::Describe() const {
  PageFields& fields = *context_.Fields;
  return {.name = "InstallPath",
          .alignment = ImVec2(0.5f, 1.0f),
          .offset = ImVec2(0.0f, 56.0f),
          .pathState = WelcomePathState(*context_.Model),
          .width = 530.0f,
          .capacity = PageFields::kPathCapacity,
          .buffer = fields.PathEditBuffer.data(),
          .focusRequest = fields.PathFocusRequest,
          .editMode = fields.PathEditMode,
          .clearFocusRequest = clear_focus_request_,
          .toggleDangerCloud = toggle_danger_cloud_,
          .beginEdit = begin_edit_,
          .selectFolder = select_folder_,
          .requestRedraw = request_redraw_,
          .commitOnDeactivate = commit_,
          .commitOnEnter = commit_};
}

DangerCloudDesc InstallPathActions::DescribeDangerCloud(ImVec2 cursor, ImVec2 content_max,
                                                        std::string_view text) const {
  return {.name = "DangerCloudInfo",
          .anchor = ImVec2(cursor.x + content_max.x + 4.0f, cursor.y - 93.0f),
          .text = text,
          .font = {"Inter", 15, 400, 1.0f},
          .letterSpacing = kTextLetterSpacing,
          .kind = 1,
          .padding = ImVec2(12.0f, 8.0f),
          .maxWidth = 500.0f,
          .placement = 4,
          .pointerSize = ImVec2(16.0f, 8.0f),
          .pointerInset = 12.0f,
          .cornerRadius = 8.0f,
          .onClose = close_danger_cloud_};
}

ImVec2 FeatureGridSize(std::int32_t count) noexcept {
  const std::int32_t rows = (count + 1) / 2;
  return ImVec2(kPageWidth,
                static_cast<float>(rows) * kFeatureCardSize.y +
                    static_cast<float>(rows - 1) * (kFeaturePitch.y - kFeatureCardSize.y));
}

void DrawFeatureGrid(const PageContext& context, std::int32_t count) {
  const WindowModel& model = *context.Model;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::string name = "FeatureCard_" + std::to_string(i);
    const ImVec2 position(static_cast<float>(i % 2) * kFeaturePitch.x,
                          static_cast<float>(i / 2) * kFeaturePitch.y);
    const Feature& feature = model.FeaturesInfo[static_cast<std::size_t>(i)];
    const std::string text = TranslatedUtf8(feature.Text);
    DrawFeatureCard(name, position, kFeatureCardSize, feature.Icon, text);
  }
}

void DrawInstallTypeRow(const PageContext& context) {
  const WindowModel& model = *context.Model;
  const auto choose_left = [&] { PostSignal<Signal::SetInstallType>(context, true); };
  const auto choose_right = [&] { PostSignal<Signal::SetInstallType>(context, false); };
  DrawInstallTypeCard(*model.LeftVersionInfo, "Left", model.IsLeftVersionChoosen, choose_left);
  DrawInstallTypeCard(*model.RightVersionInfo, "Right", !model.IsLeftVersionChoosen, choose_right);
}

// The feature grid and the install-type row: the blocks that stand where they are.
void DrawFixedChoices(const PageContext& context) {
  const WindowModel& model = *context.Model;
  const auto count = static_cast<std::int32_t>(model.FeaturesInfo.size());
  if (count != 0) {
    const ImVec2 size = FeatureGridSize(count);
    ui::PositionedRegion(ImGui::GetCursorPos(), size, [&] { DrawFeatureGrid(context, count); });
    // The region itself takes no room: the grid reserves its height here, so that the blocks
    // below do not lie under the cards.
    ui::detail::ItemGroup([&] { ImGui::Dummy(size); });
  }
  if (model.LeftVersionInfo && model.RightVersionInfo) {
    ui::ChildRow({.name = "ChooseVersionButtonsChild",
                  .size = ImVec2(kPageWidth, 102.0f),
                  .sameLine = true,
                  .spacing = ImVec2(8.0f, 0.0f)},
                 [&] { DrawInstallTypeRow(context); });
  }
}

void DrawOptionsGroup(const PageContext& context) {
  ui::OptionsGroup(ImVec2(0.0f, 14.0f), ImVec2(4.0f, 15.0f), [&] { DrawInstallOptions(context); });
}

void DrawInstallTypeCards(const PageContext& context) {
  DrawFixedChoices(context);
  DrawOptionsGroup(context);
}

void DrawLicenseText(const PageContext& context, std::string_view licence_text) {
  const ui::ThemeRef theme = ui::ThemeRef::Current();
  const ImU32 label = theme.GetTextColor("label_text-color");
  const ImU32 faint = (label & 0x00FFFFFFu) | (0x32u << 24);
  const ImU32 hover = theme.GetTextColor("label_hover_text-color");
  const auto on_link = [&](std::string_view target) { OnLicenceLink(context, target); };
  ui::LinkText({.elementName = "Text",
                .text = licence_text,
                .font = {"Inter", 14, 400, 1.0f},
                .letterSpacing = kTextLetterSpacing,
                .regionAlignment = ImVec2(0.0f, 1.0f),
                .baseColor = label,
                .colors = {label, faint, hover, hover, hover, hover},
                .onLink = on_link});
}

void DrawWelcomeFooter(const PageContext& context, std::string_view licence_text,
                       std::string_view button_label) {
  const WindowModel& model = *context.Model;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  ui::AlignedClickableContainer(
      {.name = "License", .size = ImVec2(406.0f, 44.0f), .alignment = ImVec2(0.0f, 1.0f)},
      [&] { DrawLicenseText(context, licence_text); });
  ImGui::PopStyleVar();
  const auto start = [&] { PostSignal<Signal::StartInstallClicked>(context); };
  ui::StyledButton(
      {.type = ui::StyledButtonType::ContrastPrimary,
       .borderWidth = 1.0f,
       .font = {"Inter", 18, 400, 1.0f},
       .size = ImVec2(0.0f, 48.0f),
       .letterSpacing = kTextLetterSpacing,
       .padding = {0.0f, 0.0f, 24.0f, 24.0f},
       .controlState = InstallButtonDisabled(model) ? ui::kControlDisabled : ui::kControlNormal,
       .alignment = ImVec2(1.0f, 0.5f),
       .name = "InstallButton",
       .label = button_label,
       .onClick = start});
}

void DrawWelcomePage(const PageContext& context) {
  const WindowModel& model = *context.Model;
  CopyInstallPath(context);

  const std::string title = TranslatedUtf8(model.WelcomeTitle);
  // An empty text would be an item without an id of its own: only the title's shift is kept.
  if (title.empty()) {
    ui::ScopedCursorShift shift(ImVec2(0.0f, 47.0f));
  } else {
    DrawWelcomeTitle(title);
  }
  const InstallPathActions actions(context);
  const InstallPathBlockDesc block = actions.Describe();
  // The options end above the install path's field. When they do not fit there, they go into a
  // region of their own that scrolls, right below the blocks above them, and clips what it
  // scrolls: nothing passes over the feature cards, the install-type row, the path or the footer.
  // Their height is the one measured in the frame before, from their top to the last one's bottom.
  PageFields& fields = *context.Fields;
  const float limit =
      ImGui::GetContentRegionMax().y - block.offset.y - kInstallPathRowHeight + kPathRowTopRoom;
  // The layout's spacing after the last option moves the cursor beyond it, so on the page the
  // lowest element drawn tells the bottom, and the spacing is kept; in the region, which leaves
  // out what lies beyond its edge, the farthest the cursor went less that spacing does.
  const auto measure = [&](float top_on_screen, bool scrolled) {
    const float reach = ImGui::GetCurrentWindow()->DC.CursorMaxPos.y - top_on_screen;
    ImVec2& measured = fields.MeasuredSizes[std::string(kFlowName)];
    ImVec2& spacing = fields.MeasuredSizes[std::string(kFlowSpacingName)];
    if (scrolled) {
      measured = ImVec2(kPageWidth, reach - spacing.y);
      return;
    }
    const appcore::Element* page = ui::CurrentElement();
    const float bottom =
        (page != nullptr ? DrawnBottom(*page, top_on_screen) : top_on_screen) - top_on_screen;
    measured = ImVec2(kPageWidth, bottom);
    spacing = ImVec2(0.0f, std::max(0.0f, reach - bottom));
  };
  const auto options = [&] {
    const bool after_blocks = !model.FeaturesInfo.empty() || (model.LeftVersionInfo.has_value() &&
                                                              model.RightVersionInfo.has_value());
    // The region starts where the blocks above end: the options' own shift keeps them apart.
    const float gap = after_blocks ? kChoiceSpacing : 0.0f;
    const float top = ImGui::GetCursorPosY() - gap;
    const float room = limit - top;
    if (fields.MeasuredSize(kFlowName).y + gap <= room) {
      const float top_on_screen = ImGui::GetCursorScreenPos().y;
      DrawOptionsGroup(context);
      measure(top_on_screen, false);
      return;
    }
    const ui::ThemeRef theme = ui::ThemeRef::Current();
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, kPageScrollbarSize);
    ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, theme.GetColor("scrollbar-color"));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, theme.GetColor("hover_scrollbar-color"));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, theme.GetColor("active_scrollbar-color"));
    ui::ScopedCursorShift up(ImVec2(0.0f, -gap));
    // The region scrolls to the last option's bottom, not to the spacing after it.
    ImGui::SetNextWindowContentSize(ImVec2(0.0f, fields.MeasuredSize(kFlowName).y));
    appcore::Element* element = nullptr;
    ui::ScopedElement scope(kFlowName, &element);
    // The region ends where the path's row begins: a window over the row would take the clicks
    // meant for the path field.
    ui::ChildRegion(kFlowName, ImVec2(kPageWidth, std::max(1.0f, room - kPathRowTopRoom)),
                    ImGuiWindowFlags_NoBackground, element, [&] {
                      const float top_on_screen = ImGui::GetCursorScreenPos().y;
                      DrawOptionsGroup(context);
                      measure(top_on_screen, true);
                    });
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();
  };
  ui::Spacer(ImVec2(0.0f, 23.0f));
  ui::SpacedGroup(ImVec2(0.0f, kChoiceSpacing), [&] {
    DrawFixedChoices(context);
    options();
  });
  ui::detail::ItemGroup([&] { DrawInstallPathBlock(context, block); });

  const std::string label = InstallButtonLabel(model);
  const std::string licence = LicenceText(label);
  ui::AlignedClickableContainer(
      {.name = "FooterChild", .size = ImVec2(kPageWidth, 48.0f), .alignment = ImVec2(0.5f, 1.0f)},
      [&] { DrawWelcomeFooter(context, licence, label); });

  if (model.DangerCloudShown) {
    // The controller stores the warning translated, and again on a change of language.
    const std::string& text = model.InstallPathWarning;
    DrawDangerCloud(context, actions.DescribeDangerCloud(ImGui::GetCursorPos(),
                                                         ImGui::GetContentRegionMax(), text));
  }
}

}  // namespace quor::shared::setup::web::installer::pages
