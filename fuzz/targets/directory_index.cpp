// Directory indexes of the update server as the offline archive's creation reads them: a JSON
// array of items with a text "type" and "name"; each item's own JSON text, kept for the messages,
// reads back to the same type and name.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "fuzz/fuzz_support.h"
#include "installer/stages/server_texts.h"

namespace quor::fuzz::directory_index {

int TestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<shared::setup::web::IndexItem> items;
  try {
    items = shared::setup::web::ReadDirectoryIndex(
        std::string(Bytes(data, size)), L"https://updates.example/app/1.0/linux/rpm_repo");
  } catch (const std::runtime_error&) {
    return 0;
  }
  for (const auto& item : items) {
    const AnyValue again = AnyValue::FromString(item.json);
    const AnyValue* type = again.GetObject().TryGet(L"type");
    const AnyValue* name = again.GetObject().TryGet(L"name");
    if (type == nullptr || name == nullptr || type->GetText() != item.type ||
        name->GetText() != item.name) {
      __builtin_trap();
    }
  }
  return 0;
}

}  // namespace quor::fuzz::directory_index
