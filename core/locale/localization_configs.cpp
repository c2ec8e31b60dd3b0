// Reading the localisation configuration files.
#include "core/locale/localization_configs.h"

#include <fcntl.h>

#include <boost/filesystem/operations.hpp>
#include <utility>

#include "core/runtime/checked_file.h"
#include "core/runtime/filesystem.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "core/values/any_value.h"

namespace quor {
namespace {

constexpr wchar_t kFolderName[] = L"localization_configs";
// A locale's formats take a few KiB; a file is read whole into memory.
constexpr std::uint64_t kLocalizationConfigBound = 4u << 20;

bool IsJsonName(const std::string& name) {
  if (name.size() < 5) return false;
  const std::string tail = name.substr(name.size() - 5);
  return tail[0] == '.' && (tail[1] | 0x20) == 'j' && (tail[2] | 0x20) == 's' &&
         (tail[3] | 0x20) == 'o' && (tail[4] | 0x20) == 'n';
}

// The file's tree: the text must be UTF-8 and hold one JSON object.
HashTable ParseConfig(const std::string& bytes) {
  if (bytes.empty()) throw Exception(L"An empty string is passed to the JsonParseUtf8 function!");
  std::wstring text;
  try {
    text = DecodeToString<Encoding::Utf8>(BinaryStringView(bytes.data(), bytes.size()),
                                          ExceptionThrowPolicy{});
  } catch (const Exception&) {
    throw Exception(L"Couldn't decode JSON-string from UTF-8");
  }
  AnyValue value = AnyValue::FromString(text);
  if (value.Type() != AnyValue::ValueType::Object) throw Exception(L"The value is not an object.");
  return std::move(value.GetObject());
}

}  // namespace

LocalizationConfigs DefaultLocalizationConfigsLoader::Load() {
  // Nothing in this application builds a project tree with an "i18n" element, so the files are
  // never looked for; the folder reader below serves callers that know their folder.
  (void)kFolderName;
  return {};
}

std::vector<std::wstring> ListLocalizationConfigFiles(const std::wstring& folder) {
  std::vector<std::wstring> files;
  const filesystem::Path path(ToUtf8(folder));
  boost::system::error_code error;
  if (!boost::filesystem::is_directory(path, error)) return files;
  for (boost::filesystem::directory_iterator it(path, error), end; !error && it != end;
       it.increment(error)) {
    boost::system::error_code status_error;
    if (!boost::filesystem::is_regular_file(it->status(status_error))) continue;
    if (!IsJsonName(it->path().filename().string())) continue;
    files.push_back(FromUtf8(BinaryStringView(it->path().string())));
  }
  return files;
}

LocalizationConfigs LoadLocalizationConfigsFolder(const std::wstring& folder) {
  const std::vector<std::wstring> files = ListLocalizationConfigFiles(folder);
  if (files.empty()) throw Exception(-1, Format(L"Не нашли ни одного формата %1%", folder));
  LocalizationConfigs configs;
  for (const std::wstring& file : files) {
    const filesystem::Path path(ToUtf8(file));
    const std::string name = path.filename().string();
    const std::wstring code = FromUtf8(BinaryStringView(name.substr(0, name.rfind('.'))));
    // Only a regular file is read: a FIFO among the formats would hold the start for ever.
    const WholeFile read = ReadRegularFile(AT_FDCWD, path.string(), kLocalizationConfigBound);
    if (read.status != OpenStatus::Opened) {
      throw Exception(-1, Format(L"Не смогли открыть файл %1%: %2%", file, read.reason));
    }
    HashTable tree = ParseConfig(read.bytes);
    if (configs.count(code)) {
      throw Exception(-1, Format(L"Обнаружен дубликат для конфигурации под %1%", code));
    }
    configs.emplace(code, std::move(tree));
  }
  return configs;
}

}  // namespace quor
