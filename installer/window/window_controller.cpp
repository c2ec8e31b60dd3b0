// The installer's window controller: construction, the pipeline's slots, the view's signals,
// the folder dialog, the proxy menu, the error page and the slides.
#include "installer/window/window_controller.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <chrono>
#include <cwctype>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "appcore/framework/controlled_thread.h"
#include "appcore/framework/events.h"
#include "appcore/framework/generic_log.h"
#include "appcore/framework/task_queue.h"
#include "appcore/graphics/controls_link.h"
#include "appcore/graphics/controls_text.h"
#include "appcore/graphics/gui_context.h"
#include "appcore/graphics/resource_manager_with_scale.h"
#include "appcore/graphics/theme.h"
#include "core/text/translate.h"
#include "desktop_settings/proxy_storage.h"
#include "installer/pages/installer_themes.h"
#include "installer/pages/window_pictures.h"
#include "installer/pages/window_view_events.h"
#include "installer/stages/checks.h"
#include "installer/stages/run_params.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/controller_context.h"
#include "installer/startup/installer_paths.h"
#include "installer/startup/locale_setup.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/program_options.h"
#include "installer/window/folder_dialog.h"
#include "installer/window/web_addresses.h"
#include "installer/window/window_documents.h"
#include "installer/window/window_proxy.h"
#include "installer/window/window_text.h"
#include "installer/window/window_view.h"

namespace quor::shared::setup::web::installer {

namespace {

namespace logging = appcore::generic::logging;
namespace View = WindowViewEvents::Signal;
using appcore::Subscribe;
using logging::GenericLogLevel;

// Period handed to ticker_, which OnFrame keeps running only while the drawn frame is animated. At
// 200 ms that is about five ticks a second, so a shorter period means more wake-ups during
// animations and a longer one makes them coarser.
constexpr std::chrono::milliseconds kTickerPeriod{200};
constexpr wchar_t kDialogThreadName[] = L"InstallerFileDialogThread";
// Scope name given to the log for messages written from the subscribed lambdas. OnProgressStage
// logs under it as well, although it is a named method, because it runs as the body of such a
// handler.
constexpr char kHandlerScope[] = "(anonymous class)::operator()";

// Exit codes of the user's choices.
constexpr std::int32_t kExitFinished = 0;
// Sent when the user confirms the cancel popup, and by OnCancelInstall on the update and finish
// pages, where closing needs no confirmation.
constexpr std::int32_t kExitClosed = 1;
// Kept apart from kExitClosed so that whoever reads the exit code can tell a run closed on its
// error page from one the user gave up earlier.
constexpr std::int32_t kExitClosedOnError = 2;
// Answer to HoldOverClicked on the update pages: the update was put off, which is neither a
// finished run nor a cancelled one.
constexpr std::int32_t kExitPostponed = 3;

// Used in the initialiser of context_, so a null pointer ends in std::invalid_argument instead of
// being dereferenced by the initialisers that follow and read context->app directly.
ControllerContext* RequireContext(ControllerContext* context) {
  if (context == nullptr)
    throw std::invalid_argument("WindowController needs a controller context");
  return context;
}

// A std::bad_optional_access that says which part was missing, for the log of the run that
// could not make its window.
class NoGuiPart final : public std::bad_optional_access {
 public:
  // Returns a string literal, so nothing is allocated and the noexcept promise holds. Handlers
  // that catch std::bad_optional_access or std::exception get this text without knowing the
  // derived type.
  const char* what() const noexcept override {
    return "WindowController needs the GUI part of the controller context: this run has no window";
  }
};

// Turns a missing GUI part into an exception at one known place. The result refers into the
// context itself, so it stays valid only as long as the context keeps its GUI part.
ControllerGuiPart& RequireGui(ControllerContext& context) {
  if (!context.gui) throw NoGuiPart();
  return *context.gui;
}

// Works byte by byte on a to z and leaves other bytes as they are, so multi-byte UTF-8 sequences
// survive and the result does not depend on the C locale. For "en", 'e' - 'a' + 'A' gives 'E', and
// the result is "EN".
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Pairs a language code, in the form AvailableLanguages gives it, with the language's name
// translated into that same language. The code is not upper-cased here, because InitModel first
// has to compare it with the configured list.
std::vector<std::pair<std::string, std::string>> MakeLanguageList() {
  std::vector<std::pair<std::string, std::string>> languages;
  for (const std::wstring& code : AvailableLanguages()) {
    // The dictionaries hold each language's own name under "lang_key" in the context
    // "SelectLanguage".
    languages.emplace_back(Utf8FromWide(code),
                           Utf8FromWide(lang::Translate(L"lang_key", L"SelectLanguage", code)));
  }
  return languages;
}

// The numbers are the values the model's Theme takes. The match is exact and case-sensitive, and a
// name missing from the table gives 0, the same as "LIGHT", so a misspelt theme in the
// configuration falls back without an error.
std::int32_t ThemeFromName(const std::wstring& name) {
  static const std::unordered_map<std::wstring, std::int32_t> themes = {
      {L"PURPLE", 2}, {L"LIGHT", 0}, {L"LARGE_DARK", 1}, {L"MORWENT", 3}};
  const auto found = themes.find(name);
  return found == themes.end() ? 0 : found->second;
}

// Exact match on the lower-case internal name. A product missing from the table becomes
// AppKind::Other, which InitWelcomePage treats by its default case: the configured welcome page
// stays without product-specific changes.
AppKind AppKindFromName(const std::wstring& name) {
  static const std::unordered_map<std::wstring, AppKind> kinds = {
      {L"dravik", AppKind::Dravik},   {L"olnet", AppKind::Olnet},   {L"wexor", AppKind::Wexor},
      {L"brisane", AppKind::Brisane}, {L"tumola", AppKind::Tumola}, {L"yarrin", AppKind::Yarrin},
      {L"nokket", AppKind::Nokket}};
  const auto found = kinds.find(name);
  return found == kinds.end() ? AppKind::Other : found->second;
}

// Empty in two cases: the option was not given at all, or it was given but has no entry for this
// product. Callers treat both alike and leave their addresses unchanged.
std::optional<std::wstring> GetUpdatePrefix(const ProgramOptions& options,
                                            const std::wstring& internalName) {
  if (!options.update_prefix.value) return std::nullopt;
  const auto found = options.update_prefix.value->find(internalName);
  if (found == options.update_prefix.value->end()) return std::nullopt;
  return found->second;
}

// Puts the prefix into the host of an address on the maker's domain: a new first label on the
// domain itself, joined with "-" to the first label of a subdomain.
void ApplyUpdatePrefix(std::wstring& url, const std::wstring& prefix) {
  // An address without "://" has no host position to work from and is left alone, as is one that
  // does not contain kMainDomain. That lets callers pass configured addresses on other domains
  // without checking them first.
  const std::size_t scheme = url.find(L"://");
  if (scheme == std::wstring::npos) return;
  const std::size_t domain = url.find(kMainDomain);
  if (domain == std::wstring::npos) return;
  const std::size_t host = scheme + 3;
  if (domain == host) {
    url.insert(host, prefix + L".");
  } else {
    // Something stands before the domain, so the prefix is merged into that first label: a host
    // starting with "help." becomes one starting with "beta-help.". The number of labels stays the
    // same, unlike in the branch above.
    url.insert(host, prefix + L"-");
  }
}

// Crosses from the configuration's wide strings to the UTF-8 strings the model keeps. The two
// structures share a name and differ by namespace, so the order of the three fields has to match
// the model's VersionInfo.
VersionInfo ToVersionInfo(const web::VersionInfo& card) {
  return VersionInfo{Utf8FromWide(card.Icon), Utf8FromWide(card.PrimaryText),
                     Utf8FromWide(card.SecondaryText)};
}

// The error page's text drawer: copies of everything it shows, composed anew every frame.
class ErrorTextDrawer {
 public:
  // Both arguments are taken by value and moved into members, because the drawer is stored in the
  // model's ErrorPage and is called long after the Fail handler that supplied the error has
  // returned.
  ErrorTextDrawer(ErrorInfo error, WindowController::LinkContext link)
      : error_(std::move(error)), link_(std::move(link)) {}

