// XML documents held as wide text whose XML declaration always names an encoding.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "core/text/from_string.h"
#include "core/text/string_view.h"

namespace quor {

// Gives the document a declaration with an encoding, in place:
//   L"<a/>"                  -> L"<?xml version=\"1.0\" encoding=\"windows-1251\"?><a/>"
//   L"<?xml version=\"1.0\"?>" -> L"<?xml version=\"1.0\" encoding=\"windows-1251\"?>"
// A text that starts with a UTF-8 byte-order mark read as three characters gets "utf-8".
void NormalizeXmlDeclaration(std::wstring& text);

class XmlInfo {
 public:
  XmlInfo() = default;
  explicit XmlInfo(std::wstring&& text) : text_(std::move(text)) { NormalizeXmlDeclaration(text_); }
  explicit XmlInfo(StringView text) : XmlInfo(text.str()) {}
  XmlInfo& operator=(const std::wstring& text) {
    text_ = text;
    NormalizeXmlDeclaration(text_);
    return *this;
  }

  const std::wstring& Text() const noexcept { return text_; }
  bool operator==(const XmlInfo&) const = default;

 private:
  std::wstring text_;
};

// The whole text becomes the document, with its declaration completed; nothing fails.
template <>
struct DeStringify<XmlInfo> {
  static XmlInfo FromString(const StringView& text) { return XmlInfo(text); }
};

// Reads the stream to its end (white space included) and assigns it with normalisation.
std::wistream& operator>>(std::wistream& stream, XmlInfo& value);
// Writes the text as Windows-1251; a character it cannot hold raises quor::EncodeException.
std::ostream& operator<<(std::ostream& stream, const XmlInfo& value);

}  // namespace quor
