// The welcome page.
#include "installer/pages/welcome_page.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "appcore/framework/events.h"
#include "appcore/graphics/context_stack.h"
#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/controls_detail.h"
#include "appcore/graphics/controls_link.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element.h"
#include "appcore/graphics/element_scope.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/shaped_text.h"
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
constexpr float kFeatureCardWidth = 276.0f;
constexpr float kFeatureColumnPitch = 284.0f;
constexpr float kFeatureRowGap = 8.0f;
constexpr float kInstallTypeRowHeight = 102.0f;
// The licence's width, and the least room it leaves before the install button (as much as the
// default label leaves).
constexpr float kLicenceWidth = 406.0f;
constexpr float kLicenceGap = 8.0f;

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

// The card of the icon and the translated texts.
void DrawInstallTypeCard(const ui::InstallTypeCardContent& content, std::string_view name,
                         bool selected, float height, appcore::ui::FunctionRef<void()> on_click) {
  ui::detail::ItemGroup([&] {
    ui::InstallTypeCard({.name = name,
                         .selected = selected,
                         .content = content,
                         .onClick = on_click,
                         .size = ImVec2(kFeatureCardWidth, height)});
  });
}

// The install-type row's height: the cards' own, or more where a card's translated texts need it
// (both cards take the taller one's); from each card's icon, primary and secondary text in turn.
float InstallTypeRowHeight(const std::vector<std::string>& cards) {
  float height = kInstallTypeRowHeight;
  for (std::size_t i = 0; i + 2 < cards.size(); i += 3) {
    height = ui::InstallTypeCardHeight({cards[i], cards[i + 1], cards[i + 2]}, height);
  }
  return height;
}

// The icons and translated texts of both version infos, or none unless both are given.
std::vector<std::string> InstallTypeTexts(const WindowModel& model) {
  std::vector<std::string> cards;
  if (!model.LeftVersionInfo || !model.RightVersionInfo) return cards;
  for (const VersionInfo* info : {&*model.LeftVersionInfo, &*model.RightVersionInfo}) {
    cards.push_back(info->Icon);
    cards.push_back(TranslatedUtf8(info->PrimaryText));
    cards.push_back(TranslatedUtf8(info->SecondaryText));
  }
  return cards;
}

// Only with both version infos.
float InstallTypeRowHeight(const WindowModel& model) {
  return InstallTypeRowHeight(InstallTypeTexts(model));
}

// The scrolling region of the blocks above the install path, when even the compact spacing does
// not fit them; the room the blocks (or the region) keep above the install path's row, so that
// their lowest text never reads as a line of the path; the gap between the region's content and
// its scroll bar, which stands in the window's right margin so that the blocks keep their width.
constexpr char kFlowName[] = "WelcomeFlow";
constexpr float kPathRowGap = 8.0f;
constexpr float kFlowScrollbarGap = 4.0f;
// The room above the title gives first, down to this; below it only once the gaps have given.
constexpr float kTitleShiftBeforeGaps = 22.0f;
constexpr ui::FontDescription kTitleFont{"Inter", 24, 400, 1.0f};

