// The desktop's own file and folder choosers: an outside dialog program (zenity, or kdialog and
// fly-dialog with kdialog's options) run through the shell, its answer read from its output.
//   auto dialog = NativeFileDialog::Create();  // null when none of the programs is on PATH
//   if (dialog) if (auto folder = dialog->SelectFolder(start, L"Choose a folder")) Use(*folder);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appcore/system/shell_command.h"
#include "core/runtime/filesystem.h"

namespace quor::appcore::native_file_manager {

using Path = filesystem::Path;

// A named set of patterns the dialog offers, e.g. "Images" with "*.png" and "*.jpg".
struct FileDialogFilter {
  std::wstring name;
  std::vector<std::wstring> patterns;
};

struct FileDialogOptions {
  Path directory;
  std::wstring file_name;
  std::wstring title;
  std::wstring default_extension;  // without the dot; added to a saved name that has none
  std::vector<FileDialogFilter> filters;
};

// The first PATH entry + "/" + name that exists (an empty entry gives "/" + name); whether it
// can be run is not checked. A folder that cannot be
// searched counts as not holding the program. Nothing when PATH is unset or nothing is found.
std::optional<std::string> FindInPath(const std::string& name);

// Each operation blocks until the program exits. A program that was cancelled, closed or failed
// (any exit status other than 0) gives no result. Output that is not UTF-8 has '?' for the bad
// bytes.
class NativeFileDialog {
 public:
  virtual ~NativeFileDialog() = default;
  // The chosen folder, trailing slashes and line feeds removed ("/" stays "/").
  virtual std::optional<Path> SelectFolder(const Path& initial_path,
                                           const std::wstring& title) const = 0;
  // The chosen name; one without an extension gets "." + default_extension when that is set.
  virtual std::optional<Path> SaveFile(const FileDialogOptions& options) const = 0;
  virtual std::optional<Path> OpenFile(const FileDialogOptions& options) const = 0;
  // The chosen files in the program's order; nothing when it named none.
  virtual std::optional<std::vector<Path>> OpenFiles(const FileDialogOptions& options) const = 0;
  // From another thread: ends the running operation (it gives no result) and makes every later
  // one give none at once. Its owner calls it before it waits for the thread that asked.
  virtual void Cancel() const = 0;

  // zenity, else kdialog, else fly-dialog, whichever PATH holds first in that order (PATH is
  // searched anew on every call); null when it holds none.
  static std::unique_ptr<NativeFileDialog> Create();
};

enum class DialogOperation { kSelectFolder, kSaveFile, kOpenFile, kOpenFiles };

// The four operations over one shell command line each: the dialects differ only in the lines.
class CommandLineFileDialog : public NativeFileDialog {
 public:
  std::optional<Path> SelectFolder(const Path& initial_path, const std::wstring& title) const final;
  std::optional<Path> SaveFile(const FileDialogOptions& options) const final;
  std::optional<Path> OpenFile(const FileDialogOptions& options) const final;
  std::optional<std::vector<Path>> OpenFiles(const FileDialogOptions& options) const final;
  void Cancel() const final { canceller_.Cancel(); }

  // The line the shell runs for the operation; `start` is the folder to show, or for the file
  // operations that folder joined with the proposed name. Folder choices have no filters.
  virtual std::string CommandLine(DialogOperation operation, const Path& start,
                                  const std::wstring& title,
                                  const std::vector<FileDialogFilter>& filters) const = 0;

 private:
  // The operations are const; ending one from another thread is not a change of the dialog.
  mutable CommandCanceller canceller_;
};

// Runs "zenity" by its bare name, which the shell looks up in PATH:
//   zenity --file-selection [--directory|--save|--multiple] [--title T] [--filename START]
//          [--file-filter 'name|pattern pattern']... [--separator '<line feed>']
class NativeFileDialogLinuxZenity final : public CommandLineFileDialog {
 public:
  std::string CommandLine(DialogOperation operation, const Path& start, const std::wstring& title,
                          const std::vector<FileDialogFilter>& filters) const override;
};

// Runs the program found on PATH (kdialog or fly-dialog) by its full path, with kdialog's
// options; titles are not passed:
//   TOOL --getexistingdirectory|--getsavefilename|--getopenfilename START|. ['name (patterns)|...']
class NativeFileDialogLinuxKDialog final : public CommandLineFileDialog {
 public:
  explicit NativeFileDialogLinuxKDialog(std::string tool) : tool_(std::move(tool)) {}
  const std::string& Tool() const noexcept { return tool_; }

  std::string CommandLine(DialogOperation operation, const Path& start, const std::wstring& title,
                          const std::vector<FileDialogFilter>& filters) const override;

 private:
  std::string tool_;
};

}  // namespace quor::appcore::native_file_manager
