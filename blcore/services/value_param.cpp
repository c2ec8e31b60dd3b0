/*
 * Carries wrapped call parameters between the value types and the object readers and writers. For
 * hash tables, arrays and the empty result, a custom reader or writer for the type goes first and
 * the built-in form is the fallback; flags and texts go straight through. The wrapper template is
 * also instantiated here for each of these types.
 */
#include "blcore/services/value_param.h"

#include <boost/optional/optional.hpp>

#include "core/runtime/object_reader.h"
#include "core/runtime/object_writer.h"
#include "core/text/internal_error.h"
#include "data/serialization/object_values.h"
#include "data/serialization/opt_array_readers.h"

namespace quor::detail {
namespace {

// The reader's own reading of the type when it offers one.
template <class T>
bool ReadThroughCustomReader(IObjectReader& reader, T& value) {
  // The lookup is by exact type, and the value travels as a bare address, so the reader found must
  // be one for T. On false the value is untouched and the caller does its own reading.
  ICustomReader* custom = reader.CustomReader(typeid(T));
  if (!custom) return false;
  custom->Read(reader, &value);
  return true;
}

template <class E>
void WriteOptArray(IObjectWriter& writer, const OptArray<E>& items) {
  if (WriteThroughCustomWriter(writer, items)) return;
  writer.BeginArray();
  // Asked for once per array, under boost::optional although the items are std::optional, hence
  // the conversion in the loop.
  ICustomWriterBase* custom = writer.GetCustomWriter(typeid(boost::optional<E>));
  for (const std::optional<E>& item : items) {
    // A custom element writer gets the empty items too. Without one, the items 5, empty, 7 are
    // written as 5, null, 7.
    if (custom) {
      const boost::optional<E> element = item ? boost::optional<E>(*item) : boost::none;
      // The cast holds only because the writer was requested under this same element type; change
      // both together.
      static_cast<ICustomWriter<boost::optional<E>>*>(custom)->Write(element, nullptr);
    } else if (!item) {
      writer.WriteNull();
    } else if constexpr (std::is_same_v<E, long>) {
      writer.WriteInt64(*item);
    } else {
      writer.WriteString(*item);
    }
  }
  writer.EndArray();
}

}  // namespace

void ValueParamIo<HashTable>::Read(IObjectReader& reader, HashTable& value) {
  if (!ReadThroughCustomReader(reader, value)) ReadHashTable(reader, value);
}
void ValueParamIo<HashTable>::Write(IObjectWriter& writer, const HashTable& value) {
  if (!WriteThroughCustomWriter(writer, value)) WriteHashTable(writer, value);
}

void ValueParamIo<bool>::Read(IObjectReader& reader, bool& value) { reader.Read(value); }
void ValueParamIo<bool>::Write(IObjectWriter& writer, const bool& value) {
  writer.WriteBool(value);
}

void ValueParamIo<std::wstring>::Read(IObjectReader& reader, std::wstring& value) {
  reader.Read(value);
}
void ValueParamIo<std::wstring>::Write(IObjectWriter& writer, const std::wstring& value) {
  writer.WriteString(value);
}

// Without the reader's own reading the input is left unread.
void ValueParamIo<EmptyStruct>::Read(IObjectReader& reader, EmptyStruct& value) {
  ReadThroughCustomReader(reader, value);
}
void ValueParamIo<EmptyStruct>::Write(IObjectWriter& writer, const EmptyStruct& value) {
  if (!WriteThroughCustomWriter(writer, value)) writer.WriteNull();
}

void ValueParamIo<OptArray<long>>::Read(IObjectReader& reader, OptArray<long>& value) {
  if (!ReadThroughCustomReader(reader, value)) ReadOptInt64Array(reader, value);
}
void ValueParamIo<OptArray<long>>::Write(IObjectWriter& writer, const OptArray<long>& value) {
  WriteOptArray(writer, value);
}

void ValueParamIo<OptArray<std::wstring>>::Read(IObjectReader& reader,
                                                 OptArray<std::wstring>& value) {
  if (!ReadThroughCustomReader(reader, value)) ReadOptStringArray(reader, value);
}
void ValueParamIo<OptArray<std::wstring>>::Write(IObjectWriter& writer,
                                                  const OptArray<std::wstring>& value) {
  WriteOptArray(writer, value);
}

// Raised when the plain value is asked for while an optional or a pointer holds it: the variable
// then has only the default swapped in.
void ThrowFetchAfterConversion() {
  ThrowInternalError(-1, L"Invoke internal error: trying to fetch value after conversion has been "
                         L"applied to it");
}

// Asking for the same form again is allowed; a unique pointer after a shared one ends here unless
// Commit came between.
void ThrowSecondConversion() {
  ThrowInternalError(-1, L"Invoke internal error: more than one conversion applied during "
                         L"parameter wrapper lifetime");
}

// The header declares these instantiations extern, so a type added there needs its line here as
// well, or linking fails.
template class ValueParam<HashTable>;
template class ValueParam<bool>;
template class ValueParam<std::wstring>;
template class ValueParam<EmptyStruct>;
template class ValueParam<OptArray<long>>;
template class ValueParam<OptArray<std::wstring>>;

}  // namespace quor::detail
