// The cells of JSON objects, RPC files, sorting lists, navigations and navigation results: one
// behaviour table over the fifteen operations, the destruction of every cell class, the JSON
// cell against python3's json, the file cell's content, and the field writes and reads of the
// five values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/format.h"
#include "core/text/from_string.h"
#include "core/text/tests/support/python_oracle.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"
#include "core/values/rpc_file.h"
#include "data/records/field.h"
#include "data/records/field_exceptions.h"
#include "data/records/field_format.h"
#include "data/records/navigation.h"
#include "data/records/navigation_result.h"
#include "data/records/record.h"
#include "data/records/tests/cell_support.h"

namespace quor {
namespace {

using dbi::ColumnSortParameters;
using dbi::Navigation;
using dbi::NavigationResult;
using testing::CellHolder;
using testing::ExpectInternalError;
using testing::NameOf;
using testing::Outcome;
using testing::OutcomeOf;
using testing::Utf8Of;
using SortingList = std::vector<ColumnSortParameters>;

// A file over a new content stream holding the bytes.
RpcFile CompositeFileOf(const std::string& bytes) {
  RpcFile file;
  file.SetStream(std::make_shared<std::istringstream>(bytes), bytes.size());
  return file;
}

// A NOT NULL writable cell holding a copy of the value.
template <class T>
std::function<void(CellHolder&)> CompositeMaker(int id, T value) {
  auto shared = std::make_shared<T>(std::move(value));
  return [id, shared](CellHolder& cell) { cell.Make(id, true, false, shared.get()); };
}

struct CompositeCase {
  int id;
  std::function<void(CellHolder&)> sample;  // both calls give equal values
  std::function<void(CellHolder&)> other;   // a different value
  std::wstring sample_text;
  std::wstring other_text;
  const wchar_t* refusal;  // FromString's internal error; null where texts are taken
  std::wstring parsed;     // the text after FromString(L"[1, 2]")
  std::string written;     // what WriteTo gives for the sample
  std::wstring read;       // the text after ReadFrom of "[3] tail"
  std::wstring wide_read;  // the text after ReadFromWide of L"[4] tail" on the NULL sample
  bool ordered;
};

std::vector<CompositeCase> CompositeCases() {
  const RpcFile ten = CompositeFileOf("0123456789");
  const AnyValue json = AnyValue::FromString(L"{\"a\":[1,2.5,\"я\"],\"b\":null}");
  const std::wstring json_text = json.ToString();
  const std::wstring have_data = L"HaveDataBefore: true HaveDataAfter: false";
  const std::wstring page = L"{ РазмерСтраницы: 25, Страница: 2, ЕстьЕще: true }";
  const std::wstring date_list = L"[{ l:false, n:\"Дата\", o:true }]";
  return {
      {FieldType::JsonObject, CompositeMaker(56, json), CompositeMaker(56, AnyValue(true)),
       json_text, L"true", nullptr, L"[1,2]", Utf8Of(json_text), L"[3]", L"[4]", true},
      {FieldType::RpcFile, CompositeMaker(51, ten), CompositeMaker(51, CompositeFileOf("abc")),
       L"Файл размером 10 байт", L"Файл размером 3 байт",
       L"Метод FieldValue<RpcFile>::FromString запрещен.", L"", "0123456789",
       L"Файл размером 8 байт", L"Файл размером 8 байт", false},
      // Lists on different columns differ.
      {FieldType::Sorting, CompositeMaker(52, SortingList{{L"Дата", 1, 0}}),
       CompositeMaker(52, SortingList{{L"Имя", 1, 0}}), date_list,
       L"[{ l:false, n:\"Имя\", o:true }]", L"Метод FieldValue<SortingList>::FromString запрещен.",
       L"", "", L"[]", date_list, false},
      {FieldType::Navigation, CompositeMaker(53, Navigation(Navigation::Page{true, 25, 50, 2})),
       CompositeMaker(53, Navigation(Navigation::Offset{true, 25, 50})), page,
       L"{ Limit: 25, Offset: 50, ЕстьЕще: true }", nullptr, L"{  }", "", L"{  }", page, false},
      {FieldType::NavigationResult, CompositeMaker(59, NavigationResult(true, false)),
       CompositeMaker(59, NavigationResult(-1)), have_data, L"RecCount: -1", nullptr, L"None",
       Utf8Of(have_data), L"None", have_data, false},
  };
}

TEST(CompositeCells, TextsAndRefusedTexts) {
  for (const CompositeCase& c : CompositeCases()) {
    SCOPED_TRACE(c.id);
    CellHolder cell;
    c.sample(cell);
    EXPECT_EQ(cell->Flags(), 0x3EBC0002u);
    EXPECT_EQ(cell->ToString(), c.sample_text);
    c.other(cell);
    EXPECT_EQ(cell->ToString(), c.other_text);

    // "null": NULL where the cell takes texts; refused, even on a cell that may be NULL, where
    // it takes none.
    CellHolder nullable;
    c.sample(nullable);
    nullable->SetFlags(0x3EBC0000u);
    if (c.refusal) {
      ExpectInternalError([&] { nullable->FromString(L"null"); }, c.refusal);
      ExpectInternalError([&] { nullable->FromString(L"[1, 2]"); }, c.refusal);
      EXPECT_EQ(nullable->Flags(), 0x3EBC0000u);
      EXPECT_EQ(nullable->ToString(), c.sample_text);
      continue;
    }
    // A read-only cell refuses the text after reading it.
    nullable->SetFlags(0x3EBC0004u);
    EXPECT_EQ(OutcomeOf([&] { nullable->FromString(L"[1, 2]"); }).type,
              NameOf<FieldNotWritableException>());
    EXPECT_EQ(nullable->ToString(), c.sample_text);
    nullable->SetFlags(0x3EBC0000u);
    nullable->FromString(L"null");
    EXPECT_EQ(nullable->Flags(), 0x3EBC0001u);
    EXPECT_EQ(nullable->ToString(), L"null");
    nullable->FromString(L"[1, 2]");
    EXPECT_EQ(nullable->Flags(), 0x3EBC0000u);
    EXPECT_EQ(nullable->ToString(), c.parsed);
    EXPECT_EQ(OutcomeOf([&] { cell->FromString(L"null"); }).type,
              NameOf<FieldNotNullableException>());
  }
}

TEST(CompositeCells, StreamsWriteAndRead) {
  for (const CompositeCase& c : CompositeCases()) {
    SCOPED_TRACE(c.id);
    CellHolder cell;
    c.sample(cell);
    std::ostringstream out;
    EXPECT_EQ(cell->WriteTo(out), static_cast<long long>(c.written.size()));
    EXPECT_EQ(out.str(), c.written);

    std::istringstream in("[3] tail");
    cell->SetFlags(0x3EBC0005u);  // NULL and read-only
    EXPECT_EQ(OutcomeOf([&] { cell->ReadFrom(in); }).type, NameOf<FieldNotWritableException>());
    EXPECT_EQ(OutcomeOf([&] { cell->ReadFromWide(*std::make_unique<std::wistringstream>(L"x")); })
                  .type,
              NameOf<FieldNotWritableException>());
    std::ostringstream none;
    EXPECT_EQ(OutcomeOf([&] { cell->WriteTo(none); }).type, NameOf<FieldReadNullException>());

    cell->SetFlags(0x3EBC0001u);
    std::istringstream again("[3] tail");
    cell->ReadFrom(again);
    EXPECT_EQ(cell->Flags(), 0x3EBC0000u);
    EXPECT_EQ(cell->ToString(), c.read);

    // A NULL cell read from a wide stream: the cells without stream input keep the stored value.
    c.sample(cell);
    cell->SetNull();
    std::wistringstream wide(L"[4] tail");
    cell->ReadFromWide(wide);
    EXPECT_EQ(cell->Flags(), 0x3EBC0002u);
    EXPECT_EQ(cell->ToString(), c.wide_read);
  }
}

TEST(CompositeCells, EqualityOrderAndAssign) {
  for (const CompositeCase& c : CompositeCases()) {
    SCOPED_TRACE(c.id);
    CellHolder a, b, other;
    c.sample(a);
    c.sample(b);
    c.other(other);
    EXPECT_TRUE(a->Equals(*b));
    EXPECT_TRUE(a->EqualsFormatted(*b, nullptr));
    EXPECT_TRUE(a->EqualValues(*b));
    EXPECT_TRUE(a->EqualValuesFormatted(*b, nullptr));
    EXPECT_FALSE(a->Equals(*other));
    EXPECT_FALSE(a->EqualValues(*other));
    // NULL: the states differ, the stored values do not; two NULL cells are equal values.
    b->SetNull();
    EXPECT_FALSE(a->Equals(*b));
    EXPECT_TRUE(a->EqualValues(*b));
    other->SetNull();
    EXPECT_TRUE(b->Equals(*other));
    EXPECT_TRUE(b->EqualValues(*other));

    c.other(other);
    if (c.ordered) {
      EXPECT_NE(a->Less(*other), other->Less(*a));
    } else {
      EXPECT_EQ(OutcomeOf([&] { a->Less(*other); }),
                (Outcome{NameOf<Exception>(), L"No comparison supported for this field type"}));
    }
    a->Assign(*other);
    EXPECT_EQ(a->ToString(), c.other_text);
    EXPECT_TRUE(a->Equals(*other));
    a->Sort(true);
    EXPECT_EQ(a->ToString(), c.other_text);

    CellHolder text;
    text.MakeNull(FieldType::String);
    EXPECT_EQ(OutcomeOf([&] { a->Equals(*text); }).type, NameOf<std::bad_cast>());
  }
}

TEST(CompositeCells, JsonObjectOrderAndNullValue) {
  CellHolder one, two, text, null_value;
  one.Make(FieldType::JsonObject, true, false);
  EXPECT_EQ(one->ToString(), L"null");  // the JSON null, not a NULL cell
  EXPECT_EQ(one->Flags(), 0x3EBC0002u);
  one->FromString(L"1");
  two.Make(FieldType::JsonObject, true, false);
  two->FromString(L" 2.5 ");
  text.Make(FieldType::JsonObject, true, false);
  text->FromString(L"\"a\"");
  EXPECT_TRUE(one->Less(*two));
  EXPECT_FALSE(two->Less(*one));
  EXPECT_TRUE(two->Less(*text));  // numbers before texts
  // Text after the value is refused and the cell keeps what it held.
  EXPECT_EQ(OutcomeOf([&] { two->FromString(L"[1,2] x"); }).type, NameOf<DeStringifyError>());
  EXPECT_EQ(two->ToString(), L"2.5");
  // Nesting deeper than the reader allows is refused as any bad text is.
  const std::wstring deep = std::wstring(100000, L'[') + std::wstring(100000, L']');
  EXPECT_EQ(OutcomeOf([&] { two->FromString(deep); }).type, NameOf<DeStringifyError>());
  EXPECT_EQ(two->ToString(), L"2.5");
}

// Every cell class: after its destruction the storage says "destroyed" and Assign from it fails.
TEST(CompositeCells, DestroyedCellsOfEveryClassRefuseToBeAssignedFrom) {
  auto position = std::make_shared<Record>();
  position->AddField(StringView(L"id"), FieldType::Int64, 0).SetInt64(1);
  RecordSet roots;
  const Navigation with_position(Navigation::Position{true, 2, position, dbi::after});
  const Navigation with_roots(roots);
  const NavigationResult result(roots);
  const RpcFile file = CompositeFileOf(std::string(100, 'x'));
  const AnyValue json = AnyValue::FromString(L"{\"deep\":[[{\"x\":\"long text beyond SSO\"}]]}");
  const SortingList list{{L"a column name long enough to allocate", 1, 1}};
  int built = 0;
  for (int id = 0; id <= 59; ++id) {
    CellHolder probe;
    if (OutcomeOf([&] { probe.MakeNull(id); }).type != "none" || !probe.get()) continue;
    SCOPED_TRACE(id);
    ++built;
    const void* source = nullptr;
    if (id == FieldType::Navigation) source = id % 2 ? &with_position : &with_roots;
    if (id == FieldType::NavigationResult) source = &result;
    if (id == FieldType::RpcFile) source = &file;
    if (id == FieldType::JsonObject) source = &json;
    if (id == FieldType::Sorting) source = &list;
    CellHolder cell, target;
    cell.Make(id, true, false, source);
    cell.Destroy();
    EXPECT_EQ(cell->Flags(), 0u);
    target.MakeNull(id);
    EXPECT_EQ(OutcomeOf([&] { target->Assign(*cell); }),
              (Outcome{NameOf<FieldDataInvalidException>(),
                       L"Данные поля невалидны! Вероятно поле было уничтожено."}));
  }
  EXPECT_EQ(built, 43);
  // The other navigation kind that owns something.
  CellHolder cell, target;
  cell.Make(FieldType::Navigation, true, false, &with_roots);
  EXPECT_EQ(cell->ToString(), L"{  }");
  cell.Destroy();
  target.MakeNull(FieldType::Navigation);
  EXPECT_EQ(OutcomeOf([&] { target->Assign(*cell); }).type,
            NameOf<FieldDataInvalidException>());
}

// Random JSON documents, parsed by the cell, printed by ToString and WriteTo, and compared in
// Python with the source: same kinds (an integer is not a float) and same values.
class JsonDocumentMaker {
 public:
  explicit JsonDocumentMaker(unsigned seed) : random_(seed) {}

