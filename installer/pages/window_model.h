// The record between the installer window's controller (its only writer) and the view, the top
// bar and the page drawers (readers in every frame). Every access holds the logic-policy mutex,
// so the model has no lock of its own.
//   WindowModel model(&bus);
//   { RedrawScope redraw(model); model.PageState = PageState::Download; }   // then a redraw
#pragma once

#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quor::appcore {
class EventBus;
class Texture;
}  // namespace quor::appcore

namespace quor::shared::setup::web::installer {

// The page the view draws.
enum class PageState : std::int32_t {
  CheckEnvironment = 0,
  AlreadyInstalled = 1,
  OSSupportMaybe = 2,
  Welcome = 3,
  Download = 4,
  Setup = 5,
  Analyze = 6,
  Fail = 7,
  Finish = 8,
  UsualUpdate = 9,
  ImportantUpdate = 10,
  ObsoleteUpdate = 11,
};

// The primary application's kind, from its configured internal name; Other for a name the
// window knows nothing particular about (its pages show the configuration as it is).
enum class AppKind : std::int32_t {
  Dravik = 0,
  Olnet = 1,
  Wexor = 2,
  Brisane = 3,
  Tumola = 4,
  Yarrin = 5,
  Nokket = 6,
  Other = 7,
};

// A picture with texts under the progress bar. The view makes the texture the first time it
// draws the slide; it goes with the slide.
struct Slide {
  std::wstring Resource;
  std::string Title;
  std::string Info;
  std::unique_ptr<appcore::Texture> Texture;
  // Its resource was missing or could not be decoded: not asked for again.
  bool PictureMissing = false;

  Slide();
  Slide(std::wstring resource, std::string title, std::string info);
  Slide(Slide&&) noexcept;
  Slide& operator=(Slide&&) noexcept;
  ~Slide();
};

// One install-type card.
struct VersionInfo {
  std::string Icon;
  std::string PrimaryText;
  std::string SecondaryText;
};

// One feature line of the install-type cards.
struct Feature {
  std::string Icon;
  std::string Text;
};

// The error page's content: its title line and the drawer of the error text with its links.
struct ErrorPage {
  std::string Header;
  std::function<void()> Drawer;
};

struct WindowModel {
  explicit WindowModel(appcore::EventBus* bus);
  WindowModel(const WindowModel&) = delete;
  WindowModel& operator=(const WindowModel&) = delete;
  ~WindowModel();

  // The checking page until the pipeline publishes a page: the welcome page drawn before the
  // environment check has sent the install location would show an empty path as refused.
  installer::PageState PageState = PageState::CheckEnvironment;
  // 0 install, 1 update, 2 uninstall.
  std::int32_t Mode = 0;
  // The root controller's run: 0 installer with a window, 1 updater, 5 UI testing.
  std::int32_t RunKind = 0;
  std::string LanguageCode = "RU";
  // (code, display name) in the order the language popup offers them.
  std::vector<std::pair<std::string, std::string>> Languages;
  // 0 LIGHT, 1 LARGE_DARK, 2 PURPLE, 3 MORWENT.
  std::int32_t Theme = 2;
  installer::AppKind AppKind = AppKind::Wexor;
  std::string BrandName;
  std::string AppName;
  std::string InstallLocation;
  std::string InstallDirectory;
  bool InstallPathChanged = false;
  bool CanSelectInstallPath = true;
  bool FolderDialogOpen = false;
  bool InstallPathValid = true;
  bool LowSpeed = false;
  bool Reinstall = false;
  // -1 until the first progress value, then 0 to 100.
  std::int32_t Progress = -1;
  std::uint64_t DownloadedBytes = 0;
  std::uint64_t TotalBytes = 0;
  std::int32_t ProgressStage = 0;
  std::int32_t NextSlideAt = 50;
  std::optional<installer::ErrorPage> ErrorPage;
  std::optional<std::string> Changelog;
  std::vector<Slide> Slides;
  // Always into Slides, or its end while the list is empty.
  std::vector<Slide>::iterator CurrentSlide;
  bool CancelPopupOpen = false;
  std::string WelcomeTitle;
  std::optional<VersionInfo> LeftVersionInfo;
  std::optional<VersionInfo> RightVersionInfo;
  bool DrawAutoStart = false;
  bool DrawCreateShortcut = false;
  std::string InstallTypeLeft = "simple";
  std::string InstallTypeRight = "full";
  bool IsLeftVersionChoosen = true;
  bool IsAutoStart = true;
  bool IsCreateShortcut = true;
  bool DrawSetupDefender = false;
  bool IsSetupDefender = false;
  bool DrawReplaceUserInit = false;
  bool IsReplaceUserInit = false;
  boost::container::small_vector<Feature, 4> FeaturesInfo;
  bool DrawRestartOS = false;
  bool IsRestartOS = false;
  bool ShowActionButton = true;
  bool ProxyInputsLoaded = false;
  // 0 HTTP, 1 SOCKS5.
  std::int32_t ProxyType = 0;
  // 0 proxy server, 1 no proxy, 2 system settings.
  std::int32_t ProxyOption = 2;
  std::int32_t PreviousProxyOption = 2;
  // The proxy input to focus: 0 server, 1 port, 2 login, 3 password; 7 none.
  std::int32_t ProxyFocusInput = 0;
  std::string ProxyServer;
  std::string ProxyPort;
  std::string ProxyLogin;
  std::string ProxyPassword;
  bool ProxyInputsDisabled = true;
  bool ProxyMenuOpenRequest = false;
  bool ProxyMenuCloseRequest = false;
  std::pair<float, float> ProxyMenuAnchor{0, 0};
  bool DangerCloudShown = false;
  std::string InstallPathWarning;
  bool LowSpeedCloudShown = false;
  std::wstring LicenseAgreement;
  std::wstring PersonalData;
  std::wstring WhatRead;
  std::wstring Download;
  std::wstring Requirements;
  std::wstring ConfigureAntivirus;
  // (installed version, available version), both non-empty when present.
  std::optional<std::pair<std::wstring, std::wstring>> Versions;
  std::wstring ChangelogDetailsUrl;
  // The required update's days without an update (option obsolence_days).
  std::uint16_t DaysWithoutUpdate = 120;
  // Under UI testing the close button is never disabled.
  bool UiTesting = false;
  // Where a change is announced; not owned.
  appcore::EventBus* Bus;
};

// Emits RedrawUiEvent on the model's bus when it ends, also when left by an exception, so that
// every change of the model is followed by a frame.
class RedrawScope {
 public:
  explicit RedrawScope(const WindowModel& model) noexcept : bus_(model.Bus) {}
  RedrawScope(const RedrawScope&) = delete;
  RedrawScope& operator=(const RedrawScope&) = delete;
  ~RedrawScope();

 private:
  appcore::EventBus* bus_;
};

}  // namespace quor::shared::setup::web::installer
