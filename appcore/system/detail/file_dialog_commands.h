// Pieces of the dialog programs' command lines and the reading of their answers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "appcore/system/native_file_dialog.h"
#include "appcore/system/shell_command.h"

namespace quor::appcore::native_file_manager::detail {

// One shell word holding the text as UTF-8 ('?' for what cannot be encoded).
std::string QuotedText(const std::wstring& text);
// One shell word holding the path's text, read as UTF-8 ('?' for invalid bytes).
std::string QuotedPath(const Path& path);

// Where a save or open dialog starts: the folder joined with the file name (either alone when
// the other is empty).
Path StartPath(const FileDialogOptions& options);

// Runs the line; on exit status 0 the output without trailing slashes and line feeds as a path
// (an empty one included), otherwise nothing.
std::optional<Path> ReadSinglePath(const std::string& command_line,
                                   CommandCanceller* canceller = nullptr);
// Runs the line; on exit status 0 every non-empty output line as a path, in order; nothing when
// the status is not 0 or no line remains.
std::optional<std::vector<Path>> ReadPathList(const std::string& command_line,
                                              CommandCanceller* canceller = nullptr);

// The chosen name with "." + extension added when it has a file name without any extension (a
// name that starts with a dot, or ends in one, has one) and the extension is not empty.
Path WithDefaultExtension(Path chosen, const std::wstring& extension);

}  // namespace quor::appcore::native_file_manager::detail