  // An array or an object: the text "null" would make the cell NULL.
  std::wstring Document() {
    std::wstring text;
    do {
      text = Value(0);
    } while (text[0] != L'[' && text[0] != L'{');
    return text;
  }

  std::wstring Value(int depth) {
    switch (Pick(depth > 3 ? 5 : 7)) {
      case 0:
        return L"null";
      case 1:
        return Pick(2) ? L"true" : L"false";
      case 2:
      {
        // Any magnitude below 2^63, either sign.
        const long magnitude = static_cast<long>(random_() >> (1 + Pick(63)));
        return std::to_wstring(Pick(2) ? magnitude : -magnitude);
      }
      case 3:
        return Double();
      case 4:
        return Text();
      case 5: {
        std::wstring out = L"[";
        const int n = Pick(4);
        for (int i = 0; i < n; ++i) out += (i ? L", " : L"") + Value(depth + 1);
        return out + L"]";
      }
      default: {
        std::wstring out = L"{ ";
        const int n = Pick(4);
        for (int i = 0; i < n; ++i) {
          std::wstring key = Text();
          key.insert(key.size() - 1, std::to_wstring(i));  // keys differ by their last digits
          out += (i ? L"," : L"") + key + L" : " + Value(depth + 1);
        }
        return out + L"}";
      }
    }
  }

