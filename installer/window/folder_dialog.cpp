// The folder dialog's thread.
#include "installer/window/folder_dialog.h"

#include <optional>
#include <utility>

#include "appcore/framework/event_bus.h"
#include "appcore/framework/task_queue.h"
#include "appcore/system/native_file_dialog.h"
#include "installer/pages/window_view_events.h"

namespace quor::shared::setup::web::installer {

namespace {

namespace native = appcore::native_file_manager;
namespace Signal = WindowViewEvents::Signal;

// Runs the folder dialog on its own thread and hands the outcome to the logic queue, where the
// signal is emitted. Cancel can come from another thread at any moment, so the dialog pointer and
// the cancelled flag are touched only under the mutex. A cancel that comes first leaves no dialog
// to open, and the run then ends as a cancelled choice.
constexpr wchar_t kDialogTitle[] = L"Выберите папку для установки";

}  // namespace

FileDialogThreadPolicy::FileDialogThreadPolicy(appcore::task_queue::TaskQueueSystem& queue,
                                               appcore::EventBus& bus, std::string startFolder)
    : queue_(queue), bus_(bus), startFolder_(std::move(startFolder)) {}

FileDialogThreadPolicy::~FileDialogThreadPolicy() = default;

bool FileDialogThreadPolicy::ThreadMain() {
  const native::NativeFileDialog* dialog = nullptr;
  {
    const std::lock_guard lock(mutex_);
    if (!cancelled_) {
      dialog_ = native::NativeFileDialog::Create();
      dialog = dialog_.get();
    }
  }
  std::optional<native::Path> chosen;
  // Called without the lock: it waits for the user's answer, and Cancel needs the mutex to end the
  // dialog meanwhile.
  if (dialog != nullptr) chosen = dialog->SelectFolder(native::Path(startFolder_), kDialogTitle);
  {
    const std::lock_guard lock(mutex_);
    // Destroyed under the lock, so Cancel finds either a live dialog or none.
    dialog_.reset();
  }
  if (chosen) {
    // Paths are bytes: the chosen folder goes on as the dialog named it.
    std::string path = chosen->string();
    queue_.Post([bus = &bus_, path = std::move(path)] {
      appcore::Emit(*bus, Signal::SetInstallPath{path});
    });
  } else {
    PostCancelled();
  }
  return true;
}

void FileDialogThreadPolicy::OnException(const std::exception*) { PostCancelled(); }

void FileDialogThreadPolicy::Cancel() {
  const std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (dialog_) dialog_->Cancel();
}

void FileDialogThreadPolicy::PostCancelled() {
  queue_.Post([bus = &bus_] { appcore::Emit(*bus, Signal::SelectFolderCancelled{}); });
}

}  // namespace quor::shared::setup::web::installer
