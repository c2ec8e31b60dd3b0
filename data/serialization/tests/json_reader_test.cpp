// The JSON reader's operations: every scalar read against every kind of value, the structure
// operations with their errors and defaults, bytes and files in their JSON forms, clones, paths
// and protocol versions of sub-readers.
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/rpc_exception.h"
#include "core/text/exception.h"
#include "core/values/base64.h"
#include "core/values/rpc_file.h"
#include "data/serialization/json_object_reader.h"
#include "gtest/gtest.h"

namespace {

using namespace quor;
using quor::rpc::InvalidParams;
using quor::rpc::JsonParse;
using quor::rpc::RootJsonObjectReader;

// Hands JsonParse a temporary copy, so the caller's text is untouched. A parse error isn't caught
// and fails the calling test.
std::unique_ptr<RootJsonObjectReader> Parse(const std::wstring& json) {
  return JsonParse(std::wstring(json), 0);
}

// The details text of the InvalidParams the call raises, or "" when it raises nothing.
std::wstring Refusal(const std::function<void()>& call) {
  // An InvalidParams with empty details would look like no error at all, so expected details must
  // not be empty. Other exception types pass through.
  try {
    call();
  } catch (const InvalidParams& e) {
    return e.Details();
  }
  return L"";
}

// One scalar read as text: "=<value>" on success, "!<details>" on refusal, with the target
// checked unchanged after a refusal.
template <class T>
std::wstring ReadAs(IObjectReader& reader, const T& sentinel,
                    const std::function<std::wstring(const T&)>& show) {
  // Starting from the sentinel makes a partial write visible: a read that stored 0 before refusing
  // would no longer equal 77. The "=" and "!" prefixes keep a value that was read apart from the
  // text of an error.
  T value = sentinel;
  try {
    reader.Read(value);
  } catch (const InvalidParams& e) {
    EXPECT_TRUE(value == sentinel) << "a refused read changed its target";
    return L"!" + e.Details();
  }
  return L"=" + show(value);
}

// ReadString turns a scalar into text where Read into a wstring does not: 12 gives "12" here but
// is refused there, and null gives "null" here but an empty string there.
std::wstring ReadStringAs(IObjectReader& reader) {
  std::wstring value = L"sentinel";
  try {
    reader.ReadString(value);
  } catch (const InvalidParams& e) {
    return L"!" + e.Details();
  }
  return L"=" + value;
}

// The "!" is part of each constant so that it compares directly with what ReadAs and ReadStringAs
// return. Refusals of Read into a wstring and of ReadString have different wording, hence both
// kNoString and kNoText.
constexpr wchar_t kNoString[] = L"!Тип не преобразуется к string";
constexpr wchar_t kNoInt64[] = L"!Тип не преобразуется к Int64";
constexpr wchar_t kNoUInt64[] = L"!Тип не преобразуется к UInt64";
constexpr wchar_t kNoDouble[] = L"!Тип не преобразуется к double";
constexpr wchar_t kNoBool[] = L"!Тип не преобразуется к bool";
constexpr wchar_t kNoText[] = L"!Тип не преобразовывается в строку";

// Expected outcome of each read for one JSON value. The kinds are plain numbers, which pins the
// enum values: 0 object, 1 array, 2 scalar, 3 null, and for scalars 0 bool, 1 integer, 2 double, 3
// string, with -1 for a value that is not a scalar. The mended flag only labels the trace and
// changes no check.
struct ScalarRow {
  const wchar_t* json;
  int value_kind;
  int scalar_kind;
  std::wstring string, int64, uint64, real, flag, text;
  // A row whose integer reads are mended: the C library's conversions would give 0, saturate or
  // wrap where these refuse.
  bool mended = false;
};

TEST(JsonReaderScalars, EveryReadAgainstEveryKindOfValue) {
  // Strings convert to integers with leading blanks or a plus sign, but not with trailing
  // characters: " 12" gives 12, "12 " is refused. They never convert to double, not even "1.5",
  // and to bool only as exactly "true" or "false". Integers convert to double, but 1.0 is refused
  // as an integer although it is whole. 18446744073709551616 is 2^64, one past the unsigned range,
  // so its kind is double. Null reads as an empty string and is refused by the numeric and bool
  // reads.
  const std::vector<ScalarRow> rows = {
      // strings
      {LR"("abc")", 2, 3, L"=abc", kNoInt64, kNoUInt64, kNoDouble, kNoBool, L"=abc"},
      {LR"("")", 2, 3, L"=", kNoInt64, kNoUInt64, kNoDouble, kNoBool, L"=", true},
      {LR"("42")", 2, 3, L"=42", L"=42", L"=42", kNoDouble, kNoBool, L"=42"},
      {LR"(" 12")", 2, 3, L"= 12", L"=12", L"=12", kNoDouble, kNoBool, L"= 12"},
      {LR"("12 ")", 2, 3, L"=12 ", kNoInt64, kNoUInt64, kNoDouble, kNoBool, L"=12 "},
      {LR"("+7")", 2, 3, L"=+7", L"=7", L"=7", kNoDouble, kNoBool, L"=+7"},
      {LR"("-5")", 2, 3, L"=-5", L"=-5", kNoUInt64, kNoDouble, kNoBool, L"=-5", true},
      {LR"(" -5")", 2, 3, L"= -5", L"=-5", kNoUInt64, kNoDouble, kNoBool, L"= -5", true},
      {LR"("9223372036854775808")", 2, 3, L"=9223372036854775808", kNoInt64,
       L"=9223372036854775808", kNoDouble, kNoBool, L"=9223372036854775808", true},
      {LR"("-9223372036854775809")", 2, 3, L"=-9223372036854775809", kNoInt64, kNoUInt64,
       kNoDouble, kNoBool, L"=-9223372036854775809", true},
      {LR"("18446744073709551616")", 2, 3, L"=18446744073709551616", kNoInt64, kNoUInt64,
       kNoDouble, kNoBool, L"=18446744073709551616", true},
      {LR"("1.5")", 2, 3, L"=1.5", kNoInt64, kNoUInt64, kNoDouble, kNoBool, L"=1.5"},
      {LR"("0x10")", 2, 3, L"=0x10", kNoInt64, kNoUInt64, kNoDouble, kNoBool, L"=0x10"},
      {LR"("true")", 2, 3, L"=true", kNoInt64, kNoUInt64, kNoDouble, L"=true", L"=true"},
      {LR"("false")", 2, 3, L"=false", kNoInt64, kNoUInt64, kNoDouble, L"=false", L"=false"},
      {LR"("TRUE")", 2, 3, L"=TRUE", kNoInt64, kNoUInt64, kNoDouble, kNoBool, L"=TRUE"},
      {LR"("true ")", 2, 3, L"=true ", kNoInt64, kNoUInt64, kNoDouble, kNoBool, L"=true "},
      {LR"("Привет")", 2, 3, L"=Привет", kNoInt64, kNoUInt64, kNoDouble, kNoBool, L"=Привет"},
      // integers
      {L"12", 2, 1, kNoString, L"=12", L"=12", L"=12", kNoBool, L"=12"},
      {L"0", 2, 1, kNoString, L"=0", L"=0", L"=0", kNoBool, L"=0"},
      {L"-1", 2, 1, kNoString, L"=-1", kNoUInt64, L"=-1", kNoBool, L"=-1"},
      {L"9223372036854775807", 2, 1, kNoString, L"=9223372036854775807",
       L"=9223372036854775807", L"=9.22337203685478e+18", kNoBool, L"=9223372036854775807"},
      {L"-9223372036854775808", 2, 1, kNoString, L"=-9223372036854775808", kNoUInt64,
       L"=-9.22337203685478e+18", kNoBool, L"=-9223372036854775808"},
      {L"18446744073709551615", 2, 1, kNoString, kNoInt64, L"=18446744073709551615",
       L"=1.84467440737096e+19", kNoBool, L"=18446744073709551615"},
      // doubles
      {L"1.0", 2, 2, kNoString, kNoInt64, kNoUInt64, L"=1", kNoBool, L"=1"},
      {L"0.1", 2, 2, kNoString, kNoInt64, kNoUInt64, L"=0.1", kNoBool, L"=0.1"},
      {L"1e300", 2, 2, kNoString, kNoInt64, kNoUInt64, L"=1e+300", kNoBool, L"=1e+300"},
      {L"-2.5", 2, 2, kNoString, kNoInt64, kNoUInt64, L"=-2.5", kNoBool, L"=-2.5"},
      {L"18446744073709551616", 2, 2, kNoString, kNoInt64, kNoUInt64, L"=1.84467440737096e+19",
       kNoBool, L"=1.84467440737096e+19"},
      // the rest
      {L"true", 2, 0, kNoString, kNoInt64, kNoUInt64, kNoDouble, L"=true", L"=true"},
      {L"false", 2, 0, kNoString, kNoInt64, kNoUInt64, kNoDouble, L"=false", L"=false"},
      {L"null", 3, -1, L"=", kNoInt64, kNoUInt64, kNoDouble, kNoBool, L"=null"},
      {L"{}", 0, -1, kNoString, kNoInt64, kNoUInt64, kNoDouble, kNoBool, kNoText},
      {L"[1]", 1, -1, kNoString, kNoInt64, kNoUInt64, kNoDouble, kNoBool, kNoText},
  };
  for (const ScalarRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << "value " << row.json << (row.mended ? " (mended)" : ""));
    // All reads of a row use this one reader, so a refused read must leave it fit for the next.
    auto root = Parse(row.json);
    EXPECT_EQ(root->ValueKind(), row.value_kind);
    EXPECT_EQ(root->ScalarKind(), row.scalar_kind);
    // T is named in these calls because it can't be deduced from a lambda passed for a
    // std::function parameter.
    EXPECT_EQ(ReadAs<std::wstring>(*root, L"sentinel", [](const std::wstring& v) { return v; }),
              row.string);
    EXPECT_EQ(ReadAs<std::int64_t>(*root, 77,
                                   [](const std::int64_t& v) { return std::to_wstring(v); }),
              row.int64);
    EXPECT_EQ(ReadAs<std::uint64_t>(*root, 77,
                                    [](const std::uint64_t& v) { return std::to_wstring(v); }),
              row.uint64);
    // Fifteen digits keep the expected texts short: 0.1 shows as 0.1, where seventeen would give
    // 0.10000000000000001. Near the top of the range this rounds, so 9223372036854775807 shows as
    // 9.22337203685478e+18.
    EXPECT_EQ(ReadAs<double>(*root, 77.0,
                             [](const double& v) {
                               wchar_t text[64];
                               std::swprintf(text, 64, L"%.15g", v);
                               return std::wstring(text);
                             }),
              row.real);
    // The sentinel is true, so a refused read that stored false would be noticed.
    EXPECT_EQ(ReadAs<bool>(*root, true, [](const bool& v) { return v ? L"true" : L"false"; }),
              row.flag);
    EXPECT_EQ(ReadStringAs(*root), row.text);
    // The same reads through a member reader give the same results.
    auto holder = Parse(std::wstring(L"{\"v\":") + row.json + L"}");
    auto member = holder->GetMember(L"v");
    EXPECT_EQ(member->ScalarKind(), row.scalar_kind);
    EXPECT_EQ(ReadStringAs(*member), row.text);
  }
}