 private:
  int Pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

  // Doubles of at most 15 significant digits, always with a fraction or exponent.
  std::wstring Double() {
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    const double value = mantissa(random_) * std::pow(10.0, Pick(40) - 20);
    wchar_t buffer[64];
    std::swprintf(buffer, 64, L"%.*g", 1 + Pick(15), value);
    std::wstring text = buffer;
    if (text.find_first_of(L".e") == std::wstring::npos) text += L".0";
    return text;
  }

  // A quoted text with escapes, Cyrillic, characters beyond the BMP and control characters.
  std::wstring Text() {
    static const wchar_t* const kPieces[] = {L"a", L"Ж", L"ё", L"\\\"", L"\\\\", L"\\n", L"\\u0001",
                                             L"\\u00e9", L"\\ud83d\\ude00", L"\U0001F600", L" ",
                                             L"/", L"\\/", L"\t\\t", L"€"};
    std::wstring out = L"\"";
    const int n = Pick(6);
    for (int i = 0; i < n; ++i) {
      const wchar_t* piece = kPieces[Pick(static_cast<int>(std::size(kPieces)))];
      // A raw tab inside a JSON string is not allowed; only its escape is kept.
      out += piece[0] == L'\t' ? piece + 1 : piece;
    }
    return out + L"\"";
  }

