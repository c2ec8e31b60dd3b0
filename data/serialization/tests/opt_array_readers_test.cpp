// Optional-array readers over JSON values: arrays, single values, nulls, refusals part-way.
#include <string>
#include <vector>

#include "core/runtime/rpc_exception.h"
#include "data/serialization/json_object_reader.h"
#include "data/serialization/opt_array_readers.h"
#include "gtest/gtest.h"

namespace {

using namespace quor;

// The elements as texts: "-" for an absent one.
template <class T>
std::vector<std::wstring> Show(const OptArray<T>& items) {
  std::vector<std::wstring> out;
  for (const auto& item : items) {
    if (!item) {
      out.push_back(L"-");
    } else if constexpr (std::is_same_v<T, std::wstring>) {
      out.push_back(L"'" + *item + L"'");
    } else {
      out.push_back(std::to_wstring(*item));
    }
  }
  return out;
}

struct OptArrayRow {
  const wchar_t* json;
  std::vector<std::wstring> texts;     // what the text reader leaves
  std::wstring text_error;             // its refusal, empty when none
  std::vector<std::wstring> integers;  // what the integer reader leaves
  std::wstring integer_error;
};

TEST(OptArrayReaders, OneTableForBothReaders) {
  const std::wstring not_string = L"Тип не преобразуется к string";
  const std::wstring not_int = L"Тип не преобразуется к Int64";
  const std::vector<OptArrayRow> rows = {
      // a single value is one element
      {LR"("abc")", {L"'abc'"}, L"", {L"0"}, not_int},
      {L"42", {L"''"}, not_string, {L"42"}, L""},
      {LR"("42")", {L"'42'"}, L"", {L"42"}, L""},
      {L"null", {L"-"}, L"", {L"-"}, L""},
      // arrays
      {L"[]", {}, L"", {}, L""},
      {LR"(["a",null,"b"])", {L"'a'", L"-", L"'b'"}, L"", {L"0"}, not_int},
      {L"[1,null,-3]", {L"''"}, not_string, {L"1", L"-", L"-3"}, L""},
      {LR"([null,null])", {L"-", L"-"}, L"", {L"-", L"-"}, L""},
      // a wrong kind part-way: earlier elements kept, the failing one present and empty
      {LR"(["a",null,7,"b"])", {L"'a'", L"-", L"''"}, not_string, {L"0"}, not_int},
      {LR"([1,"2",1.5,4])", {L"''"}, not_string, {L"1", L"2", L"0"}, not_int},
      {LR"([[1]])", {L"''"}, not_string, {L"0"}, not_int},
      // an object goes to the array walk, which refuses it
      {LR"({"a":"x"})", {}, L"The value is not an array.", {}, L"The value is not an array."},
  };
  for (const OptArrayRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.json);
    auto reader = rpc::JsonParse(std::wstring(row.json), 0);
    // Targets that held elements hold only what this read leaves.
    OptArray<std::wstring> texts{std::wstring(L"old"), std::nullopt};
    std::wstring error;
    try {
      ReadOptStringArray(*reader, texts);
    } catch (const rpc::InvalidParams& e) {
      error = e.Details();
    }
    EXPECT_EQ(error, row.text_error);
    EXPECT_EQ(Show(texts), row.texts);

    OptArray<std::int64_t> integers{5, 6, 7};
    error.clear();
    try {
      ReadOptInt64Array(*reader, integers);
    } catch (const rpc::InvalidParams& e) {
      error = e.Details();
    }
    EXPECT_EQ(error, row.integer_error);
    EXPECT_EQ(Show(integers), row.integers);
  }
}

// A reader that offers its own reading of optional texts.
class OwnOptionalTexts : public rpc::JsonObjectReader, public ICustomReader {
 public:
  using JsonObjectReader::JsonObjectReader;
  ICustomReader* CustomReader(const std::type_info& type) override {
    return type == typeid(std::optional<std::wstring>) ? this : nullptr;
  }
  void Read(IObjectReader& reader, void* storage) override {
    std::wstring text;
    reader.ReadString(text);
    *static_cast<std::optional<std::wstring>*>(storage) = L"<" + text + L">";
  }
  using JsonObjectReader::Read;

 protected:
  void WithReader(ElementCallback callback, const rpc::JsonValue& value) override {
    OwnOptionalTexts reader(value, ProtocolVersion());
    callback(reader);
  }
};

TEST(OptArrayReaders, TheReadersOwnReadingOfTheElementTypeComesFirst) {
  auto root = rpc::JsonParse(std::wstring(LR"([1,null,"x"])"), 0);
  OwnOptionalTexts reader(root->Value(), root->ProtocolVersion());
  OptArray<std::wstring> texts;
  ReadOptStringArray(reader, texts);
  EXPECT_EQ(Show(texts), (std::vector<std::wstring>{L"'<1>'", L"'<null>'", L"'<x>'"}));
  OptArray<std::int64_t> integers;
  EXPECT_THROW(ReadOptInt64Array(reader, integers), rpc::InvalidParams);
  EXPECT_EQ(Show(integers), (std::vector<std::wstring>{L"1", L"-", L"0"}));
}

}  // namespace
