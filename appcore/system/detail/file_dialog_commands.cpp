// Quoting for the dialogs' command lines and the reading of the chosen paths.
#include "appcore/system/detail/file_dialog_commands.h"

#include <cstdint>
#include <string_view>

#include "appcore/system/detail/text.h"
#include "appcore/system/shell_command.h"
#include "core/text/encoding.h"

namespace quor::appcore::native_file_manager::detail {

namespace {

std::string ToUtf8Replacing(const std::wstring& text) {
  return EncodeToString<Encoding::Utf8>(text, quor::detail::BaseReplacePolicy<char>('?'));
}

// Paths are taken as UTF-8 bytes whatever the process's locale says.
std::string PathText(const Path& path) {
  return ToUtf8Replacing(informers::detail::DecodeUtf8Replacing(path.string()));
}

Path PathFromOutput(std::string_view bytes) {
  return Path(ToUtf8Replacing(informers::detail::DecodeUtf8Replacing(bytes)));
}

}  // namespace

// A dialog answers with a path, or a list of them: a megabyte is thousands of long paths.
constexpr std::uint64_t kDialogAnswerBound = 1u << 20;
// A dialog waits for a person, so its limit is long; it only ends a dialog program that hangs
// unseen, which the user could otherwise not close. A dialog open that long is taken as cancelled.
constexpr std::chrono::hours kDialogAnswerLimit{1};

std::string QuotedText(const std::wstring& text) { return ShellQuote(ToUtf8Replacing(text)); }

std::string QuotedPath(const Path& path) { return ShellQuote(PathText(path)); }

Path StartPath(const FileDialogOptions& options) {
  if (options.file_name.empty()) return options.directory;
  const Path name(ToUtf8Replacing(options.file_name));
  return options.directory.empty() ? name : options.directory / name;
}

std::optional<Path> ReadSinglePath(const std::string& command_line, CommandCanceller* canceller) {
  std::int32_t status = 0;
  std::string output = ReadCommandOutput(command_line.c_str(), kDialogAnswerBound,
                                         kDialogAnswerLimit, &status, canceller);
  if (status != 0) return std::nullopt;
  return PathFromOutput(StripTrailingSlashesAndNewlines(output));
}

std::optional<std::vector<Path>> ReadPathList(const std::string& command_line,
                                              CommandCanceller* canceller) {
  std::int32_t status = 0;
  const std::string output = ReadCommandOutput(command_line.c_str(), kDialogAnswerBound,
                                               kDialogAnswerLimit, &status, canceller);
  if (status != 0) return std::nullopt;
  std::vector<Path> paths;
  const std::string_view text(output);
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    if (end > begin) paths.push_back(PathFromOutput(text.substr(begin, end - begin)));
    begin = end + 1;
  }
  if (paths.empty()) return std::nullopt;
  return paths;
}

Path WithDefaultExtension(Path chosen, const std::wstring& extension) {
  // A bare root or an empty answer has no name to extend.
  if (extension.empty() || !chosen.has_relative_path() || chosen.has_extension()) return chosen;
  chosen += "." + ToUtf8Replacing(extension);
  return chosen;
}

}  // namespace quor::appcore::native_file_manager::detail