  // Draws in two parts: first the message with its links, then the technical details as plain
  // text. It needs an open ImGui frame, since the wrap width comes from the content region left in
  // the current window.
  void operator()() const {
    const ErrorText text = ComposeErrorText(error_, link_.Message, ParseConfig::Instance());
    const appcore::ui::ThemeRef theme = appcore::ui::ThemeRef::Current();
    const ImU32 label = theme.GetTextColor("label_text-color");
    const ImU32 link = theme.GetTextColor("link_text-color");
    const ImU32 hover = theme.GetTextColor("link_hover_text-color");
    const appcore::ui::FontDescription font{"Inter", 16, 400, 1.0f};
    const float width = ImGui::GetContentRegionAvail().x;
    const WindowController::LinkContext& context = link_;
    appcore::ui::Link({.elementName = std::string_view("ErrorText"),
                       .text = text.linked,
                       .font = font,
                       .letterSpacing = -0.0141f,
                       .wrapWidth = width,
                       .textColor = label,
                       .linkColor = link,
                       .hoverColor = hover,
                       .pressedColor = hover,
                       .onLink = [&context](std::string_view key) {
                         // The mouse position is read at the moment of the click, because
                         // OnErrorTextLink uses it as the anchor of the proxy menu when the
                         // clicked key is "proxy". For the other keys it goes unused.
                         const ImVec2 cursor = ImGui::GetMousePos();
                         WindowController::OnErrorTextLink(context, key, {cursor.x, cursor.y});
                       }});
    // This return stands before PushStyleColor, so the push and the pop below stay balanced. A new
    // early exit between those two would leave the label colour on ImGui's style stack for
    // whatever is drawn next.
    if (text.technical.empty()) return;
    // Tool or server output: plain text, so nothing in it can become a link.
    if (!text.separator.empty()) ImGui::Dummy(ImVec2(0, ImGui::GetTextLineHeight()));
    ImGui::PushStyleColor(ImGuiCol_Text, label);
    appcore::ui::Text({.text = text.technical,
                       .wrapWidth = width,
                       .elementName = std::string_view("ErrorDetails")});
    ImGui::PopStyleColor();
  }

