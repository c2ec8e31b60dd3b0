// Content-Disposition values: the scanner's cases as one table, the writer, and the written
// values read back both here and by Python's email package.
#include "core/runtime/content_disposition.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "core/text/format.h"
#include "gtest/gtest.h"

namespace {

using quor::ContentDisposition;

// The table compares these texts with Details() character for character, so a reworded parser
// message has to be changed here as well.
constexpr wchar_t kTypeError[] = L"Первый параметр (disposition type) имеет неизвестное имя";
constexpr wchar_t kNoEquals[] = L"Не найден символ \"=\" после имени параметра";
constexpr wchar_t kEmptyName[] = L"Параметр \"name\" имеет пустое значение";
constexpr wchar_t kNoPrefix[] = L"Параметр \"filename*\": значение не содержит префикс \"UTF-8\"";
constexpr wchar_t kUndecodable[] = L"Параметр \"filename*\": неудалось декодировать значение";

std::wstring Write(const ContentDisposition& value) { return quor::Format(L"%1%", value); }

// An absent parameter is nullopt and an empty one is an empty string, and the tests tell the two
// apart: "inline" leaves file_name at nullopt, while "attachment; filename=" sets it to L"".
ContentDisposition Make(ContentDisposition::Type type, std::optional<std::wstring> name,
                        std::optional<std::wstring> file_name, bool extended) {
  ContentDisposition value;
  value.type = type;
  value.name = std::move(name);
  value.file_name = std::move(file_name);
  value.file_name_extended = extended;
  return value;
}

TEST(ContentDisposition, ParsingTable) {
  const auto kAttachment = ContentDisposition::kAttachment;
  const auto none = std::nullopt;
  // The number in the unknown-name errors is the zero-based position just after the parameter's
  // "=". In "attachment; size=5" the name starts at 12 and "=" stands at 16, which gives 17; in
  // the row with two file names the second "=" stands at 40, which gives 41. That row also shows
  // that order matters: a plain filename is accepted before filename* and then replaced by it, but
  // after filename* it counts as an unknown name. A repeated name, by contrast, takes its last
  // value.
  const struct {
    const wchar_t* text;
    std::optional<ContentDisposition> result;  // empty when the parse fails
    std::wstring error;
    // Goes into the trace text of a failing row and has no effect on what is checked.
    bool changed = false;  // reads differently from the plain raw rule
  } cases[] = {
      {L"attachment; filename=\"report.pdf\"", Make(kAttachment, none, L"report.pdf", false), L""},
      {L"FORM-DATA; NAME=\"file\"; FileName=a.txt",
       Make(ContentDisposition::kFormData, L"file", L"a.txt", false), L""},
      {L"inline", Make(ContentDisposition::kInline, none, none, false), L""},
      {L"  inline;  ", Make(ContentDisposition::kInline, none, none, false), L""},
      {L"attachment ;", std::nullopt, kTypeError},
      {L"", std::nullopt, kTypeError},
      {L"sideways; filename=a", std::nullopt, kTypeError},
      {L"attachment; filename*=UTF-8''%D1%84.txt", Make(kAttachment, none, L"ф.txt", true), L""},
      {L"attachment; filename*=utf-8''%d1%84", Make(kAttachment, none, L"ф", true), L""},
      {L"attachment; filename=a; filename*=UTF-8''b", Make(kAttachment, none, L"b", true), L""},
      {L"attachment; filename*=UTF-8''b; filename=a", std::nullopt,
       L"Неизвестное имя параметра (41 символ)"},
      {L"attachment; filename= \"a.txt\"", Make(kAttachment, none, L" \"a.txt\"", false), L""},
      {L"attachment; filename=\"a;b.txt\"", Make(kAttachment, none, L"a;b.txt", false), L"", true},
      {L"attachment; filename=\"a\\\"b\\\\c\"", Make(kAttachment, none, L"a\"b\\c", false), L"",
       true},
      {L"attachment; filename=\"a;b", std::nullopt, kNoEquals},  // no closing quote: raw rule
      {L"attachment; filename=\"a\"b\"", Make(kAttachment, none, L"a\"b", false), L""},
      {L"attachment; filename=a\\b", Make(kAttachment, none, L"a\\b", false), L""},
      {L"attachment; filename=", Make(kAttachment, none, L"", false), L""},
      {L"attachment; filename", std::nullopt, kNoEquals},
      {L"attachment; name=\"\"", std::nullopt, kEmptyName},
      {L"attachment; name=", std::nullopt, kEmptyName},
      {L"form-data; name=a; name=b", Make(ContentDisposition::kFormData, L"b", none, false), L""},
      {L"attachment; size=5", std::nullopt, L"Неизвестное имя параметра (17 символ)"},
      {L"attachment; filename*=latin1''a", std::nullopt, kNoPrefix},
      {L"attachment; filename*=UTF-8''a b", std::nullopt, kUndecodable},
      {L"attachment; filename*=UTF-8''%4", std::nullopt, kUndecodable},
      {L"attachment; filename*=UTF-8''a+b%2Bc", Make(kAttachment, none, L"a b+c", true), L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)) + (c.changed ? " (changed)" : ""));
    // A row without a result must throw. For example, filename="a;b has no closing quote, so the
    // raw rule cuts at the semicolon and leaves b as a parameter without "=", which gives
    // kNoEquals.
    if (c.result) {
      EXPECT_EQ(quor::ParseContentDisposition(c.text), *c.result);
      continue;
    }
    try {
      quor::ParseContentDisposition(c.text);
      // ADD_FAILURE does not return from the test the way FAIL would, so the remaining rows still
      // run.
      ADD_FAILURE() << "parsed";
    } catch (const quor::Exception& e) {
      // The specific reason is expected in Details(), while Message() holds the same general text
      // for each failing row.
      EXPECT_EQ(e.ErrorCode(), -1);
      EXPECT_EQ(e.Details(), c.error);
      EXPECT_EQ(e.Message(), L"An internal server error occurred.\nPlease try again later.");
    }
  }
  // Invalid UTF-8 after decoding: the decoder's own error.
  EXPECT_THROW(quor::ParseContentDisposition(L"inline; filename*=UTF-8''%FF"), quor::Exception);
}

