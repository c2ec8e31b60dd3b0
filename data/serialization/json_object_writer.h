// Compact JSON text (no white space between tokens) through the object-writer interface, into
// one of three sinks: a stream with its encoding, a wide stream, or a wide text window.
//   std::ostringstream out;
//   JsonObjectWriter writer(out, Encoding::Utf8);
//   writer.BeginArray(); writer.WriteInt64(1); writer.WriteString(L"a"); writer.EndArray();
//   // out.str() == "[1,\"a\"]" once EndArray returns
//
// Text inside objects and arrays collects in a 2048-character buffer that goes to the sink when
// full and when the outermost value closes, so every complete top-level value is on the sink
// when the call that completes it returns; text at depth 0 goes to the sink at once. Owners
// that write their own text between values on the same sink call Reset before the next value.
#pragma once

#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include "core/runtime/object_writer.h"
#include "core/text/allocator.h"
#include "data/serialization/stream_with_encoding.h"

namespace quor {
class DateTime;
}

namespace quor::rpc {

template <class Sink>
class BasicJsonObjectWriter : public IObjectWriter,
                              public ICustomWriter<boost::uuids::uuid>,
                              public ICustomWriter<DateTime> {
 public:
  static constexpr std::size_t kBufferSize = 2048;

  explicit BasicJsonObjectWriter(Sink& sink) noexcept : sink_(sink) {}
  BasicJsonObjectWriter(const BasicJsonObjectWriter&) = delete;
  BasicJsonObjectWriter& operator=(const BasicJsonObjectWriter&) = delete;
  // Writes out what is still buffered (errors swallowed); open objects stay open.
  ~BasicJsonObjectWriter() override;

  void WriteInt64(std::int64_t value) override;
  void WriteUInt64(std::uint64_t value) override;
  void WriteString(StringView text) override;
  void WriteNumberText(StringView text) override;
  void WriteBool(bool value) override;
  // precision -1: from protocol version 6 an integral value below 1e7 in magnitude as "5.0",
  // else 7 significant digits as %g ("1e+07"); NaN and infinities as null.
  void WriteFloat(float value, int precision) override;
  // The same with the limit 1e15 and 15 significant digits.
  void WriteDouble(double value, int precision) override;
  // An object {"ИмяФайла", "Ид", "ContentType", "ContentDisposition", "Данные"}, members
  // left out when empty or default; the content as Base64.
  void WriteFile(const RpcFile& file) override;
  void WriteNull() override;
  // Base64 without line breaks between double quotes. A stream that stops reading before its
  // end raises std::runtime_error "Ошибка при записи потока" and no closing quote is written.
  void WriteBinary(std::istream& data) override;
  void BeginObject() override;
  void EndObject() override;
  void BeginMember(StringView name) override;
  void EndMember(StringView name) override;
  void BeginArray() override;
  void EndArray() override;
  int ProtocolVersion() const override { return protocol_version_; }
  // The writer's own writers for boost::uuids::uuid and quor::DateTime; null for other types.
  ICustomWriterBase* GetCustomWriter(const std::type_info& type) override;

  // A UUID as its 36-character lowercase text.
  void Write(const boost::uuids::uuid& value) override;
  // A date-time as its ISO text with the zone.
  void Write(const DateTime& value) override;
  // A field's date-time: from protocol version 5 a field format with flag 13 gives the ISO text
  // without the zone. A format whose type is no date or date-time (15, 17, 43, 45) raises
  // quor::Exception before anything is written. A null format writes as Write(value).
  void Write(const DateTime& value, const IFldFormat* format) override;

  // Drops the buffered text, returns to depth 0 with no separator pending; keeps the version.
  virtual void Reset();
  void SetProtocolVersion(int version) noexcept { protocol_version_ = version; }

 protected:
  // One piece of text: straight to the sink at depth 0, else through the buffer.
  void Emit(const wchar_t* text, std::size_t count);
  void Emit(wchar_t c) { Emit(&c, 1); }
  void EmitSeparator() {
    if (separator_) Emit(L',');
  }
  // Writes the buffered text to the sink and empties the buffer.
  void Flush();
  Sink& sink() noexcept { return sink_; }

 private:
  void EmitEscaped(StringView text);
  void EmitQuoted(StringView text);
  void Open(wchar_t bracket);
  void Close();
  void WriteFloating(double value, int precision, double limit, int digits);

  wchar_t buffer_[kBufferSize];
  std::size_t buffered_ = 0;
  int depth_ = 0;
  Sink& sink_;
  bool separator_ = false;
  int protocol_version_ = 1;
};

extern template class BasicJsonObjectWriter<StreamWithEncoding>;
extern template class BasicJsonObjectWriter<std::wostream>;
extern template class BasicJsonObjectWriter<Allocator<wchar_t>>;

// JSON into a narrow stream, converted into the stream's encoding.
class JsonObjectWriter : public StreamWithEncoding,
                         public BasicJsonObjectWriter<StreamWithEncoding> {
 public:
  JsonObjectWriter(std::ostream& stream, Encoding::Type encoding) noexcept
      : StreamWithEncoding(stream, encoding),
        BasicJsonObjectWriter<StreamWithEncoding>(static_cast<StreamWithEncoding&>(*this)) {}
};

// JSON into a wide stream, unconverted.
using WideStreamJsonObjectWriter = BasicJsonObjectWriter<std::wostream>;

// JSON appended to the text a wide window already holds.
//   std::wstring text;  StlContainerAllocator<std::wstring> window(text);
//   { AllocatorJsonObjectWriter writer(window); writer.WriteNull(); }   // text == L"null"
class AllocatorJsonObjectWriter : public BasicJsonObjectWriter<Allocator<wchar_t>> {
 public:
  using BasicJsonObjectWriter<Allocator<wchar_t>>::BasicJsonObjectWriter;
};

// True for the 184 characters the JSON writers put into strings unescaped: U+0020..U+007E,
// Cyrillic U+0410..U+044F and a few letters and signs beside them (all of them in
// Windows-1251), and U+0000 (which the escaping catches first).
bool IsPlainJsonChar(wchar_t c) noexcept;

}  // namespace quor::rpc
