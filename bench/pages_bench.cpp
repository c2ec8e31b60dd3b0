// The CPU one frame of an installer page costs its window thread on Mesa's llvmpipe, at 640 × 560
// in an in-process window on a private Xvfb: from the interface's new frame to the renderer's
// submission of the draw data (the present is left out), measured on the thread's CPU clock.
// BM_PageFrame/<page> draws the whole window view in the page's state (frame, zones, top bar, the
// page and its pictures from the resource pack); BM_EmptyFrame, the yardstick, draws an empty
// Dear ImGui frame on the same context, and each page row shows it beside the page too: `empty_us`
// is the median of as many empty frames drawn right after the page's (at most 200). Each page case
// also counts what an idle page must not do: signals posted and frames asked for (both 0). Each
// row draws 150 frames, so the comparison's five repetitions finish in a few minutes.
//   build/bench/pages_bench --benchmark_repetitions=5 \
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// A page's case is one row of kPageCases: its name, its page state and the model it shows.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "appcore/framework/resource_manager.h"
#include "bench/installer_window_scene.h"
#include "core/locale/resource_pack.h"
#include "installer/window/window_view.h"

namespace {

using namespace quor::appcore;
namespace installer = quor::shared::setup::web::installer;

// The compiled-in resource pack, as the installer reads its pictures.
struct PackResources final : IResourceManager {
  std::span<const unsigned char> GetData(std::wstring_view name) override {
    try {
      const bin_res_pack::Bytes bytes = bin_res_pack::GetBytes(std::wstring(name));
      return {bytes.data, static_cast<std::size_t>(bytes.size)};
    } catch (const std::runtime_error&) {
      return {};
    }
  }
};

struct PageCase {
  const char* name;
  installer::PageState state;
  // Fills the model with what the page shows.
  std::function<void(installer::WindowModel&)> fill;
  // What the user did on the view before the page is measured (a popup opened), if anything.
  std::function<void(installer::WindowView&)> act = {};
};

// The welcome page's texts, choices and check boxes; its popup and path-edit cases show it too.
void FillWelcome(installer::WindowModel& model) {
  model.WelcomeTitle = "Установка Kavro Desktop";
  model.InstallDirectory = "/opt/kavro";
  model.LeftVersionInfo =
      installer::VersionInfo{"\xEE\x8C\x97", "Простая установка", "Основные возможности"};
  model.RightVersionInfo =
      installer::VersionInfo{"\xEE\x8C\x97", "Полная установка", "Все возможности и сервисы"};
  model.FeaturesInfo = {{"\xEE\x8C\x97", "Синхронизация между устройствами"},
                        {"\xEE\x8C\x97", "Шифрование данных"},
                        {"\xEE\x8C\x97", "Быстрый запуск"}};
  model.DrawAutoStart = true;
  model.DrawCreateShortcut = true;
  model.DrawReplaceUserInit = true;
}

const PageCase kPageCases[] = {
    {"error", installer::PageState::Fail,
     [](installer::WindowModel& model) {
       model.BrandName = "Zemo";
       model.AppName = "wexor";
       model.ErrorPage = installer::ErrorPage{
           "Не удалось скачать установочные пакеты",
           [] { ImGui::TextUnformatted("Проверьте подключение к интернету и попробуйте снова."); }};
     }},
    {"finish", installer::PageState::Finish,
     [](installer::WindowModel& model) {
       model.DrawRestartOS = true;
       model.IsRestartOS = true;
     }},
    {"update_with_changelog", installer::PageState::UsualUpdate,
     [](installer::WindowModel& model) {
       model.Changelog = "• Быстрее запуск\n• Новый вид окна настроек\n• Исправлены ошибки";
       model.ChangelogDetailsUrl = L"https://example.org/changelog";
       model.Versions.emplace(L"1.0.0.0", L"1.2.0.5");
     }},
    {"actual_version", installer::PageState::AlreadyInstalled, [](installer::WindowModel&) {}},
    {"os_support", installer::PageState::OSSupportMaybe, [](installer::WindowModel&) {}},
    {"welcome", installer::PageState::Welcome, FillWelcome},
    // The welcome page with each popup open: the cancel question and the language list.
    {"welcome_cancel_popup", installer::PageState::Welcome,
     [](installer::WindowModel& model) {
       FillWelcome(model);
       model.BrandName = "Kavro";
       model.AppName = "Wexor";
       model.CancelPopupOpen = true;
     }},
    {"welcome_language_popup", installer::PageState::Welcome,
     [](installer::WindowModel& model) {
       FillWelcome(model);
       model.Languages = {{"RU", "Русский"}, {"EN", "English"}, {"KK", "Қазақ"}};
       model.LanguageCode = "RU";
     },
     [](installer::WindowView& view) { view.Language(482, 61); }},
    // The welcome page while the user types the install path: the text input is active.
    {"welcome_path_edit", installer::PageState::Welcome, FillWelcome,
     [](installer::WindowView& view) {
       view.Fields().SetPathText("/opt/kavro/приложения");
       view.Fields().PathEditMode = true;
       view.Fields().PathFocusRequest = true;
     }},
    // The download with its size line, the bar and four slides from the resource pack.
    {"progress_slides", installer::PageState::Download,
     [](installer::WindowModel& model) {
       model.Progress = 37;
       model.DownloadedBytes = 38'797'312;
       model.TotalBytes = 104'857'600;
       model.Slides.clear();
       for (const wchar_t* picture :
            {L"CommonResources/task_management.png", L"CommonResources/notification_2.png",
             L"CommonResources/end.png", L"CommonResources/lost_in_space-new-bird.png"}) {
         model.Slides.emplace_back(picture, "Задачи под рукой",
                                   "Планируйте работу команды и следите за сроками в одном окне.");
       }
       model.CurrentSlide = model.Slides.begin() + 1;
     }},
    // The error page with the proxy menu open on a proxy server, as after the controller took
    // the opening and the focus request in.
    {"error_proxy_menu", installer::PageState::Fail,
     [](installer::WindowModel& model) {
       model.ErrorPage = installer::ErrorPage{"Не удалось получить актуальную версию", [] {
                                                ImGui::TextUnformatted("Настройте прокси-сервер");
                                              }};
       model.ProxyMenuAnchor = {12, 200};
       model.ProxyMenuOpenRequest = true;
       model.ProxyMenuCloseRequest = false;
       model.ProxyInputsLoaded = true;
       model.ProxyFocusInput = 7;
       model.ProxyOption = 0;
       model.ProxyInputsDisabled = false;
       model.ProxyServer = "proxy.example";
       model.ProxyPort = "3128";
     }},
};

// The installer's window with the pictures of the resource pack, for the whole run.
struct PagesScene : quor::bench::InstallerWindowScene {
  PagesScene() : InstallerWindowScene(std::make_unique<PackResources>()) {}

