// Values through the object interfaces: JSON read into dynamic values and written back (checked by
// python3's json), hash tables filled in place, custom readers and writers taking whole values,
// times per protocol, the two text-form choices of a field, and the type system's errors.
#include <boost/uuid/uuid_io.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/rpc_exception.h"
#include "core/text/tests/support/python_oracle.h"
#include "core/text/translate.h"
#include "core/text/uuid.h"
#include "core/values/any_value.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"
#include "core/values/time_interval.h"
#include "core/values/time_of_day.h"
#include "data/records/field_format.h"
#include "data/records/tests/cell_support.h"
#include "data/serialization/json_object_reader.h"
#include "data/serialization/json_object_writer.h"
#include "data/serialization/object_values.h"
#include "data/serialization/tests/writer_test_support.h"
#include "data/serialization/type_system_errors.h"
#include "gtest/gtest.h"

namespace {

using namespace quor;
using quor::testing::LogCapture;
using quor::testing_support::JsonOf;
using quor::testing_support::Utf8;

// Parses the text and copies it into a dynamic value through the reader interface. The reader is
// local to the call, so the tests work with the value after the reader is gone.
AnyValue ReadValue(const std::string& json) {
  auto reader = rpc::JsonParseUtf8(json.data(), json.size(), 0);
  AnyValue value;
  ReadAnyValue(*reader, value);
  return value;
}

TEST(ObjectValues, JsonThroughAnyValueAndBackAgainstPython) {
  // The inputs aim at the edges of the conversion: both ends of the signed 64-bit range, a zero
  // character and an empty string as names, a surrogate pair, names differing only in case, and a
  // repeated name. For "a":1,"a":2 Python keeps the last value, so the reader has to do the same.
  // Each text must be free of line breaks, because the script takes its input line by line.
  const std::vector<std::string> corpus = {
      R"({"b":1,"a":[true,false,null,-7,2.5,"x"],"c":{"z":"Я","y":{},"x":[]}})",
      R"([{"ключ":"значение","Ключ":"Значение","ё":"е"},[[],[{}]],"",0,-0.5])",
      R"({"a":1,"a":2,"":"empty","\u0000":"nul","😀":"\ud83d\ude00"})",
      R"({"big":9223372036854775807,"small":-9223372036854775808,"tiny":1e-300})",
      R"("just text")",
      R"(null)",
      R"([1.5e10,123456.789,0.001])",
  };
  std::vector<std::string> lines;
  for (const std::string& json : corpus) {
    const AnyValue value = ReadValue(json);
    // Source and written text alternate, which is how the script pairs them: even lines against
    // odd ones.
    lines.push_back(json);
    lines.push_back(JsonOf([&](rpc::JsonObjectWriter& writer) { WriteAnyValue(writer, value); }));
  }
  // Equal values, and every written object has its members in key (code point) order.
  const std::string script = R"PY(
import json, sys
lines = sys.stdin.buffer.read().decode('utf-8').split('\n')[:-1]
def sorted_pairs(pairs):
    keys = [k for k, _ in pairs]
    if keys != sorted(keys):
        raise ValueError('order %r' % keys)
    return dict(pairs)
for source, written in zip(lines[0::2], lines[1::2]):
    try:
        same = json.loads(source) == json.loads(written, object_pairs_hook=sorted_pairs)
        print('ok' if same else 'differs: ' + written)
    except ValueError as e:
        print('error: %s in %s' % (e, written))
)PY";
  const std::vector<std::string> verdicts = testing_support::RunPython(script, lines);
  // There must be one verdict per pair before the verdicts are indexed; a script that stops early
  // gives fewer. Malformed output does not stop it, since Python's JSON decoding error is a
  // ValueError and is printed as a verdict of its own.
  ASSERT_EQ(verdicts.size(), corpus.size());
  for (std::size_t i = 0; i < corpus.size(); ++i) EXPECT_EQ(verdicts[i], "ok") << corpus[i];
}