  std::mt19937_64 random_;
};

TEST(CompositeCells, JsonObjectCellAgainstPythonJson) {
  constexpr unsigned kSeed = 5602;
  JsonDocumentMaker maker(kSeed);
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) {
    const std::wstring source = maker.Document();
    CellHolder cell;
    cell.Make(FieldType::JsonObject, false, false);
    ASSERT_EQ(OutcomeOf([&] { cell->FromString(source); }).type, "none")
        << Utf8Of(source) << " seed " << kSeed;
    std::ostringstream written;
    cell->WriteTo(written);
    lines.push_back(Utf8Of(source));
    lines.push_back(Utf8Of(cell->ToString()));
    lines.push_back(written.str());
  }
  const std::string script = R"(
import json, sys
def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b
lines = sys.stdin.read().split('\n')
for i in range(0, len(lines) - 2, 3):
    source = json.loads(lines[i])
    printed = json.loads(lines[i + 1])
    written = json.loads(lines[i + 2])
    print('ok' if same(source, printed) and same(source, written) else 'differs: ' + lines[i])
)";
  const std::vector<std::string> verdicts = testing_support::RunPython(script, lines);
  ASSERT_EQ(verdicts.size(), 300u) << "seed " << kSeed;
  for (const std::string& verdict : verdicts) EXPECT_EQ(verdict, "ok") << "seed " << kSeed;
}

