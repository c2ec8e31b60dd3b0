/*
 * Converts an object id between its number-and-name pair and one line of text, and orders ids. The
 * writers and the output stream build on the ToString that returns a string; the input streams
 * build on FromString, which cuts at the first comma, so a name may itself contain commas.
 */
#include "data/records/object_id.h"

#include <istream>
#include <ostream>

#include "core/text/encoding.h"
#include "core/text/writers.h"

namespace quor {

void ObjectId::ToString(Allocator<wchar_t>& out) const {
  const std::wstring text = this->ToString();
  out.Write(text.data(), text.size());
}

std::wstring ObjectId::ToString() const {
  std::wstring text = id_ ? std::to_wstring(*id_) : std::wstring(L"null");
  if (!name_.empty()) {
    text += L',';
    text += name_;
  }
  return text;
}

ObjectId ObjectId::FromString(StringView text) {
  std::size_t comma = 0;
  while (comma < text.size() && text[comma] != L',') ++comma;
  const StringView head = text.substr(0, comma);
  ObjectId result;
  // Without a comma the whole text is the head: "42" gives 42 and no name, while "null,a,b" gives
  // no number and the name "a,b".
  if (head != StringView(L"null")) result.id_ = quor::FromString<long>(head);
  if (comma < text.size()) result.name_ = text.substr(comma + 1).str();
  return result;
}

int ObjectId::Compare(const ObjectId& other) const noexcept {
  const int names = name_.compare(other.name_);
  if (names != 0) return names < 0 ? -1 : 1;
  if (id_.has_value() != other.id_.has_value()) return id_ ? 1 : -1;
  // From here on both sides have a number or neither does, so testing id_ alone guards both
  // dereferences.
  if (!id_ || *id_ == *other.id_) return 0;
  return *id_ < *other.id_ ? -1 : 1;
}

void ToString(const ObjectId& value, Allocator<wchar_t>& out) { value.ToString(out); }

std::ostream& operator<<(std::ostream& stream, const ObjectId& value) {
  return stream << EncodeToString<Encoding::Windows1251>(value.ToString(), ExceptionThrowPolicy{});
}

std::istream& operator>>(std::istream& stream, ObjectId& value) {
  std::string word;
  if (stream >> word) {
    value = FromString<ObjectId>(DecodeToString<Encoding::Ascii>(word, ExceptionThrowPolicy{}));
  }
  return stream;
}

std::wistream& operator>>(std::wistream& stream, ObjectId& value) {
  std::wstring word;
  if (stream >> word) value = FromString<ObjectId>(word);
  return stream;
}

}  // namespace quor
