// Printing a parsed JSON message with chosen members concealed: an accept-all print checked
// against python3's json module (order and duplicate names kept), the masking rules as one table
// with the filter's calls, and the "href" texts collected inside concealed values.
#include <cwctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/tests/support/python_oracle.h"
#include "data/serialization/json_object_reader.h"
#include "gtest/gtest.h"

namespace {

using quor::StringView;

// Conceals the listed names and records its calls: "+name" accepted, "-name" concealed, "<" left.
class RecordingConcealFilter : public quor::rpc::IConcealingUnparseFilter {
 public:
  // With no names given nothing is concealed, which makes this the accept-all filter.
  explicit RecordingConcealFilter(std::set<std::wstring> concealed = {})
      : concealed_(std::move(concealed)) {}

  bool EnterKey(StringView name) override {
    // Names are compared exactly, so a name that differs in letter case is accepted.
    const bool accepted = concealed_.count(name.str()) == 0;
    calls_ += (accepted ? L"+" : L"-") + name.str() + L" ";
    // The conditional yields the counter itself, not a copy, so exactly one of the two members is
    // incremented.
    ++(accepted ? accepted_ : refused_);
    return accepted;
  }
  // The call brings no name, so the record shows nesting by position: "+a +b < < " means that b
  // was left before a.
  void LeaveKey() override {
    calls_ += L"< ";
    ++left_;
  }

  const std::wstring& Calls() const { return calls_; }
  int Accepted() const { return accepted_; }
  int Left() const { return left_; }

 private:
  std::set<std::wstring> concealed_;
  std::wstring calls_;
  int accepted_ = 0;
  int refused_ = 0;
  int left_ = 0;
};

// The parser gets a string of its own and the root stays alive until printing is done. Printing
// goes through the IConcealingUnparser interface, and the caller can read the filter's record
// afterwards.
std::wstring UnparseWith(const std::wstring& json, quor::rpc::IConcealingUnparseFilter& filter) {
  auto root = quor::rpc::JsonParse(std::wstring(json), 0);
  std::wostringstream out;
  const quor::rpc::IConcealingUnparser& printer = *root;
  printer.Unparse(out, filter);
  return out.str();
}

// White space outside strings.
bool HasLooseWhiteSpace(const std::wstring& json) {
  // A two-state scan: white space counts only while no string is open, so the blanks inside a text
  // value are not reported.
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const wchar_t c = json[i];
    if (in_string) {
      if (c == L'\\') {
        // The character after a backslash is skipped, so an escaped quote does not close the
        // string. In "a\" b" the blank is still inside it.
        ++i;
      } else if (c == L'"') {
        in_string = false;
      }
    } else if (c == L'"') {
      in_string = true;
    } else if (std::iswspace(static_cast<wint_t>(c))) {
      return true;
    }
  }
  return false;
}

TEST(ConcealingUnparse, AcceptAllPrintsTheSameDocumentCompactly) {
  // Each document must stay on one line, because the script below reads its input line by line;
  // line breaks inside texts are therefore written as JSON escapes.
  const std::vector<std::wstring> documents = {
      L"{}",
      L"[]",
      L" { \"a\" : 1 , \"b\" : [ true , false , null ] } ",
      L"{\"dup\":1,\"dup\":2,\"z\":{\"dup\":[{},[]]}}",
      L"{\"text\":\"кириллица \\\"quoted\\\" \\\\ \\n\\t\\u0001 \\u00e9 \\ud83d\\ude00\"}",
      L"[0,-1,18446744073709551615,-9223372036854775808,4294967296,1.5,-0.25,1e300,"
      L"2.2250738585072014e-308,0.1,123456789.125,1E2]",
      L"{\"deep\":[[[[{\"x\":[[\"y\"]]}]]]],\"after\":\"v\"}",
      L"{\"id\":7,\"result\":{\"name\":\"файл\",\"list\":[{\"a\":null},{\"b\":\"\"}]}}",
  };
  std::vector<std::string> lines;
  for (const std::wstring& document : documents) {
    RecordingConcealFilter filter;
    const std::wstring printed = UnparseWith(document, filter);
    EXPECT_FALSE(HasLooseWhiteSpace(printed)) << quor::ToUtf8(printed);
    // Every accepted key must be left again, at any depth, or the counts differ.
    EXPECT_EQ(filter.Accepted(), filter.Left()) << quor::ToUtf8(document);
    // Lines go out in pairs, the source at an even index and its printed form right after it; the
    // script steps through them by two.
    lines.push_back(quor::ToUtf8(document));
    lines.push_back(quor::ToUtf8(printed));
  }
  // object_pairs_hook=list turns each object into a list of name and value pairs. Ordinary
  // dictionaries would keep just the last "dup" and ignore member order, so a lost or moved member
  // would go unnoticed. The [:-1] drops the piece after the last line break.
  const std::string script =
      "import json, sys\n"
      "lines = sys.stdin.read().split('\\n')[:-1]\n"
      "for i in range(0, len(lines), 2):\n"
      "    a = json.loads(lines[i], object_pairs_hook=list)\n"
      "    b = json.loads(lines[i + 1], object_pairs_hook=list)\n"
      "    print('same' if a == b else 'differs: ' + lines[i + 1])\n";
  const std::vector<std::string> verdicts = quor::testing_support::RunPython(script, lines);
  // A script that stops early gives fewer verdicts, and without this check the loop below would
  // pass over the missing ones.
  ASSERT_EQ(verdicts.size(), documents.size());
  for (const std::string& verdict : verdicts) EXPECT_EQ(verdict, "same");
}

