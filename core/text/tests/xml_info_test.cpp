// XML declarations: insertion with and without a byte-order mark, standalone, stream operators.
#include "core/text/xml_info.h"

#include <sstream>

#include "core/text/encoding.h"
#include "gtest/gtest.h"

namespace {

// Pins down how an encoding is added to XML declarations, through the in-place function, the
// XmlInfo constructor and the stream operators. The mark here is three wide characters, one for
// each byte of the UTF-8 byte-order mark, not the single U+FEFF. Rows starting with it get utf-8
// only if a declaration follows directly; otherwise windows-1251 is expected.
constexpr wchar_t kBom[] = L"\u00EF\u00BB\u00BF";

TEST(XmlDeclaration, NormalisationTable) {
  const std::wstring bom = kBom;
  const std::wstring full = L"<?xml version=\"1.0\" encoding=\"windows-1251\"?>";
  const struct {
    std::wstring text;
    std::wstring normalised;
  } cases[] = {
      {L"", L""},
      {L"<a/>", full + L"<a/>"},
      {L"x", full + L"x"},
      {L"ab", full + L"ab"},
      {L"<?xml version=\"1.0\"?>", full},
      {bom + L"<?xml version=\"1.0\"?><a/>",
       bom + L"<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"},
      {bom + L"<a/>", full + bom + L"<a/>"},  // inserted in front of the mark
      {L"<?xml version=\"1.0\" standalone=\"yes\"?>",
       L"<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\"?>"},
      {L"<?xml version=\"1.0\"?><a>encoding=</a>", L"<?xml version=\"1.0\"?><a>encoding=</a>"},
      {L"<?xml version=\"1.0\" encoding=\"koi8-r\"?>",
       L"<?xml version=\"1.0\" encoding=\"koi8-r\"?>"},
      {L"<?XML version=\"1.0\"?>", L"<?XML version=\"1.0\" encoding=\"windows-1251\"?>"},
      {L"<?xml", L"<?xml"},  // no "?>": nothing to insert before
      {L" <?xml version=\"1.0\"?>", full + L" <?xml version=\"1.0\"?>"},
  };
  for (const auto& c : cases) {
    std::wstring text = c.text;
    quor::NormalizeXmlDeclaration(text);
    EXPECT_EQ(text, c.normalised) << c.text;
    // The constructor must give the same result as the in-place function, so each row checks both
    // paths.
    EXPECT_EQ(quor::XmlInfo(std::wstring(c.text)).Text(), c.normalised);
  }
}

TEST(XmlInfo, StreamOperators) {
  // Leading, inner and trailing white space must all survive, so extraction takes the whole
  // stream, not one word.
  std::wistringstream in(L"\n  <a>\n текст</a>\n");
  quor::XmlInfo value;
  in >> value;
  EXPECT_EQ(value.Text(),
            L"<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n  <a>\n текст</a>\n");

  std::ostringstream out;
  out << quor::XmlInfo(std::wstring(L"<?xml version=\"1.0\"?><a>Да</a>"));
  // C4 and E0 are the windows-1251 codes of the two Cyrillic letters: output bytes follow the
  // declared encoding.
  EXPECT_EQ(out.str(), "<?xml version=\"1.0\" encoding=\"windows-1251\"?><a>\xC4\xE0</a>");
  std::ostringstream bad;
  // The ideograph has no windows-1251 code, so writing throws.
  EXPECT_THROW(bad << quor::XmlInfo(std::wstring(L"<a>日</a>")), quor::EncodeException);
}

}  // namespace
