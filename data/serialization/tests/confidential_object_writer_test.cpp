// The confidential writer over the wide-stream JSON writer: listed fields hidden at every depth
// of records, record sets and cursors, read back by python3; everything else written as the
// JSON writer does.
#include "data/serialization/confidential_object_writer.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/text/encoding.h"
#include "core/text/tests/support/python_oracle.h"
#include "core/text/uuid.h"
#include "core/values/date_time.h"
#include "core/values/hash_table.h"
#include "data/records/record.h"
#include "data/records/record_format.h"
#include "data/records/record_set.h"
#include "data/serialization/json_object_writer.h"
#include "data/serialization/object_values.h"

namespace {

using quor::FieldType;
using quor::Record;
using quor::RecordSet;
using quor::log::ConfidentialNames;
using Writer = quor::log::ConfidentialObjectWriter<quor::rpc::WideStreamJsonObjectWriter>;

// A text found nowhere else in the data, so one search of the output tells whether it got through.
constexpr wchar_t kSecret[] = L"s3cr3t-Пароль";

// The two password fields differ only in the case of the first letter, which shows that names are
// matched exactly.
std::shared_ptr<quor::RecordFormat> LoginFormat() {
  auto format = std::make_shared<quor::RecordFormat>();
  format->AddField(L"login", FieldType::String, 0);
  format->AddField(L"password", FieldType::String, 0);
  format->AddField(L"Password", FieldType::String, 0);
  return format;
}

// "Password" gets a harmless text that has to stay visible when just "password" is listed.
void Fill(Record& record, const std::wstring& login) {
  record.GetMutableField(L"login").SetString(login);
  record.GetMutableField(L"password").SetString(kSecret);
  record.GetMutableField(L"Password").SetString(L"shown");
}

Record Login(const std::wstring& login) {
  Record record(LoginFormat());
  Fill(record, login);
  return record;
}

// Rows are numbered from user0, so the expected results can tell which rows a limited cursor gave.
RecordSet Logins(int rows) {
  RecordSet set(LoginFormat());
  for (int i = 0; i < rows; ++i) Fill(set.AppendRow(), L"user" + std::to_wstring(i));
  return set;
}

// The inner block ends the writer before the text is taken, so nothing it might hold until its
// destruction is missed. The value must be accepted by a custom writer; a false result fails the
// test.
template <class T>
std::wstring Written(const ConfidentialNames& names, const T& value) {
  std::wostringstream out;
  {
    Writer writer(names, out);
    EXPECT_TRUE(quor::WriteThroughCustomWriter(writer, value));
  }
  return out.str();
}

// python3's reading of the documents, each printed back as compact JSON.
std::vector<std::string> Read(const std::vector<std::wstring>& documents) {
  // One document per line, so a document must not contain a raw line break. ensure_ascii=False
  // keeps the Cyrillic readable and the separators remove blanks, which lets the results be
  // compared as plain strings.
  std::vector<std::string> lines;
  for (const std::wstring& document : documents) lines.push_back(quor::ToUtf8(document));
  return quor::testing_support::RunPython(
      "import json,sys\n"
      "for line in sys.stdin:\n"
      "  print(json.dumps(json.loads(line), ensure_ascii=False, separators=(',',':')))\n",
      lines);
}

TEST(ConfidentialObjectWriter, HidesListedFieldsAtEveryDepth) {
  const ConfidentialNames password{L"password"};
  // One record holds both another record and a record set, each with its own "password", so hiding
  // is checked below the top level as well.
  auto nested_format = std::make_shared<quor::RecordFormat>();
  nested_format->AddField(L"id", FieldType::Int32, 0);
  nested_format->AddField(L"account", FieldType::Record, 0);
  nested_format->AddField(L"history", FieldType::RecordSet, 0);
  Record nested(nested_format);
  nested.GetMutableField(L"id").SetInt32(7);
  nested.GetMutableField(L"account").SetRecord(Login(L"inner"));
  nested.GetMutableField(L"history").SetRecordSet(Logins(2));
  const RecordSet set = Logins(3);

  // The order matters: the checks below address the documents by index, and the last two are the
  // ones that leave "password" visible.
  const std::vector<std::wstring> documents = {
      Written(password, Login(L"alice")),
      Written(password, nested),
      Written(password, set),
      Written(password, set.NewCursor()),
      Written(password, quor::CursorWithLimit{set.NewCursor(), 2, false}),
      Written(password, quor::CursorWithLimit{set.NewCursor(), 2, true}),
      Written(password, quor::CursorWithLimit{set.NewCursor(), 9, true}),
      Written(password, std::shared_ptr<quor::ICursor>()),
      Written(ConfidentialNames{}, Login(L"bob")),
      Written(ConfidentialNames{L"PASSWORD", L"login"}, Login(L"carol")),
  };
  // Stops before the last two of the ten documents, so indexes 0 to 7 are searched. Adding 2 on
  // the left avoids an unsigned subtraction.
  for (std::size_t i = 0; i + 2 < documents.size(); ++i) {
    EXPECT_EQ(documents[i].find(kSecret), std::wstring::npos) << i;
  }
  // Records and record sets in their protocol-1 forms: values by name with the schema, rows as
  // arrays; the hidden value stands in the value's place at every depth.
  const std::string placeholder = "\"Конфиденциальные данные\"";
  // The full schema, expected where no listed name matches a field.
  const std::string schema = "{\"login\":\"Строка\",\"password\":\"Строка\",\"Password\":\"Строка\"}";
  // A record's schema names its fields as members, so a listed name hides the type there as well.
  const std::string hidden_schema =
      "{\"login\":\"Строка\",\"password\":" + placeholder + ",\"Password\":\"Строка\"}";
  // Here the field names are values of "n" and not member names, so a listed name hides nothing in
  // the schema of a row set.
  const std::string rows_schema =
      "[{\"n\":\"login\",\"t\":\"Строка\"},{\"n\":\"password\",\"t\":\"Строка\"},"
      "{\"n\":\"Password\",\"t\":\"Строка\"}]";
  auto record = [&](const std::string& login) {
    // Expects the placeholder twice, once for the value in "d" and once for the type in "s".
    return "{\"d\":{\"login\":\"" + login + "\",\"password\":" + placeholder +
           ",\"Password\":\"shown\"},\"s\":" + hidden_schema + "}";
  };
  auto rows = [&](std::initializer_list<const char*> logins) {
    std::string out = "{\"d\":[";
    for (const char* login : logins) {
      // Before the first row the text ends with "[" and gets no comma; after a row it ends with
      // "]" and does. Two logins give [[...],[...]].
      if (out.back() != '[') out += ",";
      out += "[\"" + std::string(login) + "\"," + placeholder + ",\"shown\"]";
    }
    return out + "],\"s\":" + rows_schema + "}";
  };
  const auto read = Read(documents);
  // The checks below index the result directly, so a wrong count has to stop the test here.
  ASSERT_EQ(read.size(), documents.size());
  EXPECT_EQ(read[0], record("alice"));
  // Neither "account" nor "history" is listed, so the outer schema stays whole and the hiding
  // happens inside the nested values.
  EXPECT_EQ(read[1], "{\"d\":{\"id\":7,\"account\":" + record("inner") + ",\"history\":" +
                         rows({"user0", "user1"}) +
                         "},\"s\":{\"id\":\"Число целое\",\"account\":\"Запись\",\"history\":"
                         "\"Выборка\"}}");
  EXPECT_EQ(read[2], rows({"user0", "user1", "user2"}));
  EXPECT_EQ(read[3], read[2]);
  // With the flag false a limit of 2 takes the first two of the three rows.
  EXPECT_EQ(read[4], rows({"user0", "user1"}));
  // With the flag true the same limit takes the last two, still in their original order.
  EXPECT_EQ(read[5], rows({"user1", "user2"}));
  // A limit of 9 over three rows simply gives all of them.
  EXPECT_EQ(read[6], read[2]);
  // An empty cursor pointer is written as null and not as a row set without rows.
  EXPECT_EQ(read[7], "null");
  EXPECT_EQ(read[8], quor::ToUtf8(L"{\"d\":{\"login\":\"bob\",\"password\":\"" + std::wstring(kSecret) +
                                  L"\",\"Password\":\"shown\"},\"s\":") +
                         schema + "}");
  // "PASSWORD" matches neither field, so the secret stays visible, while "login" is hidden in both
  // the value and the schema.
  EXPECT_EQ(read[9], quor::ToUtf8(L"{\"d\":{\"login\":\"Конфиденциальные данные\",\"password\":\"" +
                                  std::wstring(kSecret) + L"\",\"Password\":\"shown\"},\"s\":") +
                         "{\"login\":" + placeholder + ",\"password\":\"Строка\",\"Password\":\"Строка\"}}");
}

TEST(ConfidentialObjectWriter, OtherValuesTakeTheJsonWritersForms) {
  std::wostringstream out;
  {
    Writer writer(ConfidentialNames{L"password"}, out);
    // Array items have no member name, so neither the text "password" nor the secret itself is
    // hidden here.
    writer.BeginArray();
    writer.WriteString(L"password");
    writer.WriteString(kSecret);
    // Outside a hidden member the UUID has a writer of its own; its upper-case input comes out in
    // lower case.
    EXPECT_TRUE(quor::WriteThroughCustomWriter(
        writer, quor::ParseUuid(L"6A619755-90B4-4403-83FF-8FBEA08F5ADA")));
    EXPECT_TRUE(quor::WriteThroughCustomWriter(writer, quor::DateTime(L"2024-03-05 07:08:09")));
    // A type without a special form gives a null pointer, and the caller has to write it by the
    // plain calls.
    EXPECT_EQ(writer.GetCustomWriter(typeid(int)), nullptr);
    writer.EndArray();
  }
  EXPECT_EQ(out.str(), L"[\"password\",\"" + std::wstring(kSecret) +
                           L"\",\"6a619755-90b4-4403-83ff-8fbea08f5ada\",\"2024-03-05 07:08:09\"]");
  EXPECT_EQ(quor::log::ConfidentialNameHash()(L"ab"),
            [] {
              // The expected hash worked by hand: 97 * 65599 + 98 is 6363201; shifted right by 16
              // that is 97, and the exclusive or of the two gives 6363168.
              std::size_t h = L'a';
              h = h * 65599 + L'b';
              return h ^ (h >> 16);
            }());
}

TEST(ConfidentialObjectWriter, HidesTheWholeValueOfAListedMember) {
  std::wostringstream out;
  {
    Writer writer(ConfidentialNames{L"password", L"token", L"secret"}, out);
    writer.BeginObject();
    writer.BeginMember(L"login");
    writer.WriteString(L"u");
    writer.EndMember(L"login");
    writer.BeginMember(L"password");  // an object with a listed member of its own inside
    writer.BeginObject();
    writer.BeginMember(L"password");
    writer.WriteString(kSecret);
    // Closing the inner member of the same name must not end the hiding: the list that follows
    // still belongs to the outer "password". A writer that looked at the name alone would let the
    // secret in that list through.
    writer.EndMember(L"password");
    writer.BeginMember(L"list");
    writer.BeginArray();
    writer.WriteInt64(1);
    writer.WriteString(kSecret);
    writer.EndArray();
    writer.EndMember(L"list");
    writer.EndObject();
    writer.EndMember(L"password");
    writer.BeginMember(L"token");  // a UUID takes the plain form, then is hidden
    const auto id = quor::ParseUuid(L"6a619755-90b4-4403-83ff-8fbea08f5ada");
    // Inside a hidden member the custom form is declined, so the caller falls back to the plain
    // text form, which the writer then hides. The array in the test above gets true for the same
    // kind of value.
    EXPECT_FALSE(quor::WriteThroughCustomWriter(writer, id));
    quor::WriteUuidText(writer, id);
    writer.EndMember(L"token");
    writer.BeginMember(L"Password");  // names are exact
    writer.WriteDouble(1.5, -1);
    writer.EndMember(L"Password");
    writer.BeginMember(L"note");
    // A text equal to a listed name is still an ordinary value and stays.
    writer.WriteString(L"password");
    writer.EndMember(L"note");
    writer.BeginMember(L"secret");
    // A null is replaced as well, so the output does not tell that there was no value.
    writer.WriteNull();
    writer.EndMember(L"secret");
    writer.EndObject();
  }
  const auto read = Read({out.str()});
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0], quor::ToUtf8(L"{\"login\":\"u\",\"password\":\"Конфиденциальные данные\","
                                  L"\"token\":\"Конфиденциальные данные\",\"Password\":1.5,"
                                  L"\"note\":\"password\",\"secret\":\"Конфиденциальные данные\"}"));
  // The raw text is searched too, because python3 keeps only the last of several members with one
  // name and could drop a leaked one.
  EXPECT_EQ(out.str().find(kSecret), std::wstring::npos);
}

