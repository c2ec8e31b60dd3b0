// The object-writer interface: values, records and remote-call parameters are described as a
// sequence of calls (scalars, objects with named members, arrays, files, binary data) that a
// writer turns into its text form (JSON, JSON with multipart parts, SOAP). The writers and the
// one body of WriteDecimal live in data/serialization; this header only names the value types,
// so that the layers below (the RPC errors) can write themselves.
//
// The grammar every writer assumes (none checks it): a document is one value; an object is
// BeginObject, members, EndObject; a member is BeginMember(name), exactly one value,
// EndMember(name); an array is BeginArray, values, EndArray.
//   writer.BeginObject();
//   writer.BeginMember(L"a"); writer.WriteInt64(1); writer.EndMember(L"a");
//   writer.EndObject();                                  // JSON: {"a":1}
#pragma once

#include <cstdint>
#include <iosfwd>
#include <typeinfo>

#include "core/text/string_view.h"

namespace quor {

class Decimal;
class RpcFile;
class IFldFormat;

// The common base of custom writers; GetCustomWriter hands one out as this type.
class ICustomWriterBase {
 public:
  virtual ~ICustomWriterBase() = default;
};

// A writer's own form for values of T, used by the record and value writers in place of
// their default form.
template <class T>
class ICustomWriter : public ICustomWriterBase {
 public:
  // Writes the value as one value of the document.
  virtual void Write(const T& value) = 0;
  // The same for a record field's value; format is the field's format, null when the value
  // has none. Writers whose text depends on the format override it.
  virtual void Write(const T& value, const IFldFormat* format) {
    static_cast<void>(format);
    Write(value);
  }
};

class IObjectWriter;
// The one body of IObjectWriter::WriteDecimal, in data/serialization.
void WriteDecimalAsNumberText(IObjectWriter& writer, const Decimal& value);

class IObjectWriter {
 public:
  virtual ~IObjectWriter() = default;

  virtual void WriteInt64(std::int64_t value) = 0;
  virtual void WriteUInt64(std::uint64_t value) = 0;
  virtual void WriteString(StringView text) = 0;
  // A number whose text the caller made; written unchanged, unquoted.
  virtual void WriteNumberText(StringView text) = 0;
  virtual void WriteBool(bool value) = 0;
  // precision -1 asks for the writer's automatic form, 0 or more for that many digits after
  // the point.
  virtual void WriteFloat(float value, int precision) = 0;
  virtual void WriteDouble(double value, int precision) = 0;
  // The decimal's text through WriteNumberText; every writer inherits it. Inline, so that the
  // interface has no key function here and libraries that only name it (the RPC errors) need
  // none of the serialisation library's code for its type information.
  virtual void WriteDecimal(const Decimal& value) { WriteDecimalAsNumberText(*this, value); }
  virtual void WriteFile(const RpcFile& file) = 0;
  virtual void WriteNull() = 0;
  // The stream's bytes from its beginning, whatever position it was left at.
  virtual void WriteBinary(std::istream& data) = 0;
  virtual void BeginObject() = 0;
  virtual void EndObject() = 0;
  virtual void BeginMember(StringView name) = 0;
  // Repeats the member's name for forms that close with it.
  virtual void EndMember(StringView name) = 0;
  virtual void BeginArray() = 0;
  virtual void EndArray() = 0;
  // The protocol version of the text: it selects the forms of some values.
  virtual int ProtocolVersion() const = 0;
  // The writer's own writer for values of the type, or null. A non-null result is an
  // ICustomWriter<T> for exactly the T asked about:
  //   if (auto* w = writer.GetCustomWriter(typeid(T)))
  //     static_cast<ICustomWriter<T>*>(w)->Write(value);
  virtual ICustomWriterBase* GetCustomWriter(const std::type_info& type) = 0;
};

// The value through the writer's custom writer for T when it has one; false otherwise.
template <class T>
bool WriteThroughCustomWriter(IObjectWriter& writer, const T& value,
                              const IFldFormat* format = nullptr) {
  ICustomWriterBase* custom = writer.GetCustomWriter(typeid(T));
  if (!custom) return false;
  static_cast<ICustomWriter<T>*>(custom)->Write(value, format);
  return true;
}

}  // namespace quor
