// Texts of a parsed document: kept in the reader's chunks, they read, compare, copy and move as
// texts of their own do, outlive their document, and are let go from any thread.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/text/encoding.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"
#include "core/values/tests/test_support.h"

namespace quor {
namespace {

using testing::StrictEqual;

// A JSON array of the texts, each quoted as it stands (they hold nothing to escape).
std::string ArrayOf(const std::vector<std::string>& texts) {
  std::string json = "[";
  for (const std::string& text : texts) {
    if (json.size() > 1) json += ',';
    json += '"' + text + '"';
  }
  return json + "]";
}

// Texts of every length from none to past the largest chunk, in an order that ends chunks at
// every point of a text, read from UTF-8 and from wide text.
TEST(DocumentText, TextsOfEveryLengthReadWholeAcrossChunks) {
  std::vector<std::string> texts;
  for (std::size_t length = 0; length < 300; ++length) {
    texts.push_back(std::string(length, static_cast<char>('a' + length % 26)));
  }
  texts.push_back(std::string(70000, 'L'));  // beyond the largest chunk
  for (std::size_t length = 0; length < 300; length += 7) texts.push_back(std::string(length, 'z'));
  const std::string json = ArrayOf(texts);
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "wide");
    const AnyValue value = testing::ReadJson(json, utf8);
    const MixedArray& items = value.GetArray();
    ASSERT_EQ(items.Size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const ValueText text = items.At(i).GetText();
      ASSERT_EQ(ToUtf8(text), texts[i]) << i;
      ASSERT_EQ(text.c_str()[text.size()], L'\0') << i;
    }
    EXPECT_EQ(ToUtf8(value.ToString()), json);
  }
}

// Escaped texts and texts beyond ASCII are decoded first and kept in the chunks all the same.
TEST(DocumentText, DecodedTextsAreKeptAsTheyRead) {
  const std::string json =
      R"({"ru":"Установка приложения","tab":"a\tb\u0416c","short":"\u0416","pair":"\ud83d\ude00 x"})";
  AnyValue value;
  value.Parse(json, Encoding::Utf8);
  EXPECT_EQ(value.At(L"ru").GetText(), L"Установка приложения");
  EXPECT_EQ(value.At(L"tab").GetText(), L"a\tbЖc");
  EXPECT_EQ(value.At(L"short").GetText(), L"Ж");
  EXPECT_EQ(value.At(L"pair").GetText(), L"😀 x");
  EXPECT_TRUE(StrictEqual(
      value, AnyValue::FromString(DecodeToString<Encoding::Utf8>(json, ExceptionThrowPolicy{}))));
}

TEST(DocumentText, ComparesCopiesAndMovesAsATextOfItsOwn) {
  AnyValue document;
  document.Parse(std::string(R"(["a parsed text","b"])"), Encoding::Utf8);
  AnyValue parsed = document[0];
  const AnyValue own(L"a parsed text");
  EXPECT_EQ(parsed.Type(), AnyValue::ValueType::Text);
  EXPECT_TRUE(parsed == own);
  EXPECT_EQ(parsed.Compare(own), 0);
  EXPECT_EQ(parsed.Compare(AnyValue(L"a parsed texts")), -1);
  EXPECT_EQ(AnyValue(L"b").Compare(parsed), 1);
  EXPECT_EQ(parsed.TryGetText(), std::optional<std::wstring>(L"a parsed text"));
  std::wstring copy = parsed.GetText();
  EXPECT_EQ(copy, L"a parsed text");

  AnyValue moved(std::move(parsed));
  EXPECT_EQ(moved.GetText(), L"a parsed text");
  EXPECT_EQ(parsed.Type(), AnyValue::ValueType::Text);  // NOLINT: the source keeps its kind
  EXPECT_EQ(parsed.GetText(), L"");
  parsed = std::move(moved);
  EXPECT_EQ(parsed.GetText(), L"a parsed text");
  EXPECT_EQ(moved.GetText(), L"");  // NOLINT
}

// A text kept from a document outlives it and every other text of its chunk.
TEST(DocumentText, AKeptTextOutlivesItsDocument) {
  AnyValue kept;
  {
    std::vector<std::string> texts;
    for (int i = 0; i < 5000; ++i) texts.push_back("text number " + std::to_string(i));
    AnyValue document;
    document.Parse(ArrayOf(texts), Encoding::Utf8);
    kept = document[2500];
    document[2500] = AnyValue(L"replaced");
  }
  EXPECT_EQ(kept.GetText(), L"text number 2500");
  EXPECT_EQ(kept.ToString(), L"\"text number 2500\"");
}

// Copies of one document's texts let go in threads of their own.
TEST(DocumentText, CopiesLetGoFromManyThreads) {
  std::vector<std::string> texts;
  for (int i = 0; i < 512; ++i) texts.push_back("shared text " + std::to_string(i));
  auto document = std::make_unique<AnyValue>();
  document->Parse(ArrayOf(texts), Encoding::Utf8);
  std::vector<std::vector<AnyValue>> copies(8);
  for (std::vector<AnyValue>& set : copies) {
    for (const AnyValue& item : document->GetArray()) set.push_back(item);
  }
  document.reset();
  std::vector<std::thread> threads;
  std::vector<std::size_t> read(copies.size());
  for (std::size_t t = 0; t < copies.size(); ++t) {
    threads.emplace_back([&copies, &read, t] {
      for (const AnyValue& item : copies[t]) read[t] += item.GetText().size();
      copies[t].clear();
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::size_t expected = 0;
  for (const std::string& text : texts) expected += text.size();
  for (const std::size_t count : read) EXPECT_EQ(count, expected);
}

}  // namespace
}  // namespace quor