  // Shows the page until its fonts and pictures are made and the window has its size.
  void Show(const PageCase& page) {
    // No popup of an earlier case stays open.
    model.CancelPopupOpen = false;
    view->Fields().LanguagePopup.OpenRequested = false;
    view->Fields().LanguagePopup.CloseRequested = true;
    model.ProxyMenuOpenRequest = false;
    model.ProxyMenuCloseRequest = true;
    // Nor does the path field of an earlier case stay in its edit mode.
    view->Fields().PathEditMode = false;
    page.fill(model);
    if (page.act) page.act(*view);
    model.PageState = page.state;
    for (int frame = 0; frame < 20; ++frame) Frame([&] { view->Draw(); });
  }
};

void ReportPageDrawData(benchmark::State& state) {
  const ImDrawData* data = ImGui::GetDrawData();
  if (data == nullptr) return;
  state.counters["vertices"] = data->TotalVtxCount;
  int commands = 0;
  for (int n = 0; n < data->CmdListsCount; ++n) commands += data->CmdLists[n]->CmdBuffer.Size;
  state.counters["lists"] = data->CmdListsCount;
  state.counters["commands"] = commands;
}

PagesScene& ThePagesScene() {
  static PagesScene scene;
  return scene;
}

void BM_PageFrame(benchmark::State& state, const PageCase* page) {
  PagesScene& scene = ThePagesScene();
  if (!scene.view) {
    state.SkipWithError("no OpenGL window on a private Xvfb");
    return;
  }
  scene.Show(*page);
  scene.redraws = 0;
  scene.posts = 0;
  for (auto _ : state) state.SetIterationTime(scene.Frame([&] { scene.view->Draw(); }));
  ReportPageDrawData(state);
  state.counters["empty_us"] = quor::bench::EmptyFrameMedianMicroseconds(
      scene, static_cast<int>(std::min<benchmark::IterationCount>(state.iterations(), 200)));
  // Idle, a page posts nothing and asks for no frame.
  state.counters["redraws"] = scene.redraws;
  state.counters["posts"] = scene.posts;
}

// Frames a row draws: a frame's CPU time is steady from frame to frame, while each frame also
// waits for its present, so a fixed count keeps five repetitions of every row within minutes.
constexpr benchmark::IterationCount kFrames = 150;

void BM_EmptyFrame(benchmark::State& state) {
  quor::bench::RunEmptyFrames(state, ThePagesScene(), ReportPageDrawData);
}
BENCHMARK(BM_EmptyFrame)->Iterations(kFrames)->UseManualTime()->Unit(benchmark::kMicrosecond);

const bool kPagesRegistered = [] {
  for (const PageCase& page : kPageCases) {
    benchmark::RegisterBenchmark((std::string("BM_PageFrame/") + page.name).c_str(), BM_PageFrame,
                                 &page)
        ->Iterations(kFrames)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