TEST(CompositeCells, FileCellWritesTheWholeContentEveryTime) {
  std::string bytes(1024, '\0');
  std::mt19937 random(56);
  for (char& b : bytes) b = static_cast<char>(random());
  const RpcFile file = CompositeFileOf(bytes);
  CellHolder cell;
  cell.Make(FieldType::RpcFile, true, false, &file);
  EXPECT_EQ(cell->ToString(), L"Файл размером 1024 байт");
  for (int round = 0; round < 2; ++round) {
    std::ostringstream out;
    EXPECT_EQ(cell->WriteTo(out), 1024);
    EXPECT_EQ(out.str(), bytes) << "round " << round;
  }
  // Also after someone else read part of the shared stream, or ran it to its end.
  char head[10];
  file.Stream()->read(head, sizeof head);
  std::ostringstream after_read;
  EXPECT_EQ(cell->WriteTo(after_read), 1024);
  EXPECT_EQ(after_read.str(), bytes);

  // A file without a content stream is refused.
  RpcFile moved_from = CompositeFileOf("abc");
  const RpcFile taken(std::move(moved_from));
  ASSERT_EQ(moved_from.Stream(), nullptr);  // NOLINT: the moved-from state is the case here
  cell.Make(FieldType::RpcFile, true, false, &moved_from);
  std::ostringstream out;
  EXPECT_EQ(OutcomeOf([&] { cell->WriteTo(out); }),
            (Outcome{NameOf<Exception>(), L"Null pointer passed to RpcFile"}));
}

Field CompositeFieldOf(FieldType type) { return Field(type, nullptr, nullptr); }

TEST(CompositeFieldWrites, FilesIntoFileAndTextFields) {
  const std::string cp1251 = EncodeToString<Encoding::Windows1251>(std::wstring(L"Привет, мир"),
                                                                    ExceptionThrowPolicy{});
  const RpcFile file = CompositeFileOf(cp1251);
  Field text = CompositeFieldOf(FieldType::String);
  for (int round = 0; round < 2; ++round) {
    text.SetRpcFile(file);
    EXPECT_EQ(text.GetString(), L"Привет, мир") << "round " << round;
  }
  Field stored = CompositeFieldOf(FieldType::RpcFile);
  stored.SetRpcFile(file);
  EXPECT_EQ(stored.GetRpcFile(), file);
  EXPECT_EQ(stored.GetRpcFile().Stream(), file.Stream());  // the content is shared, not copied
  RpcFile moved = file;
  stored.SetRpcFile(std::move(moved));
  EXPECT_EQ(moved.Stream(), nullptr);  // NOLINT: a file field takes the moved file
  // Into another field the moving form copies.
  RpcFile kept = file;
  text.SetRpcFile(std::move(kept));
  EXPECT_EQ(kept.Stream(), file.Stream());  // NOLINT
  EXPECT_EQ(OutcomeOf([&] { text.SetRpcFile(moved); }),
            (Outcome{NameOf<Exception>(), L"Null pointer passed to RpcFile"}));
  EXPECT_EQ(text.GetString(), L"Привет, мир");
}

