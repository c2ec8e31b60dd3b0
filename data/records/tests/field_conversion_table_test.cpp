// The conversion table in data/field_conversions.txt: field type x operation x input -> stored
// text or exception. Every refused write also keeps the cell's flags word and value.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/format.h"
#include "core/text/opt_array.h"
#include "core/text/uuid.h"
#include "data/records/field.h"
#include "data/records/field_exceptions.h"
#include "data/records/field_format.h"
#include "data/records/tests/cell_support.h"

namespace quor {
namespace {

using testing::Utf8Of;
using testing::WideOf;

// Only plain spaces are stripped, never tabs. One pair of enclosing quotes is then peeled off, so
// a cell can hold text that begins or ends with spaces: a cell of ` " a " ` comes out as ` a `
// with both inner spaces kept. A lone quote character stays, because the peeling needs at least
// two characters.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  std::string out = text.substr(first, text.find_last_not_of(' ') - first + 1);
  if (out.size() >= 2 && out.front() == '"' && out.back() == '"') out = out.substr(1, out.size() - 2);
  // A blank cell and a cell reading <empty> both give the empty string. This check follows the
  // unquoting, so the quoted marker is emptied as well.
  if (out == "<empty>") out.clear();
  return out;
}

// Maps the table's type names to the numeric ids that FieldType and FldFormat take. The map is
// built on the first call and shared by later ones.
const std::map<std::string, int>& TypeIds() {
  static const std::map<std::string, int> ids = {
      {"Boolean", 1},   {"Int8", 3},       {"Int16", 4},     {"Int32", 5},  {"Int64", 6},
      {"Float", 7},     {"Double", 8},     {"Money", 9},     {"String", 11}, {"Flags", 12},
      {"Enum", 14},     {"Date", 15},      {"Time", 16},     {"DateTime", 17},
      {"Link", 23},     {"Uuid", 34},      {"ObjectId", 48}, {"TimeInterval", 57},
      {"MoneyArray", 41}, {"Int64Array", 36}, {"StringArray", 37}, {"File", 19}, {"Binary", 18},
      {"Int16Array", 38}, {"Int32Array", 39}, {"BooleanArray", 40}, {"UuidArray", 42},
      {"DateArray", 43},  {"TimeArray", 44},  {"DateTimeArray", 45}, {"FloatArray", 46},
      {"DoubleArray", 47}, {"TimeIntervalArray", 58},
  };
  return ids;
}

// An unknown name records a test failure and gives id 0 instead of dereferencing end(), so the
// remaining rows still run.
int TypeId(const std::string& name) {
  const auto it = TypeIds().find(name);
  if (it == TypeIds().end()) ADD_FAILURE() << "unknown type " << name;
  return it == TypeIds().end() ? 0 : it->second;
}

// The exception's class as the table names it.
std::string ClassOf(const Exception& e) {
// The first matching cast wins, so if one listed class ever derives from another, the derived one
// has to stand above its base. The name returned is the macro argument spelled out, which ties the
// table's text to the C++ class names. A class not listed is reported as plain "Exception".
#define QUOR_CLASS(Name) \
  if (dynamic_cast<const Name*>(&e)) return #Name;
  QUOR_CLASS(FieldReadNullException)
  QUOR_CLASS(FieldNotWritableException)
  QUOR_CLASS(FieldNotNullableException)
  QUOR_CLASS(FieldUndefinedException)
  QUOR_CLASS(FieldTypeMismatchException)
  QUOR_CLASS(InvalidFieldFlagException)
  QUOR_CLASS(ValueIsOutOfRangeException)
  QUOR_CLASS(InvalidCastFieldException)
  QUOR_CLASS(InterfaceNotInitializedException)
  QUOR_CLASS(InvalidFieldTypeException)
  QUOR_CLASS(DeStringifyError)
#undef QUOR_CLASS
  return "Exception";
}

// One data row. The line number serves only the failure trace; the result is the one column that
// does not go through Trim, so its quotes and trailing spaces count in the comparison.
struct Row {
  int line = 0;
  std::string type, format, start, operation, argument, result;
};

// Splits each data line at its first five bars and takes all that follows as the result, which may
// therefore contain bars itself. A row has to have those five bars and a result that is not blank,
// since substr throws when find_first_not_of finds nothing.
std::vector<Row> ReadTable() {
  std::ifstream in(std::string(QUOR_RECORDS_TEST_DATA) + "/field_conversions.txt");
  // An ASSERT cannot be used in a function that returns a value, so an unopened file yields no
  // rows here and the row count check in the test stops the run.
  EXPECT_TRUE(in.good());
  std::vector<Row> rows;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Counted before comments and blank lines are skipped, so the number in a failure trace is the
    // real line of the table file.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::size_t from = 0;
    for (int i = 0; i < 5; ++i) {
      const std::size_t bar = line.find('|', from);
      cells.push_back(Trim(line.substr(from, bar - from)));
      from = bar + 1;
    }
    std::string result = line.substr(from);
    result = result.substr(result.find_first_not_of(' '));
    rows.push_back({number, cells[0], cells[1], cells[2], cells[3], cells[4], result});
  }
  return rows;
}

