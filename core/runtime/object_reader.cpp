// The base bodies of the object reader and reading a list of UUIDs through one.
#include "core/runtime/object_reader.h"

#include "core/text/exception.h"
#include "core/text/uuid.h"

namespace quor {

// Supplies the reader operations that can be built from a concrete reader's own primitives.
// Counting and generic visiting reduce to the object and array iterations, and optional access is
// a presence test followed by the ordinary read. The UUID list is read through the same interface,
// element by element.
IObjectReader::~IObjectReader() = default;

std::size_t IObjectReader::Size() {
  // The kind is tested first because DoIterate throws for scalars and null, which here count as 0.
  const int kind = ValueKind();
  if (kind != kObject && kind != kArray) return 0;
  std::size_t count = 0;
  DoIterate([&count](const std::optional<StringView>&, IObjectReader&) { ++count; });
  return count;
}

void IObjectReader::DoIterate(VisitCallback visit) {
  switch (ValueKind()) {
    case kObject:
      DoIterateObject([visit](StringView name, IObjectReader& member) { visit(name, member); });
      return;
    case kArray:
      DoIterateArray([visit](IObjectReader& element) { visit(std::nullopt, element); });
      return;
    default:
      throw Exception(std::wstring(L"The value is neither an object nor an array."));
  }
}

bool IObjectReader::DoReadOptionalMember(StringView name, ElementCallback element) {
  if (!HasMember(name)) return false;
  DoReadMember(name, element);
  return true;
}

bool IObjectReader::DoReadOptionalElement(std::size_t index, ElementCallback element) {
  if (!HasElement(index)) return false;
  DoReadElement(index, element);
  return true;
}

ICustomReader* IObjectReader::CustomReader(const std::type_info&) { return nullptr; }

std::unique_ptr<IObjectReader> IObjectReader::GetMember(StringView name) {
  // The result is dereferenced at once, so DoGetMember must return a reader, not null.
  std::unique_ptr<IObjectReader> member = DoGetMember(name);
  member->SetPath(path_);
  return member;
}

void IObjectReader::ReadFloat(float& value) {
  // Goes through the double overload, so a implementation's conversion rules and errors apply
  // unchanged to floats.
  double wide = 0;
  Read(wide);
  value = static_cast<float>(wide);
}

std::vector<boost::uuids::uuid> ReadUuidList(IObjectReader& reader) {
  std::vector<boost::uuids::uuid> list;
  reader.DoIterateArray([&list](IObjectReader& element) {
    // Zeroed first, so a custom reader that stores nothing yields the nil UUID instead of
    // indeterminate bytes.
    boost::uuids::uuid value{};
    if (ICustomReader* custom = element.CustomReader(typeid(boost::uuids::uuid))) {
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
