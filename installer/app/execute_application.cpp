// The application start: the shared objects of a run, the windowed or windowless application,
// and the start functions that register the root controller.
#include "installer/app/execute_application.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "appcore/framework/application.h"
#include "appcore/framework/async_thread.h"
#include "appcore/framework/dependency_table.h"
#include "appcore/framework/generic_log.h"
#include "appcore/graphics/draw_list.h"
#include "appcore/graphics/font_resources.h"
#include "appcore/graphics/gui_application.h"
#include "appcore/graphics/image.h"
#include "appcore/graphics/image_codec.h"
#include "appcore/graphics/test_probe.h"
#include "core/locale/resource_pack.h"
#include "installer/app/app_controller.h"
#include "installer/app/gui_settings.h"
#include "installer/app/report_to_stderr.h"
#include "installer/startup/config_sources.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/program_options.h"
#include "installer/window/window_controller.h"

namespace web {

namespace {

namespace logging = quor::appcore::generic::logging;
namespace appcore = quor::appcore;
using quor::shared::setup::web::AppController;
using quor::shared::setup::web::ByteSpan;
using quor::shared::setup::web::IsSet;
using quor::shared::setup::web::ParseConfig;
using quor::shared::setup::web::ProgramOptions;
using quor::shared::setup::web::resources::ResourceManager;

// The compiled resource pack first, then the configuration's own "Resources".
std::vector<ResourceManager::Lookup> ResourceSources() {
  std::vector<ResourceManager::Lookup> sources;
  // A name the pack does not hold is answered with nothing rather than an exception to unwind.
  sources.emplace_back([](const std::wstring& name) -> std::optional<ByteSpan> {
    const std::optional<bin_res_pack::Bytes> bytes = bin_res_pack::FindBytes(name);
    if (!bytes) return std::nullopt;
    return ByteSpan(bytes->data, static_cast<std::size_t>(bytes->size));
  });
  sources.emplace_back([](const std::wstring& name) { return ParseConfig::GetBytes(name); });
  return sources;
}

// The worker's first work (the update server's first request) waits for the window's first frame
// this long at most: on a machine of few cores it would share the processor with the window's
// start.
constexpr std::chrono::milliseconds kWorkerHeldForFirstFrame{1000};

// The line names why, as the window system's own ERROR record said it ("no display").
void ReportNoApplication() {
  NoteRunFailureWithCause(L"Could not create Application!", kGeneralErrorType);
  logging::Log(logging::GenericLogLevel::kError, L"Could not create Application!",
               "web::ExecuteApplication");
}

}  // namespace

appcore::GuiIcon DecodeProductIcon(appcore::IResourceManager& resources) {
  const std::span<const unsigned char> bytes = resources.GetData(L"product_icon.png");
  // A private copy: decoding never reads the memory a source serves.
  const std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  const std::unique_ptr<appcore::Image> image =
      appcore::ImageDecoder::DecodeImage2(copy.data(), copy.size());
  if (!image) return {};
  appcore::GuiIcon icon;
  icon.pixels = appcore::ToPackedRgba(*image);
  if (icon.pixels.empty()) return {};
  icon.width = image->Width();
  icon.height = image->Height();
  return icon;
}

appcore::GuiApplicationSettings MakeGuiSettings(const std::string& modeName,
                                                const ProgramOptions& options,
                                                appcore::IResourceManager& resources) {
  appcore::GuiApplicationSettings settings;
  settings.context.application_name = modeName;
  settings.context.title = modeName;
  settings.context.icon = DecodeProductIcon(resources);
  // Asked of the window system before the first frame: the card and its drop shadow where the
  // desktop composites, the card alone where it does not; the view keeps the window at its size.
  settings.context.width = 676;
  settings.context.height = 596;
  settings.context.opaque_width = 640;
  settings.context.opaque_height = 560;
  // One GPU counted keeps the hardware rendering candidates.
  settings.context.gpu_count = 1;
  settings.context.gpus_detected = true;
  const bool guiTest = IsSet(options.gui_test);
  settings.context.ui_testing.enabled = guiTest;
  // The test engine needs frames without waiting for input.
  settings.event_handling_mode =
      guiTest ? appcore::EventHandlingMode::kPolling : appcore::EventHandlingMode::kWaiting;
  return settings;
}

int ExecuteApplication(const std::string& modeName, const ProgramOptions& options) {
  // Declared in the order opposite to their teardown: the application goes first, then the
  // service table, the worker, the settings and the resource manager.
  ResourceManager resources(ResourceSources());
  const appcore::GuiApplicationSettings settings = MakeGuiSettings(modeName, options, resources);
  std::unique_ptr<appcore::AsyncThread> worker = appcore::AsyncThread::CreateNamed();
  appcore::DependencyTable services;
  int result = 1;

  ForgetRecordedCause();
  if (IsGuiMode(options)) {
    // What the first frame needs no window for is made while the window and its context are.
    quor::shared::setup::web::installer::PrepareFirstFrame();
    worker->Hold(kWorkerHeldForFirstFrame);
    std::unique_ptr<appcore::GuiApplication> application = appcore::GuiApplication::Create(
        settings, [&services, &options, &worker, &resources](appcore::GuiApplicationStart& start) {
          appcore::DependencyTable& table = *start.dependencies;
          table.Register<AppController>(start.Context(), start.gui_context, resources, *worker,
                                        options, services);
          table.Register<appcore::DrawListHandler>(start.frame_context.draw_list);
          appcore::DrawListHandler& handler = table.Resolve<appcore::DrawListHandler>();
          AppController& root = table.Resolve<AppController>();
          handler.Add([&root] { root.OnFrame(); });
        });
    if (!application) {
      worker->Release();
      ReportNoApplication();
    } else {
      application->GetGuiContext().Device().AddPostPresentTask(
          [held = worker.get()] { held->Release(); });
      appcore::FontResources fonts = appcore::GetBasicFontResources();
      const appcore::FontResources inter = appcore::GetInterFontResources();
      fonts.insert(fonts.end(), inter.begin(), inter.end());
      application->GetGuiContext().Interface().SetFontResources(std::move(fonts));
      // The window tests' probe, when QUOR_TEST_PROBE_DIR asks for it.
      appcore::InstallTestProbe(*application);
      result = application->Execute();
    }
  } else {
    std::unique_ptr<appcore::Application> application = appcore::Application::Create(
        [&services, &options, &worker, &resources](appcore::ApplicationStart& start) {
          start.dependencies->Register<AppController>(start.Context(), resources, *worker,
                                                      options, services);
        });
    if (!application) {
      ReportNoApplication();
    } else {
      result = application->Execute();
    }
  }
  return result;
}

}  // namespace web
