// SOAP parameters as XML through the object-writer interface: members become elements, arrays
// <array> elements whose items are each wrapped in one <value> element. No indentation; text
// goes straight to the stream in its encoding.
//   SoapObjectWriter writer(out, Encoding::Utf8);
//   writer.BeginMember(L"a"); writer.WriteInt64(5); writer.EndMember(L"a");   // <a>5</a>
//
// Member names come from remote schemas: a name must be an XML name, optionally followed by a
// space and attributes written as name="value" (values without '<', '&' or '"'); texts must hold
// only characters XML 1.0 allows. Anything else raises quor::rpc::InvalidParams before any of
// it is written.
#pragma once

#include <deque>

#include "core/runtime/object_writer.h"
#include "data/serialization/stream_with_encoding.h"

namespace quor::rpc {

template <class Sink>
class BasicSoapObjectWriter : public IObjectWriter {
 public:
  explicit BasicSoapObjectWriter(Sink& sink) noexcept : sink_(sink) {}
  BasicSoapObjectWriter(const BasicSoapObjectWriter&) = delete;
  BasicSoapObjectWriter& operator=(const BasicSoapObjectWriter&) = delete;

  // Numbers with the stream's own formatting.
  void WriteInt64(std::int64_t value) override;
  void WriteUInt64(std::uint64_t value) override;
  // & ' < > as entities; the double quote stays.
  void WriteString(StringView text) override;
  void WriteNumberText(StringView text) override;
  void WriteBool(bool value) override;
  // precision -1: the stream's current format; otherwise fixed with that many decimals for
  // this one number.
  void WriteFloat(float value, int precision) override;
  void WriteDouble(double value, int precision) override;
  // {"ИмяФайла", "Ид", "Данные"} as elements, name and identifier only when not empty.
  void WriteFile(const RpcFile& file) override;
  // Nothing as a member's value; an empty <value></value> as an array item, so that the items
  // after it keep their places.
  void WriteNull() override;
  // The bytes from the stream's start as Base64 text.
  void WriteBinary(std::istream& data) override;
  void BeginObject() override;
  void EndObject() override;
  void BeginMember(StringView name) override;
  // Closes with the name up to its first space.
  void EndMember(StringView name) override;
  void BeginArray() override;
  void EndArray() override;
  int ProtocolVersion() const override { return protocol_version_; }
  ICustomWriterBase* GetCustomWriter(const std::type_info&) override { return nullptr; }

  void SetProtocolVersion(int version) noexcept { protocol_version_ = version; }

 private:
  enum Container { kObject = 0, kArray = 1 };
  bool InsideArray() const noexcept { return !open_.empty() && open_.back() == kArray; }
  void Write(StringView text);
  // The number's text as the stream writes it, wrapped for an array item.
  template <class Number>
  void WriteNumber(Number value, int precision);

  Sink& sink_;
  std::deque<int> open_;
  int protocol_version_ = 0;
};

extern template class BasicSoapObjectWriter<StreamWithEncoding>;

class SoapObjectWriter : public StreamWithEncoding,
                         public BasicSoapObjectWriter<StreamWithEncoding> {
 public:
  SoapObjectWriter(std::ostream& stream, Encoding::Type encoding) noexcept
      : StreamWithEncoding(stream, encoding),
        BasicSoapObjectWriter<StreamWithEncoding>(static_cast<StreamWithEncoding&>(*this)) {}
};

// Whether the text is an XML 1.0 Name.
bool IsXmlName(StringView text) noexcept;
// Whether every character of the text is one XML 1.0 allows in a document.
bool IsXmlText(StringView text) noexcept;
// The rule for member names above; a name that breaks it raises quor::rpc::InvalidParams.
void CheckSoapMemberName(StringView name);

}  // namespace quor::rpc