TEST(ObjectValues, EachKindOfJsonValueReadsIntoItsKind) {
  struct Row {
    std::string json;
    AnyValue::ValueType type;
    std::wstring text;  // the value's own JSON text
  };
  // The spelling of a number decides its kind: "1.0" is a Float although its value is whole, and
  // it keeps the ".0" when written. The last row also shows that members come out sorted, "a"
  // before "b", whatever their order in the input.
  const std::vector<Row> rows = {
      {"null", AnyValue::ValueType::Null, L"null"},
      {"true", AnyValue::ValueType::Bool, L"true"},
      {"-12", AnyValue::ValueType::Int, L"-12"},
      {"1.5", AnyValue::ValueType::Float, L"1.5"},
      {"1.0", AnyValue::ValueType::Float, L"1.0"},
      {"\"x\"", AnyValue::ValueType::Text, L"\"x\""},
      {"[1,\"a\",null]", AnyValue::ValueType::Array, L"[1,\"a\",null]"},
      {"{\"b\":[],\"a\":{}}", AnyValue::ValueType::Object, L"{\"a\":{},\"b\":[]}"},
  };
  for (const Row& row : rows) {
    const AnyValue value = ReadValue(row.json);
    EXPECT_EQ(value.Type(), row.type) << row.json;
    EXPECT_EQ(value.ToString(), row.text) << row.json;
  }
  // An unsigned integer beyond the signed range is refused by the integer read.
  try {
    // The number is 2^64 - 1, while the signed limit is 2^63 - 1. It is refused instead of
    // wrapping round to -1 or turning into a float, and the error passes out through the enclosing
    // array.
    ReadValue("[18446744073709551615]");
    FAIL();
  } catch (const rpc::InvalidParams& e) {
    EXPECT_EQ(e.Details(), L"Тип не преобразуется к Int64");
  }
}

TEST(ObjectValues, ReadHashTableFillsAndOverwritesTheCallersTable) {
  // "keep" does not occur in the JSON and must survive, while "a" does and must lose its old text.
  // A JSON null is stored as a member with a null value and does not remove or skip the name.
  HashTable table{{L"keep", AnyValue(1)}, {L"a", AnyValue(L"old")}};
  auto reader = rpc::JsonParse(std::wstring(LR"({"a":[1,2],"b":null,"c":{"d":"e"}})"), 0);
  ReadHashTable(*reader, table);
  EXPECT_EQ(AnyValue(table).ToString(), L"{\"a\":[1,2],\"b\":null,\"c\":{\"d\":\"e\"},\"keep\":1}");
  auto array = rpc::JsonParse(std::wstring(L"[1]"), 0);
  try {
    ReadHashTable(*array, table);
    FAIL();
  } catch (const rpc::InvalidParams& e) {
    EXPECT_EQ(e.Details(), L"The value is not an object.");
  }
  // The refused array left the table with its four members a, b, c and keep.
  EXPECT_EQ(table.Size(), 4u);
}

// A JSON reader whose sub-readers are of its own class and which reads every array its own way.
class OwnArrays : public rpc::JsonObjectReader, public ICustomReader {
 public:
  using JsonObjectReader::JsonObjectReader;
  using JsonObjectReader::Read;
  // Asked with the type about to be read. Claiming only MixedArray leaves other types to the
  // standard reading, which is why the objects around the arrays still come out as usual.
  ICustomReader* CustomReader(const std::type_info& type) override {
    return type == typeid(MixedArray) ? this : nullptr;
  }
  // The cast relies on CustomReader above, which offers this object for MixedArray alone; claiming
  // a further type there would need a check here. The elements are not visited, only counted, so
  // [1,2,3] becomes the single text "own 3".
  void Read(IObjectReader& reader, void* storage) override {
    auto& array = *static_cast<MixedArray*>(storage);
    array.AddText(L"own " + std::to_wstring(reader.Size()));
  }

 protected:
  // Nested values have to get a reader of this class too. With the base class creating them, the
  // arrays inside the root object would be read in the standard way. The reader is a local, so a
  // callback must not keep a reference to it.
  void WithReader(ElementCallback callback, const rpc::JsonValue& value) override {
    OwnArrays reader(value, ProtocolVersion());
    callback(reader);
  }
};

TEST(ObjectValues, CustomReadersTakeWholeValues) {
  auto root = rpc::JsonParse(std::wstring(LR"({"a":[1,2,3],"b":{"c":[]}})"), 0);
  OwnArrays reader(root->Value(), root->ProtocolVersion());
  AnyValue value;
  ReadAnyValue(reader, value);
  // The array "c" lies two levels down and is empty, which shows that the custom reading is passed
  // on through every level here and also takes arrays of size 0.
  EXPECT_EQ(value.ToString(), L"{\"a\":[\"own 3\"],\"b\":{\"c\":[\"own 0\"]}}");
}

// A UTF-8 JSON writer with its own form for hash tables.
class OwnTables : public rpc::JsonObjectWriter, public ICustomWriter<HashTable> {
 public:
  using JsonObjectWriter::JsonObjectWriter;
  // The cast selects the ICustomWriter<HashTable> base before the pointer is returned as
  // ICustomWriterBase. Other types are passed to the base class so that its own answer for them is
  // kept.
  ICustomWriterBase* GetCustomWriter(const std::type_info& type) override {
    if (type == typeid(HashTable)) return static_cast<ICustomWriter<HashTable>*>(this);
    return JsonObjectWriter::GetCustomWriter(type);
  }
  // Replaces the whole object by one string. The members are not walked, so a table nested inside
  // another, such as {"c":2} below, leaves no trace beyond being counted.
  void Write(const HashTable& table) override {
    WriteString(L"table of " + std::to_wstring(table.Size()));
  }
};