TEST(ConcealingUnparse, MasksRefusedMembersAndTellsTheFilter) {
  struct Case {
    const char* title;
    std::wstring json;
    std::set<std::wstring> concealed;
    std::wstring printed;
    std::wstring calls;
  };
  // A refused name leaves "-name" with no "<" after it, and nothing under it is offered to the
  // filter: in "concealed object" the calls go from "-secret" straight to "+open", without
  // "inner", "x" or "y". Objects and arrays shrink to the same single text as scalars. In "scalar
  // root" the text "pin" equals a concealed name but is a value, so it is printed and the filter
  // is not called.
  const Case cases[] = {
      {"concealed scalar", L"{\"login\":\"u\",\"password\":\"p\",\"n\":1}", {L"password"},
       L"{\"login\":\"u\",\"password\":\"Конфиденциальные данные\",\"n\":1}",
       L"+login < -password +n < "},
      {"concealed object", L"{\"secret\":{\"inner\":{\"x\":1},\"y\":[1,2]},\"open\":true}",
       {L"secret"}, L"{\"secret\":\"Конфиденциальные данные\",\"open\":true}",
       L"-secret +open < "},
      {"concealed array", L"{\"keys\":[[1],{\"a\":2},\"s\"],\"tail\":null}", {L"keys"},
       L"{\"keys\":\"Конфиденциальные данные\",\"tail\":null}", L"-keys +tail < "},
      {"two concealed members", L"{\"a\":1,\"b\":{\"c\":2}}", {L"a", L"b"},
       L"{\"a\":\"Конфиденциальные данные\",\"b\":\"Конфиденциальные данные\"}", L"-a -b "},
      {"concealed inside accepted", L"{\"params\":{\"user\":\"u\",\"pin\":1234},\"id\":5}", {L"pin"},
       L"{\"params\":{\"user\":\"u\",\"pin\":\"Конфиденциальные данные\"},\"id\":5}",
       L"+params +user < -pin < +id < "},
      {"accepted array of objects", L"[{\"a\":[]},{\"a\":{}}]", {},
       L"[{\"a\":[]},{\"a\":{}}]", L"+a < +a < "},
      {"scalar root", L"\"pin\"", {L"pin"}, L"\"pin\"", L""},
      {"number root", L"42", {}, L"42", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    RecordingConcealFilter filter(c.concealed);
    // Printing has to come first, since it is what fills the record compared on the next line.
    EXPECT_EQ(UnparseWith(c.json, filter), c.printed);
    EXPECT_EQ(filter.Calls(), c.calls);
  }
}

TEST(ConcealingUnparse, CollectsHrefTextsInsideConcealedValuesOnly) {
  // The parts cover the choices one by one. part1 sits in a nested object and part2 in an object
  // inside an array, both under "file"; part4 is a direct member of "secret". Left out are the
  // number under "href", the array item "href", part5 under another name, and part3, whose parent
  // is accepted.
  auto root = quor::rpc::JsonParse(
      L"{\"file\":{\"Данные\":{\"href\":\"part1\"},\"list\":[{\"href\":\"part2\"}],"
      L"\"x\":{\"href\":1},\"y\":[\"href\",\"not\"]},"
      L"\"open\":{\"href\":\"part3\"},\"secret\":{\"href\":\"part4\",\"other\":\"part5\"}}",
      0);
  RecordingConcealFilter filter({L"file", L"secret"});
  std::set<std::wstring> collected;
  std::wostringstream out;
  quor::rpc::UnparseConcealed(root->Value(), out, filter, &collected);
  EXPECT_EQ(collected, (std::set<std::wstring>{L"part1", L"part2", L"part4"}));
  EXPECT_EQ(out.str(),
            L"{\"file\":\"Конфиденциальные данные\",\"open\":{\"href\":\"part3\"},"
            L"\"secret\":\"Конфиденциальные данные\"}");
  // The concealed values are searched without telling the filter: no name from inside "file" or
  // "secret" appears, while the accepted "open" reports its "href" and both are left.
  EXPECT_EQ(filter.Calls(), L"-file +open +href < < -secret ");
}

}  // namespace