// The format of a row (or none for "bare").
std::unique_ptr<FldFormat> MakeFormat(const Row& row) {
  if (row.format == "bare") return nullptr;
  std::uint32_t flags = 0;
  std::vector<std::string> options;
  std::stringstream split(row.format);
  for (std::string option; std::getline(split, option, ';');) options.push_back(option);
  // Two passes are needed: the flags go into the FldFormat constructor, while precision and
  // dictionary entries can be set only on the finished object. For "nn;p=2;d=1:a,2:b" the first
  // pass collects kFormatNotNull, and the second sets precision 2 and adds the entries 1 = a and 2
  // = b.
  for (const std::string& option : options) {
    if (option == "nn") flags |= kFormatNotNull;
    if (option == "ro") flags |= kFormatReadOnly;
  }
  auto format = std::make_unique<FldFormat>(nullptr, L"f", TypeId(row.type), flags, nullptr,
                                            nullptr);
  for (const std::string& option : options) {
    // Searching backwards from position 0 can match only at the start of the string, which makes
    // this a prefix test.
    if (option.rfind("p=", 0) == 0) format->SetPrecision(std::stoi(option.substr(2)));
    if (option.rfind("d=", 0) == 0) {
      std::stringstream entries(option.substr(2));
      for (std::string entry; std::getline(entries, entry, ',');) {
        // The split is at the first colon, so an entry's name may contain further colons, but no
        // comma or semicolon, as those already separate entries and options.
        const auto colon = entry.find(':');
        format->AddDictionaryEntry(std::stoi(entry.substr(0, colon)),
                                   WideOf(entry.substr(colon + 1)));
      }
    }
  }
  return format;
}

// Turns a scalar read into the text compared with the table. A bool would fall into the integral
// branch and print as 1 or 0, which is why GetBool passes a ready wide string instead. Types that
// are neither text nor arithmetic must offer ToString().
template <class T>
std::wstring TextOf(const T& value) {
  if constexpr (std::is_same_v<T, std::wstring>) {
    return value;
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    return Format(L"%1%", static_cast<double>(value));
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_wstring(static_cast<long>(value));
  } else {
    return value.ToString();
  }
}

// An array argument: "[1,null,3]" in the array text form.
template <class T>
OptArray<T> ArrayOf(const std::string& argument) {
  // The brackets are the table's own notation and are removed before parsing: "[1,null,3]" becomes
  // "1,null,3" and then the elements 1, absent, 3. An argument without brackets is parsed as it
  // stands.
  std::string items = argument;
  if (items.size() >= 2 && items.front() == '[' && items.back() == ']') {
    items = items.substr(1, items.size() - 2);
  }
  if constexpr (std::is_same_v<T, std::wstring>) {
    return quor::FromString<OptArray<std::wstring>>(WideOf(items));
  } else {
    // Elements of the narrower types go through the 64-bit or double reader, so that the table
    // can hand over any bit pattern the write narrows itself.
    using Wide64 = std::conditional_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, long,
                                      std::conditional_t<std::is_same_v<T, float>, double, T>>;
    const OptArray<Wide64> read = quor::FromString<OptArray<Wide64>>(WideOf(items));
    OptArray<T> out;
    for (const auto& item : read) {
      // The cast drops the high bits of an integer that does not fit: 70000 read for a short
      // arrives as 4464 (70000 - 65536). Absent elements stay absent and keep their position.
      if (item) out.emplace_back(static_cast<T>(*item));
      else out.emplace_back(std::nullopt);
    }
    return out;
  }
}

// An array read's text: elements by the formatter (floats widened), absent ones as "null".
template <class T>
std::wstring ArrayText(const OptArray<T>& items) {
  std::wstring out = L"[";
  for (const auto& item : items) {
    if (out.size() > 1) out += L",";
    // The bool branch has to precede the integral one, because bool counts as an integral type and
    // would otherwise print as 1 or 0.
    if (!item) out += L"null";
    else if constexpr (std::is_same_v<T, bool>) out += *item ? L"true" : L"false";
    else if constexpr (std::is_floating_point_v<T>) out += Format(L"%1%", static_cast<double>(*item));
    else if constexpr (std::is_integral_v<T>) out += std::to_wstring(static_cast<long>(*item));
    else out += TextOf(*item);
  }
  return out + L"]";
}

