// Test support of the window controller: a configuration made in code, the headless GUI part, the
// run's data context and a record of what the controller sends on the bus.
//   WindowControllerFixture f;            // its own configuration, put back at the end
//   auto controller = f.Make();
//   appcore::Emit(f.base.bus, UI::Slot::Download{});   // f.redraws counts the frames asked for
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "appcore/framework/data_context.h"
#include "appcore/framework/events.h"
#include "appcore/framework/resource_manager.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/graphics/gui_context_null.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/tests/controller_context_fixture.h"
#include "installer/startup/tests/scoped_config.h"
#include "installer/window/window_controller.h"

namespace quor::shared::setup::web::installer::window_testing {

struct NoPictures final : appcore::IResourceManager {
  std::span<const unsigned char> GetData(std::wstring_view) override { return {}; }
};

// One primary application "wexor" (and a helper "toolbox") whose default type "simple" installs
// under /opt; three slides, one extra slide, two cards.
inline ParseConfig WindowConfig() {
  ParseConfig config;
  AppSettings primary;
  primary.Manufacturer = L"Zemo";
  primary.InternalName = L"wexor";
  primary.ProductName = L"Wexor Desktop";
  primary.UpdateUrlName = L"wexor-linux";
  InstallPackage simple;
  simple.OS = TargetPlatform::kLinux;
  simple.Type = L"simple";
  simple.PackageType = PackageType::kSh;
  simple.InstallPath = L"/opt";
  simple.CanSelectInstallPath = true;
  simple.Size = 1;
  InstallPackage full = simple;
  full.Type = L"full";
  primary.SetupSettings.InstallTypes.Types = {simple, full};
  primary.SetupSettings.InstallTypes.DefaultType = L"simple";
  AppSettings helper = primary;
  helper.InternalName = L"toolbox";
  helper.ProductName = L"Zemo Toolbox";
  config.Apps = {primary, helper};
  config.PrimaryIndex = 0;
  WebSetupSettings& settings = config.WebSetupSettings;
  settings.Primary = L"wexor";
  settings.Theme = L"MORWENT";
  settings.Languages = {L"ru", L"en"};
  settings.PreviewInfo = {
      {L"a.png", L"Один", L"Первый"}, {L"b.png", L"Два", L"Второй"}, {L"c.png", L"Три", L"Третий"}};
  settings.ExtraPreviewInfo = {{L"x.png", L"Extra", L"Только"}};
  settings.WelcomeInfo.Title = L"Установка Wexor";
  settings.WelcomeInfo.LeftVersionInfo = web::VersionInfo{L"l.svg", L"Простая", L"Быстро"};
  settings.WelcomeInfo.RightVersionInfo = web::VersionInfo{L"r.svg", L"Полная", L"Всё"};
  settings.WelcomeInfo.DrawAutoStart = true;
  settings.WelcomeInfo.DrawCreateShortcut = true;
  settings.WelcomeInfo.IsAutoStart = false;
  settings.WelcomeInfo.IsCreateShortcut = true;
  settings.WelcomeInfo.IsReplaceUserInit = true;
  settings.WelcomeInfo.FeaturesInfo.emplace_back("f.svg", "Быстрая работа");
  settings.FinishInfo.DrawRestartOS = true;
  settings.FinishInfo.IsRestartOS = true;
  return config;
}

// A test with the window's configuration, the headless GUI part and the run's data context.
class WindowControllerFixture : public appcore::testing::LogCaptureTest {
 protected:
  explicit WindowControllerFixture(ParseConfig config = WindowConfig())
      : config_(std::move(config)) {
    base.context.gui.emplace(ControllerGuiPart{*gui_, pictures_});
    base.context.data = &data;
    appcore::Subscribe<appcore::Events::System::RedrawUiEvent>(
        watch, [this](const appcore::Events::System::RedrawUiEvent&) { ++redraws; });
    appcore::Subscribe<status::RequestExit>(
        watch, [this](const status::RequestExit& e) { exits.push_back(e.code); });
    appcore::Subscribe<UI::Signal::StartDownload>(
        watch, [this](const UI::Signal::StartDownload& e) { downloads.push_back(e.params); });
  }

  std::unique_ptr<WindowController> Make() {
    return std::make_unique<WindowController>(&base.context);
  }

  web::testing::ControllerContextFixture base;
  appcore::DataContext data;
  appcore::ScopedConnections watch{base.bus};
  int redraws = 0;
  std::vector<std::int32_t> exits;
  std::vector<RunParams> downloads;

 private:
  web::testing::ScopedConfig config_;
  std::optional<appcore::GUIContext> gui_ = appcore::GuiContextNull::Create({});
  NoPictures pictures_;
};

}  // namespace quor::shared::setup::web::installer::window_testing