// Element operations on a value that is not an array say so, while member operations on an array
// or a scalar give the same "no such member" text as an absent name. Code that tells these cases
// apart by the details has to keep that difference in mind.
TEST(JsonReaderStructure, ErrorsOfTheStructureOperations) {
  auto array = Parse(L"[1,2]");
  auto object = Parse(LR"({"a":1})");
  auto scalar = Parse(L"\"x\"");
  // The callback does nothing, so the error can come only from the operation itself.
  const auto nothing = [](IObjectReader&) {};
  // The calls capture the readers above by reference, so the rows must not outlive this function.
  struct Row {
    const char* what;
    std::function<void()> call;
    std::wstring details;
  };
  // Index 2 of a two-element array is the nearest one out of range. Looking up "A" where only "a"
  // exists shows that names are case-sensitive.
  const std::vector<Row> rows = {
      {"element 3 of two", [&] { array->DoReadElement(3, nothing); },
       L"В json-массиве нет элемента с индексом 3"},
      {"element 2 of two", [&] { array->DoReadElement(2, nothing); },
       L"В json-массиве нет элемента с индексом 2"},
      {"element of an object", [&] { object->DoReadElement(0, nothing); },
       L"Объект не является массивом"},
      {"element of a scalar", [&] { scalar->DoReadElement(0, nothing); },
       L"Объект не является массивом"},
      {"member of an array", [&] { array->DoReadMember(L"a", nothing); },
       L"В объекте нет поля a"},
      {"absent member", [&] { object->DoReadMember(L"Имя", nothing); },
       L"В объекте нет поля Имя"},
      {"member reader of a scalar", [&] { scalar->GetMember(L"b"); }, L"В объекте нет поля b"},
      {"absent member reader", [&] { object->DoGetMember(L"A"); }, L"В объекте нет поля A"},
      {"members of an array",
       [&] { array->DoIterateObject([](StringView, IObjectReader&) {}); },
       L"The value is not an object."},
      {"elements of an object", [&] { object->DoIterateArray(nothing); },
       L"The value is not an array."},
      {"visit of a scalar",
       [&] { scalar->DoIterate([](const std::optional<StringView>&, IObjectReader&) {}); },
       L"The value is neither an object nor an array."},
      {"root clone", [&] { object->Clone(); }, L"RootJsonObjectReader can not be cloned"},
  };
  for (const Row& row : rows) {
    // An operation that wrongly succeeds gives "" here and fails, since no row expects empty
    // details.
    EXPECT_EQ(Refusal(row.call), row.details) << row.what;
  }
}