TEST(ContentDisposition, Writing) {
  // The writer encodes a blank as %20. The parser also reads "+" as a blank, so a literal plus has
  // to arrive as %2B, as in the table's a+b%2Bc row.
  EXPECT_EQ(Write(Make(ContentDisposition::kAttachment, std::nullopt, L"a b", true)),
            L"attachment; filename*=UTF-8''a%20b");
  // Inside quotes the writer puts a backslash before each quote and each backslash, so x"y\z
  // becomes x\"y\\z. The parser's quoted rule takes these backslashes off again.
  EXPECT_EQ(Write(Make(ContentDisposition::kFormData, L"f", L"x\"y\\z", false)),
            L"form-data; name=\"f\"; filename=\"x\\\"y\\\\z\"");
  // A default-constructed value is of the inline type and has neither parameter, so the type word
  // stands alone.
  EXPECT_EQ(Write(ContentDisposition{}), L"inline");
  // A type value of 7 has no word of its own. The writer leaves that place empty and still writes
  // the parameters, so the text starts with the semicolon.
  EXPECT_EQ(Write(Make(static_cast<ContentDisposition::Type>(7), L"n", std::nullopt, false)),
            L"; name=\"n\"");
}

// Shared by the round trip and the Python test. The names hold the characters that the header
// syntax gives a meaning to, blanks at either end, a trailing backslash and non-ASCII letters. The
// empty string must stay out: the Python test uses each entry as the "name" parameter too, and the
// parser refuses an empty one.
const std::vector<std::wstring>& Names() {
  static const std::vector<std::wstring> names = {L"plain.txt",
                                                  L"with \"quotes\".txt",
                                                  L"back\\slash\\",
                                                  L"semi;colon; x=1",
                                                  L"two  blanks",
                                                  L" leading",
                                                  L"trailing ",
                                                  L"Отчёт за май.pdf",
                                                  L"Ж\";\\ ;=mixed",
                                                  L"'single'",
                                                  L"=",
                                                  L"\\\"",
                                                  L"tab\there",
                                                  L"100% (€)"};
  return names;
}

