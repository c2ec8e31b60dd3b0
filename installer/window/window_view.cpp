// The installer window's view.
#include "installer/window/window_view.h"

#include <imgui.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "appcore/framework/event_bus.h"
#include "appcore/framework/events.h"
#include "appcore/graphics/font_cache.h"
#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/resource_manager_with_scale.h"
#include "appcore/graphics/shaped_text.h"
#include "appcore/graphics/viewport_window.h"
#include "installer/pages/actual_version_page.h"
#include "installer/pages/cancel_popup.h"
#include "installer/pages/error_page.h"
#include "installer/pages/finish_page.h"
#include "installer/pages/installer_themes.h"
#include "installer/pages/language_popup.h"
#include "installer/pages/progress_page.h"
#include "installer/pages/proxy_menu.h"
#include "installer/pages/update_page.h"
#include "installer/pages/welcome_page.h"
#include "installer/startup/parse_config.h"
#include "installer/window/error_messages.h"
#include "installer/window/form_top_controls.h"
#include "installer/window/window_text.h"

namespace quor::shared::setup::web::installer {

namespace {

namespace ui = appcore::ui;

constexpr std::string_view kBrandText = "kavro";
// U+E317, the product's logo glyph.
constexpr std::string_view kLogoGlyph = "\xEE\x8C\x97";
constexpr ui::FontDescription kBaseFont{"Maison Neue", 20, 300, 1.0f};

// The language control belongs to the states that offer a start, an update or a failure notice.
// Any state not listed hides it, so a new page that should have the control must be added here.
bool LanguageShown(PageState state) {
  switch (state) {
    case PageState::Welcome:
    case PageState::Fail:
    case PageState::UsualUpdate:
    case PageState::ImportantUpdate:
    case PageState::ObsoleteUpdate:
      return true;
    default:
      return false;
  }
}

// The logo's name text: the primary application's product name after the brand, unless it is to
// be hidden. Start-up ends before a window is made when the configuration has no primary
// application; a view made without one (a test's) shows no name rather than failing every frame.
std::string LogoName() {
  const ParseConfig& config = ParseConfig::Instance();
  if (!config.PrimaryIndex || *config.PrimaryIndex >= config.Apps.size()) return {};
  return ShownProductName(config.PrimaryAppSettings());
}

// The catalogue's entry, looked up anew every frame (a language change shows at once).
pages::NoticeMessage NoticeMessage(ErrorTypes type) {
  // Only the type is filled in, so the message is the general one for that kind of error, without
  // details of a particular failure.
  ErrorInfo info;
  info.type = type;
  ErrorMessage message = GetErrorMessage(info);
  return {std::move(message.Title), std::move(message.Info)};
}

// The product's name as the pages join it, and each configured product's and maker's name: a
// wrapped text keeps each on one line. Set again only when they change.
void KeepNamesWhole(const WindowModel& model) {
  std::vector<std::string> names;
  if (!model.AppName.empty()) names.push_back(model.BrandName + " " + model.AppName);
  for (const AppSettings& app : ParseConfig::Instance().Apps) {
    names.push_back(Utf8FromWide(app.ProductName));
    names.push_back(Utf8FromWide(app.Manufacturer));
  }
  // The list last handed over, shared by all views of the process. The names are gathered every
  // frame, but the shared setting is touched only when one differs, so a change of the model or
  // the configuration still gets through.
  static std::vector<std::string> kept;
  if (names == kept) return;
  ui::SetUnbrokenNames(names);
  kept = std::move(names);
}

}  // namespace

// The pointers are stored without a check, and resources is dereferenced already here to build
// pictures_, so it must not be null. The others are first used when a frame is drawn or an action
// runs.
WindowView::WindowView(appcore::EventBus* bus, SignalTarget target, appcore::GUIContext* gui,
                       appcore::ResourceManagerWithScale* resources, const WindowModel* model)
    : bus_(bus),
      target_(target),
      gui_(gui),
      resources_(resources),
      model_(model),
      pictures_(*resources) {}

WindowView::~WindowView() = default;

// Built anew for each call, yet it points into this view: what a page writes to the fields lands
// in fields_ and is there in the next frame. A context must therefore not outlive the view.
pages::PageContext WindowView::PageContext() noexcept {
  return {model_, target_.Queue, target_.Bus, gui_, resources_, &pictures_, &fields_};
}

void WindowView::Draw() {
  const WindowModel& model = *model_;
  KeepNamesWhole(model);
  const ui::Theme* theme = InstallerTheme(model.Theme);
  const std::string name = LogoName();
  // Has to come before the frame description below, which takes the address of the window's shadow
  // out of pictures_.
  pictures_.MakeShadowTextures(gui_->Device());
  ui::FontCache& fonts = gui_->Interface().GetFontCache();

  // While files are fetched or installed the close control is drawn disabled, except under UI
  // testing. The drawing is not the only guard, since Close() checks the state again by itself.
  const bool working =
      model.PageState == PageState::Download || model.PageState == PageState::Setup;
  const FormTopControl controls[] = {
      {kLanguageControl, LanguageShown(model.PageState) ? kControlEnabled : kControlHidden},
      {kCollapseControl, kControlEnabled},
      {kCloseControl, !model.UiTesting && working ? kControlDisabled : kControlEnabled},
  };

  // The callbacks are named locals so that they live until DrawWindowFrame returns. A temporary in
  // their place could be gone by the time a frame field that merely refers to it is called.
  auto not_resizable = [this] { NotResizable(); };
  auto shown = [this] { ShowAndFocus(); };
  auto close = [this] { Close(); };
  auto language = [this](float x, float y) { Language(x, y); };
  auto collapse = [this] { Collapse(); };
  WindowFrame frame;
  frame.Shadow = &pictures_.Shadow(kWindowShadow);
  frame.ThemeTable = theme;
  frame.RedrawFlag = &redraw_;
  frame.Fonts = &fonts;
  frame.DisabledAlpha = 1.0f;
  // With the folder dialog open the window goes on drawing but takes no input, so the page beneath
  // cannot act in the meantime.
  frame.DisableInput = model.FolderDialogOpen;
  frame.Placement = &placement_;
  frame.NotResizable = not_resizable;
  frame.TopControls = controls;
  // The frame gets a bare pointer and this count, and the array is local to Draw(), so the
  // description must not be kept for a later frame.
  frame.TopControlCount = std::size(controls);
  frame.LogoKind = 0;
  frame.LogoGlyph = kLogoGlyph;
  frame.LogoShift = ImVec2(0, 0);
  frame.BrandText = kBrandText;
  frame.NameText = name;
  // DrawZones() paints the background zone for kind 1 alone, just as the logo glyph is drawn for
  // LogoKind 0 alone.
  frame.BackgroundKind = 1;
  frame.LanguageText = model.LanguageCode;
  frame.Gui = gui_;
  frame.WindowName = "Installer";
  frame.ContentName = "InstallerWindowContent";
  frame.ElementRoot = &gui_->Root();
  // The frame writes the OS window's handle through this pointer. Collapse() and ShowAndFocus()
  // then work on that window.
  frame.NativeHandle = &native_handle_;
  frame.Visibility = &visibility_;
  frame.CornerRadius = 8.0f;
  frame.BaseFont = kBaseFont;
  frame.OnShown = shown;
  frame.OnClose = close;
  frame.OnLanguage = language;
  frame.OnCollapse = collapse;
  DrawWindowFrame(frame, [this] { DrawPage(); });

  // Drawing may raise the flag through frame.RedrawFlag. It is turned into one request and lowered
  // at once; left up, it would ask for another redraw after every frame.
  if (redraw_) {
    gui_->SetRequestFlag(1);
    redraw_ = false;
  }
}

// Runs as the content callback of the frame, so the page and the popups share one content zone.
// Exactly one page, or none, is drawn per frame.
void WindowView::DrawPage() {
  switch (model_->PageState) {
    case PageState::CheckEnvironment:
    case PageState::Download:
    case PageState::Setup:
    // The install log's check shows the installation's page rather than a blank window.
    case PageState::Analyze:
      DrawProgressPage();
      break;
    case PageState::AlreadyInstalled:
      DrawActualVersionPage();
      break;
    case PageState::OSSupportMaybe:
      DrawOSSupportMaybePage();
      break;
    case PageState::Welcome:
      DrawWelcomePage();
      break;
    case PageState::Fail:
      DrawErrorPage();
      break;
    case PageState::Finish:
      DrawFinishPage();
      break;
    // The three kinds of update share one drawer, which can tell them apart by the model in its
    // context.
    case PageState::UsualUpdate:
    case PageState::ImportantUpdate:
    case PageState::ObsoleteUpdate:
      DrawNewVersionPage();
      break;
    // A state without a page leaves the content empty, but the popups below are still drawn.
    default:
      break;
  }
  DrawPopups();
  DrawLanguagePopup();
  DrawProxyMenu();
}

void WindowView::DrawProgressPage() { pages::DrawProgressPage(PageContext()); }
// This drawer and the next also pass a notice text, fetched for a fixed error type; the others
// hand over nothing but the context.
void WindowView::DrawActualVersionPage() {
  pages::DrawActualVersionPage(PageContext(), NoticeMessage(ErrorTypes::ActualVersionInstalled));
}
void WindowView::DrawOSSupportMaybePage() {
  pages::DrawOSSupportMaybePage(PageContext(), NoticeMessage(ErrorTypes::OsNotSupported));
}
void WindowView::DrawWelcomePage() { pages::DrawWelcomePage(PageContext()); }
void WindowView::DrawErrorPage() { pages::DrawErrorPage(PageContext()); }
void WindowView::DrawFinishPage() { pages::DrawFinishPage(PageContext()); }
void WindowView::DrawNewVersionPage() { pages::DrawNewVersionPage(PageContext()); }
void WindowView::DrawPopups() { pages::DrawCancelPopup(PageContext()); }
// The proxy menu comes with its page.
void WindowView::DrawLanguagePopup() { pages::DrawLanguagePopup(PageContext()); }
void WindowView::DrawProxyMenu() { pages::DrawProxyMenu(PageContext()); }

// Closes nothing itself: it posts the cancel signal and leaves the decision to the logic side.
// During the check, download, setup and analysis a click is dropped without a word, unless UI
// testing is on.
void WindowView::Close() {
  const WindowModel& model = *model_;
  if (!model.UiTesting) {
    switch (model.PageState) {
      case PageState::CheckEnvironment:
      case PageState::Download:
      case PageState::Setup:
      case PageState::Analyze:
        return;
      default:
        break;
    }
  }
  pages::PostSignal<WindowViewEvents::Signal::CancelInstallClicked>(PageContext());
}

void WindowView::Collapse() { gui_->Window().Iconify(native_handle_); }

void WindowView::Language(float x, float y) {
  fields_.LanguagePopup.Anchor = ImVec2(x, y);
  fields_.LanguagePopup.OpenRequested = true;
  // A close asked for earlier and not yet handled would otherwise meet the new request and could
  // shut the popup again. The task posted next captures the bus pointer by value and nothing of
  // the view.
  fields_.LanguagePopup.CloseRequested = false;
  // A frame follows also while the loop waits for events.
  target_.Queue->Post(
      [bus = target_.Bus] { appcore::Emit(*bus, appcore::Events::System::RedrawUiEvent{}); });
}

void WindowView::ShowAndFocus() {
  // The handle stays null until the frame has seen its OS window; a call before that does nothing.
  if (native_handle_ != nullptr) gui_->Window().ShowAndFocus(native_handle_);
}

void WindowView::NotResizable() { appcore::SetViewportOption(ImGui::GetMainViewport(), false); }

}  // namespace quor::shared::setup::web::installer