TEST(CompositeFieldWrites, RecordsIntoNavigationFields) {
  Record request;
  request.AddField(StringView(L"Страница"), FieldType::Int32, 0).SetInt32(2);
  request.AddField(StringView(L"РазмерСтраницы"), FieldType::Int64, 0).SetInt64(25);
  Field navigation = CompositeFieldOf(FieldType::Navigation);
  navigation.SetRecord(request);
  EXPECT_EQ(navigation.GetNavigation(), Navigation(Navigation::Page{true, 25, 50, 2}));
  EXPECT_EQ(navigation.ToString(), L"{ РазмерСтраницы: 25, Страница: 2, ЕстьЕще: true }");
  navigation.SetRecord(Navigation(Navigation::Offset{false, 3, 9}).ToRecord());
  EXPECT_EQ(navigation.GetNavigation().GetType(), dbi::ntOFFSET);
  navigation.SetRecord(std::make_shared<Record>(request));
  EXPECT_EQ(navigation.GetNavigation().GetPage(), 2);
  // A refused record leaves the field as it was.
  ExpectInternalError([&] { navigation.SetRecord(Record()); },
                      L"Не найден обязательный атрибут записи \"Навигация\" \"Страница\", который "
                      L"отвечает за номер выводимой страницы!");
  EXPECT_EQ(navigation.GetNavigation().GetPage(), 2);
  navigation.SetRecord(std::shared_ptr<Record>());
  EXPECT_TRUE(navigation.IsNull());
  navigation.SetNavigation(Navigation());
  EXPECT_EQ(navigation.ToString(), L"{  }");

  Field record = CompositeFieldOf(FieldType::Record);
  record.SetRecord(request);
  EXPECT_EQ(record.GetRecord().GetFieldCount(), 2u);
  EXPECT_EQ(OutcomeOf([&] { record.SetNavigation(Navigation()); }).type,
            NameOf<FieldTypeMismatchException>());
  EXPECT_EQ(OutcomeOf([&] { record.GetNavigation(); }).type,
            NameOf<FieldTypeMismatchException>());
}

TEST(CompositeFieldWrites, JsonObjectsFromValuesTablesArraysAndNumbers) {
  Field json = CompositeFieldOf(FieldType::JsonObject);
  HashTable table{{StringView(L"a"), AnyValue(1)}, {StringView(L"b"), AnyValue(L"x")}};
  json.SetAnyValue(table);
  EXPECT_EQ(json.GetAnyValue().Type(), AnyValue::ValueType::Object);
  EXPECT_EQ(json.ToString(), L"{\"a\":1,\"b\":\"x\"}");
  json.SetAnyValue(std::move(table));
  EXPECT_EQ(json.GetAnyValue().GetObject().Size(), 2u);

  MixedArray array;
  array.Add(1);
  array.AddText(L"два");
  json.SetAnyValue(array);
  EXPECT_EQ(json.GetAnyValue().Type(), AnyValue::ValueType::Array);
  EXPECT_EQ(json.ToString(), L"[1,\"два\"]");
  json.SetAnyValue(MixedArray());
  EXPECT_EQ(json.ToString(), L"[]");
  AnyValue value(2.5);
  json.SetAnyValue(value);
  json.SetAnyValue(AnyValue(L"t"));
  EXPECT_EQ(json.GetAnyValue(), AnyValue(L"t"));

  // The number and Boolean writes store the JSON kinds.
  json.SetBool(true);
  EXPECT_EQ(json.GetAnyValue().Type(), AnyValue::ValueType::Bool);
  json.SetInt32(-7);
  EXPECT_EQ(json.GetAnyValue(), AnyValue(-7L));
  EXPECT_EQ(json.GetAnyValue().Type(), AnyValue::ValueType::Int);
  json.SetInt64(1L << 62);
  EXPECT_EQ(json.GetAnyValue().GetInt(), 1L << 62);
  json.SetFloat(0.5f);
  EXPECT_EQ(json.GetAnyValue().Type(), AnyValue::ValueType::Float);
  json.SetDouble(-1.25);
  EXPECT_EQ(json.ToString(), L"-1.25");

  Field text = CompositeFieldOf(FieldType::String);
  EXPECT_EQ(OutcomeOf([&] { text.SetAnyValue(AnyValue(1)); }).type,
            NameOf<FieldTypeMismatchException>());
  EXPECT_EQ(OutcomeOf([&] { text.SetAnyValue(HashTable{}); }).type,
            NameOf<FieldTypeMismatchException>());
}

