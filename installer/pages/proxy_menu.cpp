// The proxy menu.
#include "installer/pages/proxy_menu.h"

#include <imgui.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "appcore/framework/events.h"
#include "appcore/framework/generic_log.h"
#include "appcore/graphics/controls_container.h"
#include "appcore/graphics/controls_info_cloud.h"
#include "appcore/graphics/controls_themed.h"
#include "appcore/graphics/layout.h"
#include "appcore/graphics/scoped_font.h"
#include "appcore/graphics/theme.h"
#include "core/text/translate.h"
#include "installer/pages/page_controls.h"
#include "installer/pages/page_style.h"
#include "installer/pages/page_text.h"
#include "installer/pages/popup_frames.h"
#include "installer/pages/radio_option.h"
#include "installer/pages/text_input_control.h"
#include "offline_shared/src/proxy-settings-lib/proxy_endpoint.h"

namespace quor::shared::setup::web::installer::pages {

namespace {

namespace ui = appcore::ui;
namespace Signal = WindowViewEvents::Signal;
namespace logging = appcore::generic::logging;

constexpr std::string_view kMenuName = "popup#ProxyMenu";
const ImVec2 kAnchorOffset{160, 46};
constexpr ui::FontDescription kMenuFont{"Inter", 14, 400, 1.0f};
constexpr ui::FontDescription kProxyTitleFont{"Inter", 18, 600, 1.0f};
constexpr ui::FontDescription kIconFont{"QUOR_ICONS", 24, 400, 1.0f};

const ImVec2 kProxyHeaderSize{350, 44};
const ImVec2 kBlockSize{326, 32};
const ImVec2 kRowSize{326, 24};
const ImVec2 kBlockShift{12, 8};

enum ProxyField : int { kServer = 0, kPort = 1, kLogin = 2, kPassword = 3 };
// For the log: the field, never its text.
constexpr const char* kFieldNames[] = {"server", "port", "login", "password"};

ui::RadioOptionDescriptor ProxyOptionRow(std::string_view name, std::string_view text,
                                         bool selected, bool enabled,
                                         ui::FunctionRef<void()> click) {
  return {.name = name,
          .shift = {2, 3},
          .labelOffset = {4, -3},
          .font = kMenuFont,
          .outerRadius = 6,
          .innerRadius = 4,
          .ringThickness = 1,
          .onClick = click,
          .selected = selected,
          .enabled = enabled,
          .text = text};
}

void DrawHeader(const PageContext& context) {
  const std::string title = TranslatedUtf8("Прокси");
  const ImVec2 title_size = ui::CalcTextSizeWithFont(title, kProxyTitleFont);
  const ImVec2 free = ImGui::GetContentRegionAvail();
  {
    ui::ScopedCursorPos at(ImGui::GetCursorPos());
    ui::ThemedText({.kind = ui::TextColorKind::Text,
                    .text = title,
                    .font = kProxyTitleFont,
                    .position = ImVec2(12, (free.y - title_size.y) / 2),
                    .name = "Text"});
  }
  auto close = [&] { PostSignal<Signal::CloseProxyMenu>(context); };
  ui::ThemedButton({.style = ui::ButtonStyle::SecondaryIcon,
                    .font = kIconFont,
                    .position = ImVec2(free.x - 32, (free.y - 24) / 2),
                    .size = {24, 24},
                    .name = "CloseButton",
                    .label = kCloseGlyph,
                    .click = close});
}

void DrawModeOption(const PageContext& context, std::string_view row, int value,
                    std::string_view label) {
  const std::string text = TranslatedUtf8(label);
  auto click = [&] { PostSignal<Signal::ProxyOptionClicked>(context, value); };
  ui::RadioOption(ProxyOptionRow(row, text, context.Model->ProxyOption == value, true, click));
}

// The toolkit's regions put the cursor back where they started: the menu stands its blocks one
// below the other, each the gap below the one before, at the left edge of the enclosing region.
void NextLine(float top, float height, float gap = 0) {
  ImGui::SetCursorPos(ImVec2(0, top + height + gap));
}

// The three rows, each 4 px below the one before, the first 4 px down.
void DrawModeOptions(const PageContext& context) {
  constexpr float kGap = 4;
  float top = ImGui::GetCursorPosY() + kGap;
  ui::ShiftedClickableContainer(
      {.name = "SystemProxyChild", .size = kRowSize, .shift = {0, kGap}},
      [&] { DrawModeOption(context, "SystemProxy", 2, "Использовать настройки системы"); });
  NextLine(top, kRowSize.y, kGap);
  top = ImGui::GetCursorPosY();
  ui::ClickableContainer({.name = "DisableProxyChild", .size = kRowSize},
                         [&] { DrawModeOption(context, "DisableProxy", 1, "Отключить прокси"); });
  NextLine(top, kRowSize.y, kGap);
  top = ImGui::GetCursorPosY();
  ui::ClickableContainer({.name = "ProxyServerChild", .size = kRowSize}, [&] {
    DrawModeOption(context, "ProxyServer", 0, "Использовать прокси-сервер");
  });
  NextLine(top, kRowSize.y, kGap);
}

struct FieldDescriptor {
  ProxyField index = kServer;
  std::string_view name{};
  ImVec2 size{};
  std::string hint;
  bool (*accepts)(ImWchar) = nullptr;
};

// Why a field's text is refused, and the point under the field's right end the cloud that says
// it points at (on the screen). The menu draws it last, over the rows below the field.
struct RefusedCloud {
  std::string reason;
  ImVec2 anchor{};
};

// Why the model's server or port cannot make a proxy; null for a good or an empty one.
const char* FieldProblem(const WindowModel& model, ProxyField index) {
  if (index == kServer && !model.ProxyServer.empty() &&
      !proxy_settings::IsProxyHost(model.ProxyServer)) {
    return "Неверный адрес прокси-сервера";
  }
  if (index == kPort && !model.ProxyPort.empty() && !proxy_settings::IsProxyPort(model.ProxyPort)) {
    return "Порт — число от 1 до 65535";
  }
  return nullptr;
}

void DrawField(const PageContext& context, const ui::ThemeRef& theme, const FieldDescriptor& d,
               std::optional<RefusedCloud>* cloud = nullptr) {
  const WindowModel& model = *context.Model;
  PageFields& fields = *context.Fields;
  char* buffer = fields.ProxyBuffers[d.index].data();
  // Also while the block is disabled: the controller then stops asking.
  const bool requested = model.ProxyFocusInput == d.index;
  if (requested) PostSignal<Signal::InputFocused>(context);
  const bool focus = requested && fields.ProxyFocusTaken != d.index;
  if (focus) fields.ProxyFocusTaken = d.index;
  // RectOnly less the two parts Dear ImGui refuses for windows: still held while a popup or the
  // active item blocks the region.
  const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows |
                                              ImGuiHoveredFlags_AllowWhenBlockedByPopup |
                                              ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  const bool disabled = model.ProxyInputsDisabled;
  const bool needed = d.index == kServer || d.index == kPort;
  const std::string& stored = d.index == kServer ? model.ProxyServer : model.ProxyPort;
  const char* problem = needed ? FieldProblem(model, d.index) : nullptr;
  const bool danger =
      !disabled && needed && model.ProxyOption == 0 && (stored.empty() || problem != nullptr);
  // A refused value is marked in the error colour; a missing one only hinted at.
  const bool refused = !disabled && problem != nullptr;
  const ui::PackedColor underline =
      disabled  ? theme.GetBorderColor("disabled_border-color")
      : refused ? theme.GetIconColor("danger_icon-color")
      : danger  ? theme.GetIconColor("danger_underline-color")
                : theme.GetBorderColor(hovered ? "unaccented_hover_border-color"
                                               : "unaccented_border-color");
  const ui::PackedColor text_colour = disabled  ? theme.GetTextColor("disabled_text-color")
                                      : refused ? theme.GetTextColor("danger_text-color")
                                                : theme.GetTextColor("text-color");
  bool edited = false;
  bool left = false;
  auto on_edit = [&] { edited = true; };
  auto on_leave = [&] { left = true; };
  auto filter = [&](ImGuiInputTextCallbackData* data) -> int {
    if (data->EventFlag != ImGuiInputTextFlags_CallbackCharFilter || d.accepts == nullptr) return 0;
    return d.accepts(data->EventChar) ? 0 : 1;
  };
  ImGuiInputTextFlags flags = 0;
  if (d.accepts != nullptr) {
    flags = ImGuiInputTextFlags_CallbackAlways | ImGuiInputTextFlags_CallbackCharFilter;
  }
  // Bullets, and neither copy nor cut: the password never leaves its buffer on screen.
  if (d.index == kPassword) flags |= ImGuiInputTextFlags_Password;
  // A focus request still reaches a disabled field, which must then take no typing.
  if (disabled) flags |= ImGuiInputTextFlags_ReadOnly;
  ui::TextInput(
      {.name = d.name,
       .capacity = PageFields::kProxyInputCapacity,
       .buffer = buffer,
       .hint = d.hint.c_str(),
       .size = d.size,
       .font = kMenuFont,
       .letterSpacing = kPageLetterSpacing,
       .colors = {{{ImGuiCol_Text, text_colour},
                   {ImGuiCol_TextDisabled, theme.GetTextColor("place_holder_input_text-color")},
                   {ImGuiCol_FrameBg, 0}}},
       .onEdit = on_edit,
       .alignment = ImVec2(0, 0.5f),
       .underlineColor = underline,
       .textAlignment = ImVec2(0, 0.5f),
       .onDeactivate = on_leave,
       .focus = focus},
      flags, filter);
  // The text first: leaving the field applies what the model holds, which must be the last edit.
  if (edited) PostSignal<Signal::InputChanged>(context, d.index, std::string(buffer));
  if (left) PostSignal<Signal::InputDeactivated>(context);
  // The reason, in a danger cloud under the field, while the pointer or the caret is on it.
  if (cloud != nullptr && refused &&
      (hovered || ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows))) {
    // From the field's right end leftwards: the port field ends at the menu's edge.
    const ImVec2 window = ImGui::GetWindowPos();
    *cloud =
        RefusedCloud{TranslatedUtf8(problem), ImVec2(window.x + d.size.x, window.y + d.size.y + 4)};
  }
}

// The cloud over everything the menu drew before it, and whole inside the menu: moved left or
// right to stay 8 px inside its edges, its text wrapped where it would be wider than that.
void DrawRefusedCloud(const RefusedCloud& cloud) {
  constexpr float kMargin = 8;
  const ImVec2 menu = ImGui::GetWindowSize();
  const float widest = menu.x - 2 * kMargin;
  const ImVec2 origin = ImGui::GetWindowPos();
  ui::ScopedCursorPos at(ImVec2(cloud.anchor.x - origin.x, cloud.anchor.y - origin.y));
  ui::ScopedFont font(kMenuFont);
  ui::InfoCloud(
      {.name = "RefusedCloud",
       .text = cloud.reason,
       .kind = ui::kCloudDanger,
       .placement = ui::kCloudBelowLeft,
       .width = std::min(ui::CalcTextSizeWithFont(cloud.reason, kMenuFont).x + 24, widest),
       .inset = ImVec2(12, 8),
       .bounds = ui::CloudBounds{kMargin, kMargin, menu.x - kMargin, menu.y - kMargin},
       .rounding = 8});
}

void DrawServerAndPort(const PageContext& context, const ui::ThemeRef& theme,
                       std::optional<RefusedCloud>& cloud) {
  ui::AlignedClickableContainer(
      {.name = "InputServerChild", .size = {234, 24}, .alignment = {0, 0.5f}}, [&] {
        DrawField(context, theme,
                  {kServer, "##server", {234, 24}, TranslatedUtf8("Сервер"), &IsServerCharacter},
                  &cloud);
      });
  ui::AlignedClickableContainer(
      {.name = "InputPortChild", .size = {80, 24}, .alignment = {1, 0.5f}}, [&] {
        DrawField(context, theme,
                  {kPort, "##port", {80, 24}, TranslatedUtf8("Порт"), &IsPortCharacter}, &cloud);
      });
}

void DrawProxyType(const PageContext& context) {
  const WindowModel& model = *context.Model;
  const bool enabled = !model.ProxyInputsDisabled;
  auto http = [&] { PostSignal<Signal::ProxyTypeClicked>(context, 0); };
  auto socks = [&] { PostSignal<Signal::ProxyTypeClicked>(context, 1); };
  const ImVec2 http_size{57, 24};
  const ImVec2 start = ImGui::GetCursorPos();
  ui::AlignedClickableContainer(
      {.name = "ProxyTypeHTTPChild", .size = http_size, .alignment = {0, 0.5f}}, [&] {
        ui::RadioOption(
            ProxyOptionRow("HTTPRadioButton", "HTTP", model.ProxyType == 0, enabled, http));
      });
  // On the same line, after the HTTP row.
  ImGui::SetCursorPos(ImVec2(start.x + http_size.x, start.y));
  ui::ShiftedClickableContainer(
      {.name = "ProxyTypeSOCKSChild", .size = {76, 24}, .shift = {12, 4}}, [&] {
        ui::RadioOption(
            ProxyOptionRow("SOCKSRadioButton", "SOCKS5", model.ProxyType == 1, enabled, socks));
      });
}

void DrawCredentials(const PageContext& context, const ui::ThemeRef& theme) {
  const bool disabled = context.Model->ProxyInputsDisabled;
  float top = ImGui::GetCursorPosY();
  ui::ClickableContainer({.name = "AuthTextChild", .size = kRowSize}, [&] {
    const std::string caption = TranslatedUtf8("Учетные данные (необязательно)");
    ui::ScopedCursorShift shift(ImVec2(0, 1.5f));
    ui::ThemedText({.kind = disabled ? ui::TextColorKind::DisabledText : ui::TextColorKind::Text,
                    .text = caption,
                    .font = kMenuFont,
                    .letterSpacing = kPageLetterSpacing});
  });
  NextLine(top, kRowSize.y);
  top = ImGui::GetCursorPosY() + 2;
  ui::ShiftedClickableContainer({.name = "UserNameChild", .size = kRowSize, .shift = {0, 2}}, [&] {
    const std::string hint = Utf8FromWide(lang::Translate(L"Имя пользователя", L"Учетные данные"));
    DrawField(context, theme, {kLogin, "##username", kRowSize, hint, nullptr});
  });
  NextLine(top, kRowSize.y);
  top = ImGui::GetCursorPosY() + 8;
  ui::ShiftedClickableContainer({.name = "PasswordChild", .size = kRowSize, .shift = {0, 8}}, [&] {
    DrawField(context, theme,
              {kPassword, "##password", kRowSize, TranslatedUtf8("Пароль"), nullptr});
  });
  NextLine(top, kRowSize.y);
}

// One block of the lower part, moved by (12, 8); the cursor goes to the line below it.
void DrawLowerBlock(std::string_view name, ImVec2 size, ui::Body body) {
  const float top = ImGui::GetCursorPosY() + kBlockShift.y;
  ui::ShiftedClickableContainer({.name = name, .size = size, .shift = kBlockShift}, body);
  NextLine(top, size.y);
}

void DrawMenuBody(const PageContext& context, const ui::ThemeRef& theme) {
  const WindowModel& model = *context.Model;
  std::optional<RefusedCloud> cloud;
  float top = ImGui::GetCursorPosY();
  ui::ClickableContainer({.name = "HeaderChild", .size = kProxyHeaderSize},
                         [&] { DrawHeader(context); });
  NextLine(top, kProxyHeaderSize.y);
  top = ImGui::GetCursorPosY();
  {
    ui::ScopedCursorShift shift(ImVec2(12, 0));
    ui::ScopedFont font(kMenuFont);
    ui::ScopedLetterSpacing letters(kPageLetterSpacing);
    ui::ClickableContainer({.name = "ProxyOptionChild", .size = {326, 88}},
                           [&] { DrawModeOptions(context); });
  }
  NextLine(top, 88);
  {
    ui::ScopedDisabled disabled(model.ProxyInputsDisabled);
    ui::ItemScope item(ui::LayoutState::Get());
    item.RunSeparatorsBefore();
    ImGui::BeginGroup();
    DrawLowerBlock("InputServerPortChild", kBlockSize,
                   [&] { DrawServerAndPort(context, theme, cloud); });
    DrawLowerBlock("ProxyTypeChild", kBlockSize, [&] { DrawProxyType(context); });
    DrawLowerBlock("AuthChild", ImVec2(326, 82), [&] { DrawCredentials(context, theme); });
    ImGui::EndGroup();
    item.RunSeparatorsAfter();
  }
  ui::Spacer({326, 16});
  if (cloud) DrawRefusedCloud(*cloud);
}

}  // namespace

