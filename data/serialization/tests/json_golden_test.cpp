// One fixed document with every floating-point and date-time form, written at protocol versions
// 1, 5 and 6 and compared byte for byte with the files kept in tests/data (QUOR_UPDATE_REFERENCES=1
// rewrites them); python3 checks that each is JSON with its members in the written order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/text/tests/support/python_oracle.h"
#include "core/text/uuid.h"
#include "core/values/date_time.h"
#include "core/values/decimal.h"
#include "core/values/rpc_file.h"
#include "data/records/field_format.h"
#include "data/serialization/json_object_writer.h"

namespace {

using quor::rpc::JsonObjectWriter;

// Writes the same document through the writer interface whatever protocol version the caller has
// set, so differences between the stored files come from the writer alone. The member order here
// is repeated in the python check below and in the stored files, so adding, moving or resizing a
// member means changing those too.
void WriteDocument(quor::IObjectWriter& w) {
  // Passes the same name to BeginMember and EndMember and runs the value callback between them, so
  // each callback has to write exactly one value.
  auto member = [&](const wchar_t* name, auto&& value) {
    w.BeginMember(name);
    value();
    w.EndMember(name);
  };
  const quor::DateTime when(L"2024-03-05 07:08:09.123456");
  const quor::FldFormat column(nullptr, L"Когда", quor::FieldType::DateTime, 0, nullptr, nullptr);
  // Same column as above except for bit 13 of the flags. The writer tests expect that bit to
  // select the text without a zone at version 5 and to change nothing at version 4.
  const quor::FldFormat local(nullptr, L"Когда", quor::FieldType::DateTime, 1u << 13, nullptr,
                              nullptr);
  w.BeginObject();
  member(L"floats", [&] {
    w.BeginArray();
    // Four precisions by eight values give the 32 elements that python counts in the first member.
    for (int precision : {-1, 0, 2, 10}) {
      // 9999999 and 1e7 sit on both sides of the switch to an exponent: with precision -1 they
      // come out as digits and as 1e+07.
      for (float value : {5.0f, -3.0f, 0.1f, 3.14159f, 9999999.0f, 1e7f, 16777216.0f, 1e-7f}) {
        w.WriteFloat(value, precision);
      }
    }
    w.EndArray();
  });
  member(L"doubles", [&] {
    w.BeginArray();
    // Four precisions by nine values give the 36 elements counted in the second member.
    for (int precision : {-1, 0, 2, 10}) {
      for (double value : {5.0, -3.0, 0.1, 1.0 / 3, 999999999999999.0, 1e15, 123456789012345.0,
                           1e7, 2.5e-300}) {
        w.WriteDouble(value, precision);
      }
    }
    w.EndArray();
  });
  member(L"date-times", [&] {
    w.BeginArray();
    // A failed ASSERT returns only from this lambda, so EndArray is skipped while the later
    // members are still written.
    ASSERT_TRUE(quor::WriteThroughCustomWriter(w, when));
    ASSERT_TRUE(quor::WriteThroughCustomWriter(w, when, &column));
    ASSERT_TRUE(quor::WriteThroughCustomWriter(w, when, &local));
    ASSERT_TRUE(quor::WriteThroughCustomWriter(w, quor::DateTime(L"1999-12-31 23:59:59")));
    w.EndArray();
  });
  member(L"uuid", [&] {
    quor::WriteThroughCustomWriter(w, quor::ParseUuid(L"6A619755-90B4-4403-83FF-8FBEA08F5ADA"));
  });
  member(L"decimal", [&] { w.WriteDecimal(quor::Decimal(L"-1234.50")); });
  member(L"integers", [&] {
    w.BeginArray();
    // The minimum is spelled as a subtraction because 9223372036854775808 does not fit a signed
    // 64-bit literal.
    w.WriteInt64(-9223372036854775807 - 1);
    w.WriteUInt64(18446744073709551615u);
    w.EndArray();
  });
  member(L"текст", [&] { w.WriteString(L"«№ 1»\t\"é\" \U0001F600\\"); });
  member(L"binary", [&] {
    // The explicit length, 6 + 1 + 4 = 11, keeps the zero byte and what follows it; without it the
    // string would end after "binary".
    std::istringstream data(std::string("binary\0data", 11));
    w.WriteBinary(data);
  });
  member(L"file", [&] {
    quor::RpcFile file;
    file.SetName(L"отчёт.txt");
    file.SetContentType(L"text/plain");
    file.SetStream(std::make_shared<std::istringstream>("abc"), 3);
    w.WriteFile(file);
  });
  member(L"flags", [&] {
    w.BeginArray();
    w.WriteBool(true);
    w.WriteBool(false);
    w.WriteNull();
    w.EndArray();
  });
  w.EndObject();
}

TEST(JsonObjectWriter, GoldenDocumentsOfProtocolVersions) {
  // Only the presence of the variable counts: set to 0 or to nothing, it still rewrites the files.
  const bool update = std::getenv("QUOR_UPDATE_REFERENCES") != nullptr;
  std::vector<std::string> paths;
  for (int version : {1, 5, 6}) {
    std::ostringstream out;
    {
      // The inner scope destroys the writer before the text is read, so anything its destructor
      // still hands over is in the stream by then.
      JsonObjectWriter writer(out, quor::Encoding::Utf8);
      writer.SetProtocolVersion(version);
      WriteDocument(writer);
    }
    const std::string path =
        std::string(QUOR_SERIALIZATION_TEST_DATA) + "/json_writer_v" + std::to_string(version) + ".json";
    // The temporary stream closes at the end of the statement, so the file is complete when it is
    // reopened below.
    if (update) std::ofstream(path, std::ios::binary) << out.str();
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file.is_open()) << path;
    std::stringstream stored;
    stored << file.rdbuf();
    EXPECT_EQ(out.str(), stored.str()) << path;
    paths.push_back(path);
  }
  // The paths are the script's input lines. The pairs hook turns each object into a list of pairs,
  // which keeps the written order and lets doc[0][1] be the first member's array.
  const auto lines = quor::testing_support::RunPython(
      "import json,sys\n"
      "for line in sys.stdin:\n"
      "  doc=json.loads(open(line.strip(),'rb').read().decode('utf-8'),"
      " object_pairs_hook=lambda p: p)\n"
      "  print(' '.join(k for k, v in doc), len(doc[0][1]), len(doc[1][1]))\n",
      paths);
  for (const std::string& line : lines) {
    EXPECT_EQ(line,
              "floats doubles date-times uuid decimal integers текст binary file flags 32 36");
  }
  // The loop above passes on an empty result, so the number of answers is checked separately.
  EXPECT_EQ(lines.size(), 3u);
}

}  // namespace
