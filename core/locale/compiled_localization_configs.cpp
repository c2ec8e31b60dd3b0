// Building the compiled configuration tree from its generated description.
#include "core/locale/compiled_localization_configs.h"

#include <string>
#include <vector>

#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"

namespace quor::lang {
namespace {

// The container being filled: a table or an array, never both.
struct Open {
  HashTable* table = nullptr;
  MixedArray* array = nullptr;
};

}  // namespace

LocalizationConfigs LocalizationConfigsLoader::Load() {
  LocalizationConfigs configs;
  std::vector<Open> open;
  const internal::PackedConfigTree& tree = internal::CompiledConfigTree();
  for (const internal::PackedStep& packed : tree.steps) {
    using Step = internal::ConfigTreeStep;
    const Step step{packed.kind, tree.text(packed.key), tree.text(packed.text), packed.number};
    if (step.kind == Step::kEntry) {
      open.assign(1, Open{&configs[step.key.str()], nullptr});
      continue;
    }
    if (step.kind == Step::kEnd) {
      open.pop_back();
      continue;
    }
    Open& parent = open.back();
    // Sections are added empty and filled in place, so no table is ever copied.
    AnyValue* added = nullptr;
    if (parent.table != nullptr) {
      const auto end = parent.table->end();
      switch (step.kind) {
        case Step::kObject:
          added = &parent.table->Insert(end, step.key.str(), HashTable()).first->second;
          break;
        case Step::kArray:
          added = &parent.table->Insert(end, step.key.str(), MixedArray()).first->second;
          break;
        case Step::kText:
          // Generated texts end with a terminator, which this insertion reads up to.
          parent.table->Insert(end, step.key.str(), step.text.data());
          break;
        default:
          parent.table->Insert(step.key.str(), AnyValue(static_cast<long>(step.number)));
          break;
      }
    } else {
      MixedArray& array = *parent.array;
      switch (step.kind) {
        case Step::kObject:
          array.Add(HashTable());
          added = &array.At(array.Size() - 1);
          break;
        case Step::kArray:
          array.Add(AnyValue(MixedArray()));
          added = &array.At(array.Size() - 1);
          break;
        case Step::kText:
          array.AddText(step.text);
          break;
        default:
          array.Add(static_cast<long>(step.number));
          break;
      }
    }
    if (step.kind == Step::kObject) open.push_back(Open{&added->GetObject(), nullptr});
    if (step.kind == Step::kArray) open.push_back(Open{nullptr, &added->GetArray()});
  }
  return configs;
}

}  // namespace quor::lang