TEST(ContentDisposition, WrittenValuesReadBackUnchanged) {
  std::vector<std::wstring> names = Names();
  // Added to a copy for this test alone, which gives 15 names in 2 forms and 3 types, 90 values in
  // all.
  names.push_back(L"");
  for (const auto& name : names) {
    for (const bool extended : {false, true}) {
      for (const auto type : {ContentDisposition::kInline, ContentDisposition::kAttachment,
                              ContentDisposition::kFormData}) {
        // An empty text is used as the file name only. The name parameter is then left out,
        // because name="" would be refused with kEmptyName and could not be read back.
        const auto value =
            Make(type, name.empty() ? std::nullopt : std::optional(name), name, extended);
        EXPECT_EQ(quor::ParseContentDisposition(Write(value)), value) << Write(value);
      }
    }
  }
}

// Python's email package reads every written value: its file name and its "name" parameter
// must be the texts that were written. Its header parser (policy.default) is the reader: the
// legacy get_filename() strips blanks and loses a name that ends with a backslash.
TEST(ContentDisposition, PythonReadsWhatIsWritten) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char folder[] = "/tmp/quor_disposition_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string input = std::string(folder) + "/in";
  const std::string output = std::string(folder) + "/out";
  const std::string script = std::string(folder) + "/read.py";
  // The stream is a temporary that is destroyed at the end of this statement, so the script is
  // flushed and closed before Python starts. Headers and answers travel as hex of their UTF-8
  // bytes, one header per line, so tabs, blanks and quotes in a name cannot upset the splitting
  // into lines and words.
  std::ofstream(script) << R"PY(
import sys
from email import message_from_string, policy
for line in open(sys.argv[1], encoding='utf-8'):
    header = bytes.fromhex(line.strip()).decode('utf-8')
    message = message_from_string('Content-Disposition: ' + header + '\n\n', policy=policy.default)
    params = message['Content-Disposition'].params
    print(message.get_content_disposition(), params['name'].encode('utf-8').hex(),
          params['filename'].encode('utf-8').hex())
)PY";

  struct Case {
    std::wstring header;
    std::wstring name;
    std::wstring file_name;
  };
  std::vector<Case> cases;
  for (const auto& name : Names()) {
    for (const bool extended : {false, true}) {
      // The same text serves as name and file name, so one header tests both parameters. The type
      // must stay form-data, which is compared with Python's answer below.
      const auto value = Make(ContentDisposition::kFormData, name, name, extended);
      cases.push_back({Write(value), name, name});
    }
  }
  {
    // The enclosing block closes the file, so its contents are on disk before Python reads them.
    std::ofstream in(input);
    for (const auto& c : cases) {
      // The bytes are taken as unsigned char so that those from 0x80 up do not turn negative in
      // the shift. Both halves are ints and print as one hex digit each: 0xD0 gives "d0".
      for (const unsigned char b : quor::ToUtf8(c.header)) in << std::hex << (b >> 4) << (b & 15);
      in << '\n';
    }
  }
  // The system interpreter is preferred when it is executable; otherwise the shell looks for
  // python3 on PATH.
  const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  // The script ends with a non-zero status when a parameter is missing, since the lookup in params
  // raises, and then there is no complete output to compare.
  ASSERT_EQ(std::system((python + " " + script + " " + input + " > " + output).c_str()), 0);

  // Takes two digits at a time, so "d094" gives the bytes D0 94, and then decodes them as UTF-8
  // into wide text.
  const auto from_hex = [](const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return quor::DecodeToString<quor::Encoding::Utf8>(bytes, quor::ExceptionThrowPolicy{});
  };
  std::ifstream out(output);
  // Answers carry no index. They match the cases by position, so this loop has to follow the order
  // in which the headers were written.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.header));
    std::string type, name, file_name;
    // Extraction splits at blanks, so each line must hold exactly three non-empty words. An empty
    // name would print as nothing and shift all later words by one.
    ASSERT_TRUE(out >> type >> name >> file_name);
    EXPECT_EQ(type, "form-data");
    EXPECT_EQ(from_hex(name), c.name);
    EXPECT_EQ(from_hex(file_name), c.file_name);
    EXPECT_EQ(quor::ParseContentDisposition(c.header).file_name, c.file_name);
  }
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

}  // namespace