TEST(CompositeFieldWrites, SortingListsAndNavigationResults) {
  Field sorting = CompositeFieldOf(FieldType::Sorting);
  const SortingList list{{L"Дата", 1, 0}, {L"Имя", 0, 1}};
  sorting.SetSortingList(list);
  EXPECT_EQ(sorting.GetSortingList(), list);
  EXPECT_EQ(&sorting.GetSortingList(), &sorting.GetSortingList());  // read in place
  EXPECT_EQ(OutcomeOf([&] { sorting.SetNavigationResult(NavigationResult()); }).type,
            NameOf<FieldTypeMismatchException>());

  auto roots = [] {
    RecordSet set;
    set.AppendRow();
    return set;
  };
  Field result = CompositeFieldOf(FieldType::NavigationResult);
  NavigationResult moved(roots());
  result.SetNavigationResult(std::move(moved));
  EXPECT_EQ(result.GetNavigationResult().RootsRecordSet().GetRowCount(), 1u);
  EXPECT_EQ(moved.RootsRecordSet().GetRowCount(), 0u);  // NOLINT: the field took the roots

  // Into another field type the moving form copies, so a refusal leaves the argument whole.
  NavigationResult kept(roots());
  EXPECT_EQ(OutcomeOf([&] { sorting.SetNavigationResult(std::move(kept)); }).type,
            NameOf<FieldTypeMismatchException>());
  EXPECT_EQ(kept.RootsRecordSet().GetRowCount(), 1u);  // NOLINT
  const NavigationResult count(12);
  result.SetNavigationResult(count);
  EXPECT_EQ(result.GetNavigationResult(), count);
  EXPECT_EQ(result.ToString(), L"RecCount: 12");

  // Reads of the wrong type and of NULL fields.
  EXPECT_EQ(OutcomeOf([&] { result.GetSortingList(); }).type, NameOf<FieldTypeMismatchException>());
  result.SetNull();
  EXPECT_EQ(OutcomeOf([&] { result.GetNavigationResult(); }).type,
            NameOf<FieldReadNullException>());
  // A read-only field refuses every write.
  FldFormat read_only(nullptr, L"ro", FieldType::Sorting, kFormatReadOnly, nullptr, nullptr);
  Field fixed(&read_only, nullptr, nullptr);
  EXPECT_EQ(OutcomeOf([&] { fixed.SetSortingList(list); }).type,
            NameOf<FieldNotWritableException>());
}

TEST(CompositeFieldWrites, RecordsCarryTheCompositeFields) {
  Record row;
  row.AddField(StringView(L"doc"), FieldType::JsonObject, 0).SetAnyValue(AnyValue(L"x"));
  row.AddField(StringView(L"order"), FieldType::Sorting, 0)
      .SetSortingList(SortingList{{L"n", 1, 0}});
  row.AddField(StringView(L"nav"), FieldType::Navigation, 0)
      .SetNavigation(Navigation(Navigation::Offset{true, 2, 4}));
  row.AddField(StringView(L"res"), FieldType::NavigationResult, 0)
      .SetNavigationResult(NavigationResult(true));
  row.AddField(StringView(L"file"), FieldType::RpcFile, 0);
  Record copy = row;
  copy.GetMutableField(StringView(L"nav")).SetNavigation(Navigation());
  EXPECT_EQ(Format(L"%1%", row),
            L"{doc: \"x\", order: [{ l:false, n:\"n\", o:true }], nav: { Limit: 2, Offset: 4, "
            L"ЕстьЕще: true }, res: IsNext: true, file: null}");
  EXPECT_EQ(copy.GetField(StringView(L"nav")).ToString(), L"{  }");
  EXPECT_FALSE(copy.Equals(row));
}

}  // namespace
}  // namespace quor