void DrawWelcomeTitle(std::string_view title, float shift) {
  ui::ShiftedThemedText({.kind = ui::TextColorKind::Text,
                         .name = "WelcomeText",
                         .shift = ImVec2(0.0f, shift),
                         .text = title,
                         .font = kTitleFont,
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

std::vector<float> FeatureRowHeights(const WindowModel& model, float card_height) {
  std::vector<float> rows((model.FeaturesInfo.size() + 1) / 2, card_height);
  for (std::size_t i = 0; i < model.FeaturesInfo.size(); ++i) {
    float& row = rows[i / 2];
    row = ui::FeatureCardHeight(TranslatedUtf8(model.FeaturesInfo[i].Text), row);
  }
  return rows;
}

ImVec2 FeatureGridSize(const std::vector<float>& rows) noexcept {
  float height = 0.0f;
  for (const float row : rows) height += row;
  if (!rows.empty()) height += static_cast<float>(rows.size() - 1) * kFeatureRowGap;
  return ImVec2(kPageWidth, height);
}

namespace {

// What the blocks' height is made of, measured once for a layout: the least height of each
// feature row (the taller of its cards' texts with their margins), the install-type row's height
// (with both version infos) and the options shown.
struct BlockMeasures {
  std::vector<float> featureRows;
  std::optional<float> installTypeRow;
  int options = 0;
};

BlockMeasures MeasureBlocks(const WelcomeLayoutInputs& inputs) {
  BlockMeasures measures;
  measures.featureRows.assign((inputs.features.size() + 1) / 2, 0.0f);
  for (std::size_t i = 0; i < inputs.features.size(); ++i) {
    float& row = measures.featureRows[i / 2];
    row = ui::FeatureCardHeight(inputs.features[i], row);
  }
  if (!inputs.installTypes.empty())
    measures.installTypeRow = InstallTypeRowHeight(inputs.installTypes);
  measures.options = inputs.options;
  return measures;
}

// The rows for cards of that height: each as high as the card, or as its texts need. The same
// maximum FeatureRowHeights takes card by card.
std::vector<float> FeatureRows(const BlockMeasures& measures, float card_height) {
  std::vector<float> rows = measures.featureRows;
  for (float& row : rows) row = std::max(card_height, row);
  return rows;
}

// WelcomeBlocksHeight from the measures, with the same sums in the same order.
float BlocksHeight(const BlockMeasures& measures, const WelcomeSpacing& spacing) {
  float height = 0.0f;
  int blocks = 0;
  const auto add = [&](float block) { height += block + (blocks++ > 0 ? spacing.blockGap : 0.0f); };
  if (!measures.featureRows.empty()) {
    float grid = 0.0f;
    for (const float row : measures.featureRows) grid += std::max(spacing.featureHeight, row);
    grid += static_cast<float>(measures.featureRows.size() - 1) * kFeatureRowGap;
    add(grid);
  }
  if (measures.installTypeRow) add(*measures.installTypeRow);
  if (const int options = measures.options; options > 0) {
    add(spacing.optionsShift + static_cast<float>(options) * kInstallOptionHeight +
        static_cast<float>(options - 1) * spacing.optionGap);
  }
  return height;
}

// The spacings the gaps step through, from the roomy one: the gaps between the blocks and the
// feature cards give a step each in turn, so that they shrink together, each down to the compact
// spacing; a card gives two pixels, so that its icon and text stay centred on whole pixels.
std::vector<WelcomeSpacing> GapSteps(const WelcomeSpacing& roomy) {
  struct Give {
    float WelcomeSpacing::*field;
    float step;
  };
  constexpr Give kGaps[] = {{&WelcomeSpacing::blockGap, 1.0f},
                            {&WelcomeSpacing::optionsShift, 1.0f},
                            {&WelcomeSpacing::optionGap, 1.0f},
                            {&WelcomeSpacing::featureHeight, 2.0f}};
  std::vector<WelcomeSpacing> steps{roomy};
  WelcomeSpacing spacing = roomy;
  for (std::size_t turn = 0, idle = 0; idle < std::size(kGaps); ++turn) {
    const Give& give = kGaps[turn % std::size(kGaps)];
    float& value = spacing.*give.field;
    if (value - give.step < kCompactWelcomeSpacing.*give.field) {
      ++idle;
      continue;
    }
    idle = 0;
    value -= give.step;
    steps.push_back(spacing);
  }
  return steps;
}

// FitWelcomeSpacing for the measured blocks and title.
WelcomeSpacing FitSpacing(const BlockMeasures& measures, const std::string& title,
                          float title_height, float room) {
  // The title's shift moves its item and the text again inside it; an empty title is its shift.
  const float title_moves = title.empty() ? 1.0f : 2.0f;
  const auto over = [&](const WelcomeSpacing& spacing) {
    return title_moves * spacing.titleShift + title_height + spacing.afterTitle +
           BlocksHeight(measures, spacing) - room;
  };
  const auto lift_title = [&](WelcomeSpacing& spacing, float least) {
    const float needed = std::ceil(over(spacing) / title_moves);
    if (needed > 0.0f) spacing.titleShift = std::max(least, spacing.titleShift - needed);
  };
  WelcomeSpacing roomy = kWelcomeSpacing;
  lift_title(roomy, kTitleShiftBeforeGaps);
  // The first step after which the title's gap alone makes the column end where it may: each step
  // only lowers the column, so a bisection finds it.
  const float title_gap = kWelcomeSpacing.afterTitle - kCompactWelcomeSpacing.afterTitle;
  const std::vector<WelcomeSpacing> steps = GapSteps(roomy);
  const auto fits = std::partition_point(steps.begin(), steps.end(), [&](const WelcomeSpacing& s) {
    return std::ceil(over(s)) > title_gap;
  });
  WelcomeSpacing spacing = steps.back();
  spacing.afterTitle = kCompactWelcomeSpacing.afterTitle;
  if (fits != steps.end()) {
    spacing = *fits;
    spacing.afterTitle -= std::max(std::ceil(over(spacing)), 0.0f);
  }
  lift_title(spacing, kCompactWelcomeSpacing.titleShift);
  return spacing;
}

}  // namespace

float WelcomeBlocksHeight(const WindowModel& model, const WelcomeSpacing& spacing) {
  return BlocksHeight(MeasureBlocks(WelcomeLayoutInputsOf(model, 0.0f)), spacing);
}

WelcomeLayoutInputs WelcomeLayoutInputsOf(const WindowModel& model, float room) {
  WelcomeLayoutInputs inputs;
  inputs.room = room;
  inputs.title = TranslatedUtf8(model.WelcomeTitle);
  inputs.features.reserve(model.FeaturesInfo.size());
  for (const Feature& feature : model.FeaturesInfo) {
    inputs.features.push_back(TranslatedUtf8(feature.Text));
  }
  inputs.installTypes = InstallTypeTexts(model);
  inputs.options = ShownInstallOptions(model);
  const ui::FontDescription font = ui::FeatureCardFont();
  inputs.featureFamily = font.family;
  inputs.featureSize = font.size;
  inputs.featureWeight = font.weight;
  inputs.featureScaling = font.scaling;
  inputs.fonts = ui::ContextStack<ui::FontCache>::TopOrNull();
  inputs.measures = ui::TextMeasuresGeneration();
  return inputs;
}

WelcomeLayout ComputeWelcomeLayout(const WelcomeLayoutInputs& inputs) {
  const BlockMeasures measures = MeasureBlocks(inputs);
  const float title_height =
      inputs.title.empty()
          ? 0.0f
          : ui::CalcTextSizeWithFontScaled(inputs.title, kTitleFont, kTextLetterSpacing, kPageWidth)
                .y;
  WelcomeLayout layout;
  layout.spacing = FitSpacing(measures, inputs.title, title_height, inputs.room);
  layout.featureRows = FeatureRows(measures, layout.spacing.featureHeight);
  layout.installTypeRow = measures.installTypeRow.value_or(0.0f);
  layout.blocks = BlocksHeight(measures, layout.spacing);
  return layout;
}

const WelcomeLayout& WelcomeLayoutCache::Get(const WelcomeLayoutInputs& inputs) {
  if (!inputs_ || *inputs_ != inputs) {
    layout_ = ComputeWelcomeLayout(inputs);
    inputs_ = inputs;
    ++computations_;
  }
  return layout_;
}

WelcomeSpacing FitWelcomeSpacing(const WindowModel& model, float room) {
  return ComputeWelcomeLayout(WelcomeLayoutInputsOf(model, room)).spacing;
}

namespace {

// The feature grid with the features' translated texts.
void DrawFeatureGridOf(const PageContext& context, const std::vector<float>& rows,
                       const std::vector<std::string>& texts) {
  const WindowModel& model = *context.Model;
  float top = 0.0f;
  for (std::size_t i = 0; i < model.FeaturesInfo.size() && i < texts.size() && i / 2 < rows.size();
       ++i) {
    const std::string name = "FeatureCard_" + std::to_string(i);
    const float height = rows[i / 2];
    const ImVec2 position(static_cast<float>(i % 2) * kFeatureColumnPitch, top);
    DrawFeatureCard(name, position, ImVec2(kFeatureCardWidth, height), model.FeaturesInfo[i].Icon,
                    texts[i]);
    if (i % 2 == 1) top += height + kFeatureRowGap;
  }
}

// The install-type row with both cards' icons and translated texts (InstallTypeTexts).
void DrawInstallTypeRowOf(const PageContext& context, float height,
                          const std::vector<std::string>& cards) {
  const WindowModel& model = *context.Model;
  if (cards.size() < 6) return;
  const auto choose_left = [&] { PostSignal<Signal::SetInstallType>(context, true); };
  const auto choose_right = [&] { PostSignal<Signal::SetInstallType>(context, false); };
  DrawInstallTypeCard({cards[0], cards[1], cards[2]}, "Left", model.IsLeftVersionChoosen, height,
                      choose_left);
  DrawInstallTypeCard({cards[3], cards[4], cards[5]}, "Right", !model.IsLeftVersionChoosen, height,
                      choose_right);
}

// The feature grid in its rows and the install-type row in its height, with the texts of the
// layout's inputs.
void DrawFixedChoices(const PageContext& context, const std::vector<float>& rows,
                      float install_type_row, const WelcomeLayoutInputs& texts) {
  const WindowModel& model = *context.Model;
  if (!model.FeaturesInfo.empty()) {
    const ImVec2 size = FeatureGridSize(rows);
    ui::PositionedRegion(ImGui::GetCursorPos(), size,
                         [&] { DrawFeatureGridOf(context, rows, texts.features); });
    // The region itself takes no room: the grid reserves its height here, so that the blocks
    // below do not lie under the cards.
    ui::detail::ItemGroup([&] { ImGui::Dummy(size); });
  }
  if (model.LeftVersionInfo && model.RightVersionInfo) {
    ui::ChildRow({.name = "ChooseVersionButtonsChild",
                  .size = ImVec2(kPageWidth, install_type_row),
                  .sameLine = true,
                  .spacing = ImVec2(8.0f, 0.0f)},
                 [&] { DrawInstallTypeRowOf(context, install_type_row, texts.installTypes); });
  }
}

void DrawOptionsGroup(const PageContext& context, const WelcomeSpacing& spacing) {
  ui::OptionsGroup(ImVec2(0.0f, spacing.optionGap), ImVec2(4.0f, spacing.optionsShift),
                   [&] { DrawInstallOptions(context); });
}

// The blocks below the title, each the spacing's gap below the one before.
void DrawChoices(const PageContext& context, const WelcomeLayout& layout,
                 const WelcomeLayoutInputs& texts) {
  ui::SpacedGroup(ImVec2(0.0f, layout.spacing.blockGap), [&] {
    DrawFixedChoices(context, layout.featureRows, layout.installTypeRow, texts);
    DrawOptionsGroup(context, layout.spacing);
  });
}

}  // namespace

void DrawFeatureGrid(const PageContext& context, const std::vector<float>& rows) {
  std::vector<std::string> texts;
  for (const Feature& feature : context.Model->FeaturesInfo) {
    texts.push_back(TranslatedUtf8(feature.Text));
  }
  DrawFeatureGridOf(context, rows, texts);
}

void DrawInstallTypeRow(const PageContext& context) {
  const std::vector<std::string> cards = InstallTypeTexts(*context.Model);
  DrawInstallTypeRowOf(context, InstallTypeRowHeight(cards), cards);
}

void DrawInstallTypeCards(const PageContext& context) {
  const WindowModel& model = *context.Model;
  const WelcomeLayoutInputs texts = WelcomeLayoutInputsOf(model, 0.0f);
  DrawFixedChoices(
      context, FeatureRowHeights(model, kWelcomeSpacing.featureHeight),
      model.LeftVersionInfo && model.RightVersionInfo ? InstallTypeRowHeight(model) : 0.0f, texts);
  DrawOptionsGroup(context, kWelcomeSpacing);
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
  // The licence keeps its gap from the button, whose label is a translation.
  const float button =
      ui::CalcTextSizeWithFontScaled(button_label, kPageButtonFont, kTextLetterSpacing, 0.0f, true)
          .x +
      2.0f * kPageButtonPadding;
  const float licence = std::min(kLicenceWidth, kPageWidth - button - kLicenceGap);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  ui::AlignedClickableContainer({.name = "License",
                                 .size = ImVec2(std::max(licence, 0.0f), 44.0f),
                                 .alignment = ImVec2(0.0f, 1.0f)},
                                [&] { DrawLicenseText(context, licence_text); });
  ImGui::PopStyleVar();
  const auto start = [&] { PostSignal<Signal::StartInstallClicked>(context); };
  ui::StyledButton(
      {.type = ui::StyledButtonType::ContrastPrimary,
       .borderWidth = 1.0f,
       .font = kPageButtonFont,
       .size = ImVec2(0.0f, 48.0f),
       .letterSpacing = kTextLetterSpacing,
       .padding = {0.0f, 0.0f, kPageButtonPadding, kPageButtonPadding},
       .controlState = InstallButtonDisabled(model) ? ui::kControlDisabled : ui::kControlNormal,
       .alignment = ImVec2(1.0f, 0.5f),
       .name = "InstallButton",
       .label = button_label,
       .onClick = start});
}

void DrawWelcomePage(const PageContext& context) {
  const WindowModel& model = *context.Model;
  CopyInstallPath(context);

  const InstallPathActions actions(context);
  const InstallPathBlockDesc block = actions.Describe();
  // The blocks end 8 px above the install path's row: the spacing gives what they need there;
  // when not even the compact one fits, they all go into a region of their own between the title
  // and that line that scrolls and clips what it scrolls, so that nothing passes over the path or
  // the footer.
  const float limit =
      ImGui::GetContentRegionMax().y - block.offset.y - kInstallPathRowHeight - kPathRowGap;
  // Worked out again only when what it depends on changes.
  // The texts it was worked out from are the ones drawn.
  const WelcomeLayoutInputs inputs = WelcomeLayoutInputsOf(model, limit - ImGui::GetCursorPosY());
  const WelcomeLayout& layout = context.Fields->WelcomeCache.Get(inputs);
  const std::string& title = inputs.title;
  const WelcomeSpacing& spacing = layout.spacing;
  // An empty text would be an item without an id of its own: only the title's shift is kept.
  if (title.empty()) {
    ui::ScopedCursorShift shift(ImVec2(0.0f, spacing.titleShift));
  } else {
    DrawWelcomeTitle(title, spacing.titleShift);
  }
  ui::Spacer(ImVec2(0.0f, spacing.afterTitle));
  const float blocks = layout.blocks;
  const float room = limit - ImGui::GetCursorPosY();
  if (blocks <= room) {
    DrawChoices(context, layout, inputs);
  } else {
    const ui::ThemeRef theme = ui::ThemeRef::Current();
    // The bar reads as one against the page in every theme: the secondary icons' colour.
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, kPageScrollbarRoom);
    ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, theme.GetIconColor("secondary_icon-color"));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered,
                          theme.GetIconColor("secondary_hover_icon-color"));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive,
                          theme.GetIconColor("secondary_hover_icon-color"));
    ImGui::SetNextWindowContentSize(ImVec2(kPageWidth, blocks));
    appcore::Element* element = nullptr;
    ui::ScopedElement scope(kFlowName, &element);
    // The region ends 8 px above the path's row: a window over the row would take the clicks
    // meant for the path field, and its last text, scrolled to the end, would touch the path.
    // Its scroll bar stands in the page's right margin, outside the page's clip rectangle; the
    // region clips its blocks itself.
    ui::ScopedNoClip margin;
    ui::ChildRegion(
        kFlowName,
        ImVec2(kPageWidth + kFlowScrollbarGap + kPageScrollbarRoom, std::max(1.0f, room)),
        ImGuiWindowFlags_NoBackground, element, [&] { DrawChoices(context, layout, inputs); });
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();
  }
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
