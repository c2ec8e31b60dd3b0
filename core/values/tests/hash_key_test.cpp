// Object keys: copies share one block that lives as long as its last holder, whatever thread
// lets it go; a document's reader shares the keys it meets again and reads every key as the
// decoding reader and Python's json read it.
#include "core/values/hash_key.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/format.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"
#include "core/values/tests/test_support.h"

namespace quor {
namespace {

using testing::StrictEqual;

TEST(HashKey, ReadsAsItsTextAndComparesAsWideText) {
  const HashKey key(L"Name");
  EXPECT_EQ(key.size(), 4u);
  EXPECT_EQ(key.str(), L"Name");
  EXPECT_EQ(key.c_str()[4], L'\0');
  EXPECT_TRUE(key == L"Name");
  EXPECT_TRUE(key == std::wstring(L"Name"));
  EXPECT_TRUE(key == StringView(L"Name"));
  EXPECT_TRUE(L"Name" == key);
  EXPECT_FALSE(key == L"Nam");
  EXPECT_FALSE(key == L"Names");
  EXPECT_LT(HashKey(L"Nam"), key);
  EXPECT_EQ(Format(StringView(L"[%1%]"), key), L"[Name]");

  const HashKey empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(std::wstring(empty.c_str()), L"");
  EXPECT_TRUE(empty == HashKey(L""));

  const std::wstring with_zero(L"a\0b", 3);
  EXPECT_EQ(HashKey(with_zero).str(), with_zero);
  EXPECT_FALSE(HashKey(with_zero) == HashKey(L"a"));
}

TEST(HashKey, CopiesShareOneBlockThatOutlivesTheOriginal) {
  std::vector<HashKey> copies;
  const wchar_t* block = nullptr;
  {
    HashKey original(std::wstring(100, L'k'));
    block = original.data();
    for (int i = 0; i < 3; ++i) copies.push_back(original);
    HashKey moved(std::move(original));
    EXPECT_TRUE(original.empty());
    EXPECT_EQ(moved.data(), block);
  }
  for (const HashKey& copy : copies) {
    EXPECT_EQ(copy.data(), block);
    EXPECT_EQ(copy.str(), std::wstring(100, L'k'));
  }
}

// Batched holds: the keys handed out stay whole whichever goes first, the source or its copies.
TEST(HashKey, BatchedCopiesStayWholeWhicheverGoesFirst) {
  for (const bool source_first : {true, false}) {
    SCOPED_TRACE(source_first ? "source first" : "copies first");
    std::vector<HashKey> keys;
    auto copies = std::make_unique<HashKey::Copies>(HashKey(L"a key of some length"));
    for (int i = 0; i < 1000; ++i) keys.push_back(copies->Next());
    if (source_first) {
      copies.reset();
      for (const HashKey& key : keys) EXPECT_EQ(key, L"a key of some length");
      keys.clear();
    } else {
      keys.clear();
      EXPECT_EQ(copies->Key(), L"a key of some length");
      copies.reset();
    }
  }
  HashKey::Copies none;
  EXPECT_TRUE(none.Next().empty());
}

// A text of `count` objects of the same few keys, written by hand in the author's order.
std::string RepeatedMembers(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    if (i) text += ',';
    text += "{\"name\":\"item " + std::to_string(i) + "\",\"id\":" + std::to_string(i) +
            ",\"Enabled\":true}";
  }
  return text + "]";
}

TEST(HashKeyInDocuments, MembersThatRepeatAKeyShareItsBlock) {
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "wide");
    const std::string text = RepeatedMembers(200);
    const AnyValue value = testing::ReadJson(text, utf8);
    const MixedArray& items = value.GetArray();
    ASSERT_EQ(items.Size(), 200u);
    const HashTable& last = items.At(199).GetObject();
    const HashTable& before = items.At(198).GetObject();
    for (std::size_t i = 0; i < 3; ++i) {
      const HashKey& key = (last.begin() + static_cast<std::ptrdiff_t>(i))->first;
      EXPECT_EQ(key.data(), (before.begin() + static_cast<std::ptrdiff_t>(i))->first.data())
          << key.str();
    }
    EXPECT_EQ(last.At(L"name").GetText(), L"item 199");
    EXPECT_EQ(last.At(L"id").GetInt(), 199);
  }
}

// Keys spelt with escapes, keys beyond ASCII, long keys and more distinct keys than the reader
// keeps: the document reads as Python's json reads it, from UTF-8 and from wide text alike.
TEST(HashKeyInDocuments, EveryKindOfKeyReadsAsPythonReadsIt) {
  const testing::TempDir dir;
  dir.Write("write.py",
            "import json, sys\n"
            "members = {}\n"
            "for i in range(6000): members['distinct %d' % i] = i\n"
            "rows = []\n"
            "for i in range(300):\n"
            "    rows.append({'name': i, 'имя': 'значение %d' % i, 'k' * 90: i, 'tab\\there': i,\n"
            "                 'a\\u0000b': i, '😀': i, 'quote\"': i})\n"
            "doc = {'members': members, 'rows': rows}\n"
            "text = json.dumps(doc, ensure_ascii=False)\n"
            "text = text.replace('\"name\"', '\"na\\\\u006de\"', 150)\n"
            "open(sys.argv[1], 'w', encoding='utf-8').write(text)\n"
            "open(sys.argv[1] + '.sorted', 'w', encoding='utf-8').write(\n"
            "    json.dumps(json.loads(text), ensure_ascii=False, sort_keys=True, separators=(',', "
            "':')))\n");
  const std::string path = dir.File("keys.json");
  ASSERT_TRUE(testing::Run(testing::Python() + " " + dir.File("write.py") + " " + path));
  const std::string text = dir.Read("keys.json");
  AnyValue utf8;
  EXPECT_EQ(utf8.Parse(text, Encoding::Utf8) + 1,
            DecodeToString<Encoding::Utf8>(text, ExceptionThrowPolicy{}).size());
  const AnyValue wide =
      AnyValue::FromString(DecodeToString<Encoding::Utf8>(text, ExceptionThrowPolicy{}));
  EXPECT_TRUE(StrictEqual(utf8, wide));

  const HashTable& rows0 = utf8.At(L"rows").GetArray().At(0).GetObject();
  EXPECT_EQ(rows0.At(L"name").GetInt(), 0);
  EXPECT_EQ(utf8.At(L"rows").GetArray().At(299).GetObject().At(L"name").GetInt(), 299);
  EXPECT_EQ(utf8.At(L"members").GetObject().Size(), 6000u);
  EXPECT_EQ(utf8.At(L"members").GetObject().At(L"distinct 5999").GetInt(), 5999);
  // Python sorts by code point; the table orders by code unit, the same for UTF-32.
  const std::string sorted = dir.Read("keys.json.sorted");
  EXPECT_EQ(ToUtf8(utf8.ToString()), sorted);
}