// Runs the operation; a read returns its value's text, a write the empty optional.
std::optional<std::wstring> RunOperation(Field& field, const Row& row) {
  // Scalar integers are parsed wide and then cast, so "300" for SetInt8 hands over 44. For the
  // Int64, Double and String arrays, the cast to a const reference makes the argument an lvalue
  // and selects the copying form of the setter, while the "&&" operations pass a temporary. A
  // malformed number throws a standard library exception, which the test's handler for Exception
  // does not take.
  const std::string& a = row.argument;
  const std::string& op = row.operation;
  if (op == "SetBool") field.SetBool(a == "true");
  else if (op == "SetInt8") field.SetInt8(static_cast<signed char>(std::stol(a)));
  else if (op == "SetInt16") field.SetInt16(static_cast<short>(std::stol(a)));
  else if (op == "SetInt32") field.SetInt32(static_cast<int>(std::stol(a)));
  else if (op == "SetInt64") field.SetInt64(a.find('e') != std::string::npos ? static_cast<long>(std::stod(a)) : std::stol(a));
  else if (op == "SetFloat") field.SetFloat(std::stof(a));
  else if (op == "SetDouble") field.SetDouble(std::stod(a));
  else if (op == "SetString")
    field.SetString(WideOf(a));
  else if (op == "SetLink") field.SetLink(std::stol(a));
  else if (op == "SetFlags") field.SetFlags(TriFlags{std::stoul(a)});
  else if (op == "SetDate") field.SetDate(Date(static_cast<std::uint32_t>(std::stoul(a))));
  else if (op == "SetTime") field.SetTime(Time(std::stol(a)));
  else if (op == "SetDateTime") field.SetDateTime(DateTime(std::stol(a)));
  else if (op == "SetTimeInterval") field.SetTimeInterval(TimeInterval(std::stol(a)));
  else if (op == "SetDecimal") {
    Decimal value(-1);  // the text's own precision
    value.FromString(WideOf(a));
    field.SetDecimal(value);
  } else if (op == "SetUuid")
    field.SetUuid(ParseUuid(WideOf(a)));
  else if (op == "SetFromField") {
    // The argument reads "Type=value": "Int32=5" makes a source field of type Int32 with no format
    // and fills it through SetString. A value of "-" leaves the source as constructed. Since the
    // split is at the first '=', the value may contain more of them. If filling the source throws,
    // that exception becomes the row's outcome.
    const auto eq = a.find('=');
    Field source(FieldType(TypeId(a.substr(0, eq))), nullptr, nullptr);
    if (a.substr(eq + 1) != "-") source.SetString(WideOf(a.substr(eq + 1)));
    field.SetFromField(source);
  }
  else if (op == "SetFromView") {
    // Same "Type=value" argument as SetFromField, handed to the view entry point.
    const auto eq = a.find('=');
    Field source(FieldType(TypeId(a.substr(0, eq))), nullptr, nullptr);
    if (a.substr(eq + 1) != "-") source.SetString(WideOf(a.substr(eq + 1)));
    field.SetFromView(source);
  }
  else if (op == "SetBoolArray") field.SetBoolArray(ArrayOf<bool>(a));
  else if (op == "SetBoolArray&&") field.SetBoolArray(ArrayOf<bool>(a));
  else if (op == "SetInt16Array") field.SetInt16Array(ArrayOf<short>(a));
  else if (op == "SetInt32Array") field.SetInt32Array(ArrayOf<int>(a));
  else if (op == "SetInt64Array") field.SetInt64Array(static_cast<const OptArray<long>&>(ArrayOf<long>(a)));
  else if (op == "SetInt64Array&&") field.SetInt64Array(ArrayOf<long>(a));
  else if (op == "SetFloatArray") field.SetFloatArray(ArrayOf<float>(a));
  else if (op == "SetDoubleArray") field.SetDoubleArray(static_cast<const OptArray<double>&>(ArrayOf<double>(a)));
  else if (op == "SetDoubleArray&&") field.SetDoubleArray(ArrayOf<double>(a));
  else if (op == "SetStringArray") field.SetStringArray(static_cast<const OptArray<std::wstring>&>(ArrayOf<std::wstring>(a)));
  else if (op == "SetStringArray&&") field.SetStringArray(ArrayOf<std::wstring>(a));
  else if (op == "SetDecimalArray") {
    // Elements are read in the string array form first, then each is parsed by its own Decimal
    // made with -1, so every element keeps the precision of its text.
    OptArray<Decimal> items;
    for (const auto& text : ArrayOf<std::wstring>(a)) {
      if (!text) {
        items.emplace_back(std::nullopt);
        continue;
      }
      Decimal value(-1);
      value.FromString(*text);
      items.emplace_back(value);
    }
    field.SetDecimalArray(items);
  }
  else if (op == "SetDateArray") {
    // Dates are given as raw numbers, the same form SetDate takes, and not as calendar text.
    OptArray<Date> items;
    for (const auto& day : ArrayOf<long>(a)) {
      if (day) items.emplace_back(Date(static_cast<std::uint32_t>(*day)));
      else items.emplace_back(std::nullopt);
    }
    field.SetDateArray(items);
  }
  else if (op == "GetInt16Array") return ArrayText(field.GetInt16Array());
  else if (op == "GetInt32Array") return ArrayText(field.GetInt32Array());
  else if (op == "GetInt64Array") return ArrayText(field.GetInt64Array());
  else if (op == "GetDoubleArray") return ArrayText(field.GetDoubleArray());
  else if (op == "GetFloatArray") return ArrayText(field.GetFloatArray());
  else if (op == "GetStringArray") return ArrayText(field.GetStringArray());
  else if (op == "GetDecimalArray") return ArrayText(field.GetDecimalArray());
  else if (op == "GetFlags") return ArrayText(field.GetFlags());
  else if (op == "ToInt16Array") return ArrayText(field.ToInt16Array());
  else if (op == "ToInt32Array") return ArrayText(field.ToInt32Array());
  else if (op == "ToInt64Array") return ArrayText(field.ToInt64Array());
  else if (op == "ToFloatArray") return ArrayText(field.ToFloatArray());
  else if (op == "ToDoubleArray") return ArrayText(field.ToDoubleArray());
  else if (op == "GetUtf8String") {
    // The flag and the encoding have no column in the table, so they are checked here for every
    // such row; only the bytes go into the compared result.
    const EncodedText text = field.GetUtf8String();
    EXPECT_FALSE(text.flag);
    EXPECT_EQ(text.encoding, Encoding::Utf8);
    return WideOf(text.bytes);
  }
  else if (op == "GetBool") return TextOf(field.GetBool() ? std::wstring(L"true") : L"false");
  else if (op == "GetInt8") return TextOf(field.GetInt8());
  else if (op == "GetInt16") return TextOf(field.GetInt16());
  else if (op == "GetInt32") return TextOf(field.GetInt32());
  else if (op == "GetInt64") return TextOf(field.GetInt64());
  else if (op == "GetFloat") return TextOf(field.GetFloat());
  else if (op == "GetDouble") return TextOf(field.GetDouble());
  else if (op == "GetString") return field.GetString();
  else if (op == "GetDecimal") return field.GetDecimal().ToString();
  else if (op == "GetObjectId") return field.GetObjectId().ToString();
  else if (op == "ToInt16") return TextOf(field.ToInt16());
  else if (op == "ToInt32") return TextOf(field.ToInt32());
  else if (op == "ToInt64") return TextOf(field.ToInt64());
  else if (op == "ToDouble") return TextOf(field.ToDouble());
  else ADD_FAILURE() << "unknown operation " << op;
  // Writes end here, and so does an unknown operation after recording its failure. The caller then
  // reads the field's own text.
  return std::nullopt;
}

