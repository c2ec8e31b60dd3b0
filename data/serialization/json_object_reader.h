// The JSON object reader: quor::IObjectReader over one value of a parsed JSON document, the root
// reader that owns the document and its text, and the parse entries for wide and UTF-8 texts.
// Members are read in document order (the first of two equal names wins), integers exactly as
// signed or unsigned 64-bit values, texts as sent.
//   auto root = quor::rpc::JsonParseUtf8(body.data(), body.size(), 0);
//   root->DoReadMember(L"result", [&](quor::IObjectReader& result) { result.Read(text); });
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>

#include "core/runtime/object_reader.h"

namespace quor {
class MemoryBuffer;
}

namespace quor::rpc {

// One value of a parsed document; the parser's type, named only inside the reader's source.
struct JsonValue;

// Reads the value it stands on; it does not own it: every reader made from a root reader must end
// before the root. Failures raise quor::rpc::InvalidParams with the reader's details text.
class JsonObjectReader : public IObjectReader {
 public:
  JsonObjectReader(const JsonValue& value, int protocol_version)
      : value_(&value), protocol_version_(protocol_version) {}

  int ValueKind() override;
  int ScalarKind() override;
  void Read(std::wstring& value) override;
  // A string must hold a whole number that fits (leading white space allowed); a refused read
  // leaves the target unchanged.
  void Read(std::int64_t& value) override;
  void Read(std::uint64_t& value) override;
  void Read(double& value) override;
  void Read(bool& value) override;
  // A Base64 string decoded into the stream; null writes nothing.
  void Read(std::ostream& bytes) override;
  // The JSON form of a file: an object with "Данные" (Base64 or null) and optional "Ид",
  // "ИмяФайла", "ContentType" and "ContentDisposition".
  void Read(RpcFile& file) override;
  void ReadString(std::wstring& value) override;
  bool HasMember(StringView name) override;
  bool HasElement(std::size_t index) override;
  int ProtocolVersion() override { return protocol_version_; }
  std::size_t Size() override;
  std::unique_ptr<IObjectReader> Clone() override;
  void DoIterate(VisitCallback visit) override;
  void DoIterateObject(MemberCallback member) override;
  void DoIterateArray(ElementCallback element) override;
  void DoReadMember(StringView name, ElementCallback element) override;
  void DoReadElement(std::size_t index, ElementCallback element) override;
  bool DoReadOptionalMember(StringView name, ElementCallback element) override;
  bool DoReadOptionalElement(std::size_t index, ElementCallback element) override;
  std::unique_ptr<IObjectReader> DoGetMember(StringView name) override;

  // Only the protocol step after a parse sets it.
  void SetProtocolVersion(int version) noexcept { protocol_version_ = version; }
  // The value the reader stands on.
  const JsonValue& Value() const noexcept { return *value_; }

 protected:
  // Every member and element reader is made through these two, so that a derived reader hands
  // out readers of its own class: an owning one, and one made on the stack for one call.
  virtual std::unique_ptr<IObjectReader> MakeReader(const JsonValue& value);
  virtual void WithReader(ElementCallback callback, const JsonValue& value);

  void SetValue(const JsonValue& value) noexcept { value_ = &value; }

 private:
  const JsonValue* value_;
  int protocol_version_;
};

// Owns the parsed document and the wide text it was parsed from in place. Nesting deeper than 512
// is refused while parsing. A malformed text raises ParseError "Parse error (offset %1%): %2%"
// with the offset (in characters) known.
class RootJsonObjectReader : public JsonObjectReader, public IConcealingUnparser {
 public:
  // The buffer holds a NUL-terminated wide text (MemoryBuffer::AssignConverted).
  explicit RootJsonObjectReader(std::unique_ptr<MemoryBuffer> text);
  explicit RootJsonObjectReader(std::wstring&& text);
  ~RootJsonObjectReader() override;

  // Refused: readers made from the root point into the document it owns.
  std::unique_ptr<IObjectReader> Clone() override;

  // Prints the document as compact JSON, with the value of every member the filter refuses
  // replaced by the string "Конфиденциальные данные".
  void Unparse(std::wostream& out, IConcealingUnparseFilter& filter) const override;

 private:
  struct Document;
  void Parse(wchar_t* text);

  std::unique_ptr<MemoryBuffer> buffer_;
  std::wstring text_;
  std::unique_ptr<Document> document_;
};

// Prints the value as compact JSON (no white space; numbers in their shortest forms) with the
// value of every member the filter refuses replaced by log::kConfidentialText. The filter is asked about
// every member name outside concealed values, in document order, and told when the value of each
// accepted member ends. With collected, the string that directly follows a member "href" inside a
// concealed value is added to it: the parts a multipart body must conceal too.
void UnparseConcealed(const JsonValue& value, std::wostream& out, IConcealingUnparseFilter& filter,
                      std::set<std::wstring>* collected);

// Takes the protocol version from the document's top-level "protocol" member: an integer from 0 up
// to INT_MAX, or a text whose leading number is one ("7", " 7", "7a"). Returns false when there is
// no such member or it is of another kind (the version stays); raises ParseError "Invalid procotol
// argument type!" for a negative number or a text without a usable one.
bool ReadProtocolArgument(JsonObjectReader& reader);

// Parses the wide text into a root reader and applies the protocol step; without a usable
// "protocol" member a non-zero default becomes the version.
std::unique_ptr<RootJsonObjectReader> JsonParse(std::wstring&& text, int default_protocol);

// The same for UTF-8 bytes (need not be NUL-terminated). A null pointer raises the internal error
// "An empty string is passed to the JsonParseUtf8 function!"; bytes that are not UTF-8 raise
// ParseError "Couldn't decode JSON-string from UTF-8"; a parse error gets the text around it:
// "<error>\nText near error: <up to 50 characters>(?)<up to 50 characters>".
std::unique_ptr<RootJsonObjectReader> JsonParseUtf8(const char* text, std::size_t length,
                                                    int default_protocol);

}  // namespace quor::rpc