TEST(JsonReaderStructure, LookupsSizesAndOptionalReads) {
  auto root = Parse(LR"({"b":"2","a":"1","b":"3","":"empty","n":null,"arr":[10,[1,2]]})");
  // Document order, duplicates kept when walking; the first of two equal names when looking up.
  std::vector<std::wstring> names;
  root->DoIterateObject([&](StringView name, IObjectReader&) {
    names.emplace_back(name.data(), name.size());
  });
  EXPECT_EQ(names, (std::vector<std::wstring>{L"b", L"a", L"b", L"", L"n", L"arr"}));
  std::wstring text;
  // The lookup stops at the first "b", whose value is "2"; the later "3" can be reached only by
  // walking.
  root->DoReadMember(L"b", [&](IObjectReader& b) { b.Read(text); });
  EXPECT_EQ(text, L"2");
  root->DoReadMember(StringView(), [&](IObjectReader& empty) { empty.Read(text); });
  EXPECT_EQ(text, L"empty") << "a view without data is the empty name";
  // A member whose value is null still counts as present.
  EXPECT_TRUE(root->HasMember(L"n"));
  EXPECT_FALSE(root->HasMember(L"B"));

  auto arr = root->GetMember(L"arr");
  EXPECT_EQ(arr->Size(), 2u);
  EXPECT_TRUE(arr->HasElement(1));
  EXPECT_FALSE(arr->HasElement(2));
  // An array position is not a member name, even when written as a digit.
  EXPECT_FALSE(arr->HasMember(L"0"));
  std::size_t inner = 0;
  // The size is taken inside the callback, while the element reader is at hand.
  arr->DoReadElement(1, [&](IObjectReader& element) { inner = element.Size(); });
  EXPECT_EQ(inner, 2u);
  // Six, because the repeated "b" is counted twice. Scalars and null have size 0 and raise no
  // error.
  EXPECT_EQ(root->Size(), 6u);
  EXPECT_EQ(Parse(L"{}")->Size(), 0u);
  EXPECT_EQ(Parse(L"[]")->Size(), 0u);
  EXPECT_EQ(Parse(L"\"abc\"")->Size(), 0u);
  EXPECT_EQ(Parse(L"null")->Size(), 0u);

  // Optional reads: found or not, never an error, for every kind.
  int calls = 0;
  // Counts callback runs, so the total below also shows that a failed lookup doesn't call back.
  const auto count = [&calls](IObjectReader&) { ++calls; };
  EXPECT_TRUE(root->DoReadOptionalMember(L"a", count));
  EXPECT_FALSE(root->DoReadOptionalMember(L"z", count));
  EXPECT_FALSE(root->DoReadOptionalElement(0, count));
  EXPECT_TRUE(arr->DoReadOptionalElement(0, count));
  EXPECT_FALSE(arr->DoReadOptionalElement(2, count));
  EXPECT_FALSE(arr->DoReadOptionalMember(L"a", count));
  for (const wchar_t* scalar : {L"1", L"\"a\"", L"null", L"true"}) {
    auto reader = Parse(scalar);
    EXPECT_FALSE(reader->HasMember(L"a"));
    EXPECT_FALSE(reader->HasElement(0));
    EXPECT_FALSE(reader->DoReadOptionalMember(L"a", count));
    EXPECT_FALSE(reader->DoReadOptionalElement(0, count));
  }
  // The two calls come from member "a" of the root and element 0 of arr; all other lookups miss.
  EXPECT_EQ(calls, 2);

  // The visit gives names for members and none for elements.
  std::vector<std::wstring> seen;
  // For an element the value kind is recorded: 10 is a scalar, 2, and [1,2] is an array, 1.
  arr->DoIterate([&](const std::optional<StringView>& name, IObjectReader& element) {
    seen.push_back(name ? L"named" : std::to_wstring(element.ValueKind()));
  });
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"2", L"1"}));
}

