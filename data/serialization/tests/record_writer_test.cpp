// Records, record sets and cursors in the platform's JSON form: member orders by protocol
// version, format numbers, cursors' row windows, primary keys, metadata, navigation and sorting
// values, field values whose form depends on the version, and the field filter at every version.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/error_log.h"
#include "core/text/hex.h"
#include "core/text/tests/support/python_oracle.h"
#include "core/values/decimal.h"
#include "core/values/flags_mask.h"
#include "core/values/rpc_file.h"
#include "data/records/field_format.h"
#include "data/records/navigation.h"
#include "data/records/navigation_result.h"
#include "data/records/record.h"
#include "data/records/record_format.h"
#include "data/records/record_set.h"
#include "data/serialization/record_writer.h"
#include "data/serialization/tests/writer_test_support.h"
#include "data/serialization/type_system_errors.h"

namespace quor {
namespace {

using dbi::Navigation;
using dbi::NavigationResult;
using testing_support::JsonOf;
using testing_support::Utf8;

// Id (Int64, the primary key) and Name (String), optionally named.
std::shared_ptr<RecordFormat> WriterIdNameFormat(const wchar_t* name = L"") {
  // A new format object is made on each call, so two calls with the same name give equal but
  // separate formats. The test of format numbers relies on this.
  auto format = std::make_shared<RecordFormat>();
  // The primary key is what produces "k":"Id" in the expected texts. The helpers below fill fields
  // by position, so Id has to stay first and Name second.
  format->AddField(StringView(L"Id"), FieldType::Int64, 0).SetPrimaryKey(true);
  format->AddField(StringView(L"Name"), FieldType::String, 0);
  format->SetName(StringView(name));
  return format;
}

Record WriterIdNameRecord(long id, const wchar_t* name, std::shared_ptr<RecordFormat> format) {
  Record record(std::move(format));
  // The explicit std::size_t selects access by position; the same method also takes a field name,
  // as the navigation result test does.
  record.GetMutableField(std::size_t{0}).SetInt64(id);
  record.GetMutableField(std::size_t{1}).SetString(name);
  return record;
}

// Rows get the Ids 1 to count and one-letter names from "a" on, so a row can be recognized in the
// output. A count of 0 gives an empty set that still has its format.
RecordSet WriterRows(int count, std::shared_ptr<RecordFormat> format) {
  RecordSet set(std::move(format));
  for (int i = 1; i <= count; ++i) {
    Record& row = set.AppendRow();
    row.GetMutableField(std::size_t{0}).SetInt64(i);
    // The letter is counted from i - 1: row 1 is "a" and row 3 is L'a' + 2, "c". The names stay
    // letters up to 26 rows.
    row.GetMutableField(std::size_t{1}).SetString(std::wstring(1, L'a' + i - 1));
  }
  return set;
}

// The text, or the class and details of what the write raised, after the text written before it.
std::string WriterOutcome(const std::function<void(IObjectWriter&)>& calls, int version) {
  std::ostringstream out;
  // Messages logged during the write are dropped, since the errors here are provoked on purpose.
  // The replaced log writer is kept and put back before returning, so that other tests log as
  // before.
  const ErrorLogWriter previous = SetErrorLogWriter([](int, int, StringView) {});
  std::string raised;
  {
    // The inner block ends the writer's life before the stream is read, so the returned text holds
    // whatever the writer put out up to and including its destruction.
    rpc::JsonObjectWriter writer(out, Encoding::Utf8);
    writer.SetProtocolVersion(version);
    try {
      calls(writer);
    } catch (const Exception& e) {
      // The name comes from the object caught by reference, so it is that of the class actually
      // thrown. The tests build their expected text with typeid as well and so do not depend on
      // how a compiler spells the name.
      raised = std::string(" !") + typeid(e).name() + ": " + Utf8(e.Details());
    }
  }
  SetErrorLogWriter(previous);
  return out.str() + raised;
}

// This list form of the schema is expected for record sets at all seven protocols, but for records
// from protocol 3 on.
const std::string kWriterSchema =
    R"([{"n":"Id","t":"Число целое"},{"n":"Name","t":"Строка"}])";

TEST(RecordWriterForms, MemberOrderOfRecordsAndRecordSetsByVersion) {
  const Record record = WriterIdNameRecord(1, L"a", WriterIdNameFormat());
  // At protocols 1 and 2 a record's values and schema are objects keyed by field name; from
  // protocol 3 the values are an array in field order and the schema is a list.
  const std::string v12 = R"({"d":{"Id":1,"Name":"a"},"k":"Id","s":{"Id":"Число целое","Name":"Строка"}})";
  const std::string values = R"("d":[1,"a"],"k":"Id","s":)" + kWriterSchema;
  // Entry version - 1 belongs to a protocol. "_type" arrives at 3, and "f" arrives at 4 behind the
  // schema and moves to the front at 6.
  const std::string expected_records[] = {
      v12,
      v12,
      "{" + values + R"(,"_type":"record"})",
      "{" + values + R"(,"f":0,"_type":"record"})",
      "{" + values + R"(,"f":0,"_type":"record"})",
      R"({"f":0,)" + values + R"(,"_type":"record"})",
      R"({"f":0,)" + values + R"(,"_type":"record"})",
  };
  const RecordSet set = WriterRows(2, WriterIdNameFormat());
  const std::string rows = R"("d":[[1,"a"],[2,"b"]],"k":"Id","s":)" + kWriterSchema;
  // Rows are arrays from protocol 1 on, so the first two entries differ from the third just by the
  // missing "_type".
  const std::string expected_sets[] = {
      "{" + rows + "}",
      "{" + rows + "}",
      "{" + rows + R"(,"_type":"recordset"})",
      "{" + rows + R"(,"f":0,"_type":"recordset"})",
      "{" + rows + R"(,"f":0,"_type":"recordset"})",
      R"({"f":0,)" + rows + R"(,"_type":"recordset"})",
      R"({"f":0,)" + rows + R"(,"_type":"recordset"})",
  };
  for (int version = 1; version <= 7; ++version) {
    SCOPED_TRACE(version);
    EXPECT_EQ(JsonOf([&](IObjectWriter& w) { SerializeStandaloneRecord(w, record); }, version),
              expected_records[version - 1]);
    EXPECT_EQ(JsonOf([&](IObjectWriter& w) { SerializeStandaloneRecordSet(w, set); }, version),
              expected_sets[version - 1]);
  }
  // A named format is named from protocol 7, right after its schema.
  const Record named = WriterIdNameRecord(1, L"a", WriterIdNameFormat(L"Клиент"));
  // The name appears at 7 and is absent at 6, which pins the version where "tp" begins.
  EXPECT_EQ(JsonOf([&](IObjectWriter& w) { SerializeStandaloneRecord(w, named); }, 7),
            R"({"f":0,)" + values + R"(,"tp":"Клиент","_type":"record"})");
  EXPECT_EQ(JsonOf([&](IObjectWriter& w) { SerializeStandaloneRecord(w, named); }, 6),
            R"({"f":0,)" + values + R"(,"_type":"record"})");
}

TEST(RecordWriterForms, EqualFormatsShareANumberAndNestedWritesRestart) {
  // The outer format has no primary key, so the outer record is expected without "k", while the
  // inner records keep theirs.
  auto outer = std::make_shared<RecordFormat>();
  outer->AddField(StringView(L"a"), FieldType::Record, 0);
  outer->AddField(StringView(L"b"), FieldType::Record, 0);
  Record record(outer);
  record.GetMutableField(std::size_t{0}).SetRecord(WriterIdNameRecord(1, L"x", WriterIdNameFormat()));
  record.GetMutableField(std::size_t{1}).SetRecord(WriterIdNameRecord(2, L"y", WriterIdNameFormat()));
  const std::string nested_schema = R"("s":)" + kWriterSchema;
  // Numbers are given in the order formats are met: the outer one gets 0 and the first inner one
  // 1. The second inner record has an equal format, so it repeats 1 and leaves out "s", because a
  // reader already has that schema. The outer "s" comes after "d", so the inner schemas precede it
  // in the text.
  EXPECT_EQ(JsonOf([&](IObjectWriter& w) { SerializeStandaloneRecord(w, record); }, 6),
            R"({"f":0,"d":[{"f":1,"d":[1,"x"],"k":"Id",)" + nested_schema +
                R"(,"_type":"record"},{"f":1,"d":[2,"y"],"k":"Id","_type":"record"}],)"
                R"("s":[{"n":"a","t":"Запись"},{"n":"b","t":"Запись"}],"_type":"record"})");
  // Formats of another name are other formats.
  record.GetMutableField(std::size_t{1}).SetRecord(WriterIdNameRecord(2, L"y", WriterIdNameFormat(L"Другой")));
  const std::string text = JsonOf([&](IObjectWriter& w) { SerializeStandaloneRecord(w, record); }, 6);
  // The outer format holds 0 and the unnamed inner one 1, so the renamed format, though its fields
  // are the same, has to take the next number, 2.
  EXPECT_NE(text.find(R"({"f":2,"d":[2,"y"])"), std::string::npos) << text;

  // "p", "r" and "m" start registries of their own: their numbers restart at 0.
  RecordSet set = WriterRows(1, WriterIdNameFormat());
  Record& metadata = set.GetMetadataRecord();
  // The fields are added as path, outcome, navigation result and total, but the expected text has
  // "n", "p", "r", "m": the order of members does not follow the order of the metadata fields.
  metadata.AddField(StringView(L"__PATH__"), FieldType::RecordSet, 0)
      .SetRecordSet(WriterRows(1, WriterIdNameFormat()));
  metadata.AddField(StringView(L"__OUTCOME__"), FieldType::Record, 0)
      .SetRecord(WriterIdNameRecord(5, L"r", WriterIdNameFormat()));
  metadata.AddField(StringView(L"__NAV_RESULT__"), FieldType::NavigationResult, 0)
      .SetNavigationResult(NavigationResult(true, false));
  metadata.AddField(StringView(L"Всего"), FieldType::Int32, 0).SetInt32(9);
  const std::string body = R"("d":[[1,"a"]],"k":"Id","s":)" + kWriterSchema;
  // The path's format equals that of the outer set, yet its schema is written again in full under
  // number 0. With a shared registry it would have been a bare number. The total is the one field
  // left for "m", since the three special fields are taken out of it.
  EXPECT_EQ(JsonOf([&](IObjectWriter& w) { SerializeStandaloneRecordSet(w, set); }, 6),
            R"({"f":0,)" + body + R"(,"n":{"before":true,"after":false},"p":{"f":0,)" + body +
                R"(,"_type":"recordset"},"r":{"f":0,"d":[5,"r"],"k":"Id","s":)" + kWriterSchema +
                R"(,"_type":"record"},"m":{"f":0,"d":[9],"s":[{"n":"Всего","t":"Число целое"}],)"
                R"("_type":"record"},"_type":"recordset"})");
  // Only an outcome: "r" and no "m"; a result of kind nrNONE writes no "n".
  RecordSet outcome_only = WriterRows(0, WriterIdNameFormat());
  outcome_only.GetMetadataRecord()
      .AddField(StringView(L"__OUTCOME__"), FieldType::Record, 0)
      .SetRecord(WriterIdNameRecord(5, L"r", WriterIdNameFormat()));
  outcome_only.GetMetadataRecord()
      .AddField(StringView(L"__NAV_RESULT__"), FieldType::NavigationResult, 0)
      .SetNavigationResult(NavigationResult());
  // Both special fields are absent from "m", and with nothing left for it "m" is omitted
  // altogether. The set has no rows, but "d" is still written as an empty array, along with the
  // key and the schema.
  EXPECT_EQ(JsonOf([&](IObjectWriter& w) { SerializeStandaloneRecordSet(w, outcome_only); }, 3),
            R"({"d":[],"k":"Id","s":)" + kWriterSchema + R"(,"r":{"d":[5,"r"],"k":"Id","s":)" +
                kWriterSchema + R"(,"_type":"record"},"_type":"recordset"})");
}

// A limit of 0 means no limit, and a limit above the row count gives all the rows. from_end
// selects the last rows but keeps them in set order: limit 2 of five rows gives 4 and 5, not 5 and
// 4.
TEST(RecordWriterForms, CursorRowWindows) {
  const RecordSet set = WriterRows(5, WriterIdNameFormat());
  struct Case {
    std::size_t limit;
    bool from_end;
    std::string rows;
  };
  const std::string all = R"([[1,"a"],[2,"b"],[3,"c"],[4,"d"],[5,"e"]])";
  const Case cases[] = {
      {2, true, R"([[4,"d"],[5,"e"]])"}, {2, false, R"([[1,"a"],[2,"b"]])"}, {0, true, all},
      {0, false, all},  {9, true, all},  {9, false, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.limit << " " << c.from_end);
    auto cursor = set.NewCursor();
    cursor->Next();  // the cursor's own position does not matter
    EXPECT_EQ(JsonOf([&](IObjectWriter& w) {
                // The last argument is the field filter; a null pointer writes the values
                // unfiltered.
                SerializeCursorWithLimit(w, CursorWithLimit{cursor, c.limit, c.from_end}, nullptr);
              }, 3),
              R"({"d":)" + c.rows + R"(,"k":"Id","s":)" + kWriterSchema + R"(,"_type":"recordset"})");
  }
  // The variant without a limit writes the full set, here in the form of protocol 1, which has no
  // "_type".
  EXPECT_EQ(JsonOf([&](IObjectWriter& w) { SerializeCursor(w, set.NewCursor(), nullptr); }, 1),
            R"({"d":)" + all + R"(,"k":"Id","s":)" + kWriterSchema + "}");
  // A null cursor is written as JSON null by both functions, whatever limit accompanies it.
  EXPECT_EQ(JsonOf([&](IObjectWriter& w) { SerializeCursor(w, nullptr, nullptr); }, 3), "null");
  EXPECT_EQ(JsonOf([&](IObjectWriter& w) {
              SerializeCursorWithLimit(w, CursorWithLimit{nullptr, 2, true}, nullptr);
            }, 3),
            "null");
}

TEST(RecordWriterForms, PrimaryKeys) {
  auto text_key = std::make_shared<RecordFormat>();
  text_key->AddField(StringView(L"Code"), FieldType::String, 0).SetPrimaryKey(true);
  // The text before " !" is empty: a key of an unsuitable type is refused before anything is
  // written, so this case needs no open object.
  EXPECT_EQ(WriterOutcome([&](IObjectWriter& w) { SerializePrimaryKey(w, *text_key); }, 3),
            std::string(" !") + typeid(RPCObjectParseException).name() +
                ": Поле \"Code\" не может быть первичным ключом");
  auto two_keys = WriterIdNameFormat();
  two_keys->AddField(StringView(L"Second"), FieldType::Int32, 0).SetPrimaryKey(true);
  // The first key is written as soon as it is found, so {"k":"Id" is already in the output when
  // the second key raises. A caller that catches this error is left with a partial document.
  EXPECT_EQ(WriterOutcome(
                [&](IObjectWriter& w) {
                  w.BeginObject();
                  SerializePrimaryKey(w, *two_keys);
                },
                3),
            std::string(R"({"k":"Id")") + " !" + typeid(RPCObjectParseException).name() +
                ": Формат не может содержать второй первичный ключ (Second)");
  // The narrower integer types are accepted as keys just like the Int64 used by the other tests.
  // SerializePrimaryKey writes a member and not a whole value, so the object has to be opened and
  // closed around it.
  for (const int type : {FieldType::Int8, FieldType::Int16, FieldType::Int32}) {
    auto format = std::make_shared<RecordFormat>();
    format->AddField(StringView(L"n"), type, 0).SetPrimaryKey(true);
    EXPECT_EQ(JsonOf([&](IObjectWriter& w) {
                w.BeginObject();
                SerializePrimaryKey(w, *format);
                w.EndObject();
              }),
              R"({"k":"n"})");
  }
}

TEST(RecordWriterForms, NavigationResultsAndSortingLists) {
  // The navigation and sorting calls share this registry. They run at protocol 3, where format
  // numbers are not written, so no "f" appears in the expected texts.
  FormatRegistry registry;
  const auto navigation = [&](const Navigation& value, int version) {
    return JsonOf([&](IObjectWriter& w) { SerializeNavigation(w, value, registry); }, version);
  };
  EXPECT_EQ(navigation(Navigation(), 3), "null");
  // The output order is not that of the initializers: {true, 25, 50, 2} becomes [25,2,true], with
  // the flag moved to the end and the 50 left out.
  EXPECT_EQ(navigation(Navigation(Navigation::Page{true, 25, 50, 2}), 3),
            R"({"d":[25,2,true],"s":[{"n":"РазмерСтраницы","t":"Число целое"},)"
            R"({"n":"Страница","t":"Число целое"},{"n":"ЕстьЕще","t":"Логическое"}],"_type":"record"})");
  // A navigation can also hold a record set with one navigation per root. It is written as a
  // record set whose "nav" values are nested records, and the schema calls that column a record.
  auto roots_format = std::make_shared<RecordFormat>();
  roots_format->AddField(StringView(L"id"), FieldType::Int64, 0);
  roots_format->AddField(StringView(L"nav"), FieldType::Navigation, 0);
  RecordSet roots(roots_format);
  Record& root = roots.AppendRow();
  root.GetMutableField(std::size_t{0}).SetInt64(4);
  // The offset form moves its flag to the end too: {false, 3, 6} becomes [3,6,false].
  root.GetMutableField(std::size_t{1}).SetNavigation(Navigation(Navigation::Offset{false, 3, 6}));
  EXPECT_EQ(navigation(Navigation(roots), 3),
            R"({"d":[[4,{"d":[3,6,false],"s":[{"n":"Limit","t":"Число целое"},)"
            R"({"n":"Offset","t":"Число целое"},{"n":"ЕстьЕще","t":"Логическое"}],"_type":"record"}]],)"
            R"("s":[{"n":"id","t":"Число целое"},{"n":"nav","t":"Запись"}],"_type":"recordset"})");

  const auto result = [](const NavigationResult& value) {
    return JsonOf([&](IObjectWriter& w) { SerializeNavigationResult(w, value); }, 3);
  };
  // The JSON form follows the kind of result: none gives null, a single Boolean or number gives a
  // bare value, and a pair of Booleans gives an object with "before" and "after".
  EXPECT_EQ(result(NavigationResult()), "null");
  EXPECT_EQ(result(NavigationResult(true)), "true");
  EXPECT_EQ(result(NavigationResult(12)), "12");
  EXPECT_EQ(result(NavigationResult(false, true)), R"({"before":false,"after":true})");
  // A multi-root result: the nested results become dynamic values of a "nav_result" column.
  auto nested_format = std::make_shared<RecordFormat>();
  // The result column is deliberately put first, so that the expected text shows it being moved.
  nested_format->AddField(StringView(L"nav_result"), FieldType::NavigationResult, 0);
  nested_format->AddField(StringView(L"id"), FieldType::Int64, 0);
  nested_format->AddField(StringView(L"extra"), FieldType::String, 0);
  RecordSet nested(nested_format);
  const NavigationResult nested_results[] = {NavigationResult(7), NavigationResult(),
                                             NavigationResult(true, false)};
  long id = 1;
  for (const NavigationResult& r : nested_results) {
    Record& row = nested.AppendRow();
    // Fields are reached by name here, because the column order is part of what the test varies.
    row.GetMutableField(StringView(L"nav_result")).SetNavigationResult(r);
    row.GetMutableField(StringView(L"id")).SetInt64(id++);
    row.GetMutableField(StringView(L"extra")).SetString(L"x");
  }
  // The columns nav_result, id, extra come out as id, extra, nav_result: the result column goes
  // last and its type turns into a JSON object, while the others keep their order. An empty result
  // becomes null. As a dynamic value the pair is written with "after" before "before", the reverse
  // of the direct form above.
  EXPECT_EQ(result(NavigationResult(nested)),
            R"({"d":[[1,null,7],[2,null,null],[3,null,{"after":false,"before":true}]],)"
            R"("s":[{"n":"id","t":"Число целое"},{"n":"extra","t":"Строка"},)"
            R"({"n":"nav_result","t":"JSON-объект"}],"_type":"recordset"})");

  const auto sorting = [&](const std::vector<dbi::ColumnSortParameters>& list) {
    return JsonOf([&](IObjectWriter& w) { SerializeSortingList(w, list, registry); }, 3);
  };
  EXPECT_EQ(sorting({}), "null");
  // The two numbers of a sorting entry are written as Booleans: 1 and 0 become true under "o" and
  // false under "l". An empty list gives null and not an empty record set.
  EXPECT_EQ(sorting({{L"Дата", 1, 0}}),
            R"({"d":[["Дата",true,false]],"s":[{"n":"n","t":"Строка"},{"n":"o","t":"Логическое"},)"
            R"({"n":"l","t":"Логическое"}],"_type":"recordset"})");
}

// Sorting lists and navigations inside rows are written as SerializeField writes them.
TEST(RecordWriterForms, RowsCarryTheirSortingListsAndNavigations) {
  auto format = std::make_shared<RecordFormat>();
  format->AddField(StringView(L"order"), FieldType::Sorting, 0);
  format->AddField(StringView(L"nav"), FieldType::Navigation, 0);
  RecordSet set(format);
  Record& row = set.AppendRow();
  row.GetMutableField(std::size_t{0}).SetSortingList({{L"a", 0, 1}});
  // This row is left without values, so both its columns are expected as null. The first row has
  // no navigation either, which gives the null after its sorting list.
  set.AppendRow();
  EXPECT_EQ(JsonOf([&](IObjectWriter& w) { SerializeStandaloneRecordSet(w, set); }, 3),
            R"({"d":[[{"d":[["a",false,true]],"s":[{"n":"n","t":"Строка"},{"n":"o","t":"Логическое"},)"
            R"({"n":"l","t":"Логическое"}],"_type":"recordset"},null],[null,null]],)"
            R"("s":[{"n":"order","t":"Выборка"},{"n":"nav","t":"Запись"}],"_type":"recordset"})");
}

// One field of each kind whose form depends on the version or the format.
struct WriterValueCase {
  const wchar_t* label;
  std::function<void(Record&)> add;  // adds one field to the record
  // An empty string means that no value is expected for that protocol, and the loop over the cases
  // skips it.
  std::string by_version[7];         // the row's value at protocols 1 to 7
};

// The first field's value, with its format or, without_format, as a field without one.
std::string WriterRowValue(const Record& record, int version, bool without_format = false) {
  return JsonOf([&](IObjectWriter& w) {
    // Only the field at position 0 is written, as a bare value without its name, so a record
    // passed here needs at least one field.
    const Field& field = record.GetField(std::size_t{0});
    SerializeFieldValue(w, field, field.GetType(), without_format ? nullptr : &field.GetFormat(),
                        record.GetFormat().get());
  }, version);
}

TEST(RecordWriterForms, ValuesByVersion) {
  // Returns a function that adds a money field with the given precision and bit 14. The format is
  // set up before the value is assigned. GetFormat gives a const reference, hence the cast.
  const auto money = [](int precision, bool l_bit) {
    return [=](Record& r) {
      Field& f = r.AddField(StringView(L"m"), FieldType::Money, 0);
      auto& format = const_cast<IFldFormat&>(f.GetFormat());
      format.SetPrecision(precision);
      format.SetFlag(14, l_bit);
      f.SetString(L"12.5");
    };
  };
  // Protocol 1 reduces an identifier to its number, or null if it has none; from protocol 2 it is
  // an array that drops an empty text, so 5 alone gives [5]. An identifier that was never set
  // gives [null] even at protocol 1. Money turns from a number into a string at protocol 4 if its
  // precision is 4 or bit 14 is set; at precision 2 without the bit it stays a number.
  const WriterValueCase cases[] = {
      {L"identifier with number and text",
       [](Record& r) {
         r.AddField(StringView(L"i"), FieldType::ObjectId, 0).SetObjectId(ObjectId(5, L"k"));
       },
       {"5", R"([5,"k"])", R"([5,"k"])", R"([5,"k"])", R"([5,"k"])", R"([5,"k"])", R"([5,"k"])"}},
      {L"identifier with a number only",
       [](Record& r) { r.AddField(StringView(L"i"), FieldType::ObjectId, 0).SetObjectId(ObjectId(5, L"")); },
       {"5", "[5]", "[5]", "[5]", "[5]", "[5]", "[5]"}},
      {L"identifier with text only",
       [](Record& r) {
         r.AddField(StringView(L"i"), FieldType::ObjectId, 0).SetObjectId(ObjectId(std::nullopt, L"k"));
       },
       {"null", R"([null,"k"])", R"([null,"k"])", R"([null,"k"])", R"([null,"k"])", R"([null,"k"])",
        R"([null,"k"])"}},
      {L"identifier without value",
       [](Record& r) { r.AddField(StringView(L"i"), FieldType::ObjectId, 0); },
       {"[null]", "[null]", "[null]", "[null]", "[null]", "[null]", "[null]"}},
      {L"money of precision 2", money(2, false),
       {"12.50", "12.50", "12.50", "12.50", "12.50", "12.50", "12.50"}},
      {L"money of precision 2 with bit 14", money(2, true),
       {"12.50", "12.50", "12.50", R"("12.50")", R"("12.50")", R"("12.50")", R"("12.50")"}},
      {L"money of precision 4", money(4, false),
       {"12.5000", "12.5000", "12.5000", R"("12.5000")", R"("12.5000")", R"("12.5000")",
        R"("12.5000")"}},
      {L"flags mask",
       [](Record& r) {
         FlagsMask mask;
         mask.GetEntries()[3] = {false, false, true};
         mask.GetEntries()[7] = {true, true, false};
         r.AddField(StringView(L"fm"), FieldType::FlagsMask, 0).SetFlagsMask(mask);
       },
       {"[[3,-7],[true,true],true]", "[[3,-7],[true,true],true]", "[[3,-7],[true,true],true]",
        "[[3,-7],[true,true],true]", "[[3,-7],[true,true],true]", "[[3,-7],[true,true],true]",
        "[[3,-7],[true,true],true]"}},
      {L"flags without a dictionary and a value",
       [](Record& r) { r.AddField(StringView(L"f"), FieldType::Flags, 0); },
       {}},
  };
  for (const WriterValueCase& c : cases) {
    SCOPED_TRACE(Utf8(c.label));
    // The record starts without a format of its own, and the case's function adds the one field
    // that is then read at position 0.
    Record record;
    c.add(record);
    for (int version = 1; version <= 7; ++version) {
      if (c.by_version[version - 1].empty()) continue;
      EXPECT_EQ(WriterRowValue(record, version), c.by_version[version - 1]) << "v" << version;
    }
  }
  // Flags without a format: 32 nulls without a value, 32 texts with one; with a format, one
  // Boolean or null per dictionary entry in the dictionary's order (none for an empty one).
  Record flags;
  Field& field = flags.AddField(StringView(L"f"), FieldType::Flags, 0);
  std::string nulls = "[";
  for (int i = 0; i < 32; ++i) nulls += i ? ",null" : "null";
  EXPECT_EQ(WriterRowValue(flags, 3, true), nulls + "]");
  // The field's own format has a dictionary without entries, so the array is empty, whereas the
  // call without a format falls back to 32 positions.
  EXPECT_EQ(WriterRowValue(flags, 3), "[]");
  // Each position takes two bits, lowest first: 0b1001 splits into 01 for position 0, false, and
  // 10 for position 1, true. The pairs left at 00 read as null.
  field.SetFlags(TriFlags{0b1001});  // position 0 false, position 1 true
  std::string texts = R"(["false","true")";
  for (int i = 2; i < 32; ++i) texts += R"(,"null")";
  // Without a format the set value is written as quoted words, "null" included, and not as JSON
  // Booleans and nulls.
  EXPECT_EQ(WriterRowValue(flags, 3, true), texts + "]");
  auto& dictionary = const_cast<IFldFormat&>(field.GetFormat());
  // The entries are added as 1, 0, 33, but the expected array follows ascending keys: 0 gives
  // false, 1 gives true, and 33 reads position 1 again and gives true.
  dictionary.AddDictionaryEntry(1, L"b");
  dictionary.AddDictionaryEntry(0, L"a");
  dictionary.AddDictionaryEntry(33, L"c");  // position 33 is position 1
  EXPECT_EQ(WriterRowValue(flags, 1), "[false,true,true]");

  // Times and date-times by version and the format's bit 13.
  Record times;
  // The argument counts microseconds: 36,000,000,000 of them are 36,000 seconds, or ten hours.
  times.AddField(StringView(L"t"), FieldType::Time, 0).SetTime(Time(36'000'000'000));
  // The zone suffix of this system is empty, so both time forms read the same.
  EXPECT_EQ(WriterRowValue(times, 4), R"("10:00:00")");
  EXPECT_EQ(WriterRowValue(times, 5), R"("10:00:00")");
  Record stamps;
  Field& stamp = stamps.AddField(StringView(L"dt"), FieldType::DateTime, 0);
  stamp.SetDateTime(DateTime(StringView(L"2024-01-02 03:04:05")));
  EXPECT_EQ(WriterRowValue(stamps, 5), R"("2024-01-02 03:04:05")");
  // Bit 13 is set after the value, on the same field, so the next two checks read the same
  // date-time under the changed format.
  const_cast<IFldFormat&>(stamp.GetFormat()).SetFlag(13, true);
  EXPECT_EQ(WriterRowValue(stamps, 4), R"("2024-01-02 03:04:05")");
  EXPECT_EQ(WriterRowValue(stamps, 5), R"("2024-01-02 03:04:05")");
}

TEST(RecordWriterForms, FilesAreBase64UpToFiveAndObjectsFromSix) {
  // The explicit length of 13 is needed because the literal starts with a zero byte, which would
  // otherwise end it at once. The bytes that follow are not valid UTF-8, so a file treated as text
  // would not survive the round trip.
  const std::string content = std::string("\0\x01\xfe\xff binary \x80", 13) + "Файл";
  RpcFile file;
  file.SetStream(std::make_shared<std::istringstream>(content), content.size());
  file.SetName(L"a.bin");
  Record record;
  record.AddField(StringView(L"file"), FieldType::RpcFile, 0).SetRpcFile(file);
  // The same field is written twice from one stream, so the second write has to deliver the full
  // content again for the check on protocol 6 to hold.
  const std::string v5 = WriterRowValue(record, 5);
  const std::string v6 = WriterRowValue(record, 6);
  // The content goes to python3 as hexadecimal, because its raw bytes could not travel as a line
  // of text.
  const std::string hex = LowerHex(content);
  const std::vector<std::string> verdict = testing_support::RunPython(
      "import base64, json, sys\n"
      "lines = sys.stdin.read().split('\\n')\n"
      "data = bytes.fromhex(lines[0])\n"
      "print(json.loads(lines[1]) == base64.b64encode(data).decode())\n"
      "obj = json.loads(lines[2])\n"
      "print(obj['ИмяФайла'] == 'a.bin' and base64.b64decode(obj['Данные']) == data)\n",
      {hex, v5, v6});
  EXPECT_EQ(verdict, (std::vector<std::string>{"True", "True"})) << v5 << "\n" << v6;
}

// The filter takes over every "secret" value, in records, record sets and cursors, at every
// version; python3 reads each document.
bool WriterHideSecret(void*, IObjectWriter& writer, const Field& field) {
  // Returning false leaves the field to the normal writer. Returning true says that the value has
  // been written here, so exactly one value must go out first, or the row would lose a position.
  if (field.GetName() != L"secret") return false;
  writer.WriteString(L"***");
  return true;
}

TEST(RecordWriterForms, FilterPlaceholdersAtEveryVersion) {
  auto format = WriterIdNameFormat();
  // The added fields take positions 2 and 3, after Id and Name, and the rows below are filled by
  // those positions. Name stays unset.
  format->AddField(StringView(L"secret"), FieldType::String, 0);
  format->AddField(StringView(L"inner"), FieldType::Record, 0);
  // The inner record has a secret of its own, which shows whether the filter is also applied
  // inside nested records. Both hidden texts contain "hidden", so one search finds either of them.
  Record inner;
  inner.AddField(StringView(L"secret"), FieldType::String, 0).SetString(L"hidden-2");
  RecordSet set(format);
  for (int i = 0; i < 2; ++i) {
    Record& row = set.AppendRow();
    row.GetMutableField(std::size_t{0}).SetInt64(i);
    row.GetMutableField(std::size_t{2}).SetString(L"hidden-1");
    row.GetMutableField(std::size_t{3}).SetRecord(inner);
  }
  const FieldWriteFilter filter{&WriterHideSecret, nullptr};
  std::vector<std::string> documents;
  for (int version = 1; version <= 7; ++version) {
    // Three documents are added per protocol, in the order record, record set, cursor. The counts
    // at the end depend on this order through i % 3.
    documents.push_back(JsonOf([&](IObjectWriter& w) {
      SerializeRecordFiltered(w, set.GetRow(0), &filter);
    }, version));
    documents.push_back(JsonOf([&](IObjectWriter& w) { SerializeRecordSetFiltered(w, set, &filter); },
                               version));
    documents.push_back(JsonOf([&](IObjectWriter& w) { SerializeCursor(w, set.NewCursor(), &filter); },
                               version));
  }
  for (const std::string& document : documents) {
    EXPECT_EQ(document.find("hidden"), std::string::npos) << document;
    EXPECT_NE(document.find(R"("***")"), std::string::npos) << document;
  }
  // Parsing before counting also proves that the placeholders leave valid JSON: a broken document
  // stops the script, and the number of lines no longer matches.
  const std::vector<std::string> parsed = testing_support::RunPython(
      "import json, sys\n"
      "for line in sys.stdin:\n"
      "  print(json.dumps(json.loads(line)).count('***'))\n",
      documents);
  ASSERT_EQ(parsed.size(), documents.size());
  // A record: its own secret and its inner record's; a set and a cursor: two rows of two.
  for (std::size_t i = 0; i < parsed.size(); ++i) EXPECT_EQ(parsed[i], i % 3 == 0 ? "2" : "4") << i;
}

}  // namespace
}  // namespace quor
