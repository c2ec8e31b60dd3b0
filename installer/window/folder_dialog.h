// The folder dialog of the welcome page: the desktop's dialog program runs on a thread of its own
// ("InstallerFileDialogThread") and its outcome comes back as a signal emitted from the logic
// queue: SetInstallPath with the chosen folder, or SelectFolderCancelled.
//   auto policy = std::make_shared<FileDialogThreadPolicy>(queue, bus, "/opt");
//   ControlledThread thread(L"InstallerFileDialogThread", policy);  thread.Start();
//   ...  policy->Cancel();   // before the thread is joined: ends a dialog the user left open
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "appcore/framework/controlled_thread.h"

namespace quor::appcore {
class EventBus;
namespace task_queue {
class TaskQueueSystem;
}
namespace native_file_manager {
class NativeFileDialog;
}
}  // namespace quor::appcore

namespace quor::shared::setup::web::installer {

class FileDialogThreadPolicy final : public appcore::generic::threading::IControlledThreadPolicy {
 public:
  // The posted results capture the queue and the bus only, never the policy's owner.
  FileDialogThreadPolicy(appcore::task_queue::TaskQueueSystem& queue, appcore::EventBus& bus,
                         std::string startFolder);

  // Asks for a folder with the title "Выберите папку для установки"; no dialog program, a
  // cancelled or a failed dialog post SelectFolderCancelled, so the window never stays disabled.
  bool ThreadMain() override;
  void OnException(const std::exception* e) override;

  // Any thread: ends the dialog program if one runs, and keeps a later one from starting.
  void Cancel();

  FileDialogThreadPolicy(const FileDialogThreadPolicy&) = delete;
  FileDialogThreadPolicy& operator=(const FileDialogThreadPolicy&) = delete;
  ~FileDialogThreadPolicy() override;

 private:
  void PostCancelled();

  appcore::task_queue::TaskQueueSystem& queue_;
  appcore::EventBus& bus_;
  std::string startFolder_;
  std::mutex mutex_;
  std::unique_ptr<appcore::native_file_manager::NativeFileDialog> dialog_;
  bool cancelled_ = false;
};

}  // namespace quor::shared::setup::web::installer