TEST(ConfidentialObjectWriter, HidesAListedMemberOfAHashTableAndForgetsOnReset) {
  // "pin" is not a listed name; its number has to vanish because the whole "inner" table is
  // hidden.
  quor::HashTable inner;
  inner.Set(std::wstring(L"pin"), quor::AnyValue(1234));
  quor::HashTable table;
  table.Set(std::wstring(L"user"), quor::AnyValue(std::wstring(L"u")));
  table.Set(std::wstring(L"password"), quor::AnyValue(std::wstring(kSecret)));
  table.Set(std::wstring(L"inner"), quor::AnyValue(inner));
  std::wostringstream out;
  {
    Writer writer(ConfidentialNames{L"password", L"inner"}, out);
    writer.BeginObject();
    // If this member were still remembered after the reset, the entire table would be taken for
    // its hidden value and "user" would be missing.
    writer.BeginMember(L"password");
    writer.Reset();  // a begun member to hide is forgotten with the rest
    quor::WriteHashTable(writer, table);
  }
  const auto read = Read({out.str()});
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(out.str().find(kSecret), std::wstring::npos);
  EXPECT_EQ(out.str().find(L"1234"), std::wstring::npos);
  // Members are looked up one by one, so the test does not depend on the order in which a hash
  // table gives them.
  EXPECT_NE(read[0].find("\"user\":\"u\""), std::string::npos) << read[0];
  EXPECT_NE(read[0].find(quor::ToUtf8(L"\"password\":\"Конфиденциальные данные\"")),
            std::string::npos)
      << read[0];
  EXPECT_NE(read[0].find(quor::ToUtf8(L"\"inner\":\"Конфиденциальные данные\"")),
            std::string::npos)
      << read[0];
}

}  // namespace
