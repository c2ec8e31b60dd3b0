// Multipart messages: one part named "Запрос" holds the JSON message, every other part the bytes
// of one file or binary value, to which the JSON refers by the part's name through an object
// with the member "href".
//   RootJsonMultipartObjectReader root(L"multipart/related; boundary=b", body);
//   root.DoReadMember(L"file", [&](IObjectReader& file) { file.Read(rpc_file); });
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/encoding.h"
#include "data/serialization/json_object_reader.h"

namespace quor {
class MemoryBuffer;
}

namespace quor::rpc {

// The name of the part that holds the message.
inline constexpr wchar_t kRequestPartName[] = L"Запрос";

// A body split into its parts; every view points into the body it was given.
class MultipartBody {
 public:
  struct Part {
    std::vector<std::string_view> header_lines;  // without their line breaks
    std::string_view content;
    std::wstring name;       // "name*" or "name" of Content-Disposition
    std::wstring file_name;  // "filename*" or "filename", reduced to its base name
    Encoding::Type charset = Encoding::Utf8;  // Windows1251 when the Content-Type's charset says
  };

  // The delimiter is "--" followed by the boundary, which must be ASCII (else EncodeException).
  explicit MultipartBody(std::wstring_view boundary);
  ~MultipartBody();

  // Splits the body. A delimiter counts at the start of the body or right after CR LF, its
  // letters compared without regard to case. False with ErrorText() set when the body is not a
  // well-formed multipart body or has no part named "Запрос"; the text of that part, decoded,
  // is then in RequestText(). Decoding errors of the request part propagate.
  bool Parse(std::string_view body);

  const std::string& Delimiter() const noexcept { return delimiter_; }
  const std::vector<Part>& Parts() const noexcept { return parts_; }
  const std::wstring& ErrorText() const noexcept { return error_; }
  // The decoded request text (NUL-terminated wide text); null before a successful Parse.
  std::unique_ptr<MemoryBuffer>& RequestText() noexcept { return request_text_; }
  // The part with that name, or null.
  const Part* FindPart(std::wstring_view name) const noexcept;

 private:
  bool Fail(const wchar_t* text);
  bool SplitPart(std::string_view segment);

  std::string delimiter_;
  std::unique_ptr<MemoryBuffer> request_text_;
  std::string_view body_;
  std::vector<Part> parts_;
  std::wstring error_;
};

// A JSON reader that also resolves "href" references into the parts of its body. Every reader it
// hands out resolves them too, and must end before the root reader.
class JsonMultipartObjectReader : public JsonObjectReader {
 public:
  JsonMultipartObjectReader(const JsonValue& value, int protocol_version,
                            const MultipartBody* body)
      : JsonObjectReader(value, protocol_version), body_(body) {}

  // A file reference ({"Данные": {"href": <existing part>}}) is a scalar of the file kind.
  int ValueKind() override;
  int ScalarKind() override;
  // A string as Base64; a binary reference ({"href": name}) as the part's bytes.
  void Read(std::ostream& bytes) override;
  // A file reference as the part's bytes, file name and content type; "Ид" and "ИмяФайла"
  // of the file object as the identifier and the name.
  void Read(RpcFile& file) override;
  std::unique_ptr<IObjectReader> Clone() override;

 protected:
  std::unique_ptr<IObjectReader> MakeReader(const JsonValue& value) override;
  void WithReader(ElementCallback callback, const JsonValue& value) override;

  const MultipartBody* Body() const noexcept { return body_; }

 private:
  const MultipartBody::Part* FileReferencePart();

  const MultipartBody* body_;
};

// Owns a copy of the body, its parts and the parsed request. Construction errors are ParseError
// without an error offset: "Multipart content type has no boundary", "Request body is empty",
// the split's texts, and the JSON parser's "Parse error (offset %1%): %2%".
class RootJsonMultipartObjectReader : public JsonMultipartObjectReader,
                                      public IConcealingUnparser {
 public:
  RootJsonMultipartObjectReader(std::wstring_view content_type, std::string_view body);
  ~RootJsonMultipartObjectReader() override;

  // Refused: readers made from the root point into what it owns.
  std::unique_ptr<IObjectReader> Clone() override;

  // Prints the request part first, its JSON with the values the filter refuses concealed, then
  // every other part, where a part that a concealed value refers to shows only the mask text.
  void Unparse(std::wostream& out, IConcealingUnparseFilter& filter) const override;

 private:
  struct Owned;
  explicit RootJsonMultipartObjectReader(std::unique_ptr<Owned> owned);
  static std::unique_ptr<Owned> Build(std::wstring_view content_type, std::string_view body);

  std::unique_ptr<Owned> owned_;
};

}  // namespace quor::rpc