bool IsServerCharacter(ImWchar c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '[' || c == ']' || c == ':';
}

bool IsPortCharacter(ImWchar c) { return c >= '0' && c <= '9'; }

ImVec2 ProxyMenuPosition(std::pair<float, float> anchor) {
  return ImVec2(anchor.first + kAnchorOffset.x, anchor.second + kAnchorOffset.y);
}

void TakeProxyText(PageFields& fields, int index, std::string_view text) {
  auto& buffer = fields.ProxyBuffers[static_cast<std::size_t>(index)];
  std::size_t length = std::min(text.size(), buffer.size() - 1);
  // Back to the start of a character when the cut falls inside one.
  if (length < text.size()) {
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  const std::string_view kept = text.substr(0, length);
  if (std::string_view(buffer.data()) == kept) return;
  if (length < text.size()) {
    logging::LogFormatted(logging::GenericLogLevel::kWarning, "WindowView::DrawProxyMenu",
                          L"The stored proxy %1% is longer than its field takes; it is cut",
                          WideFromUtf8(kFieldNames[index]));
  }
  std::copy(kept.begin(), kept.end(), buffer.begin());
  buffer[length] = '\0';
}

void DrawProxyMenu(const PageContext& context) {
  const WindowModel& model = *context.Model;
  PageFields& fields = *context.Fields;
  // An answered request: the next one focuses its field again.
  if (model.ProxyFocusInput < 0 ||
      model.ProxyFocusInput >= static_cast<int>(std::size(kFieldNames))) {
    fields.ProxyFocusTaken = -1;
  }
  // Once a run: until the controller has the signal, later frames copy the same texts again.
  if (!model.ProxyInputsLoaded && model.ProxyMenuOpenRequest) {
    TakeProxyText(fields, kServer, model.ProxyServer);
    TakeProxyText(fields, kPort, model.ProxyPort);
    TakeProxyText(fields, kLogin, model.ProxyLogin);
    TakeProxyText(fields, kPassword, model.ProxyPassword);
    PostSignal<Signal::ResetStorageInit>(context);
  }
  const ui::ThemeRef theme = ui::ThemeRef::Current(1.0f);
  auto redraw = [&] { PostSignal<appcore::Events::System::RedrawUiEvent>(context); };
  auto opened = [&] { PostSignal<Signal::ProxyMenuShowed>(context); };
  DrawAnchoredPopup({.name = kMenuName,
                     .anchor = ProxyMenuPosition(model.ProxyMenuAnchor),
                     .edgeMargin = kPopupEdgeMargin,
                     .openRequest = model.ProxyMenuOpenRequest,
                     .closeRequest = model.ProxyMenuCloseRequest,
                     .keepOpenOnFocusLoss = true,
                     .background = theme.GetBackgroundColor("background-color"),
                     .padding = ImVec2(0, 0),
                     .gui = context.Gui,
                     .redraw = redraw,
                     .opened = opened},
                    [&] { DrawMenuBody(context, theme); });
}

}  // namespace quor::shared::setup::web::installer::pages
