// The multipart writer: references in the JSON, the parts after it byte for byte, read back by
// python3's email parser, numbering, and the failures of the output stream.
#include "data/serialization/json_multipart_object_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "core/text/tests/support/python_oracle.h"
#include "data/serialization/tests/writer_test_support.h"

namespace {

using quor::Encoding;
using quor::rpc::JsonMultipartObjectWriter;
using quor::testing_support::RunPython;

// Builds a file for the writer. The size is handed on as given and need not match the content:
// some callers below pass 0 with a non-empty stream.
quor::RpcFile FileOf(const std::wstring& name, const std::wstring& id,
                     std::shared_ptr<std::istream> content, std::size_t size) {
  quor::RpcFile file;
  // An empty name is not set at all, and the expected JSON then has no name member.
  if (!name.empty()) file.SetName(name);
  file.SetId(std::wstring(id));
  file.SetContentType(L"text/plain");  // never shown in the JSON of a multipart call
  file.SetStream(std::move(content), size);
  return file;
}

// Fixes the order of calls: the value is written first, the boundary is set next, and the parts
// follow on the same stream after the JSON.
TEST(JsonMultipartObjectWriter, OneBinaryPartByteForByte) {
  std::ostringstream out;
  JsonMultipartObjectWriter writer(out, Encoding::Utf8);
  std::istringstream data("abc");
  writer.WriteBinary(data);
  EXPECT_EQ(out.str(), R"({"href":"1"})");
  writer.SetBoundary(L"B");
  writer.WriteParts();
  // The line break before a delimiter belongs to the delimiter, so the data ends right after
  // "abc", and nothing follows the closing "--B--".
  EXPECT_EQ(out.str(),
            "{\"href\":\"1\"}"
            "\r\n--B\r\nContent-Disposition: form-data;name=1\r\n"
            "Content-Type: application/octet-stream\r\n\r\nabc\r\n--B--");
  EXPECT_TRUE(out.good());
}

// Binaries and files share one numbering, and the number ties a reference to its part: the third
// value, a file, refers to "3" and its part is named 3.
TEST(JsonMultipartObjectWriter, ReferencesNumberingAndFiles) {
  std::ostringstream out;
  JsonMultipartObjectWriter writer(out, Encoding::Utf8);
  std::istringstream first("1");
  std::istringstream second("22");
  // Two files share this stream, so the second part comes out whole only if the content is read
  // from its start again.
  auto content = std::make_shared<std::stringstream>("old");
  writer.BeginArray();
  writer.WriteBinary(first);
  writer.WriteBinary(second);
  writer.WriteFile(FileOf(L"", L"", content, 3));
  writer.WriteFile(FileOf(L"a.txt", L"id", content, 3));
  writer.EndArray();
  EXPECT_EQ(out.str(),
            R"([{"href":"1"},{"href":"2"},{"Данные":{"href":"3"}},)"
            R"({"ИмяФайла":"a.txt","Ид":"id","Данные":{"href":"4"}}])");
  ASSERT_EQ(writer.Parts().size(), 4u);
  // Parts are indexed from 0 but named from 1, so index 3 holds "4".
  EXPECT_EQ(writer.Parts()[3]->GetName(), L"4");

  // A binary is copied when written; a file is read when the parts are written.
  second.str("changed");
  // The new text has four bytes while both files were given size 3; the parts below carry all
  // four, so the stated size does not cut the content.
  content->str("new!");
  // Clears the JSON so that the comparison sees only the parts.
  out.str("");
  writer.SetBoundary(L"b");
  writer.WriteParts();
  const std::string part = "\r\nContent-Type: application/octet-stream\r\n\r\n";
  EXPECT_EQ(out.str(), "\r\n--b\r\nContent-Disposition: form-data;name=1" + part + "1" +
                           "\r\n--b\r\nContent-Disposition: form-data;name=2" + part + "22" +
                           "\r\n--b\r\nContent-Disposition: form-data;name=3" + part + "new!" +
                           "\r\n--b\r\nContent-Disposition: form-data;name=4" + part + "new!" +
                           "\r\n--b--");

  // Reset drops the parts: the next binary is 1 again; without parts only the delimiter.
  writer.Reset();
  // The boundary is not set again after Reset, and the delimiter below still uses b, so Reset
  // keeps it.
  out.str("");
  writer.WriteParts();
  EXPECT_EQ(out.str(), "\r\n--b--");
  out.str("");
  writer.WriteBinary(first);
  EXPECT_EQ(out.str(), R"({"href":"1"})");
}

// Writes a whole multipart message to a file and lets python split it. The JSON references and the
// part names must agree, and the part contents must equal the reference files byte for byte.
TEST(JsonMultipartObjectWriter, PythonReadsThePartsOfTheBody) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(58);
  std::vector<std::string> contents = {"", "abc"};
  for (std::size_t length : {1u, 255u, 70000u}) {
    std::string bytes(length, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    contents.push_back(bytes);
  }
  const std::string boundary = "q6Zk7Yb0r4W1xN2m";
  quor::testing_support::TempDir dir("quor-multipart");
  {
    // The stream is declared before the writer in this scope, so the writer goes first and the
    // file is closed before python opens it.
    std::ofstream body(dir.File("body"), std::ios::binary);
    // The parser needs this header and the blank line after it to treat the file as a multipart
    // message and find the boundary.
    body << "Content-Type: multipart/form-data; boundary=" << boundary << "\r\n\r\n";
    // The owner's own JSON part, then the writer's parts.
    body << "--" << boundary << "\r\nContent-Disposition: form-data;name=json\r\n\r\n";
    // The encoding applies to the JSON text, which the script decodes as cp1251; the parts are raw
    // bytes and are compared undecoded.
    JsonMultipartObjectWriter writer(body, Encoding::Windows1251);
    writer.BeginObject();
    for (std::size_t i = 0; i < contents.size(); ++i) {
      const std::wstring name = L"значение" + std::to_wstring(i);
      writer.BeginMember(name);
      // Odd indexes go through WriteFile and even ones through WriteBinary, so both kinds
      // alternate in one numbering. The files are given size 0 even when they have content.
      if (i % 2) {
        writer.WriteFile(
            FileOf(L"файл.bin", L"", std::make_shared<std::istringstream>(contents[i]), 0));
      } else {
        std::istringstream data(contents[i]);
        writer.WriteBinary(data);
      }
      writer.EndMember(name);
    }
    writer.EndObject();
    // Widening character by character is correct only because the boundary is plain ASCII.
    writer.SetBoundary(std::wstring(boundary.begin(), boundary.end()));
    writer.WriteParts();
    ASSERT_TRUE(body.good());
  }
  // Content i belongs to part i + 1, since the writer counts from 1; the script opens "part" plus
  // the name it finds in the header.
  for (std::size_t i = 0; i < contents.size(); ++i) {
    std::ofstream(dir.File("part" + std::to_string(i + 1)), std::ios::binary) << contents[i];
  }
  // The first part is the JSON, printed with its pairs in order; each later part prints its name
  // and whether its payload equals the reference file.
  const auto lines = RunPython(
      "import email, email.policy, json, sys, os\n"
      "d=sys.stdin.readline().strip()\n"
      "msg=email.message_from_bytes(open(os.path.join(d,'body'),'rb').read(),"
      " policy=email.policy.HTTP)\n"
      "parts=list(msg.iter_parts())\n"
      "doc=json.loads(parts[0].get_payload(decode=True).decode('cp1251'),"
      " object_pairs_hook=lambda p: p)\n"
      "print(json.dumps(doc, ensure_ascii=True))\n"
      "for p in parts[1:]:\n"
      "  name=p.get_param('name', header='content-disposition')\n"
      "  want=open(os.path.join(d,'part'+name),'rb').read()\n"
      "  print(name, 'same' if p.get_payload(decode=True)==want else 'differ')\n",
      {dir.Path()});
  ASSERT_EQ(lines.size(), contents.size() + 1);
  EXPECT_EQ(lines[0],
            R"([["\u0437\u043d\u0430\u0447\u0435\u043d\u0438\u04350", [["href", "1"]]], )"
            R"(["\u0437\u043d\u0430\u0447\u0435\u043d\u0438\u04351", )"
            R"([["\u0418\u043c\u044f\u0424\u0430\u0439\u043b\u0430", "\u0444\u0430\u0439\u043b.bin"], )"
            R"(["\u0414\u0430\u043d\u043d\u044b\u0435", [["href", "2"]]]]], )"
            R"(["\u0437\u043d\u0430\u0447\u0435\u043d\u0438\u04352", [["href", "3"]]], )"
            R"(["\u0437\u043d\u0430\u0447\u0435\u043d\u0438\u04353", )"
            R"([["\u0418\u043c\u044f\u0424\u0430\u0439\u043b\u0430", "\u0444\u0430\u0439\u043b.bin"], )"
            R"(["\u0414\u0430\u043d\u043d\u044b\u0435", [["href", "4"]]]]], )"
            R"(["\u0437\u043d\u0430\u0447\u0435\u043d\u0438\u04354", [["href", "5"]]]])");
  for (std::size_t i = 0; i < contents.size(); ++i) {
    EXPECT_EQ(lines[i + 1], std::to_string(i + 1) + " same");
  }
}

TEST(JsonMultipartObjectWriter, PartsThatTheStreamDoesNotTakeRaise) {
  std::istringstream data(std::string(1000, 'x'));
  // The 12 bytes of the reference fit under the limit of 200, but the 1000-byte part cannot, so
  // the failure falls in WriteParts and not in WriteBinary.
  quor::testing_support::FailingBuffer buffer(200);
  std::ostream stream(&buffer);
  JsonMultipartObjectWriter writer(stream, Encoding::Utf8);
  writer.WriteBinary(data);
  writer.SetBoundary(L"B");
  try {
    writer.WriteParts();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Ошибка при записи потока");
  }

  // A binary that cannot be read to its end is refused before its reference is written.
  std::ostringstream refused;
  JsonMultipartObjectWriter reader_fails(refused, Encoding::Utf8);
  quor::testing_support::BreakingInputBuffer broken(std::string(40000, 'x'));
  std::istream failing(&broken);
  EXPECT_THROW(reader_fails.WriteBinary(failing), std::runtime_error);
  EXPECT_EQ(refused.str(), "");
  // The refused binary leaves no part behind, so no part exists without a reference to it.
  EXPECT_TRUE(reader_fails.Parts().empty());

  // An empty part writes nothing and is no failure.
  std::ostringstream out;
  JsonMultipartObjectWriter empty(out, Encoding::Utf8);
  std::istringstream nothing("");
  empty.WriteBinary(nothing);
  empty.WriteFile(FileOf(L"", L"", std::make_shared<std::istringstream>(""), 0));
  empty.SetBoundary(L"B");
  empty.WriteParts();
  EXPECT_TRUE(out.good());
  const std::string head = "Content-Type: application/octet-stream\r\n\r\n";
  // The two top-level values are separated by a comma. In each empty part the blank line after the
  // headers is followed directly by the next delimiter.
  EXPECT_EQ(out.str(), "{\"href\":\"1\"},{\"Данные\":{\"href\":\"2\"}}"
                       "\r\n--B\r\nContent-Disposition: form-data;name=1\r\n" + head +
                       "\r\n--B\r\nContent-Disposition: form-data;name=2\r\n" + head + "\r\n--B--");
}

}  // namespace
