// Normalisation of XML declarations and the stream operators of XML values.
#include "core/text/xml_info.h"

#include <algorithm>
#include <iterator>

#include "core/text/compare.h"
#include "core/text/encoding.h"

namespace quor {

namespace {
// A UTF-8 byte-order mark decoded one byte per character.
constexpr wchar_t kByteOrderMark[] = L"\u00EF\u00BB\u00BF";
constexpr wchar_t kXmlStart[] = L"<?xml";
constexpr wchar_t kFullDeclaration[] = L"<?xml version=\"1.0\" encoding=\"windows-1251\"?>";
constexpr wchar_t kEncodingAttribute[] = L"encoding=";
constexpr wchar_t kStandalone[] = L" standalone=";
constexpr wchar_t kUtf8Encoding[] = L" encoding=\"utf-8\"";
constexpr wchar_t kCp1251Encoding[] = L" encoding=\"windows-1251\"";
}  // namespace

void NormalizeXmlDeclaration(std::wstring& text) {
  const std::size_t n = text.size();
  if (n == 0) return;
  const bool has_mark = n >= 3 && text.compare(0, 3, kByteOrderMark) == 0;
  const std::size_t offset = has_mark ? 3 : 0;
  // The subtraction cannot wrap, because offset is 3 only when n is at least 3. The comparison
  // ignores case, so "<?XML" also counts as a declaration.
  if (n - offset < 5 || CompareNoCase(text.data() + offset, kXmlStart, 5) != 0) {
    text.insert(0, kFullDeclaration);
    return;
  }
  if (text.find(kEncodingAttribute) != std::wstring::npos) return;
  const std::size_t end = text.find(L"?>");
  // A declaration that is never closed is left as it is.
  if (end == std::wstring::npos) return;
  std::size_t insert_at = end;
  // The attribute text is 12 characters long, so n - 12 is the last position where it could start;
  // the test keeps that subtraction from wrapping.
  if (n >= 12) {
    const std::size_t standalone = text.rfind(kStandalone, std::min(end, n - 12));
    // XML requires the encoding to stand before standalone, so it is inserted there rather than
    // before "?>".
    if (standalone != std::wstring::npos) insert_at = standalone;
  }
  text.insert(insert_at, has_mark ? kUtf8Encoding : kCp1251Encoding);
}

std::wistream& operator>>(std::wistream& stream, XmlInfo& value) {
  std::wstring text((std::istreambuf_iterator<wchar_t>(stream)),
                    std::istreambuf_iterator<wchar_t>());
  value = text;
  return stream;
}

std::ostream& operator<<(std::ostream& stream, const XmlInfo& value) {
  // The whole text is encoded before the first byte is written, so a character that cannot be
  // encoded throws without leaving partial output in the stream.
  const std::string bytes =
      EncodeToString<Encoding::Windows1251>(value.Text(), ExceptionThrowPolicy{});
  return stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quor
