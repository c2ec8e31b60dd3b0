// The schema side of the record writers: hierarchy columns and their values at protocols 1 to 3,
// the dictionary object, the type value of every field type in both forms at every version that
// changes it, with the three failure classes, and the schema members "s" and "tp".
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/config/config.h"
#include "core/text/error_log.h"
#include "core/text/translate.h"
#include "data/records/field_format.h"
#include "data/records/field_type_names.h"
#include "data/records/record.h"
#include "data/records/record_format.h"
#include "data/serialization/record_schema.h"
#include "data/serialization/tests/writer_test_support.h"
#include "data/serialization/type_system_errors.h"

namespace quor {
namespace {

using testing_support::JsonOf;
using testing_support::Utf8;

// What a write gives: its JSON text, or the class and details of what it raised, with the number
// of ERROR records written meanwhile.
std::string SchemaOutcome(const std::function<void(rpc::JsonObjectWriter&)>& calls, int version) {
  // The counter is static so that the log callback can reach it without a capture. It outlives the
  // call, hence the reset before each write.
  static int errors = 0;
  errors = 0;
  // The log writer is global, so the previous one is kept and put back below, both after a normal
  // write and after a caught Exception.
  const ErrorLogWriter previous =
      SetErrorLogWriter([](int, int type, StringView) { errors += type == kErrorRecordType; });
  std::string result;
  try {
    result = JsonOf(calls, version);
  } catch (const Exception& e) {
    // typeid on the caught reference gives the class actually thrown, so a derived exception is
    // told apart from a plain Exception. The name is compared only with other typeid names, never
    // with a fixed spelling.
    result = std::string(typeid(e).name()) + ": " + Utf8(e.Details()) +
             " (logged " + std::to_string(errors) + ", code " + std::to_string(e.ErrorCode()) + ")";
  }
  SetErrorLogWriter(previous);
  return result;
}

// Builds the text SchemaOutcome gives for a refusal. It fixes the log count at 1 and the code at
// -1, so an expectation made here also fails when the error is logged twice or not at all.
std::string SchemaRaised(const char* type, const std::wstring& details) {
  return std::string(type) + ": " + Utf8(details) + " (logged 1, code -1)";
}

// Fields by (name, type); an ObjectId takes "id,text", a Boolean "true"/"false"; no text: NULL.
struct SchemaField {
  const wchar_t* name;
  int type;
  const wchar_t* value;
};

// Fields are added in the order listed, and that order is the column order the hierarchy tests
// rely on.
Record SchemaRecordOf(const std::vector<SchemaField>& fields) {
  Record record;
  for (const SchemaField& f : fields) {
    Field& field = record.AddField(StringView(f.name), f.type, 0);
    if (!f.value) continue;
    if (f.type == FieldType::ObjectId) {
      // The part before the comma is the number and the rest the text key: "5," has only a number,
      // "7,k" has both, and "null,k" has only the key.
      field.SetObjectId(ObjectId::FromString(StringView(f.value)));
    } else {
      field.SetString(f.value);
    }
  }
  return record;
}

// Every column of the record: its hierarchy value or "-" where the column has no rule.
std::string SchemaHierarchyRow(const Record& record, int version) {
  return SchemaOutcome(
      [&](rpc::JsonObjectWriter& writer) {
        // The columns depend on the writer's protocol as well as on the format, so they are
        // collected inside the callback, where the writer exists.
        const RecordRowContext columns = CollectHierarchyColumns(writer, *record.GetFormat());
        writer.BeginArray();
        for (std::size_t i = 0; i < record.GetFieldCount(); ++i) {
          // At protocols 1 and 2 the companions are folded into their identifier and leave no
          // element. The fields Id, Id@, Id$ and N therefore give two elements there, but four at
          // protocol 3, where nothing is skipped.
          if (columns.Skips(i)) continue;
          if (const auto value = GetHierarchyValue(columns, record, i)) {
            SerializeHierarchyValue(writer, *value);
          } else {
            writer.WriteString(L"-");
          }
        }
        writer.EndArray();
      },
      version);
}

TEST(RecordSchemaHierarchy, ValuesAtProtocolsOneTwoAndThree) {
  const std::string refused = SchemaRaised(
      typeid(RPCObjectParseException).name(),
      L"Тип 'Иерархия' поддерживается только на версии протокола <= 2");
  // Types are given as numbers: 48 is an identifier, 1 a Boolean and 11 a string. The three texts
  // are the same row at protocols 1, 2 and 3.
  struct Case {
    std::vector<SchemaField> fields;
    std::string v1, v2, v3;
  };
  // Protocol 1 writes a pair of flag and number and drops the text key. Protocol 2 writes the
  // identifier as an array, then the "@" and "$" values, with null for a companion that is absent
  // or NULL. So id 5 with true and false gives [true,5] and then [[5],true,false].
  const Case cases[] = {
      {{{L"Id", 48, L"5,"}, {L"Id@", 1, L"true"}, {L"Id$", 1, L"false"}, {L"N", 11, L"x"}},
       R"([[true,5],"-"])", R"([[[5],true,false],"-"])", R"(["-","-","-","-"])"},
      // Only a "$" companion: the flag is true whatever is stored.
      {{{L"Id", 48, L"7,k"}, {L"Id$", 1, L"true"}}, R"([[true,7]])", R"([[[7,"k"],true,true]])",
       R"(["-","-"])"},
      // A text key without a number; NULL companions.
      {{{L"Id", 48, L"null,k"}, {L"Id@", 1, nullptr}, {L"Id$", 1, nullptr}}, R"([[null,null]])",
       R"([[[null,"k"],null,null]])", R"(["-","-","-"])"},
      {{{L"Id", 48, nullptr}, {L"Id@", 1, L"false"}}, R"([[false,null]])", R"([[[null],false,null]])",
       R"(["-","-"])"},
      // A companion of another type is an ordinary column, and without Boolean companions the
      // identifier is one too.
      {{{L"Id", 48, L"3,"}, {L"Id$", 11, L"t"}}, R"(["-","-"])", R"(["-","-"])", R"(["-","-"])"},
      {{{L"Id$", 11, L"t"}, {L"Id", 48, L"3,"}, {L"Id@", 1, L"true"}}, R"(["-",[true,3]])",
       R"(["-",[[3],true,null]])", R"(["-","-","-"])"},
  };
  for (const Case& c : cases) {
    const Record record = SchemaRecordOf(c.fields);
    SCOPED_TRACE(Utf8(Format(L"%1%", record)));
    EXPECT_EQ(SchemaHierarchyRow(record, 1), c.v1);
    EXPECT_EQ(SchemaHierarchyRow(record, 2), c.v2);
    EXPECT_EQ(SchemaHierarchyRow(record, 3), c.v3);
  }
  // Written by itself at protocol 3, a value is refused.
  const Record record = SchemaRecordOf({{L"Id", 48, L"5,"}, {L"Id@", 1, L"true"}});
  EXPECT_EQ(SchemaOutcome(
                [&](rpc::JsonObjectWriter& writer) {
                  // The value is built by hand because GetHierarchyValue yields none at protocol
                  // 3, as the rows of "-" above show. This is how the test reaches the refusal
                  // inside SerializeHierarchyValue.
                  HierarchyValue value;
                  value.id = 5;
                  SerializeHierarchyValue(writer, value);
                },
                3),
            refused);
}

// A translator that marks what it translated.
class SchemaTestTranslator : public lang::ITranslator {
 public:
  // Both methods add the same "en:" prefix and ignore their other arguments, so an expected text
  // shows only whether a name was translated.
  std::wstring Translate(StringView text, StringView) override { return L"en:" + text.str(); }
  std::wstring TranslateTo(StringView text, StringView, StringView) override {
    return L"en:" + text.str();
  }
};

class SchemaTranslatorScope {
 public:
  SchemaTranslatorScope() { lang::SetTranslator(std::make_unique<SchemaTestTranslator>()); }
  // The translator is global. Leaving the scope clears it instead of restoring an earlier one, so
  // these scopes must not be nested.
  ~SchemaTranslatorScope() { lang::SetTranslator(nullptr); }
};

// Makes a field format that belongs to no record format, always named "f". Dictionary entries keep
// the order given, which is the order the expected texts list them in.
std::unique_ptr<FldFormat> SchemaFormatOf(int type, std::uint32_t flags,
                                          const std::vector<DictionaryEntry>& entries = {}) {
  auto format = std::make_unique<FldFormat>(nullptr, L"f", type, flags, nullptr, nullptr);
  for (const DictionaryEntry& entry : entries) format->AddDictionaryEntry(entry.index, entry.name);
  return format;
}

TEST(RecordSchemaDictionary, ObjectsByVersionKindAndTranslation) {
  struct Case {
    int type;
    std::uint32_t flags;
    std::vector<DictionaryEntry> entries;
    bool localised;
    std::string v1, v2;
  };
  const std::vector<DictionaryEntry> two = {{1, L"Один"}, {2, L"Два"}};
  // Type 12 is flags and 14 is enum. Only an enum with bit 0 clear gets the leading "null" entry,
  // and only from protocol 2. It appears even with an empty dictionary: {} at protocol 1 becomes
  // {"null":null} at protocol 2.
  const Case cases[] = {
      {12, 0, {}, false, "{}", "{}"},
      {12, 1, two, false, R"({"1":"Один","2":"Два"})", R"({"1":"Один","2":"Два"})"},
      {14, 0, two, false, R"({"1":"Один","2":"Два"})", R"({"null":null,"1":"Один","2":"Два"})"},
      {14, 1, two, false, R"({"1":"Один","2":"Два"})", R"({"1":"Один","2":"Два"})"},
      {14, 1, {{-3, L"Минус"}, {0, L"Ноль"}}, false, R"({"-3":"Минус","0":"Ноль"})",
       R"({"-3":"Минус","0":"Ноль"})"},
      {14, 0, {}, false, "{}", R"({"null":null})"},
      // Without a translator the localised form has the stored names.
      {14, 1, two, true, R"({"1":"Один","2":"Два"})", R"({"1":"Один","2":"Два"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " flags " << c.flags << " " << c.localised);
    const auto format = SchemaFormatOf(c.type, c.flags, c.entries);
    const auto write = [&](rpc::JsonObjectWriter& w) { SerializeFieldDictionary(w, *format, c.localised); };
    EXPECT_EQ(SchemaOutcome(write, 1), c.v1);
    EXPECT_EQ(SchemaOutcome(write, 2), c.v2);
  }
  {
    // The inner block limits the translator to these two checks. Names change only when the
    // localised form is asked for; the "null" entry is the same in both.
    SchemaTranslatorScope translator;
    const auto format = SchemaFormatOf(14, 0, two);
    EXPECT_EQ(SchemaOutcome([&](rpc::JsonObjectWriter& w) { SerializeFieldDictionary(w, *format, true); }, 3),
              R"({"null":null,"1":"en:Один","2":"en:Два"})");
    EXPECT_EQ(SchemaOutcome([&](rpc::JsonObjectWriter& w) { SerializeFieldDictionary(w, *format, false); }, 3),
              R"({"null":null,"1":"Один","2":"Два"})");
  }
  // Money has no dictionary. The refusal is a plain Exception, not one of the two protocol-related
  // classes used for unsupported types.
  const auto money = SchemaFormatOf(9, 0);
  EXPECT_EQ(SchemaOutcome([&](rpc::JsonObjectWriter& w) { SerializeFieldDictionary(w, *money, false); }, 1),
            SchemaRaised(typeid(Exception).name(), L"Данный тип формата не содержит словарь данных!"));
}

// Turns the localisation of dictionaries on for its lifetime.
class SchemaLocalisationScope {
 public:
  SchemaLocalisationScope() { Set(L"true"); }
  // The destructor writes "false" instead of the earlier value, so the scope suits only code that
  // starts with the parameter off.
  ~SchemaLocalisationScope() { Set(L"false"); }
  // Copying is forbidden because the destructor of a copy would switch the parameter off while the
  // original scope is still open.
  SchemaLocalisationScope(const SchemaLocalisationScope&) = delete;
  SchemaLocalisationScope& operator=(const SchemaLocalisationScope&) = delete;

 private:
  static void Set(const wchar_t* value) {
    quor::Config::Instance().Set(L"Ядро.Сервер приложений.ЛокализацияСериализации", value,
                                 quor::ConfigLayer::Runtime);
  }
};

// The type value of a format in the object form (o) and the array form (a) at a version.
struct SchemaTypeCase {
  int type;
  // The flags are 64 bits wide here and are applied through SetFlags, while the constructor call
  // in SchemaFormatOf takes 32.
  std::uint64_t flags;
  int precision;  // money types; -1 leaves the default
  // 'o' selects SerializeFieldTypeName; every other character selects SerializeFieldType.
  char form;
  int version;
  std::string expected;
};

TEST(RecordSchemaTypes, EveryTypeByFormAndVersion) {
  const std::string parse = typeid(RPCObjectParseException).name();
  const std::string system = typeid(RPCTypeSystemException).name();
  const std::string unknown = typeid(RPCTypeSystemExceptionConversionMap).name();
  // The two forms refuse an unsupported type differently: the object form raises
  // RPCObjectParseException and the array form RPCTypeSystemException, with slightly different
  // wording. Type id 0 fails the same way in both, through the third class.
  const auto unsupported_o = [&](int type) {
    return SchemaRaised(parse.c_str(),
                        L"Неподдерживаемый формат поля записи с числовым значением " +
                            std::to_wstring(type));
  };
  const auto unsupported_a = [&](int type) {
    return SchemaRaised(system.c_str(),
                        L"Неподдерживаемый формат поля с числовым значением " + std::to_wstring(type));
  };
  // Formats of the types without a cell (2, 10, 22, 49, ...) cannot be built; id 0 has a cell and
  // no display name.
  constexpr std::uint64_t kTextBit = 1u << 12, kTzBit = 1u << 13, kLBit = 1u << 14;
  // Rows sit on both sides of each version at which a type changes. An identifier is called an
  // integer at protocol 1 and gets its own name from 2. Money gains its precision at 4, so type 9
  // turns from a string into an object, while the money array is an object already at 3 and only
  // gains members. Bit 13 adds "tz":false from 5. Record sets and records, 52 and 53, have a name
  // in the array form only, and 59 is refused in both.
  const SchemaTypeCase cases[] = {
      {4, 0, -1, 'o', 1, R"("Число целое")"},
      {4, 0, -1, 'a', 7, R"("Число целое")"},
      {1, 0, -1, 'a', 3, R"("Логическое")"},
      {46, 0, -1, 'a', 3, R"({"n":"Массив","t":"Число вещественное"})"},
      {46, 0, -1, 'o', 1, R"({"Массив":"Число вещественное"})"},
      {37, 0, -1, 'a', 1, R"({"n":"Массив","t":"Текст"})"},
      {58, 0, -1, 'a', 2, R"({"n":"Массив","t":"Временной интервал"})"},
      {58, 0, -1, 'o', 2, R"({"Массив":"Временной интервал"})"},
      {48, 0, -1, 'o', 1, R"("Число целое")"},
      {48, 0, -1, 'o', 2, R"("Идентификатор")"},
      {48, 0, -1, 'a', 1, R"("Число целое")"},
      {48, 0, -1, 'a', 5, R"("Идентификатор")"},
      {11, 0, -1, 'a', 3, R"("Строка")"},
      {11, kTextBit, -1, 'a', 3, R"("Текст")"},
      {11, kTextBit, -1, 'o', 1, R"("Текст")"},
      // Money: a plain name up to protocol 3, then an object; "l" only with bit 14.
      {9, 0, 4, 'o', 2, R"("Деньги")"},
      {9, 0, 4, 'a', 3, R"("Деньги")"},
      {9, 0, 4, 'a', 4, R"({"n":"Деньги","p":4})"},
      {9, kLBit, 2, 'a', 4, R"({"n":"Деньги","p":2,"l":true})"},
      {41, 0, 2, 'a', 3, R"({"n":"Массив","t":"Деньги"})"},
      {41, kLBit, 4, 'a', 4, R"({"n":"Массив","t":"Деньги","p":4,"l":true})"},
      // Date-times without a zone from protocol 5, with bit 13.
      {17, kTzBit, -1, 'a', 4, R"("Дата и время")"},
      {17, kTzBit, -1, 'a', 5, R"({"n":"Дата и время","tz":false})"},
      {17, 0, -1, 'a', 5, R"("Дата и время")"},
      {17, kTzBit, -1, 'o', 2, R"("Дата и время")"},
      {45, kTzBit, -1, 'a', 4, R"({"n":"Массив","t":"Дата и время"})"},
      {45, kTzBit, -1, 'a', 5, R"({"n":"Массив","t":"Дата и время","tz":false})"},
      {14, 0, -1, 'a', 2, R"({"n":"Перечисляемое","s":{"null":null,"1":"A"}})"},
      {14, 0, -1, 'o', 1, R"({"Перечисляемое":{"1":"A"}})"},
      {12, 0, -1, 'a', 1, R"({"n":"Флаги","s":{"1":"A"}})"},
      {52, 0, -1, 'a', 1, R"("Выборка")"},
      {53, 0, -1, 'a', 1, R"("Запись")"},
      {52, 0, -1, 'o', 1, unsupported_o(52)},
      {53, 0, -1, 'o', 1, unsupported_o(53)},
      {59, 0, -1, 'a', 1, unsupported_a(59)},
      {59, 0, -1, 'o', 1, unsupported_o(59)},
      {51, 0, -1, 'a', 6, R"("Файл-rpc")"},
      {56, 0, -1, 'o', 1, R"("JSON-объект")"},
      {57, 0, -1, 'a', 3, R"("Временной интервал")"},
      {0, 0, -1, 'a', 3, SchemaRaised(unknown.c_str(), L"Неизвестная константа типа поля.")},
      {0, 0, -1, 'o', 1, SchemaRaised(unknown.c_str(), L"Неизвестная константа типа поля.")},
  };
  for (const SchemaTypeCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " " << c.form << " v" << c.version);
    // Flags and enums get the single entry 1 = "A", which is what their expected texts show under
    // "s" or under the type name.
    const bool dictionary = c.type == FieldType::Flags || c.type == FieldType::Enum;
    const auto format = SchemaFormatOf(c.type, 0, dictionary ? std::vector<DictionaryEntry>{{1, L"A"}}
                                                             : std::vector<DictionaryEntry>{});
    format->SetFlags(c.flags);
    // The default -1 is skipped so that SetPrecision is called just for the money rows.
    if (c.precision >= 0) format->SetPrecision(c.precision);
    EXPECT_EQ(SchemaOutcome(
                  [&](rpc::JsonObjectWriter& w) {
                    if (c.form == 'o') {
                      SerializeFieldTypeName(w, *format);
                    } else {
                      SerializeFieldType(w, *format);
                    }
                  },
                  c.version),
              c.expected);
  }
  // A link is built apart from the table because it needs a target, and the target's name is what
  // stands in "t" or as the member's value.
  auto link = std::make_unique<FldFormat>(nullptr, L"l", FieldType::Link, 0, nullptr, nullptr);
  link->SetLinkTarget(L"Клиенты");
  EXPECT_EQ(SchemaOutcome([&](rpc::JsonObjectWriter& w) { SerializeFieldType(w, *link); }, 3),
            R"({"n":"Связь","t":"Клиенты"})");
  EXPECT_EQ(SchemaOutcome([&](rpc::JsonObjectWriter& w) { SerializeFieldTypeName(w, *link); }, 1),
            R"({"Связь":"Клиенты"})");

  // With the localisation parameter on, dictionaries come a second time.
  SchemaLocalisationScope localised;
  SchemaTranslatorScope translator;
  const auto flags = SchemaFormatOf(12, 0, {{0, L"Да"}});
  // The array form puts the translated dictionary in "sl" beside "s". The object form has no such
  // keys, so it repeats the type name with a suffix.
  EXPECT_EQ(SchemaOutcome([&](rpc::JsonObjectWriter& w) { SerializeFieldType(w, *flags); }, 3),
            R"({"n":"Флаги","s":{"0":"Да"},"sl":{"0":"en:Да"}})");
  EXPECT_EQ(SchemaOutcome([&](rpc::JsonObjectWriter& w) { SerializeFieldTypeName(w, *flags); }, 1),
            R"({"Флаги":{"0":"Да"},"Флаги Локализованное":{"0":"en:Да"}})");
}

// "Id" has its "@" companion but no "$" one, so the tests can see how each form reports an absent
// companion.
std::shared_ptr<RecordFormat> SchemaHierarchyFormat() {
  auto format = std::make_shared<RecordFormat>();
  format->AddField(StringView(L"Id"), FieldType::ObjectId, 0);
  format->AddField(StringView(L"Id@"), FieldType::Boolean, 0);
  format->AddField(StringView(L"Name"), FieldType::String, 0);
  return format;
}

std::string SchemaMembers(const RecordFormat& format, bool object_form, int version) {
  return SchemaOutcome(
      [&](rpc::JsonObjectWriter& writer) {
        // The columns must come from the same writer and format as the call below, since they tell
        // it which fields are folded or marked at this protocol.
        const RecordRowContext columns = CollectHierarchyColumns(writer, format);
        // The serializers write members, not a whole object, so the braces have to be opened and
        // closed around them.
        writer.BeginObject();
        if (object_form) {
          SerializeFormat(writer, format, columns);
        } else {
          SerializeFormatFields(writer, format, columns);
        }
        writer.EndObject();
      },
      version);
}

TEST(RecordSchemaMembers, ObjectAndArrayFormsWithHierarchiesAndNames) {
  const auto format = SchemaHierarchyFormat();
  // "Id@" has no entry of its own at protocol 1 and shows only in the hierarchy value. The first
  // element is true here, where "@" exists, and false for the format with only "$" further down.
  EXPECT_EQ(SchemaMembers(*format, true, 1),
            R"({"s":{"Id":{"Иерархия":[true,null]},"Name":"Строка"}})");
  EXPECT_EQ(SchemaMembers(*format, false, 2),
            R"({"s":[{"n":"Id","t":{"n":"Иерархия","b":true,"f":null}},{"n":"Name","t":"Строка"}]})");
  // From protocol 3 every field is a column, the companions marked, and the missing "$" one
  // stands in the schema as the row's extra null does.
  const std::string v3 =
      R"({"s":[{"n":"Id","t":"Идентификатор","s":"Иерархия"},{"n":"Id@","t":"Логическое","s":"Иерархия"},)"
      R"({"n":"Id$","t":"Логическое","s":"Иерархия"},{"n":"Name","t":"Строка"}]})";
  // From protocol 3 the two forms give the same text, so one expected string checks both.
  EXPECT_EQ(SchemaMembers(*format, true, 3), v3);
  EXPECT_EQ(SchemaMembers(*format, false, 3), v3);

  // The name is set only now, so the checks above run on a nameless format. At protocol 6 the name
  // still changes nothing; "tp" appears at 7.
  format->SetName(L"Клиент");
  EXPECT_EQ(SchemaMembers(*format, true, 6), v3);
  // The closing brace is cut from the earlier text and "tp" appended, which also pins it as the
  // member after "s".
  EXPECT_EQ(SchemaMembers(*format, true, 7), v3.substr(0, v3.size() - 1) + R"(,"tp":"Клиент"})");

  // Only a "$" companion: no synthetic entry, the identifier is marked all the same.
  auto dollar = std::make_shared<RecordFormat>();
  dollar->AddField(StringView(L"Id"), FieldType::ObjectId, 0);
  dollar->AddField(StringView(L"Id$"), FieldType::Boolean, 0);
  // There is no identifier "X", so this field stays an ordinary Boolean column despite its "@": it
  // is neither folded at protocol 1 nor marked at 4.
  dollar->AddField(StringView(L"X@"), FieldType::Boolean, 0);
  EXPECT_EQ(SchemaMembers(*dollar, false, 4),
            R"({"s":[{"n":"Id","t":"Идентификатор","s":"Иерархия"},)"
            R"({"n":"Id$","t":"Логическое","s":"Иерархия"},{"n":"X@","t":"Логическое"}]})");
  EXPECT_EQ(SchemaMembers(*dollar, true, 1), R"({"s":{"Id":{"Иерархия":[false,null]},"X@":"Логическое"}})");
}

}  // namespace
}  // namespace quor