// The version comes from the top-level "protocol" member and reaches readers at each level tried
// here, whether they come from a returned reader or a callback.
TEST(JsonReaderStructure, SubReadersCarryTheProtocolAndOnlyGetMemberCarriesThePath) {
  auto root = JsonParse(std::wstring(LR"({"protocol":6,"a":{"b":[{"c":1}]}})"), 0);
  ASSERT_EQ(root->ProtocolVersion(), 6);
  // The path is set before any sub-reader is made, so a can receive it from the root.
  root->SetPath(L"request");
  auto a = root->GetMember(L"a");
  // The path is taken over as it is; the member name isn't added to it.
  EXPECT_EQ(a->Path(), L"request");
  EXPECT_EQ(a->ProtocolVersion(), 6);
  // DoGetMember starts with an empty path although a has one, whereas Clone below keeps it.
  auto b = a->DoGetMember(L"b");
  EXPECT_EQ(b->Path(), L"");
  EXPECT_EQ(b->ProtocolVersion(), 6);
  b->DoReadElement(0, [](IObjectReader& element) {
    EXPECT_EQ(element.Path(), L"");
    EXPECT_EQ(element.ProtocolVersion(), 6);
    element.DoReadMember(L"c", [](IObjectReader& c) { EXPECT_EQ(c.ProtocolVersion(), 6); });
  });
  EXPECT_EQ(a->Clone()->Path(), L"request");
  // No custom reader is offered for int, and asking for one gives null, not an error.
  EXPECT_EQ(root->CustomReader(typeid(int)), nullptr);
}