TEST(ObjectValues, CustomWritersTakeWholeValues) {
  const AnyValue value = AnyValue::FromString(L"[{\"a\":1},[{}],{\"b\":{\"c\":2},\"d\":3}]");
  std::ostringstream out;
  {
    // The inner block ends the writer's life before the stream's text is compared.
    OwnTables writer(out, Encoding::Utf8);
    WriteAnyValue(writer, value);
    writer.WriteString(L"|");
    // The second entry point has to consult the custom writer as well; element 0 is {"a":1}, so it
    // repeats "table of 1" after the "|" marker.
    SerializeAnyValue(writer, value.GetArray().At(0));
  }
  // (The writer keeps its separator between top-level values.)
  EXPECT_EQ(out.str(), "[\"table of 1\",[\"table of 0\"],\"table of 2\"],\"|\",\"table of 1\"");
}

TEST(ObjectValues, AMovedFromValueWritesTheKindItKept) {
  AnyValue text(L"moved");
  AnyValue table = AnyValue::FromString(L"{\"a\":1}");
  // Moving takes the content but leaves the kind, so the two sources are still a text and an
  // object, now empty. They are written as "" and {} and not as null.
  const AnyValue taken_text(std::move(text));
  const AnyValue taken_table(std::move(table));
  LogCapture log;
  EXPECT_EQ(JsonOf([&](rpc::JsonObjectWriter& writer) {
              writer.BeginArray();
              WriteAnyValue(writer, text);   // NOLINT(bugprone-use-after-move): the point
              WriteAnyValue(writer, table);  // NOLINT(bugprone-use-after-move)
              writer.EndArray();
            }),
            "[\"\",{}]");
  // Writing such a value is an ordinary case and must not leave a record in the log either.
  EXPECT_TRUE(log.records().empty());
}

