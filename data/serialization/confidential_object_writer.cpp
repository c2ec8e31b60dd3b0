// The concealing custom writers: the record writers with a filter that replaces listed values.
#include "data/serialization/confidential_object_writer.h"

#include "data/records/field.h"
#include "data/records/record.h"
#include "data/records/record_set.h"

namespace quor::log {

std::size_t ConfidentialNameHash::operator()(const std::wstring& name) const noexcept {
  std::size_t h = 0;
  for (const wchar_t c : name) h = h * 65599 + static_cast<std::size_t>(c);
  // Folds the high bits into the low ones, which a hash table may use alone to pick a bucket.
  // Overflow in the loop just wraps, as the type is unsigned.
  return h ^ (h >> 16);
}

// The user data must point to a ConfidentialNames, as Filter sets it. True means the value has
// been written here; false means nothing was written and the field is still to be written.
bool ConcealConfidentialField(void* user_data, IObjectWriter& writer, const Field& field) {
  const auto& names = *static_cast<const ConfidentialNames*>(user_data);
  if (names.find(field.GetName()) == names.end()) return false;
  writer.WriteString(kConfidentialText);
  return true;
}

ICustomWriterBase* ConfidentialObjectWriterBase::FindCustomWriter(const std::type_info& type) {
  // Each cast selects the base that serves the type asked for.
  if (type == typeid(::quor::Record)) return static_cast<ICustomWriter<::quor::Record>*>(this);
  if (type == typeid(RecordSet)) return static_cast<ICustomWriter<RecordSet>*>(this);
  if (type == typeid(std::shared_ptr<ICursor>)) {
    return static_cast<ICustomWriter<std::shared_ptr<ICursor>>*>(this);
  }
  if (type == typeid(CursorWithLimit)) return static_cast<ICustomWriter<CursorWithLimit>*>(this);
  return nullptr;
}

void ConfidentialObjectWriterBase::OnMember(StringView name) {
  pending_ = names_.find(name.str()) != names_.end();
}

bool ConfidentialObjectWriterBase::HideScalar() {
  if (dropping_ > 0) return true;
  if (!pending_) return false;
  // Cleared before WriteString, which may come back to HideScalar on this same object and must
  // find nothing pending.
  pending_ = false;
  Writer().WriteString(kConfidentialText);
  return true;
}

// Hides a whole object or array behind one text. For a listed member holding {"b":[1]}, the outer
// opening writes the text and sets the depth to 1, the array raises it to 2, the 1 is swallowed,
// and the two closings bring it back to 0.
bool ConfidentialObjectWriterBase::HideOpen() {
  if (dropping_ > 0) {
    ++dropping_;
    return true;
  }
  if (!pending_) return false;
  pending_ = false;
  Writer().WriteString(kConfidentialText);
  // Set after WriteString: with a depth above zero HideScalar would swallow the replacement text
  // itself.
  dropping_ = 1;
  return true;
}

bool ConfidentialObjectWriterBase::HideClose() noexcept {
  // At depth zero the closing belongs to a visible container and must be written.
  if (dropping_ == 0) return false;
  --dropping_;
  return true;
}

IObjectWriter& ConfidentialObjectWriterBase::Writer() {
  // The final class must also implement IObjectWriter; otherwise this cast throws std::bad_cast.
  return dynamic_cast<IObjectWriter&>(static_cast<ICustomWriter<::quor::Record>&>(*this));
}

FieldWriteFilter ConfidentialObjectWriterBase::Filter() {
  // The filter points at names_, so it must not outlive this object.
  return FieldWriteFilter{&ConcealConfidentialField, &names_};
}

void ConfidentialObjectWriterBase::Write(const ::quor::Record& record) {
  const FieldWriteFilter filter = Filter();
  SerializeRecordFiltered(Writer(), record, &filter);
}

void ConfidentialObjectWriterBase::Write(const RecordSet& set) {
  const FieldWriteFilter filter = Filter();
  SerializeRecordSetFiltered(Writer(), set, &filter);
}

void ConfidentialObjectWriterBase::Write(const std::shared_ptr<ICursor>& cursor) {
  const FieldWriteFilter filter = Filter();
  SerializeCursor(Writer(), cursor, &filter);
}

void ConfidentialObjectWriterBase::Write(const CursorWithLimit& cursor) {
  const FieldWriteFilter filter = Filter();
  SerializeCursorWithLimit(Writer(), cursor, &filter);
}

}  // namespace quor::log