TEST(JsonReaderStructure, ACloneOutlivesTheMemberReaderItWasMadeFrom) {
  auto root = Parse(LR"({"list":["x","y"]})");
  // Declared outside the block so that it is still alive once the member reader is destroyed. The
  // root lives through the whole test.
  std::unique_ptr<IObjectReader> clone;
  {
    auto list = root->GetMember(L"list");
    list->SetPath(L"p");
    clone = list->Clone();
  }
  // Both the path set on the member reader and access to its elements must survive in the clone.
  EXPECT_EQ(clone->Path(), L"p");
  EXPECT_EQ(clone->Size(), 2u);
  std::wstring text;
  clone->DoReadElement(1, [&](IObjectReader& element) { element.Read(text); });
  EXPECT_EQ(text, L"y");
  // A clone made inside an iteration outlives the temporary reader it came from.
  std::vector<std::unique_ptr<IObjectReader>> kept;
  // Each element reader is valid only during its callback, so keeping a reference to it would
  // dangle; the clones are read after both callbacks have returned.
  root->DoReadMember(L"list", [&](IObjectReader& list) {
    list.DoIterateArray([&](IObjectReader& element) { kept.push_back(element.Clone()); });
  });
  ASSERT_EQ(kept.size(), 2u);
  kept[0]->Read(text);
  EXPECT_EQ(text, L"x");
}

// The Base64 error's own details for a text, as the reader passes them on.
std::wstring Base64Details(const std::wstring& text) {
  // "decoded" stands for a text that unexpectedly gives no error. The bytes test ends by checking
  // that its bad sample doesn't yield it, so the expected details there are real ones.
  try {
    Base64::Decode(text);
  } catch (const Base64Exception& e) {
    return e.Details();
  }
  return L"decoded";
}

TEST(JsonReaderBytes, Base64TextsNullAndRefusals) {
  // Empty details mark a row that must be read; otherwise details and message are those of the
  // refusal.
  struct Row {
    const wchar_t* json;
    std::string bytes;
    std::wstring details;  // empty: read
    std::wstring message;
  };
  const std::wstring bad = L"YWJ*";
  // Blanks and line breaks inside the Base64 are skipped: "YW Jj" plus a newline gives abc. Null
  // gives no bytes, as the empty string does, while a number or an object is refused with a fixed
  // text. A bad Base64 text passes on the decoder's own details and adds a message.
  const std::vector<Row> rows = {
      {L"\"0J/RgNC40LLQtdGC\"", "Привет", L"", L""},
      {L"\"YW Jj\\n\"", "abc", L"", L""},
      {L"\"\"", "", L"", L""},
      {L"null", "", L"", L""},
      {L"12", "", L"Reading error: data is not serialized properly", L""},
      {L"{}", "", L"Reading error: data is not serialized properly", L""},
      {L"\"YWJ*\"", "", Base64Details(bad), L"Ошибка декодирования Base64"},
      {L"\"YWJjZ\"", "", Base64Details(L"YWJjZ"), L"Ошибка декодирования Base64"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.json);
    auto reader = Parse(row.json);
    std::ostringstream out;
    try {
      // The cast makes the argument a std::ostream& itself, so the overload that writes bytes to a
      // stream is the one chosen.
      reader->Read(static_cast<std::ostream&>(out));
      // Catches a row that should have been refused but was read, as its details are not empty.
      EXPECT_EQ(row.details, L"");
      EXPECT_EQ(out.str(), row.bytes);
    } catch (const InvalidParams& e) {
      EXPECT_EQ(e.Details(), row.details);
      EXPECT_EQ(e.Message(), row.message);
    }
  }
  EXPECT_NE(Base64Details(bad), L"decoded");
}

