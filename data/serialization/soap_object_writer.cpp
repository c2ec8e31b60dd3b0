// The SOAP writer: elements, <array> and <value> wrappers, entities, and the checks that keep
// names and texts from remote schemas from changing the document's structure.
#include "data/serialization/soap_object_writer.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <sstream>

#include "core/runtime/rpc_exception.h"
#include "core/text/format.h"
#include "core/text/writers.h"
#include "core/values/base64.h"
#include "core/values/rpc_file.h"

namespace quor::rpc {

namespace {

// Writes values, objects, arrays and members to sink_ as XML text. The stack open_ records the
// objects and arrays in progress, and InsideArray() tells whether the next item needs a value
// wrapper; elsewhere a value goes bare between the tags of BeginMember and EndMember. Names and
// string texts are checked before they are written, and a refused one raises InvalidParams. Begin
// and End calls have to pair up, since the caller supplies the member name again at the end.
constexpr wchar_t kValueOpen[] = L"<value>";
constexpr wchar_t kValueClose[] = L"</value>";

// The gaps are characters XML keeps out of names, such as 0xD7 and 0xF7, the multiplication and
// division signs. The last range can match where wchar_t is wider than 16 bits.
bool IsNameStartChar(wchar_t c) noexcept {
  return c == L':' || c == L'_' || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(wchar_t c) noexcept {
  return IsNameStartChar(c) || c == L'-' || c == L'.' || (c >= L'0' && c <= L'9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// XML 1.0 forbids control characters other than tab, line feed and carriage return even as
// character references, so CheckText refuses them instead of escaping them.
bool IsXmlChar(wchar_t c) noexcept {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool IsXmlSpace(wchar_t c) noexcept { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r'; }

// The part of a member name before its first space.
StringView ElementName(StringView name) noexcept {
  const wchar_t* space = std::find(name.data(), name.data() + name.size(), L' ');
  return StringView(name.data(), static_cast<std::size_t>(space - name.data()));
}

// name="value" pairs after white space, values without '<', '&' or '"'.
bool IsAttributeTail(const wchar_t* p, const wchar_t* end) noexcept {
  // A pass takes one pair and has to start at white space, so a="1" directly followed by b="2"
  // fails. An empty tail and trailing spaces are accepted.
  while (p != end) {
    if (!IsXmlSpace(*p)) return false;
    while (p != end && IsXmlSpace(*p)) ++p;
    if (p == end) return true;
    const wchar_t* name = p;
    while (p != end && *p != L'=') ++p;
    // The name runs up to '=', so white space before the sign becomes part of it and fails the
    // name check.
    if (p == end || !IsXmlName(StringView(name, static_cast<std::size_t>(p - name)))) return false;
    if (++p == end || *p != L'"') return false;
    ++p;
    while (p != end && *p != L'"') {
      if (*p == L'<' || *p == L'&' || !IsXmlChar(*p)) return false;
      ++p;
    }
    if (p == end) return false;
    ++p;
  }
  return true;
}

[[noreturn]] void RefuseName(StringView name) {
  throw InvalidParams(Format(L"Недопустимое имя элемента XML: \"%1%\"", name));
}

void CheckMemberName(StringView name) {
  const StringView element = ElementName(name);
  if (!IsXmlName(element) ||
      !IsAttributeTail(element.data() + element.size(), name.data() + name.size())) {
    RefuseName(name);
  }
}

void CheckText(StringView text) {
  for (const wchar_t c : text) {
    if (!IsXmlChar(c)) {
      throw InvalidParams(Format(L"Недопустимый символ в тексте XML: U+%1%",
                                 quor::detail::HexifiedT{static_cast<std::uint64_t>(c), 4}));
    }
  }
}

// Reads the stream from its start; one that stops before its end is a failed read.
std::string ReadAll(std::istream& data) {
  // A stream already read to its end may still have its fail bit set, and seekg would fail on it
  // without clear().
  data.clear();
  data.seekg(0);
  std::string bytes;
  char chunk[16 * 1024];
  // The last, short read sets eof and fail but still delivers gcount() bytes: 20000 bytes arrive
  // as 16384 and 3616. A failed seek skips the loop and ends in the error below.
  while (data.good()) {
    data.read(chunk, sizeof chunk);
    bytes.append(chunk, static_cast<std::size_t>(data.gcount()));
  }
  if (!data.eof()) ThrowStreamWriteError();
  return bytes;
}

}  // namespace

void CheckSoapMemberName(StringView name) { CheckMemberName(name); }

bool IsXmlName(StringView text) noexcept {
  if (text.empty() || !IsNameStartChar(text[0])) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (!IsNameChar(text[i])) return false;
  }
  return true;
}

bool IsXmlText(StringView text) noexcept {
  for (const wchar_t c : text) {
    if (!IsXmlChar(c)) return false;
  }
  return true;
}

template <class Sink>
void BasicSoapObjectWriter<Sink>::Write(StringView text) {
  sink_.Write(text.data(), text.size());
}

template <class Sink>
template <class Number>
void BasicSoapObjectWriter<Sink>::WriteNumber(Number value, int precision) {
  // Formatted like the stream would, into a text of our own, so that a wrapped item is written
  // in one piece.
  std::ostringstream text;
  // Takes over the flags, precision and locale of the sink's stream. A negative precision keeps
  // them, while 2 prints 2.5 with two decimals.
  text.copyfmt(sink_.stream);
  if (precision >= 0) {
    text.setf(std::ios::fixed, std::ios::floatfield);
    text.precision(precision);
  }
  text << value;
  const std::string digits = text.str();
  std::wstring piece;
  if (InsideArray()) piece = kValueOpen;
  piece.append(digits.begin(), digits.end());
  if (InsideArray()) piece += kValueClose;
  Write(piece);
}

template <class Sink>
void BasicSoapObjectWriter<Sink>::WriteInt64(std::int64_t value) {
  WriteNumber(static_cast<long>(value), -1);
}

template <class Sink>
void BasicSoapObjectWriter<Sink>::WriteUInt64(std::uint64_t value) {
  WriteNumber(static_cast<unsigned long>(value), -1);
}

template <class Sink>
void BasicSoapObjectWriter<Sink>::WriteFloat(float value, int precision) {
  WriteNumber(value, precision);
}

template <class Sink>
void BasicSoapObjectWriter<Sink>::WriteDouble(double value, int precision) {
  WriteNumber(value, precision);
}

template <class Sink>
void BasicSoapObjectWriter<Sink>::WriteString(StringView text) {
  // Comes before the output, so a refused text leaves no half-written value.
  CheckText(text);
  std::wstring piece;
  piece.reserve(text.size() + 16);
  if (InsideArray()) piece = kValueOpen;
  for (const wchar_t c : text) {
    switch (c) {
      case L'&': piece += L"&amp;"; break;
      case L'\'': piece += L"&apos;"; break;
      case L'<': piece += L"&lt;"; break;
      case L'>': piece += L"&gt;"; break;
      default: piece += c;
    }
  }
  if (InsideArray()) piece += kValueClose;
  Write(piece);
}

// No entities are made here, so the text must hold no markup characters; numbers and the two words
// of WriteBool fit.
template <class Sink>
void BasicSoapObjectWriter<Sink>::WriteNumberText(StringView text) {
  CheckText(text);
  std::wstring piece;
  if (InsideArray()) piece = kValueOpen;
  piece.append(text.data(), text.size());
  if (InsideArray()) piece += kValueClose;
  Write(piece);
}

template <class Sink>
void BasicSoapObjectWriter<Sink>::WriteBool(bool value) {
  WriteNumberText(value ? StringView(L"true") : StringView(L"false"));
}

// Outside an array nothing is written and the member stays an empty element, which
// SoapObjectReader reports as null. Inside one the empty wrapper keeps the positions of later
// items.
template <class Sink>
void BasicSoapObjectWriter<Sink>::WriteNull() {
  if (InsideArray()) Write(L"<value></value>");
}

// The stream is read in full first, so a failed read raises its error before part of the value is
// out.
template <class Sink>
void BasicSoapObjectWriter<Sink>::WriteBinary(std::istream& data) {
  const std::string bytes = ReadAll(data);
  WriteString(Base64::Encode(BinaryStringView(bytes.data(), bytes.size()), false));
}

template <class Sink>
void BasicSoapObjectWriter<Sink>::WriteFile(const RpcFile& file) {
  BeginObject();
  if (!file.Name().empty()) {
    BeginMember(L"ИмяФайла");
    WriteString(file.Name());
    EndMember(L"ИмяФайла");
  }
  if (!file.Id().empty()) {
    BeginMember(L"Ид");
    WriteString(file.Id());
    EndMember(L"Ид");
  }
  // Written even without a stream, because SoapObjectReader refuses a file that lacks this member.
  BeginMember(L"Данные");
  if (file.Stream()) {
    WriteBinary(*file.Stream());
  }
  EndMember(L"Данные");
  EndObject();
}

// InsideArray() is asked before the push, so it tells about the container around this object.
// Outside an array the object adds no tags of its own.
template <class Sink>
void BasicSoapObjectWriter<Sink>::BeginObject() {
  if (InsideArray()) Write(kValueOpen);
  open_.push_back(kObject);
}

// The pop comes first so that the test sees the same container that BeginObject saw.
template <class Sink>
void BasicSoapObjectWriter<Sink>::EndObject() {
  if (!open_.empty()) open_.pop_back();
  if (InsideArray()) Write(kValueClose);
}

// For [1,[2]] the inner array becomes a value element holding an array element, whose single item
// is again a value element.
template <class Sink>
void BasicSoapObjectWriter<Sink>::BeginArray() {
  Write(InsideArray() ? StringView(L"<value><array>") : StringView(L"<array>"));
  open_.push_back(kArray);
}

template <class Sink>
void BasicSoapObjectWriter<Sink>::EndArray() {
  if (!open_.empty()) open_.pop_back();
  Write(InsideArray() ? StringView(L"</array></value>") : StringView(L"</array>"));
}

// The start tag takes the whole name with its attributes, while EndMember cuts them off, so
// callers can pass the same string to both.
template <class Sink>
void BasicSoapObjectWriter<Sink>::BeginMember(StringView name) {
  CheckMemberName(name);
  std::wstring piece;
  piece.reserve(name.size() + 2);
  piece += L'<';
  piece.append(name.data(), name.size());
  piece += L'>';
  Write(piece);
}

template <class Sink>
void BasicSoapObjectWriter<Sink>::EndMember(StringView name) {
  const StringView element = ElementName(name);
  if (!IsXmlName(element)) RefuseName(name);
  std::wstring piece = L"</";
  piece.append(element.data(), element.size());
  piece += L'>';
  Write(piece);
}

// The member templates are defined in this source file, so a further sink type needs its own
// instantiation here to link.
template class BasicSoapObjectWriter<StreamWithEncoding>;

}  // namespace quor::rpc