// Copies of one parsed table changed in threads of their own: each copy takes the keys, and the
// keys' holds are counted right whichever thread lets them go.
TEST(HashKeyInDocuments, CopiesChangedInThreadsKeepTheirKeys) {
  AnyValue document;
  document.Parse(RepeatedMembers(64), Encoding::Utf8);
  std::vector<std::thread> threads;
  std::vector<AnyValue> results(8);
  for (std::size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&document, &results, t] {
      for (int round = 0; round < 50; ++round) {
        AnyValue copy = document;
        for (std::size_t i = 0; i < 64; ++i) {
          copy[i].GetObject().Set(L"thread", AnyValue(static_cast<long>(t)));
        }
        results[t] = std::move(copy);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  document = AnyValue();
  for (std::size_t t = 0; t < results.size(); ++t) {
    const HashTable& first = results[t].GetArray().At(63).GetObject();
    EXPECT_EQ(first.At(L"name").GetText(), L"item 63");
    EXPECT_EQ(first.At(L"thread").GetInt(), static_cast<long>(t));
    EXPECT_EQ(first.Size(), 4u);
  }
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// Objects of a few shapes in turn, nested in each other, some with a repeated key and some
// spelling a key with an escape: each takes its members in key order, the first of a repeated
// key, whichever shape came before it.
TEST(HashKeyInDocuments, ObjectsOfRepeatedShapesTakeTheirMembersInKeyOrder) {
  std::string text = "[";
  std::wstring expected = L"[";
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    const std::wstring w = std::to_wstring(i);
    if (i) {
      text += ',';
      expected += L',';
    }
    switch (i % 4) {
      case 0:
        text += "{\"zeta\":" + n + ",\"alpha\":{\"y\":1,\"x\":2},\"mid\":" + n + "}";
        expected += L"{\"alpha\":{\"x\":2,\"y\":1},\"mid\":" + w + L",\"zeta\":" + w + L"}";
        break;
      case 1:
        text += "{\"b\":" + n + ",\"a\":0,\"b\":-1}";
        expected += L"{\"a\":0,\"b\":" + w + L"}";
        break;
      case 2:
        text += "{\"zeta\":" + n + ",\"mid\":" + n + ",\"alph\\u0061\":{\"y\":1,\"x\":2}}";
        expected += L"{\"alpha\":{\"x\":2,\"y\":1},\"mid\":" + w + L",\"zeta\":" + w + L"}";
        break;
      default:
        text += "{\"a\":" + n + ",\"b\":" + n + "}";
        expected += L"{\"a\":" + w + L",\"b\":" + w + L"}";
        break;
    }
  }
  text += "]";
  expected += L"]";
  AnyValue utf8;
  utf8.Parse(text, Encoding::Utf8);
  EXPECT_EQ(utf8.ToString(), expected);
  EXPECT_EQ(
      AnyValue::FromString(DecodeToString<Encoding::Utf8>(text, ExceptionThrowPolicy{})).ToString(),
      expected);
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// Keys that differ only in their middle, which the reader's key table hashes alike: each is
// still read as itself, members that repeat them find their own, and the object holds them all.
TEST(HashKeyInDocuments, KeysAlikeAtBothEndsAreReadAsThemselves) {
  const std::string head(20, 'h');
  const std::string tail(20, 't');
  std::string text = "[";
  for (int round = 0; round < 2; ++round) {
    if (round) text += ',';
    text += '{';
    for (int i = 0; i < 3000; ++i) {
      if (i) text += ',';
      text += '"' + head + std::to_string(i) + tail + "\":" + std::to_string(i + round);
    }
    text += '}';
  }
  text += ']';
  for (const bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "wide");
    const AnyValue value = testing::ReadJson(text, utf8);
    for (int round = 0; round < 2; ++round) {
      const HashTable& members = value.GetArray().At(static_cast<std::size_t>(round)).GetObject();
      ASSERT_EQ(members.Size(), 3000u);
      for (int i = 0; i < 3000; i += 7) {
        const std::wstring key(head.begin(), head.end());
        const std::string rest = std::to_string(i) + tail;
        const std::wstring whole = key + std::wstring(rest.begin(), rest.end());
        EXPECT_EQ(members.At(whole).GetInt(), i + round) << i;
      }
    }
  }
}

}  // namespace
}  // namespace quor