 private:
  ErrorInfo error_;
  WindowController::LinkContext link_;
};

}  // namespace

void PrepareFirstFrame() { PrepareShadowPictures(); }

// Members are initialised in the order the class declares them, not the order written here, and
// several depend on earlier ones: view_ takes pointers to resources_ and model_, data_ falls back
// to ownData_, and synchronizer_ binds to *data_. The view's initialiser also reads context->gui
// without a test, relying on RequireGui having thrown already. Keep these dependencies when moving
// a declaration.
WindowController::WindowController(ControllerContext* context)
    : context_(RequireContext(context)),
      connections_(context->app.event_bus),
      model_(&context->app.event_bus),
      // No GUI part: std::bad_optional_access here, before anything is subscribed.
      resources_(std::make_unique<appcore::ResourceManagerWithScale>(
          RequireGui(*context).resource_manager)),
      view_(std::make_unique<WindowView>(
          &context->app.event_bus, SignalTarget{&context->app.logic_queue, &context->app.event_bus},
          &context->gui->gui_context, resources_.get(), &model_)),
      ticker_(context->app.logic_queue, context->app.event_bus, kTickerPeriod, *context->clock),
      kind_(context->kind),
      ownData_(context->data == nullptr ? std::make_unique<appcore::DataContext>() : nullptr),
      data_(context->data != nullptr ? context->data : ownData_.get()),
      synchronizer_(context->app.event_bus, *data_) {
  appcore::EventBus& bus = context_->app.event_bus;
  // The path box reports every edit; nobody needs them in the bus log.
  appcore::GetConnectionList<View::InstallPathBufferUpdated>(bus).SetLogging(false);
  // Has to come before InitWelcomePage, which switches on the AppKind set here.
  InitModel();
  {
    RedrawScope redraw(model_);
    // Upper-cased to match the codes InitModel puts into model_.Languages, so the current language
    // can be found among them: "en" is stored as "EN" in both places.
    model_.LanguageCode = Upper(Utf8FromWide(CurrentLanguage()));
  }
  {
    RedrawScope redraw(model_);
    model_.RunKind = kind_;
  }
  // Handlers are connected only once the model has its language, run kind and configured values,
  // so a handler does not meet a half-filled model. The slides and the welcome page follow below,
  // still inside the constructor.
  SubscribePipeline();
  SubscribeView();
  InitSlides();
  InitWelcomePage();
  RedrawScope redraw(model_);
}

// Tears down in reverse order of use: the dialog thread first, since it works with the queue and
// the bus, then the ticker, the view, the resources the view points to, and last the subscriptions
// whose lambdas hold this.
WindowController::~WindowController() {
  if (dialogThread_) {
    // The user may have left the dialog open: end it, or the join waits for them.
    if (dialogPolicy_) dialogPolicy_->Cancel();
    // Destroying the thread object joins it, which is why the policy is told to cancel first.
    // Without a dialog dialogThread_ is null and the whole block is skipped.
    dialogThread_.reset();
  }
  ticker_.Keep(false);
  // The view was given raw pointers to resources_ and model_, so it has to go before the resource
  // manager is released on the next line.
  view_.reset();
  resources_.reset();
  connections_.DisconnectAll();
}

void WindowController::OnFrame() {
  // Drawing needs an open frame of the current UI context; outside one there is nothing to do.
  const ImGuiContext* ui = ImGui::GetCurrentContext();
  // WithinFrameScope comes from ImGui's internal header and is true between NewFrame and the end
  // of the frame. Drawing outside that span would trip ImGui's own checks.
  if (ui == nullptr || !ui->WithinFrameScope) return;
  view_->Draw();
  // Only what moves with time alone needs the ticker: every change of the model (progress, a
  // slide, a page) asks for its own frame, so a page that waits on its work draws nothing.
  ticker_.Keep(appcore::ui::FrameIsAnimated());
}

// ---- filling the model ------------------------------------------------------------------------

void WindowController::InitModel() {
  // Fills the model from the parsed configuration: languages, theme, product, names and the
  // addresses of the documents. Defaults step in for empty addresses, and the update prefix is
  // applied last, over configured and default addresses alike.
  RedrawScope redraw(model_);
  const ParseConfig& config = ParseConfig::Instance();
  const WebSetupSettings& settings = config.WebSetupSettings;
  const AppSettings& primary = config.PrimaryAppSettings();
  for (auto& [code, name] : MakeLanguageList()) {
    const std::wstring wide = WideFromUtf8(code);
    // A language is offered only if it has a dictionary and is also listed in the configuration.
    // The comparison uses the code as it came, before Upper, so the configured list must be
    // written in the same case as the dictionaries' codes.
    if (std::find(settings.Languages.begin(), settings.Languages.end(), wide) !=
        settings.Languages.end()) {
      model_.Languages.emplace_back(Upper(code), name);
    }
  }
  model_.Theme = ThemeFromName(settings.Theme);
  model_.AppKind = AppKindFromName(primary.InternalName);
  model_.Mode = settings.FirmwareType;
  model_.BrandName = ProductWord();
  model_.AppName = ShownProductName(primary);
  // Without a primary install type the model keeps the value of CanSelectInstallPath it was
  // constructed with.
  if (const std::optional<InstallPackage> type = config.PrimaryInstallType()) {
    model_.CanSelectInstallPath = type->CanSelectInstallPath;
  }
  const UrlsInfo& urls = settings.UrlsInfo;
  // An empty configured string counts as not set. The fallback is taken by value because the
  // callers build it on the spot, and the result is a copy, so nothing refers to the temporary
  // afterwards.
  const auto orDefault = [](const std::wstring& configured, std::wstring fallback) {
    return configured.empty() ? fallback : configured;
  };
  const std::wstring main = kMainSite;
  model_.LicenseAgreement = orDefault(urls.LicenseAgreement, main + L"/reglament");
  model_.PersonalData =
      orDefault(urls.PersonalData, std::wstring(kCompanySite) + L"/uc_data/personal_data.pdf");
  model_.WhatRead = orDefault(urls.WhatRead, main + L"/");
  // The default is the update server's address followed directly by the product's UpdateUrlName,
  // with no separator added, so any slash between them has to be part of one of the two strings.
  model_.Download = orDefault(urls.Download, std::wstring(kUpdateServer) + primary.UpdateUrlName);
  model_.Requirements = orDefault(urls.Requirements, main + L"/help/olnet/quor3olnet/requirements");
  model_.ConfigureAntivirus =
      orDefault(urls.ConfigureAntivirus, main + L"/help/start/teh_terms/windows");
  if (const auto prefix = GetUpdatePrefix(context_->options, primary.InternalName)) {
    // Iterates over pointers because the strings must be changed in place; a list of the strings
    // themselves would hold copies, and the prefix would be lost.
    for (std::wstring* url : {&model_.LicenseAgreement, &model_.PersonalData, &model_.WhatRead,
                              &model_.Download, &model_.Requirements, &model_.ConfigureAntivirus}) {
      ApplyUpdatePrefix(*url, *prefix);
    }
  }
}

// Shows the configured preview slides in their order. UpdateSlidesForInstallType may later replace
// them when the user starts an installation of the right-hand type.
void WindowController::InitSlides() {
  RedrawScope redraw(model_);
  model_.Slides.clear();
  for (const PreviewInfo& item : ParseConfig::Instance().WebSetupSettings.PreviewInfo) {
    model_.Slides.emplace_back(item.Resource, Utf8FromWide(item.Title), Utf8FromWide(item.Info));
  }
  // Clearing and refilling the container leaves the old iterator invalid, so it is set again after
  // the last insertion. With no configured slides begin() equals end(), a state the NextSlide
  // handler checks for.
  model_.CurrentSlide = model_.Slides.begin();
}

// Copies the configured welcome page first and then lets the product kind override parts of it.
// The order matters: a product's rule has to win over the configuration, and the kind comes from
// InitModel.
void WindowController::InitWelcomePage() {
  RedrawScope redraw(model_);
  const WebSetupSettings& settings = ParseConfig::Instance().WebSetupSettings;
  const WelcomeInfo& welcome = settings.WelcomeInfo;
  model_.WelcomeTitle = Utf8FromWide(welcome.Title);
  // A missing version card leaves the model's card as it was, so on a fresh model there is none to
  // show.
  if (welcome.LeftVersionInfo) model_.LeftVersionInfo = ToVersionInfo(*welcome.LeftVersionInfo);
  if (welcome.RightVersionInfo) model_.RightVersionInfo = ToVersionInfo(*welcome.RightVersionInfo);
  model_.DrawAutoStart = welcome.DrawAutoStart;
  model_.DrawCreateShortcut = welcome.DrawCreateShortcut;
  model_.IsLeftVersionChoosen = welcome.IsLeftVersionChoosen;
  model_.InstallTypeLeft = Utf8FromWide(welcome.InstallTypeLeft);
  model_.InstallTypeRight = Utf8FromWide(welcome.InstallTypeRight);
  model_.IsAutoStart = welcome.IsAutoStart;
  model_.IsCreateShortcut = welcome.IsCreateShortcut;
  model_.DrawReplaceUserInit = welcome.DrawReplaceUserInit;
  model_.IsReplaceUserInit = welcome.IsReplaceUserInit;
  model_.FeaturesInfo.clear();
  for (const auto& [icon, text] : welcome.FeaturesInfo) model_.FeaturesInfo.push_back({icon, text});
  model_.DrawRestartOS = settings.FinishInfo.DrawRestartOS;
  model_.IsRestartOS = settings.FinishInfo.IsRestartOS;
  // The cases change mainly what is drawn. Where DrawCreateShortcut is cleared, IsCreateShortcut
  // keeps its configured value, and OnStartInstall still sends that value to the pipeline although
  // the user sees no box for it.
  switch (model_.AppKind) {
    case AppKind::Dravik:
    case AppKind::Wexor:
    case AppKind::Yarrin:
      model_.DrawCreateShortcut = false;
      break;
    case AppKind::Olnet:
      // For this product the title is fixed here, whatever the configuration says, and the
      // auto-start box is shown. Resetting both version cards below also undoes what was copied
      // from the configuration a few lines earlier.
      model_.WelcomeTitle = "Доступ к дополнительным инструментам и сервисам Zemo";
      model_.DrawAutoStart = true;
      model_.DrawCreateShortcut = false;
      model_.LeftVersionInfo.reset();
      model_.RightVersionInfo.reset();
      break;
    default:
      break;
  }
  model_.CurrentSlide = model_.Slides.begin();
}

// ---- the pipeline's slots ---------------------------------------------------------------------

void WindowController::SubscribePipeline() {
  // Makes a handler that does nothing but switch the page. The inner lambda takes const auto&, so
  // one factory serves slots of different types; this and state are captured by value, since the
  // handler outlives this method.
  const auto page = [this](PageState state) {
    return [this, state](const auto&) {
      RedrawScope redraw(model_);
      model_.PageState = state;
    };
  };
  Subscribe<UI::Slot::UiTesting>(connections_, [this](const UI::Slot::UiTesting&) {
    RedrawScope redraw(model_);
    model_.UiTesting = true;
  });
  Subscribe<UI::Slot::CheckEnvironment>(connections_, page(PageState::CheckEnvironment));
  Subscribe<UI::Slot::AlreadyInstalled>(connections_, page(PageState::AlreadyInstalled));
  Subscribe<UI::Slot::OSSupportMaybe>(connections_, page(PageState::OSSupportMaybe));
  Subscribe<UI::Slot::Welcome>(connections_, page(PageState::Welcome));
  Subscribe<UI::Slot::Update>(connections_, [this](const UI::Slot::Update& update) {
    RedrawScope redraw(model_);
    // The usual page is the starting choice, and the options may replace it. Importance is tested
    // first, so a run marked both important and obsolete shows the important page.
    model_.PageState = PageState::UsualUpdate;
    const ProgramOptions& options = context_->options;
    if (options.important.value.value_or(false)) {
      model_.PageState = PageState::ImportantUpdate;
    } else if (options.obsolete.value.value_or(false)) {
      model_.PageState = PageState::ObsoleteUpdate;
    }
    // Without the option the page speaks of 120 days. The value is set for the three update pages
    // alike, not just the obsolete one.
    model_.DaysWithoutUpdate = options.obsolence_days.value.value_or(120);
    // Both versions must be known; with one of them empty the pair is not set, so the page is not
    // given half of a comparison.
    if (!update.availableVersion.empty() && !update.installedVersion.empty()) {
      model_.Versions.emplace(update.installedVersion, update.availableVersion);
    }
  });
  Subscribe<UI::Slot::SetChangelog>(connections_, [this](const UI::Slot::SetChangelog& slot) {
    RedrawScope redraw(model_);
    model_.Changelog.reset();
    if (slot.changelog.empty()) return;
    // The page has room for a short digest, so three lines are taken in the order of the
    // changelog, with added before changed before removed within a version. If the first version
    // has two added lines and one changed line, later versions contribute nothing.
    constexpr std::size_t kLines = 3;
    // Holds pointers into the slot's changelog, which stay valid because the text is joined before
    // this handler returns. Do not keep this vector beyond the call.
    std::vector<const std::string*> lines;
    for (const auto& [version, entry] : slot.changelog) {
      for (const auto* list : {&entry.added, &entry.changed, &entry.removed}) {
        for (const std::string& line : *list) {
          if (lines.size() < kLines) lines.push_back(&line);
        }
      }
    }
    std::string text;
    for (const std::string* line : lines) {
      // The line break goes before a line that has a predecessor, so the text has no trailing
      // break. Two lines give "• a", a break and "• b". If the entries hold no lines, Changelog
      // becomes an empty string rather than staying reset.
      if (!text.empty()) text += "\n";
      text += "• " + *line;
    }
    model_.Changelog = std::move(text);
  });
  Subscribe<UI::Slot::SetChangelogDetailsUrl>(
      connections_, [this](const UI::Slot::SetChangelogDetailsUrl& slot) {
        RedrawScope redraw(model_);
        model_.ChangelogDetailsUrl = slot.url;
        const ParseConfig& config = ParseConfig::Instance();
        // The address arrives with the slot, long after InitModel has prefixed the others, so it
        // needs the same treatment here. WhatNewClicked later opens the result.
        if (const auto prefix = GetUpdatePrefix(context_->options, config.PrimaryInternalName())) {
          ApplyUpdatePrefix(model_.ChangelogDetailsUrl, *prefix);
        }
      });
  Subscribe<UI::Slot::Download>(connections_, page(PageState::Download));
  Subscribe<UI::Slot::Setup>(connections_, page(PageState::Setup));
  Subscribe<UI::Slot::Analyze>(connections_, page(PageState::Analyze));
  Subscribe<UI::Slot::Finish>(connections_, page(PageState::Finish));
  // Switches the page and builds its content in the same handler, so the Fail page is not drawn
  // with the text of an earlier error.
  Subscribe<UI::Slot::Fail>(connections_, [this](const UI::Slot::Fail& slot) {
    RedrawScope redraw(model_);
    model_.PageState = PageState::Fail;
    GenerateErrorMessage(slot.error);
  });
  Subscribe<UI::Slot::NextSlide>(connections_, [this](const UI::Slot::NextSlide&) {
    RedrawScope redraw(model_);
    // The test against end() comes first, because std::next on end() is undefined; that is the
    // case of an empty list. The second test stops at the last slide: with three slides two
    // signals reach the third, and further ones change nothing.
    if (model_.CurrentSlide != model_.Slides.end() &&
        std::next(model_.CurrentSlide) != model_.Slides.end()) {
      ++model_.CurrentSlide;
    }
  });
  Subscribe<status::Progress>(connections_, [this](const status::Progress& progress) {
    RedrawScope redraw(model_);
    logging::LogFormatted(GenericLogLevel::kTrace, kHandlerScope, L"Set progress bar to %1%",
                          progress.percent);
    // Caps the percentage at 100 but has no lower bound, so senders must not report negative
    // values. This path leaves the byte counters and the slide threshold alone; those belong to
    // OnProgressStage.
    model_.Progress = std::min(progress.percent, 100);
  });
  Subscribe<status::ProgressStage>(connections_, [this](const status::ProgressStage& stage) {
    OnProgressStage(stage.kind, stage.done, stage.total);
  });
}

// Turns byte counts into a percentage and also drives the slides: one step when a stage starts and
// one about halfway through it. The steps go out as NextSlide signals, so the handler above stays
// the one place that moves CurrentSlide.
void WindowController::OnProgressStage(std::int32_t stage, std::uint64_t done,
                                       std::uint64_t total) {
  RedrawScope redraw(model_);
  logging::LogFormatted(GenericLogLevel::kTrace, kHandlerScope, L"Got progress len %1%", done);
  logging::LogFormatted(GenericLogLevel::kTrace, kHandlerScope, L"Got progress total %1%", total);
  model_.DownloadedBytes = done;
  model_.TotalBytes = total;
  // Integer division rounds down: 1 of 3 bytes gives 100 / 3 = 33. A total of 0, meaning the size
  // is not known, skips the division and keeps the last percentage.
  if (total != 0) model_.Progress = static_cast<std::int32_t>(done * 100 / total);
  // More bytes than announced would give over 100, for example 120 of 100 gives 120, which is cut
  // back to 100 before the slide test reads it.
  if (model_.Progress >= 101) model_.Progress = 100;
  logging::LogFormatted(GenericLogLevel::kTrace, kHandlerScope, L"Got progress persent %1%",
                        model_.Progress);
  appcore::EventBus& bus = context_->app.event_bus;
  // With NextSlideAt at 50, a progress of 50 moves one slide on and raises the threshold to 100.
  // The second condition then fails, since 100 is above 99, so the halfway step happens once per
  // stage however many reports follow.
  if (model_.Progress >= model_.NextSlideAt && model_.NextSlideAt <= 99) {
    model_.NextSlideAt += 50;
    appcore::Emit(bus, UI::Slot::NextSlide{});
  }
  // A new stage starts its own count: the threshold goes back to 50 and a slide step marks the
  // change. ProgressStage must be stored here, or each later report of this stage would count as a
  // new one.
  if (stage != model_.ProgressStage) {
    model_.NextSlideAt = 50;
    model_.ProgressStage = stage;
    appcore::Emit(bus, UI::Slot::NextSlide{});
  }
}

// ---- the view's signals -----------------------------------------------------------------------

void WindowController::SubscribeLanguageAndClosing() {
  // The lambdas below capture this local reference by reference, which binds them to the bus
  // itself and not to the local name. They therefore stay valid after the method returns, as long
  // as the context's bus lives.
  appcore::EventBus& bus = context_->app.event_bus;
  // 1: language and closing.
  Subscribe<View::LanguageSelected>(connections_, [this, &bus](const View::LanguageSelected& s) {
    RedrawScope redraw(model_);
    model_.LanguageCode = s.Code;
    const std::wstring code = WideFromUtf8(s.Code);
    // The language has to change before CheckInstallPath runs at the end of this handler, because
    // that call composes the path warning anew and would otherwise translate it into the old
    // language.
    SetLang(code);
    appcore::Emit(bus, UI::Signal::SetLanguage{code});
    CheckInstallPath();
  });
  Subscribe<View::CancelInstallClicked>(
      connections_, [this](const View::CancelInstallClicked&) { OnCancelInstall(); });
  Subscribe<View::CancelInstallDecision<false>>(connections_,
                                                [this](const View::CancelInstallDecision<false>&) {
                                                  RedrawScope redraw(model_);
                                                  model_.CancelPopupOpen = false;
                                                });
  Subscribe<View::CancelInstallDecision<true>>(
      connections_, [&bus](const View::CancelInstallDecision<true>&) {
        // The user confirmed the popup that OnCancelInstall opened. Declining it just closes the
        // popup and leaves the page and the running work as they were.
        appcore::Emit(bus, status::RequestExit{kExitClosed});
      });
  // The window manager's close answers as the top bar's close entry.
  Subscribe<appcore::Events::System::Signal::ExitRequested>(
      connections_, [this](const appcore::Events::System::Signal::ExitRequested&) {
        // While one of these four pages is shown, the window manager's close request is ignored. A
        // UI test run is the exception: there it goes on to OnCancelInstall like on the other
        // pages.
        switch (model_.PageState) {
          case PageState::CheckEnvironment:
          case PageState::Download:
          case PageState::Setup:
          case PageState::Analyze:
            if (!model_.UiTesting) return;
            break;
          default:
            break;
        }
        OnCancelInstall();
      });
}

void WindowController::SubscribeDocuments() {
  // 2: documents.
  Subscribe<View::LicenseAgreementClickedEvent>(connections_,
                                                [this](const View::LicenseAgreementClickedEvent&) {
                                                  RedrawScope redraw(model_);
                                                  // The model keeps addresses as wide strings, and
                                                  // OpenUrl takes UTF-8. The address is read at the
                                                  // click rather than captured at subscription, so the
                                                  // handler opens what the model holds then.
                                                  OpenUrl(Utf8FromWide(model_.LicenseAgreement));
                                                });
  Subscribe<View::PersonalDataClickedEvent>(connections_,
                                            [this](const View::PersonalDataClickedEvent&) {
                                              RedrawScope redraw(model_);
                                              OpenUrl(Utf8FromWide(model_.PersonalData));
                                            });
  Subscribe<View::WhatReadClickedEvent>(connections_, [this](const View::WhatReadClickedEvent&) {
    RedrawScope redraw(model_);
    OpenUrl(Utf8FromWide(model_.WhatRead));
  });
  Subscribe<View::RequirementsClickedEvent>(connections_,
                                            [this](const View::RequirementsClickedEvent&) {
                                              RedrawScope redraw(model_);
                                              OpenUrl(Utf8FromWide(model_.Requirements));
                                            });
}

// Connects what the user does on the pages to the model and the pipeline. Handlers that simply
// store a choice write the model; those that move the installation on emit a signal and leave the
// page change to the pipeline's slots.
void WindowController::SubscribeView() {
  appcore::EventBus& bus = context_->app.event_bus;
  SubscribeLanguageAndClosing();
  SubscribeDocuments();
  // 3, 4: going on from the OS-support and the already-installed pages.
  Subscribe<View::AttemptSetupClicked>(connections_, [&bus](const View::AttemptSetupClicked&) {
    appcore::Emit(bus, UI::Signal::Welcome{});
  });
  // StartSetupClicked has two subscriptions. This one announces the reinstall to the pipeline; the
  // next one records it in the model and asks for the welcome page. Removing either leaves half of
  // the step undone.
  Subscribe<View::StartSetupClicked>(connections_, [&bus](const View::StartSetupClicked&) {
    appcore::Emit(bus, Signal::StartReinstall{});
  });
  Subscribe<View::StartSetupClicked>(connections_, [this, &bus](const View::StartSetupClicked&) {
    {
      // The inner block ends the RedrawScope before the Welcome signal is emitted, so the change
      // of Reinstall is complete by the time that signal is handled.
      RedrawScope redraw(model_);
      model_.Reinstall = true;
    }
    appcore::Emit(bus, UI::Signal::Welcome{});
  });
  // 5: the welcome page's choices.
  Subscribe<View::SetInstallType>(connections_, [this](const View::SetInstallType& s) {
    RedrawScope redraw(model_);
    model_.IsLeftVersionChoosen = s.LeftChosen;
    // Check::Path is given the install type, so a folder accepted for one version may be refused
    // for the other, and the verdict has to be renewed after the choice changes.
    CheckInstallPath();
  });
  // Makes a handler that copies the signal's Value into one bool of the model. The pointer to
  // member is captured by value, so one lambda serves signals of different types, provided they
  // have a Value field.
  const auto flag = [this](bool WindowModel::*field) {
    return [this, field](const auto& s) {
      RedrawScope redraw(model_);
      model_.*field = s.Value;
    };
  };
  Subscribe<View::AutoStart>(connections_, flag(&WindowModel::IsAutoStart));
  Subscribe<View::ReplaceUserInit>(connections_, flag(&WindowModel::IsReplaceUserInit));
  Subscribe<View::RestartOS>(connections_, flag(&WindowModel::IsRestartOS));
  Subscribe<View::CreateShortcut>(connections_, flag(&WindowModel::IsCreateShortcut));
  Subscribe<View::SetupDefender>(connections_, flag(&WindowModel::IsSetupDefender));
  // CheckInstallPath writes this flag too: it shows the cloud when the path fails and hides it
  // when the path passes. The user's own opening or closing therefore lasts until the next check.
  Subscribe<View::ShowDangerCloud>(connections_, flag(&WindowModel::DangerCloudShown));
  SubscribeFolderDialog();
  Subscribe<View::StartInstallClicked>(
      connections_, [this](const View::StartInstallClicked&) { OnStartInstall(); });
  // 6: the low-speed hint.
  Subscribe<View::ShowLowSpeedCloud>(connections_, flag(&WindowModel::LowSpeedCloudShown));
  {
    RedrawScope redraw(model_);
    model_.LowSpeed = false;
  }
  {
    RedrawScope redraw(model_);
    model_.LowSpeedCloudShown = false;
  }
  // 7, 8: the error and finish pages.
  Subscribe<View::RetryInstallClicked>(connections_,
                                       [this, &bus](const View::RetryInstallClicked&) {
                                         RedrawScope redraw(model_);
                                         appcore::Emit(bus, UI::Signal::Retry{});
                                       });
  Subscribe<View::FinishInstallClicked>(
      connections_, [this, &bus](const View::FinishInstallClicked&) {
        RedrawScope redraw(model_);
        // The other run kinds go straight to the exit request. For these two the restart choice is
        // emitted first, so that it has been handed over before the program is asked to end.
        if (kind_ == kWindowedInstall || kind_ == kWindowedUpdate) {
          appcore::Emit(bus, UI::Signal::FinishInstall{
                                 RunParams{{"IsRestartOS", RunParamFlag(model_.IsRestartOS)}}});
        }
        appcore::Emit(bus, status::RequestExit{kExitFinished});
      });
  // 9: the update pages.
  Subscribe<View::HoldOverClicked>(connections_, [this, &bus](const View::HoldOverClicked&) {
    RedrawScope redraw(model_);
    appcore::Emit(bus, status::RequestExit{kExitPostponed});
  });
  // An update starts from the configured choices, not from the model's, because the update pages
  // do not pass through the welcome page's boxes. Install location and type are not among the
  // parameters, unlike in OnStartInstall.
  Subscribe<View::UpdateClicked>(connections_, [&bus](const View::UpdateClicked&) {
    const WelcomeInfo& welcome = ParseConfig::Instance().WebSetupSettings.WelcomeInfo;
    appcore::Emit(bus, UI::Signal::StartDownload{RunParams{
                           {"AutoRun", RunParamFlag(welcome.IsAutoStart)},
                           {"IsReplaceUserInit", RunParamFlag(welcome.IsReplaceUserInit)},
                           {"CreateShortcut", RunParamFlag(welcome.IsCreateShortcut)},
                       }});
  });
  Subscribe<View::WhatNewClicked>(connections_, [this](const View::WhatNewClicked&) {
    RedrawScope redraw(model_);
    OpenUrl(Utf8FromWide(model_.ChangelogDetailsUrl));
  });
  // 10: the proxy menu.
  SubscribeProxyMenu();
}

void WindowController::OnCancelInstall() {
  RedrawScope redraw(model_);
  appcore::EventBus& bus = context_->app.event_bus;
  // The update, finish and error pages have no work in progress to lose, so they request the exit
  // at once. Elsewhere the popup asks first, and the exit waits for CancelInstallDecision<true>.
  switch (model_.PageState) {
    case PageState::UsualUpdate:
    case PageState::ImportantUpdate:
    case PageState::ObsoleteUpdate:
    case PageState::Finish:
      appcore::Emit(bus, status::RequestExit{kExitClosed});
      break;
    case PageState::Fail:
      appcore::Emit(bus, status::RequestExit{kExitClosedOnError});
      break;
    default:
      model_.CancelPopupOpen = true;
      break;
  }
}

// Gathers the welcome page's choices into string parameters for the pipeline. The slides are
// settled before StartDownload is emitted, since the first progress report may already ask for the
// next one.
void WindowController::OnStartInstall() {
  RedrawScope redraw(model_);
  model_.Progress = 0;
  UpdateSlidesForInstallType();
  RunParams params{
      {"InstallLocation", model_.InstallLocation},
      {"AutoRun", RunParamFlag(model_.IsAutoStart)},
      {"IsReplaceUserInit", RunParamFlag(model_.IsReplaceUserInit)},
      {"InstallType",
       model_.IsLeftVersionChoosen ? model_.InstallTypeLeft : model_.InstallTypeRight},
      {"CreateShortcut", RunParamFlag(model_.IsCreateShortcut)},
      {"SetupDefender", RunParamFlag(model_.IsSetupDefender)},
  };
  appcore::Emit(context_->app.event_bus, UI::Signal::StartDownload{std::move(params)});
}

// Common way out for the documents and the error page's links. Expects UTF-8, and gives
// OpenDocument the context's async thread to work with.
void WindowController::OpenUrl(std::string_view url) { OpenDocument(context_->async_thread, url); }

// ---- the folder dialog and the install path ---------------------------------------------------

void WindowController::SubscribeFolderDialog() {
  Subscribe<View::SelectFolderClickedEvent>(
      connections_, [this](const View::SelectFolderClickedEvent&) {
        // The thread object exists from the click until EndFolderDialog, so a second click while
        // the dialog is open does nothing.
        if (dialogThread_) return;
        // A path that failed its check is no useful place to start, so the dialog then gets an
        // empty string instead.
        const std::string start = model_.InstallPathValid ? model_.InstallLocation : std::string();
        // The policy is shared with the thread: the controller keeps its own pointer so that the
        // destructor can cancel a dialog that is still open.
        dialogPolicy_ = std::make_shared<FileDialogThreadPolicy>(context_->app.logic_queue,
                                                                 context_->app.event_bus, start);
        dialogThread_ = std::make_unique<appcore::generic::threading::ControlledThread>(
            kDialogThreadName, dialogPolicy_);
        RedrawScope redraw(model_);
        model_.FolderDialogOpen = true;
        // Started last, when the thread, the policy and the open flag are already in place, so an
        // answer from a very quick dialog finds the state that EndFolderDialog is to clear.
        dialogThread_->Start();
      });
  Subscribe<View::SelectFolderCancelled>(connections_, [this](const View::SelectFolderCancelled&) {
    RedrawScope redraw(model_);
    EndFolderDialog();
  });
  Subscribe<UI::Signal::SetPreferences>(
      connections_, [this](const UI::Signal::SetPreferences& preferences) {
        RedrawScope redraw(model_);
        model_.InstallLocation = preferences.installLocation;
        // AppDirectory may give nothing for this location; then the previous InstallDirectory
        // stays, while InstallLocation has already taken the new value. Unlike TakeInstallPath,
        // this handler stores the location as it arrives, without normalising it.
        if (auto directory = Helper::AppDirectory(ParseConfig::Instance().PrimaryAppSettings(),
                                                  preferences.installLocation, false)) {
          model_.InstallDirectory = std::move(*directory);
        }
        model_.InstallPathChanged = true;
        CheckInstallPath();
      });
  Subscribe<View::SetInstallPath>(connections_, [this](const View::SetInstallPath& s) {
    RedrawScope redraw(model_);
    logging::LogFormatted(GenericLogLevel::kTrace, kHandlerScope, L"SetInstallPath: %1%",
                          Helper::DisplayPath(s.Path));
    // A chosen folder and an end of the dialog come together here. EndFolderDialog also does no
    // harm when the path did not come from a dialog, since resetting empty pointers has no effect.
    TakeInstallPath(s.Path);
    EndFolderDialog();
  });
  Subscribe<View::InstallPathBufferUpdated>(connections_,
                                            [this](const View::InstallPathBufferUpdated&) {
                                              // The path box has copied the directory.
                                              model_.InstallPathChanged = false;
                                            });
}

// Runs for both outcomes, a chosen folder and a cancelled dialog. Resetting the thread joins it,
// so the policy is released only after the thread has finished, and the next click can open a new
// dialog.
void WindowController::EndFolderDialog() {
  dialogThread_.reset();
  dialogPolicy_.reset();
  model_.FolderDialogOpen = false;
}

void WindowController::TakeInstallPath(const std::string& path) {
  // Set before the path is judged, so that a refused path also makes the path box copy
  // InstallDirectory again and drop what was typed. InstallPathBufferUpdated clears the flag.
  model_.InstallPathChanged = true;
  // Paths are bytes: the path goes on as it came.
  const std::filesystem::path typed(path);
  // An empty string is not absolute either and ends here too. Nothing but the changed flag is
  // touched, so the earlier location, directory and verdict still belong together.
  if (!typed.is_absolute()) {
    logging::Log(
        GenericLogLevel::kWarning,
        L"The install path is not absolute; the previous one stays: " + Helper::DisplayPath(path),
        "WindowController::SetInstallPath");
    return;
  }
  // "a/../b" and "a/./" name the folder they lead to; a trailing "/" names the same folder.
  std::string chosen = typed.lexically_normal().string();
  while (chosen.size() > 1 && chosen.back() == '/') chosen.pop_back();
  // By now "/opt/a/../b/" has become "/opt/b". The size test in the loop keeps the root as "/"
  // instead of emptying it. If AppDirectory gives nothing, the previous directory stays and the
  // location below is derived from that one.
  if (auto directory =
          Helper::AppDirectory(ParseConfig::Instance().PrimaryAppSettings(), chosen, false)) {
    model_.InstallDirectory = std::move(*directory);
  }
  // The location is taken back from the directory, two levels up: "/opt/x/y" gives "/opt/x" and
  // then "/opt". The two therefore agree even when AppDirectory has changed or refused the chosen
  // folder.
  model_.InstallLocation =
      boost::filesystem::path(model_.InstallDirectory).parent_path().parent_path().string();
  CheckInstallPath();
}

// Judges the location now in the model and renews the three fields that depend on it: validity,
// warning and cloud. It must be called again after a change of location, install type or language,
// as the handlers above do.
void WindowController::CheckInstallPath() {
  RedrawScope redraw(model_);
  ErrorInfo error;
  const std::wstring type =
      WideFromUtf8(model_.IsLeftVersionChoosen ? model_.InstallTypeLeft : model_.InstallTypeRight);
  // Check::Path reports its reason through error, which the warning below reads, so the check has
  // to come first. The working directory is passed along, derived from the log path option.
  model_.InstallPathValid = Check::Path(model_.InstallLocation, type, error,
                                        Helper::WorkDirectory(context_->options.log_path.value));
  model_.InstallPathWarning = FormatTranslated(GetErrorMessage(error).Info, error.arguments);
  model_.DangerCloudShown = !model_.InstallPathValid;
}

// ---- the error page ---------------------------------------------------------------------------

void WindowController::GenerateErrorMessage(const ErrorInfo& error) {
  RedrawScope redraw(model_);
  ErrorMessage message = ErrorPageMessage(error, ParseConfig::Instance());
  // Copied out before message is moved into the link context on the next line; afterwards its
  // Title could no longer be relied on.
  std::string header = message.Title;
  // The context carries copies of the two addresses and of the message, but a plain pointer to
  // this controller. That holds because the drawer is stored in model_, which is a member of the
  // controller.
  LinkContext link{this, model_.ConfigureAntivirus, model_.Download, std::move(message)};
  model_.ErrorPage =
      installer::ErrorPage{std::move(header), ErrorTextDrawer(error, std::move(link))};
}

void WindowController::OnErrorTextLink(const LinkContext& context, std::string_view key,
                                       std::pair<float, float> cursor) {
  // Called by the drawer without an object, so the controller comes from the context. The key is
  // the name of the link inside the error text; a key that matches none of the branches does
  // nothing.
  WindowController& controller = *context.controller;
  if (key == "url") {
    controller.OpenUrl(context.Message.Url);
  } else if (key == "proxy") {
    RedrawScope redraw(controller.model_);
    // Opening the menu is a request the view answers in a later draw, so the anchor is stored with
    // it. An older close request is withdrawn, and the stored proxy settings are loaded so that
    // the menu opens with current values.
    controller.model_.ProxyMenuAnchor = cursor;
    controller.model_.ProxyMenuOpenRequest = true;
    controller.model_.ProxyMenuCloseRequest = false;
    controller.LoadProxySettings();
  } else if (key == "source") {
    controller.OpenUrl(kConsumerSite);
  } else if (key == "update") {
    // Built from the update server and the product's name directly, whereas "download" uses the
    // address in the context, which may be configured and carry the update prefix.
    controller.OpenUrl(Utf8FromWide(std::wstring(kUpdateServer) +
                                    ParseConfig::Instance().PrimaryAppSettings().UpdateUrlName));
  } else if (key == "download") {
    controller.OpenUrl(Utf8FromWide(context.Download));
  } else if (key == "antivirus") {
    controller.OpenUrl(Utf8FromWide(context.ConfigureAntivirus));
  }
}

// ---- the proxy menu ---------------------------------------------------------------------------

void WindowController::SubscribeProxyMenu() {
  Subscribe<View::ResetStorageInit>(connections_, [this](const View::ResetStorageInit&) {
    RedrawScope redraw(model_);
    model_.ProxyInputsLoaded = true;
  });
  Subscribe<View::ProxyMenuShowed>(connections_, [this](const View::ProxyMenuShowed&) {
    RedrawScope redraw(model_);
    // The view reports that the menu is up, so both requests have been answered. Left set, the
    // open request would still be there in the next frame.
    model_.ProxyMenuOpenRequest = false;
    model_.ProxyMenuCloseRequest = false;
  });
  Subscribe<View::CloseProxyMenu>(connections_, [this](const View::CloseProxyMenu&) {
    RedrawScope redraw(model_);
    model_.ProxyMenuCloseRequest = true;
  });
  Subscribe<View::ProxyOptionClicked>(connections_, [this](const View::ProxyOptionClicked& s) {
    RedrawScope redraw(model_);
    // Clicking the option already chosen changes nothing, so the previous option is not
    // overwritten and the settings are not synchronised again.
    if (s.Option == model_.ProxyOption) return;
    model_.PreviousProxyOption = model_.ProxyOption;
    model_.ProxyOption = s.Option;
    // Option 0 uses the typed fields, so the inputs are enabled and the focus goes to the first
    // empty one of server (0) and port (1). With an empty server and a filled port it is 0; with
    // both filled the focus stays as it was.
    if (s.Option == 0) {
      model_.ProxyInputsDisabled = false;
      if (model_.ProxyServer.empty()) {
        model_.ProxyFocusInput = 0;
      } else if (model_.ProxyPort.empty()) {
        model_.ProxyFocusInput = 1;
      }
    } else if (s.Option == 1 || s.Option == 2) {
      model_.ProxyInputsDisabled = true;
    }
    ApplyProxySettings();
  });
  Subscribe<View::ProxyTypeClicked>(connections_, [this](const View::ProxyTypeClicked& s) {
    {
      // The block ends the redraw scope before the settings are applied, which opens a scope of
      // its own.
      RedrawScope redraw(model_);
      model_.ProxyType = s.Type;
    }
    ApplyProxySettings();
  });
  Subscribe<View::InputChanged>(connections_, [this](const View::InputChanged& s) {
    RedrawScope redraw(model_);
    std::string* fields[] = {&model_.ProxyServer, &model_.ProxyPort, &model_.ProxyLogin,
                             &model_.ProxyPassword};
    // The order of the array is the contract with the view: 0 server, 1 port, 2 login, 3 password.
    // An index outside 0 to 3 is ignored. The text is merely stored here and applied on
    // InputDeactivated, so half-typed values are not synchronised at every key.
    if (s.Index >= 0 && s.Index < 4) *fields[s.Index] = s.Text;
  });
  Subscribe<View::InputDeactivated>(
      connections_, [this](const View::InputDeactivated&) { ApplyProxySettings(); });
  Subscribe<View::InputFocused>(connections_, [this](const View::InputFocused&) {
    RedrawScope redraw(model_);
    // The inputs have the indexes 0 to 3, so 7 names none of them. It replaces the focus request
    // made by ProxyOptionClicked once an input has the focus.
    model_.ProxyFocusInput = 7;
  });
}

std::optional<communication::InternetProxy> WindowController::BuildProxy() {
  RedrawScope redraw(model_);
  return ProxyFromFields(model_);
}

// Brings the menu's state into the shared settings through synchronizer_. Options 1 and 2 do not
// depend on the typed fields, so they are applied even when no proxy can be built from them.
void WindowController::ApplyProxySettings() {
  RedrawScope redraw(model_);
  std::optional<communication::InternetProxy> proxy = BuildProxy();
  switch (model_.ProxyOption) {
    case 0:
      // The typed fields do not make up a proxy yet, for instance just after option 0 was chosen.
      // The settings synchronised before stay in force until the fields are complete.
      if (!proxy) return;
      synchronizer_.Sync(ProxySettingsStorage(*proxy));
      break;
    case 1:
      synchronizer_.Sync(ProxySettingsStorage(UseNoProxy{}));
      break;
    case 2:
      synchronizer_.Sync(ProxySettingsStorage(UseSystemProxy{}));
      break;
    default:
      break;
  }
}

void WindowController::LoadProxySettings() {
  RedrawScope redraw(model_);
  // Reads from the same data context that synchronizer_ was built on, be it the caller's or the
  // controller's own, so the menu is filled from the settings held there.
  LoadProxyFields(model_, data_->FindOrInsert<ProxySettingsStorage>());
}

// ---- the slides -------------------------------------------------------------------------------

void WindowController::UpdateSlidesForInstallType() {
  RedrawScope redraw(model_);
  // The left version keeps the slides it has. For the right one the whole list is replaced by
  // ExtraPreviewInfo, even if that is empty, and CurrentSlide is set again because clearing the
  // list has invalidated it.
  if (model_.IsLeftVersionChoosen) return;
  model_.Slides.clear();
  for (const PreviewInfo& item : ParseConfig::Instance().WebSetupSettings.ExtraPreviewInfo) {
    model_.Slides.emplace_back(item.Resource, Utf8FromWide(item.Title), Utf8FromWide(item.Info));
  }
  model_.CurrentSlide = model_.Slides.begin();
}

}  // namespace quor::shared::setup::web::installer
