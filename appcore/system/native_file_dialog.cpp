// The factory, the PATH search, the operations over command lines and the two dialects' lines.
#include "appcore/system/native_file_dialog.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <string_view>

#include "appcore/system/detail/file_dialog_commands.h"
#include "appcore/system/shell_command.h"

namespace quor::appcore::native_file_manager {

namespace {

// Builds shell command lines for an outside dialog program and turns the program's answer into
// paths. Create chooses the dialect by what FindInPath finds. The four operations of
// CommandLineFileDialog get their line from the dialect's virtual CommandLine and hand it, with
// the object's one canceller, to the readers in detail. Titles, filters and start paths are quoted
// on the way in, because the shell parses the whole line.
std::wstring Joined(const std::vector<std::wstring>& items, const wchar_t* separator) {
  return boost::algorithm::join(items, separator);
}

// Gives each filter an option of its own: "Images" with "*.png" and "*.jpg" becomes the single
// word "Images|*.png *.jpg" after --file-filter.
std::string ZenityFilters(const std::vector<FileDialogFilter>& filters) {
  std::string arguments;
  for (const FileDialogFilter& filter : filters) {
    arguments +=
        " --file-filter " + detail::QuotedText(filter.name + L"|" + Joined(filter.patterns, L" "));
  }
  return arguments;
}

// All filters in one argument, "name (patterns)|name (patterns)"; nothing without filters.
std::string KDialogFilters(const std::vector<FileDialogFilter>& filters) {
  std::vector<std::wstring> entries;
  for (const FileDialogFilter& filter : filters) {
    // A copy, since the caller's filters are const and the patterns are rewritten below.
    std::vector<std::wstring> patterns = filter.patterns;
    // kdialog's own spelling of "every file".
    for (std::wstring& pattern : patterns) {
      // Only a pattern that is exactly "*.*" changes; one such as "*.tar.*" stays as it is.
      if (pattern == L"*.*") pattern = L"*";
    }
    entries.push_back(filter.name + L" (" + Joined(patterns, L" ") + L")");
  }
  // Without this return the line would end in a quoted empty word, an extra argument for the tool.
  if (entries.empty()) return std::string();
  return " " + detail::QuotedText(Joined(entries, L"|"));
}

}  // namespace

// Walks PATH from left to right and returns the first hit, so with "/usr/local/bin:/usr/bin" a
// program in both folders is found in the first.
std::optional<std::string> FindInPath(const std::string& name) {
  const char* search = std::getenv("PATH");
  // An unset PATH ends here, while an empty one still goes through the loop once and tries "/" +
  // name.
  if (search == nullptr) return std::nullopt;
  const std::string_view entries(search);
  for (std::size_t begin = 0;;) {
    const std::size_t end = entries.find(':', begin);
    const std::string_view entry =
        entries.substr(begin, end == std::string_view::npos ? end : end - begin);
    std::string candidate = std::string(entry) + "/" + name;
    // A folder that cannot be searched (or a name too long to ask about) holds nothing for us.
    boost::system::error_code error;
    const auto status = boost::filesystem::status(Path(candidate), error);
    if (!error && boost::filesystem::exists(status)) return candidate;
    // Checked after the candidate was tried, so that the last entry, which has no colon behind it,
    // is searched too.
    if (end == std::string_view::npos) return std::nullopt;
    begin = end + 1;
  }
}

std::unique_ptr<NativeFileDialog> NativeFileDialog::Create() {
  // The path found is dropped, as the zenity dialect runs the program by its bare name; the loop
  // below passes its path on to the dialog instead.
  if (FindInPath("zenity")) return std::make_unique<NativeFileDialogLinuxZenity>();
  for (const char* program : {"kdialog", "fly-dialog"}) {
    if (auto tool = FindInPath(program)) {
      return std::make_unique<NativeFileDialogLinuxKDialog>(std::move(*tool));
    }
  }
  return nullptr;
}

std::optional<Path> CommandLineFileDialog::SelectFolder(const Path& initial_path,
                                                        const std::wstring& title) const {
  return detail::ReadSinglePath(
      CommandLine(DialogOperation::kSelectFolder, initial_path, title, {}), &canceller_);
}

std::optional<Path> CommandLineFileDialog::SaveFile(const FileDialogOptions& options) const {
  auto chosen =
      detail::ReadSinglePath(CommandLine(DialogOperation::kSaveFile, detail::StartPath(options),
                                         options.title, options.filters),
                             &canceller_);
  // A dialog without an answer must leave here, because the next line dereferences the result.
  if (!chosen) return chosen;
  return detail::WithDefaultExtension(std::move(*chosen), options.default_extension);
}

std::optional<Path> CommandLineFileDialog::OpenFile(const FileDialogOptions& options) const {
  return detail::ReadSinglePath(CommandLine(DialogOperation::kOpenFile, detail::StartPath(options),
                                            options.title, options.filters),
                                &canceller_);
}

// Relies on the program naming one file per line, so each dialect must ask for that in its
// kOpenFiles line: zenity with --separator, kdialog with --separate-output.
std::optional<std::vector<Path>> CommandLineFileDialog::OpenFiles(
    const FileDialogOptions& options) const {
  return detail::ReadPathList(CommandLine(DialogOperation::kOpenFiles, detail::StartPath(options),
                                          options.title, options.filters),
                              &canceller_);
}

std::string NativeFileDialogLinuxZenity::CommandLine(
    DialogOperation operation, const Path& start, const std::wstring& title,
    const std::vector<FileDialogFilter>& filters) const {
  std::string line = "zenity --file-selection";
  switch (operation) {
    case DialogOperation::kSelectFolder:
      line += " --directory";
      break;
    case DialogOperation::kSaveFile:
      line += " --save";
      break;
    // No flag is needed: choosing one existing file is what --file-selection does by default.
    case DialogOperation::kOpenFile:
      break;
    case DialogOperation::kOpenFiles:
      line += " --multiple";
      break;
  }
  // An empty title or start leaves its option out altogether, so zenity falls back on its own
  // default instead of getting an empty argument.
  if (!title.empty()) line += " --title " + detail::QuotedText(title);
  if (!start.empty()) line += " --filename " + detail::QuotedPath(start);
  line += ZenityFilters(filters);
  // Names are separated by a line feed, the one character the answer is split at.
  if (operation == DialogOperation::kOpenFiles) line += " --separator '\n'";
  return line;
}

// Start and filters are told apart only by position here, unlike zenity's named options, so their
// order after the operation's option is fixed.
std::string NativeFileDialogLinuxKDialog::CommandLine(
    DialogOperation operation, const Path& start, const std::wstring&,
    const std::vector<FileDialogFilter>& filters) const {
  // The tool's folder comes from PATH and may hold any character: quoted like every other word.
  std::string line = ShellQuote(tool_);
  switch (operation) {
    case DialogOperation::kSelectFolder:
      line += " --getexistingdirectory";
      break;
    case DialogOperation::kSaveFile:
      line += " --getsavefilename";
      break;
    case DialogOperation::kOpenFile:
      line += " --getopenfilename";
      break;
    case DialogOperation::kOpenFiles:
      line += " --multiple --separate-output --getopenfilename";
      break;
  }
  // Without a start the dialog opens in the current folder.
  line += start.empty() ? std::string(" .") : " " + detail::QuotedPath(start);
  // Comes after the start, which is why "." stands in for an empty one: otherwise the filter text
  // would take the place of the folder.
  line += KDialogFilters(filters);
  return line;
}

}  // namespace quor::appcore::native_file_manager