TEST(ObjectValues, UuidsFloatsTimesAndIntervals) {
  const boost::uuids::uuid id = ParseUuid(L"123e4567-e89b-12d3-a456-426614174000");
  EXPECT_EQ(JsonOf([&](rpc::JsonObjectWriter& writer) { WriteUuidText(writer, id); }),
            "\"123e4567-e89b-12d3-a456-426614174000\"");
  // The braces and upper-case digits differ from the canonical form written above, yet must read
  // as the same id.
  auto reader = rpc::JsonParse(std::wstring(L"[\"{123E4567-E89B-12D3-A456-426614174000}\",0.1,7]"), 0);
  boost::uuids::uuid read{};
  float number = 0;
  reader->DoReadElement(0, [&](IObjectReader& element) { ReadUuid(element, read); });
  EXPECT_EQ(read, id);
  // The comparison with 0.1f is exact, so the text has to arrive at that very float. The next
  // element shows that an integer is accepted where a float is read.
  reader->DoReadElement(1, [&](IObjectReader& element) { element.ReadFloat(number); });
  EXPECT_EQ(number, 0.1f);
  reader->DoReadElement(2, [&](IObjectReader& element) { element.ReadFloat(number); });
  EXPECT_EQ(number, 7.0f);
  // The default form is pinned to a precision argument of -1 by comparing the two outputs, not to
  // a fixed text.
  EXPECT_EQ(JsonOf([&](rpc::JsonObjectWriter& writer) { WriteFloatDefault(writer, 0.5f); }),
            JsonOf([&](rpc::JsonObjectWriter& writer) { writer.WriteFloat(0.5f, -1); }));

  // 10:20:30.5: with its zone before protocol 5, without from 5 on (every time is universal
  // time here, whose zone text is empty, so both read the same).
  const Time time(37'230'500'000);
  const std::string zoned = Utf8(time.ToString(L"%H:%M:%S%N%z"));
  const std::string plain = Utf8(time.ToString(L"%H:%M:%S%N"));
  // The constructor argument counts microseconds: 37230.5 seconds are 10 hours (36000), 20 minutes
  // (1200) and 30.5 seconds. The fraction is printed with three digits.
  EXPECT_EQ(plain, "10:20:30.500");
  // Protocols 4 and 5 lie on the two sides of the change, with one older and one newer protocol
  // added. WriteTime and SerializeTime must agree for each.
  for (const int protocol : {1, 4, 5, 7}) {
    const std::string expected = "\"" + (protocol >= 5 ? plain : zoned) + "\"";
    EXPECT_EQ(JsonOf([&](rpc::JsonObjectWriter& writer) { WriteTime(writer, time); }, protocol),
              expected);
    EXPECT_EQ(JsonOf([&](rpc::JsonObjectWriter& writer) { SerializeTime(writer, time); }, protocol),
              expected);
  }
  const TimeInterval interval(5'400'000'000);
  EXPECT_EQ(JsonOf([&](rpc::JsonObjectWriter& writer) { SerializeTimeInterval(writer, interval); }),
            "\"" + Utf8(interval.ToString()) + "\"");
}

TEST(ObjectValues, TextFormChoicesByProtocolPrecisionAndFlags) {
  constexpr std::uint32_t kFlag13 = 1u << 13;
  constexpr std::uint32_t kFlag14 = 1u << 14;
  struct Row {
    int protocol;
    int precision;
    std::uint32_t flags;
    bool decimal_as_string;
    bool date_time_text;
  };
  // The rows fit two independent rules. A decimal becomes a string from protocol 4 on, if the
  // precision is above 3 or bit 14 is set: precision 3 stays a number, 4 does not. A date uses the
  // text form from protocol 5 on, if bit 13 is set. Neither bit affects the other choice, and
  // under protocol 3 both have no effect.
  const std::vector<Row> rows = {
      {3, 2, 0, false, false},          {3, 4, 0, false, false},
      {3, 2, kFlag14, false, false},    {3, 2, kFlag13, false, false},
      {4, 2, 0, false, false},          {4, 3, 0, false, false},
      {4, 4, 0, true, false},           {4, 2, kFlag14, true, false},
      {4, 2, kFlag13, false, false},    {5, 2, kFlag13, false, true},
      {5, 4, kFlag13, true, true},      {5, 3, kFlag14 | kFlag13, true, true},
      {6, 0, 0, false, false},          {7, 10, 0, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.protocol << " " << row.precision << " " << row.flags);
    // Both fields get the same flags, so a bit that wrongly influenced the other choice would show
    // up in one of the two checks.
    FldFormat money(nullptr, L"sum", FieldType::Money, row.flags, nullptr, nullptr);
    money.SetPrecision(row.precision);
    FldFormat stamp(nullptr, L"at", FieldType::DateTime, row.flags, nullptr, nullptr);
    std::ostringstream out;
    rpc::JsonObjectWriter writer(out, Encoding::Utf8);
    // The protocol is a property of the writer and not of the field, so it must be set before the
    // two questions are asked.
    writer.SetProtocolVersion(row.protocol);
    EXPECT_EQ(DecimalAsString(writer, money), row.decimal_as_string);
    EXPECT_EQ(UseDateTimeTextForm(writer, stamp), row.date_time_text);
  }
}

template <class E, class Call>
void ExpectLoggedAndThrown(Call&& call, const std::wstring& details) {
  // Has to exist before the call, since the record is made while the function throws.
  LogCapture log;
  try {
    call();
    // Adds a failure without leaving the function, so the log is still checked after a call that
    // wrongly returned.
    ADD_FAILURE() << "returned";
  } catch (const E& e) {
    EXPECT_EQ(e.Details(), details);
    EXPECT_EQ(e.ErrorCode(), -1);
    // The caller-facing message is the general, translated one, while the specific text is found
    // only in the details and in the log.
    EXPECT_EQ(e.Message(), lang::Translate(L"An internal server error occurred.\nPlease try again later."));
    // Catching by reference to E would also accept a class derived from it. The last entry of the
    // hierarchy must be E itself, which pins the exact type.
    EXPECT_EQ(e.TypeHierarchy().back(), &typeid(E));
  }
  // Fatal, since the first record is read next. A count of one also rules out logging both at the
  // throw and in a constructor.
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].first, kErrorRecordType);
  EXPECT_EQ(log.records()[0].second, details);
}

TEST(TypeSystemErrors, LoggedOnceThenThrownWithTheInternalErrorText) {
  ExpectLoggedAndThrown<RPCTypeSystemException>(
      [] { ThrowRPCTypeSystemException(L"Неподдерживаемый тип поля"); }, L"Неподдерживаемый тип поля");
  // This function takes no argument; both the text and the more specific exception class are fixed
  // inside it.
  ExpectLoggedAndThrown<RPCTypeSystemExceptionConversionMap>([] { ThrowFieldTypeNotInTable(); },
                                                             L"Неизвестная константа типа поля.");
  ExpectLoggedAndThrown<RPCObjectParseException>(
      [] { ThrowRPCObjectParseException(L"Первичный ключ"); }, L"Первичный ключ");
  // The placeholders are filled before logging and throwing, so both show the finished text: %1%
  // becomes "Ид" and %2% the number 3, which needs no conversion by the caller.
  ExpectLoggedAndThrown<RPCObjectParseException>(
      [] { ThrowRPCObjectParseExceptionFormat(L"Поле %1% в %2%", L"Ид", 3); }, L"Поле Ид в 3");
}

}  // namespace