std::string Content(const RpcFile& file) {
  // A file without a stream is kept apart from one with an empty stream, which gives "".
  if (!file.Stream()) return "<none>";
  std::ostringstream out;
  // Copying an empty buffer sets the fail bit on out, but str() still returns "". The copy moves
  // the file's read position to the end, so a second call on the same file would not start from
  // the beginning.
  out << file.Stream()->rdbuf();
  return out.str();
}

TEST(JsonReaderFiles, TheFileFormAndItsMemberRules) {
  {
    RpcFile file;
    Parse(LR"({"Данные":"0J/RgNC40LLQtdGC","Ид":"42","ИмяФайла":"отчёт.txt",)"
          LR"("ContentType":"text/plain","ContentDisposition":"attachment"})")
        ->Read(file);
    EXPECT_EQ(Content(file), "Привет");
    // Size counts bytes, not characters: six Cyrillic letters of two UTF-8 bytes each make 12.
    EXPECT_EQ(file.Size(), 12u);
    EXPECT_EQ(file.Id(), L"42");
    EXPECT_EQ(file.Name(), L"отчёт.txt");
    EXPECT_EQ(file.ContentType(), L"text/plain");
    EXPECT_EQ(file.ContentDisposition(), L"attachment");
  }
  {
    // Null data gives an empty stream; members of other kinds are ignored.
    RpcFile file;
    // Values set beforehand show that an ignored member leaves its field alone and doesn't clear
    // it.
    file.SetName(std::wstring(L"kept"));
    file.SetId(L"old");
    Parse(LR"({"Данные":null,"ИмяФайла":5,"Ид":null,"ContentType":["x"]})")->Read(file);
    EXPECT_EQ(Content(file), "");
    EXPECT_EQ(file.Size(), 0u);
    EXPECT_EQ(file.Name(), L"kept");
    EXPECT_EQ(file.Id(), L"old");
    // Nothing set this field earlier, so it must still equal that of a fresh RpcFile.
    EXPECT_EQ(file.ContentType(), RpcFile().ContentType());
  }
  // One text covers both a value that is not an object and an object without the data member. A
  // lower-case "данные" counts as absent.
  const std::wstring no_data =
      L"Reading error: file is not an object or it doesn't contain \"Данные\" field";
  struct Row {
    const wchar_t* json;
    std::wstring details;
    std::wstring message;
  };
  // The last row has bad Base64 and a valid name. Its message differs from the one given when the
  // same text is read into a stream, so the two can't share an expected value.
  const std::vector<Row> refused = {
      {LR"({"Ид":"1","ИмяФайла":"a.txt"})", no_data, L""},
      {LR"(["Данные"])", no_data, L""},
      {LR"("Данные")", no_data, L""},
      {LR"({"данные":"YWJj"})", no_data, L""},
      {LR"({"Данные":12})", L"Reading error: data is not serialized properly", L""},
      {LR"({"Данные":{}})", L"Reading error: data is not serialized properly", L""},
      {LR"({"Данные":"YWJ*","ИмяФайла":"a"})", Base64Details(L"YWJ*"), L"Base64 decoding error"},
  };
  for (const Row& row : refused) {
    SCOPED_TRACE(::testing::Message() << row.json);
    RpcFile file;
    // In the row with bad Base64 the document names the file "a", yet this name must survive: a
    // failed data member must not leave the file with a new name.
    file.SetName(std::wstring(L"untouched"));
    try {
      Parse(row.json)->Read(file);
      // Reached only if a row that must be refused is read; the loop still goes on to the next
      // row.
      ADD_FAILURE() << "read";
    } catch (const InvalidParams& e) {
      EXPECT_EQ(e.Details(), row.details);
      EXPECT_EQ(e.Message(), row.message);
    }
    EXPECT_EQ(file.Name(), L"untouched");
  }
}

}  // namespace
