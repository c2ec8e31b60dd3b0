// The installer's window controller (a run without a window has SilentInstallController): it
// fills the window model from the configuration, moves it from page to page on the pipeline's
// slots and progress, turns the view's signals into pipeline signals, settings, exit codes and
// opened documents, and asks for a frame after every change (and five times a second while
// something on screen moves on its own: a blinking caret, the pages of running work).
//   auto view = std::make_unique<WindowController>(&context);   // context.gui must be set
//   view->OnFrame();                                             // once per frame
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "appcore/framework/controller.h"
#include "appcore/framework/data_context.h"
#include "appcore/framework/event_bus.h"
#include "appcore/graphics/animation_frames.h"
#include "installer/pages/window_model.h"
#include "installer/window/error_messages.h"
#include "rpc/http/internet_proxy.h"

namespace quor::appcore {
class ResourceManagerWithScale;
namespace generic::threading {
class ControlledThread;
}
namespace task_queue {
class ITask;
}
}  // namespace quor::appcore

namespace quor::shared::setup::web {
struct ControllerContext;
}

namespace quor::shared::setup::web::installer {

class FileDialogThreadPolicy;
class WindowView;

// Starts making, on a thread of its own, what the first frame shows and needs no window for (the
// shadows' pictures). Called before the window is made, so that the making overlaps it.
void PrepareFirstFrame();

class WindowController final : public appcore::IController {
 public:
  struct Signal {
    // The user asked to run the installation again.
    struct StartReinstall {};
  };

  // What a click on an error-text link knows: the drawer's copies.
  struct LinkContext {
    WindowController* controller = nullptr;
    std::wstring ConfigureAntivirus;
    std::wstring Download;
    ErrorMessage Message;
  };

  // Throws std::bad_optional_access when the context has no GUI part (a run without a window),
  // before it subscribes to anything; std::invalid_argument without a context.
  explicit WindowController(ControllerContext* context);
  // Ends a folder dialog the user left open and joins its thread, stops the ticker, then lets go
  // of the view, the model and every subscription.
  ~WindowController() override;
  WindowController(const WindowController&) = delete;
  WindowController& operator=(const WindowController&) = delete;

  // Draws the window's view inside the current frame (outside one it does nothing): the frame of
  // the model's theme with the page of its state. The first frame drawn shows and focuses the OS
  // window. Starts the ticker when the frame animates (a caret blinks, or the page follows
  // running work), and stops it when it does not.
  void OnFrame() override;

  // The run's kind as it was when the controller was made.
  std::int32_t Kind() const noexcept { return kind_; }
  const WindowModel& Model() const noexcept { return model_; }

  // The install-path check of the model's location and install type: validity, warning text and
  // warning cloud.
  void CheckInstallPath();
  // The error page for the error: its header and the drawer of its text.
  void GenerateErrorMessage(const ErrorInfo& error);
  // The proxy of the menu's fields (see ProxyFromFields).
  std::optional<communication::InternetProxy> BuildProxy();
  // Stores the menu's choice where the proxy controller sees it. The proxy controller resolves it
  // (the typed proxy behind a bridge for SOCKS5, none, or the system's) and the root controller
  // hands what is then in force to the run's downloads: the window sends them nothing itself.
  void ApplyProxySettings();
  // The stored choice into the menu's fields (a default choice is stored when there is none).
  void LoadProxySettings();
  // After a start with the right-hand card, the slides of ExtraPreviewInfo.
  void UpdateSlidesForInstallType();
  // An error-text link's key: "url", "proxy", "source", "update", "download", "antivirus";
  // every other key (compared exactly) does nothing. The proxy menu opens at `cursor`.
  static void OnErrorTextLink(const LinkContext& context, std::string_view key,
                              std::pair<float, float> cursor);
  // Hands an http(s) URL to the worker's desktop opener (anything else is not opened).
  void OpenUrl(std::string_view url);

  // For tests: the periodic redraw task while something animates, else null.
  std::shared_ptr<appcore::task_queue::ITask> Ticker() const { return ticker_.Task(); }
  // For tests: the data context the proxy choice is stored in.
  appcore::DataContext& Data() noexcept { return *data_; }

 private:
  void InitModel();
  void InitSlides();
  void InitWelcomePage();
  void SubscribePipeline();
  void SubscribeView();
  // Parts of SubscribeView, in its order: the language and the ways to close, the documents.
  void SubscribeLanguageAndClosing();
  void SubscribeDocuments();
  void SubscribeFolderDialog();
  void SubscribeProxyMenu();
  void TakeInstallPath(const std::string& path);
  void EndFolderDialog();
  void OnProgressStage(std::int32_t stage, std::uint64_t done, std::uint64_t total);
  void OnCancelInstall();
  void OnStartInstall();

  ControllerContext* context_;
  appcore::ScopedConnections connections_;
  WindowModel model_;
  std::unique_ptr<appcore::ResourceManagerWithScale> resources_;
  std::unique_ptr<WindowView> view_;
  appcore::AnimationTicker ticker_;
  std::shared_ptr<FileDialogThreadPolicy> dialogPolicy_;
  std::unique_ptr<appcore::generic::threading::ControlledThread> dialogThread_;
  std::int32_t kind_;
  // The run's data context, or the controller's own when the context brings none.
  std::unique_ptr<appcore::DataContext> ownData_;
  appcore::DataContext* data_;
  appcore::DataContextSynchronizer synchronizer_;
};

}  // namespace quor::shared::setup::web::installer
