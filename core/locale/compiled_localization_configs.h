// The per-country and per-language configuration tree compiled into the program, handed out in
// place of the configuration files.
#pragma once

#include <cstdint>

#include "core/locale/detail/compiled_pack.h"
#include "core/locale/localization_configs.h"
#include "core/text/string_view.h"

namespace quor::lang {

// Builds the whole compiled tree anew on every call; reads no file and no setting.
//   LocalizationConfigsLoader().Load().at(L"RU").At(L"Money").GetObject().At(L"symbol")  // "₽"
class LocalizationConfigsLoader final : public ILocalizationConfigsLoader {
 public:
  LocalizationConfigs Load() override;
};

namespace internal {

// One step of the generated tree description, read in order by the loader. Keys within each
// table come in ascending order, so every insertion goes to the table's end.
struct ConfigTreeStep {
  enum Kind : std::uint8_t {
    kEntry,   // a new code of the map; its table becomes the current container
    kObject,  // an empty table under `key` (or appended to the current array); it becomes current
    kArray,   // an empty array under `key` (or appended); it becomes current
    kText,    // `text` under `key` (or appended)
    kInt,     // `number` under `key` (or appended)
    kEnd,     // closes the current container
  };
  Kind kind;
  StringView key;
  StringView text;
  std::int64_t number;
};

// A step as the program keeps it: its texts are those of a character pack (each followed by a
// terminator), so the steps hold no pointer.
struct PackedStep {
  ConfigTreeStep::Kind kind = ConfigTreeStep::kEnd;
  detail::PackedText key;
  detail::PackedText text;
  std::int64_t number = 0;
};

struct PackedConfigTree {
  detail::PackedChars text;
  ArrayView<const PackedStep> steps;
};

// The tree as the generator wrote it, plain data.
const PackedConfigTree& CompiledConfigTree() noexcept;

}  // namespace internal
}  // namespace quor::lang
