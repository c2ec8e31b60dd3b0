// Reading a list of UUIDs through an object reader.
#include "core/runtime/object_reader.h"

#include "core/text/uuid.h"

namespace quor {

std::vector<boost::uuids::uuid> ReadUuidList(IObjectReader& reader) {
  std::vector<boost::uuids::uuid> list;
  reader.DoIterateArray([&list](IObjectReader& element) {
    boost::uuids::uuid value{};
    if (ICustomReader* custom = element.FindCustomReader(typeid(boost::uuids::uuid))) {
      custom->Read(element, &value);
    } else {
      std::wstring text;
      element.Read(text);
      value = ParseUuid(text);
    }
    list.push_back(value);
  });
  return list;
}

}  // namespace quor