// Each row gets a fresh field, and its outcome is folded into one string: "= " and a text, or "!
// ", the class name, ": " and the details. A read that yields 5 gives "= 5".
TEST(FieldConversionTableTest, EveryRow) {
  const std::vector<Row> rows = ReadTable();
  // Without a minimum, a missing or truncated table would let the loop pass with little or nothing
  // checked.
  ASSERT_GT(rows.size(), 50u);
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "line " << row.line << ": " << row.type << " "
                                      << row.operation << " " << row.argument);
    // Declared before the field so that it is destroyed after it: the field is given only a raw
    // pointer to the format.
    std::unique_ptr<FldFormat> format = MakeFormat(row);
    Field field = format ? Field(format.get(), nullptr, nullptr)
                         : Field(FieldType(TypeId(row.type)), nullptr, nullptr);
    // The start value is written outside the try block, so a start the field refuses fails the
    // test instead of passing for the row's outcome. A "-" leaves the field as constructed.
    if (row.start != "-") field.SetString(WideOf(row.start));
    // Taken after the start value and before the operation, as the state a throwing operation has
    // to leave behind.
    const std::uint32_t flags_before = field.GetData()->Flags();
    const std::wstring value_before = field.GetData()->ToString();
    std::string outcome;
    try {
      const std::optional<std::wstring> read = RunOperation(field, row);
      // A write is judged by what the field holds afterwards, which shows any rounding or
      // conversion done while storing.
      outcome = "= " + Utf8Of(read ? *read : field.ToString());
    } catch (const Exception& e) {
      outcome = "! " + ClassOf(e) + ": " + Utf8Of(e.Details());
      // This applies to reads that throw as well as to refused writes.
      EXPECT_EQ(field.GetData()->Flags(), flags_before);
      EXPECT_EQ(field.GetData()->ToString(), value_before);
    }
    EXPECT_EQ(outcome, row.result);
  }
}

}  // namespace
}  // namespace quor
