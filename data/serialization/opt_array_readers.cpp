#include "data/serialization/opt_array_readers.h"

#include <optional>

namespace quor {

namespace {

// One element from its reader: the reader's own reading of the optional type when it offers one,
// else absent for null, else made present and read (Read, not ReadString: a number is no text).
template <class T>
void ReadElement(OptArray<T>& target, IObjectReader& reader) {
  std::optional<T>& element = target.emplace_back();
  if (ICustomReader* custom = reader.CustomReader(typeid(std::optional<T>))) {
    custom->Read(reader, &element);
    return;
  }
  if (reader.ValueKind() == IObjectReader::kNull) return;
  element.emplace();
  reader.Read(*element);
}

template <class T>
void ReadOptArray(IObjectReader& reader, OptArray<T>& target) {
  target.clear();
  const int kind = reader.ValueKind();
  if (kind == IObjectReader::kScalar || kind == IObjectReader::kNull) {
    ReadElement(target, reader);
    return;
  }
  target.reserve(reader.Size());
  reader.DoIterateArray([&target](IObjectReader& element) { ReadElement(target, element); });
}

}  // namespace

void ReadOptStringArray(IObjectReader& reader, OptArray<std::wstring>& target) {
  ReadOptArray(reader, target);
}

void ReadOptInt64Array(IObjectReader& reader, OptArray<std::int64_t>& target) {
  ReadOptArray(reader, target);
}

}  // namespace quor
