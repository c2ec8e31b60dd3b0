// Cyrillic-to-Latin transliteration: the letter table, further alphabets, growth of the output.
#include "core/text/transliterate.h"

#include "gtest/gtest.h"

namespace {

TEST(Transliterate, AlphabetTable) {
  // The 33 letters do not map one to one: Ж gives ZH, Щ gives SHCH, Е, Ё and Э all give E, and Ъ
  // and Ь give nothing.
  EXPECT_EQ(quor::Transliterate(L"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"),
            L"ABVGDEEZHZIYKLMNOPRSTUFKHTSCHSHSHCHYEYUYA");
  EXPECT_EQ(quor::Transliterate(L"абвгдеёжзийклмнопрстуфхцчшщъыьэюя"),
            L"abvgdeezhziyklmnoprstufkhtschshshchyeyuya");
}

TEST(Transliterate, Words) {
  const struct {
    const wchar_t* text;
    const wchar_t* latin;
  } cases[] = {
      {L"Щука", L"SHCHuka"},
      {L"объём", L"obem"},
      {L"Қазақ", L"Kazak"},
      {L"Ғалым", L"Galym"},
      {L"ІіЎўҒғҚқҢңҰұҲҳҺһӨө", L"IiUuGgKkNnUuKHkhKHkhOo"},
      {L"ЪЬъь", L""},
      {L"O'Neil \"x\"", L"O_Neil _x_"},
      {L"Latin 123, .;!?-", L"Latin 123, .;!?-"},
      {L"Щ", L"SHCH"},  // four characters from one: more than twice the input
      {L"ЩЩЩЩЩ", L"SHCHSHCHSHCHSHCHSHCH"},
      {L"日本", L"日本"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(quor::Transliterate(c.text), c.latin) << c.text;
  // The length is passed explicitly because the text holds a NUL, which has to come through as an
  // ordinary character instead of ending the input.
  EXPECT_EQ(quor::Transliterate(quor::StringView(L"a\0б", 3)), std::wstring(L"a\0b", 3));
}

TEST(Transliterate, WritesAtTheWindowStart) {
  std::wstring target = L"prefix:";
  quor::StlContainerAllocator<std::wstring> out(target);
  quor::StringWriter scope(out);
  quor::Transliterate(L"Жук", out);
  // Transliterate leaves its result between start and end, so their difference is the length to
  // add: 4 for ZHuk, made from three letters. The prefix lies before start and stays untouched.
  scope.Add(out.end - out.start);
  scope.Commit();
  EXPECT_EQ(target, L"prefix:ZHuk");
}

}  // namespace
