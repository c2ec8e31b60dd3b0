// The localisation configuration map (the per-country and per-language trees) and the service
// that supplies it; by default it is read from JSON files.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/runtime/factory.h"
#include "core/text/string_view.h"
#include "core/values/hash_table.h"

namespace quor {

// Code ("RU" for a region, "en" for a language) to the code's tree.
using LocalizationConfigs = std::unordered_map<std::wstring, HashTable>;

class ILocalizationConfigsLoader : public Factory::BaseFactoryObject<ILocalizationConfigsLoader> {
 public:
  // A new map, read anew on every call.
  virtual LocalizationConfigs Load() = 0;
};

// The default loader: the files of "localization_configs" in the project's "i18n" folder. This
// application loads no project tree, so it finds no such folder and yields an empty map.
class DefaultLocalizationConfigsLoader final : public ILocalizationConfigsLoader {
 public:
  LocalizationConfigs Load() override;
};

template <>
struct FactoryDefault<ILocalizationConfigsLoader> {
  using type = DefaultLocalizationConfigsLoader;
};

// The map read from the files "<code>.json" (any letter case) directly in the folder, each one
// UTF-8 JSON object. Throws quor::Exception for a folder without such files, a file that is not
// a JSON object, or two files of one code (RU.json and RU.JSON).
//   LoadLocalizationConfigsFolder(L"/opt/i18n/localization_configs").at(L"RU")
LocalizationConfigs LoadLocalizationConfigsFolder(const std::wstring& folder);

// The paths of those files, in directory order; a missing folder lists nothing.
std::vector<std::wstring> ListLocalizationConfigFiles(const std::wstring& folder);

}  // namespace quor
