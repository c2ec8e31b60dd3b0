// quor::Base64, the platform's Base64 codec (RFC 4648, standard alphabet, '=' padding), with
// optional line breaks every 72 characters.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/string_view.h"

namespace quor {

// Invalid Base64 text or a failing output stream; code -1, the reason as details and the
// translated internal-error text as message.
class Base64Exception : public Exception {
 public:
  Base64Exception(int code, std::wstring&& details, std::wstring&& message);
  std::vector<const std::type_info*> TypeHierarchy() const override;
};

//   Base64::Encode(BinaryStringView("abc", 3), false) == L"YWJj"
//   Base64::Decode(std::wstring(L"YW Jj\n")) == "abc"   // white space is skipped
class Base64 {
 public:
  // Characters the encoding of n bytes takes; with line breaks one line feed between
  // consecutive 72-character lines.
  static std::size_t EncodedSize(std::size_t n, bool line_breaks);

  // Writes the encoding of n bytes into out (sized by EncodedSize) and returns the characters
  // written. n = 0 writes nothing; n > 0 with a null pointer throws Base64Exception.
  static std::size_t EncodeBlock(wchar_t* out, const char* bytes, std::size_t n, bool line_breaks);
  static std::size_t EncodeBlock(char* out, const char* bytes, std::size_t n, bool line_breaks);
  static std::wstring Encode(BinaryStringView bytes, bool line_breaks);
  // The text in the encoding ('?' for what it cannot represent), then Base64.
  static std::wstring Encode(StringView text, Encoding::Type encoding, bool line_breaks);

  // Decode into a buffer of at least three bytes per four characters (or a stream) and return
  // the number of bytes. White space is skipped; any other character outside the alphabet, a
  // non-ASCII character or a length that is not a multiple of four throws Base64Exception.
  static std::size_t DecodeBlock(char* out, const wchar_t* text);
  static std::size_t DecodeBlock(char* out, const wchar_t* text, std::size_t length);
  static std::size_t DecodeBlock(std::ostream& out, const wchar_t* text, std::size_t length);
  // The decoded bytes; an empty text gives none, a text that decodes to nothing (white space
  // only) throws the internal error "Ошибка конвертации Base64".
  static std::string Decode(const wchar_t* text, std::size_t length);
  static std::string Decode(const std::wstring& text);
  // Decode, then the bytes read in the encoding with U+FFFD for invalid sequences.
  static std::wstring DecodeText(const std::wstring& text, Encoding::Type encoding);

  // Logs the text as an error and throws Base64Exception with it.
  [[noreturn]] static void ThrowError(const std::wstring& text);
};

}  // namespace quor
