// The SOAP writer: its forms, random parameter trees inside an envelope read back by python3's
// xml.etree in UTF-8 and Windows-1251, and the names and texts it refuses.
#include "data/serialization/soap_object_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "core/runtime/rpc_exception.h"
#include "core/text/encoding.h"
#include "core/text/hex.h"
#include "core/text/tests/support/python_oracle.h"
#include "core/values/decimal.h"
#include "core/values/rpc_file.h"
#include "data/serialization/json_object_writer.h"
#include "data/serialization/tests/writer_test_support.h"

namespace {

using quor::Encoding;
using quor::IObjectWriter;
using quor::rpc::SoapObjectWriter;
using quor::testing_support::WriteMember;

// Runs the calls on a fresh writer and returns exactly what they produced, with no envelope or
// declaration around it.
std::string SoapOf(const std::function<void(SoapObjectWriter&)>& calls,
                   Encoding::Type encoding = Encoding::Utf8) {
  std::ostringstream out;
  SoapObjectWriter writer(out, encoding);
  calls(writer);
  return out.str();
}

TEST(SoapObjectWriter, Forms) {
  const struct {
    const char* name;
    std::function<void(SoapObjectWriter&)> calls;
    std::string xml;
  } cases[] = {
      {"member", [](auto& w) { WriteMember(w, L"a", [&] { w.WriteInt64(5); }); }, "<a>5</a>"},
      {"strings in an array",
       [](auto& w) {
         // Every array item gets a value element of its own. In text the apostrophe is escaped and
         // the double quote is not.
         w.BeginArray();
         w.WriteString(L"x<y");
         w.WriteString(L"it's");
         w.WriteString(L"\"&>");
         w.EndArray();
       },
       "<array><value>x&lt;y</value><value>it&apos;s</value><value>\"&amp;&gt;</value></array>"},
      {"object in an array",
       [](auto& w) {
         // An object writes no element of its own: its members stand directly inside the value
         // element of the item.
         w.BeginArray();
         w.BeginObject();
         WriteMember(w, L"n", [&] { w.WriteBool(true); });
         w.EndObject();
         w.EndArray();
       },
       "<array><value><n>true</n></value></array>"},
      {"array in an array",
       [](auto& w) {
         // The inner array is itself an item, so its array element is wrapped in a value element.
         w.BeginArray();
         w.BeginArray();
         w.EndArray();
         w.EndArray();
       },
       "<array><value><array></array></value></array>"},
      {"null member", [](auto& w) { WriteMember(w, L"a", [&] { w.WriteNull(); }); }, "<a></a>"},
      {"null item keeps its place",
       [](auto& w) {
         // The null must still produce an empty value element; if it were skipped, 3 would move
         // from the third place to the second.
         w.BeginArray();
         w.WriteInt64(1);
         w.WriteNull();
         w.WriteInt64(3);
         w.EndArray();
       },
       "<array><value>1</value><value></value><value>3</value></array>"},
      {"attributes",
       [](auto& w) { WriteMember(w, L"m xmlns=\"urn:x\"", [&] { w.WriteUInt64(7); }); },
       "<m xmlns=\"urn:x\">7</m>"},
      {"doubles",
       [](auto& w) {
         // The second argument is the number of decimals: 3.14159 with 2 gives 3.14, and 2.5 with
         // 3 is padded to 2.500. A value of -1 leaves the format to the stream.
         w.BeginArray();
         w.WriteDouble(3.14159, 2);
         w.WriteDouble(0.5, -1);
         w.WriteFloat(2.5f, 3);
         w.WriteDecimal(quor::Decimal(L"-1.25"));
         w.EndArray();
       },
       "<array><value>3.14</value><value>0.5</value><value>2.500</value><value>-1.25</value>"
       "</array>"},
      {"binary",
       [](auto& w) {
         std::istringstream data("abc");
         std::string skip;
         // Reads the stream to its end and sets its end flag. The data is still expected in full,
         // and again on the second write, so WriteBinary must return to the start each time.
         data >> skip;
         WriteMember(w, L"d", [&] { w.WriteBinary(data); });
         w.BeginArray();
         w.WriteBinary(data);
         w.WriteString(L"");
         w.EndArray();
       },
       "<d>YWJj</d><array><value>YWJj</value><value></value></array>"},
      {"file without name and identifier",
       [](auto& w) {
         // With neither name nor identifier set, their elements are left out instead of written
         // empty, and only the data member remains.
         quor::RpcFile file;
         file.SetStream(std::make_shared<std::istringstream>("ab"), 2);
         WriteMember(w, L"f", [&] { w.WriteFile(file); });
       },
       "<f><Данные>YWI=</Данные></f>"},
  };
  for (const auto& c : cases) EXPECT_EQ(SoapOf(c.calls), c.xml) << c.name;

  // The stream's own number format is used, and left as it was.
  std::ostringstream out;
  // With precision 3 the first number prints as 3.14. The second asks for four decimals and prints
  // as 3.1416. The third prints as 2.72, which shows that the explicit format did not stay on the
  // stream. The three texts follow each other without separators.
  out.precision(3);
  SoapObjectWriter writer(out, Encoding::Utf8);
  writer.WriteDouble(3.14159, -1);
  writer.WriteDouble(3.14159, 4);
  writer.WriteDouble(2.71828, -1);
  EXPECT_EQ(out.str(), "3.143.14162.72");
  EXPECT_EQ(out.precision(), 3);
  EXPECT_EQ(writer.GetCustomWriter(typeid(boost::uuids::uuid)), nullptr);
}

TEST(SoapObjectWriter, RefusesNamesAndTextsThatWouldChangeTheDocument) {
  // BeginMember takes a name with optional attributes. Refused are names that would open another
  // tag, start with a digit or be empty, attributes without a value or without quotes, < or &
  // inside a value, attributes not separated by a blank, and control characters.
  const wchar_t* const names[] = {L"a><b", L"a b=\"x\"><c", L"1a", L"", L"a b", L"a b=x",
                                  L"a b=\"<\"", L"a b=\"&amp;\"", L"a b=\"x\"c=\"y\"", L"a\u0001"};
  for (const wchar_t* name : names) {
    std::ostringstream out;
    SoapObjectWriter writer(out, Encoding::Utf8);
    EXPECT_THROW(writer.BeginMember(name), quor::rpc::InvalidParams) << quor::ToUtf8(name);
    // The check has to come before the first character is written, so a refused name leaves not
    // even an opening bracket behind.
    EXPECT_EQ(out.str(), "");
  }
  // Allowed are Cyrillic letters, an underscore at the start, dots, hyphens, digits and colons
  // after the first character, and several attributes in double quotes whose values contain
  // blanks.
  for (const wchar_t* name : {L"a", L"Имя", L"_x.y-z:1", L"m xmlns=\"urn:x\" a=\"b c\""}) {
    EXPECT_NO_THROW(SoapOf([&](auto& w) { w.BeginMember(name); })) << quor::ToUtf8(name);
  }
  // XML 1.0 excludes these characters even as numeric references, so they can only be refused. The
  // null is built by count, as a literal would give an empty string.
  for (const std::wstring& text : {std::wstring(L"a\u0001"), std::wstring(L"\uFFFE"),
                                  std::wstring(1, L'\0'), std::wstring(L"ok\x1Bno")}) {
    std::ostringstream out;
    SoapObjectWriter writer(out, Encoding::Utf8);
    writer.BeginArray();
    // The array tag is already out at this point. The comparison shows that a refused item adds
    // nothing, not even the opening tag of its value element.
    const std::string before = out.str();
    EXPECT_THROW(writer.WriteString(text), quor::rpc::InvalidParams);
    EXPECT_EQ(out.str(), before);
  }
}

// One random parameter value; kind decides which of the fields count.
struct Tree {
  // The order matters: the two containers come last, so that picking among the first six kinds
  // gives only values without children.
  enum Kind { kNull, kBool, kInt, kText, kBinary, kFile, kArray, kObject } kind = kNull;
  // Also serves kBool, where an odd number means true.
  std::int64_t number = 0;
  // For a file this is the name, and empty means that the file has none.
  std::wstring text;
  std::string bytes;
  std::vector<std::pair<std::wstring, Tree>> items;  // names unused in arrays
};

class TreeMaker {
 public:
  // The seed fixes the tree, so a failing document can be built again from its number.
  TreeMaker(unsigned seed, bool cp1251) : random_(seed), cp1251_(cp1251) {}

  Tree Make(int depth) {
    Tree tree;
    // From depth 4 on only the first six kinds can be drawn, which ends the recursion: containers
    // occur at depths 0 to 3.
    tree.kind = static_cast<Tree::Kind>(Pick(depth > 3 ? 6 : 8));
    switch (tree.kind) {
      case Tree::kBool:
      // Shifting by 0 to 62 bits spreads the sizes from full 64-bit values down to the range -2 to
      // 1, with both signs.
      case Tree::kInt: tree.number = static_cast<std::int64_t>(random_()) >> Pick(63); break;
      case Tree::kText: tree.text = Text(); break;
      case Tree::kBinary: tree.bytes = Bytes(); break;
      case Tree::kFile:
        tree.text = Pick(2) ? Text() : L"";
        tree.bytes = Bytes();
        break;
      case Tree::kArray:
        // Between 0 and 3 items, so empty arrays are covered too.
        for (int n = Pick(4); n > 0; --n) tree.items.emplace_back(L"", Make(depth + 1));
        break;
      case Tree::kObject:
        // At least one member: an object has no element of its own, so without members nothing in
        // the XML would tell it from a null.
        for (int n = 1 + Pick(4); n > 0; --n) tree.items.emplace_back(Name(), Make(depth + 1));
        break;
      default: break;
    }
    return tree;
  }

 private:
  // Gives 0 to n - 1, so n must be at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  std::wstring Text() {
    // All of these characters exist in Windows-1251. Carriage return is left out, because an XML
    // parser turns it into a newline and the texts would no longer match.
    static const std::wstring chars = L"abcXYZ019 &<>'\"\t\nАБВЯабвяЁё№«»";
    static const std::wstring wide = L"\u00E9\u4E2D\U0001F600";
    std::wstring text;
    for (int n = Pick(10); n > 0; --n) {
      // Characters outside Windows-1251 are mixed in only for UTF-8 documents, at about one in
      // six.
      if (!cp1251_ && Pick(6) == 0) {
        text += wide[Pick(static_cast<int>(wide.size()))];
      } else {
        text += chars[Pick(static_cast<int>(chars.size()))];
      }
    }
    return text;
  }
  std::wstring Name() {
    static const wchar_t* const names[] = {L"a", L"Имя", L"x_1", L"data.item", L"v-2", L"Ёлка"};
    // The bound must equal the number of names above. Names may repeat within one object, which
    // the comparison allows because it goes by position.
    return names[Pick(6)];
  }
  std::string Bytes() {
    // Between 0 and 19 bytes of any value, nulls included, so empty data is tested as well.
    std::string bytes(Pick(20), '\0');
    for (char& b : bytes) b = static_cast<char>(random_());
    return bytes;
  }

  std::mt19937_64 random_;
  bool cp1251_;
};

// Writes only the value; the caller has already opened the member or array that holds it.
void WriteTree(const Tree& tree, IObjectWriter& w) {
  switch (tree.kind) {
    case Tree::kNull: w.WriteNull(); break;
    case Tree::kBool: w.WriteBool(tree.number % 2 != 0); break;
    case Tree::kInt: w.WriteInt64(tree.number); break;
    case Tree::kText: w.WriteString(tree.text); break;
    case Tree::kBinary: {
      std::istringstream data(tree.bytes);
      w.WriteBinary(data);
      break;
    }
    case Tree::kFile: {
      quor::RpcFile file;
      if (!tree.text.empty()) file.SetName(tree.text);
      // The size is handed over with the stream and must equal the number of bytes in it.
      file.SetStream(std::make_shared<std::istringstream>(tree.bytes), tree.bytes.size());
      w.WriteFile(file);
      break;
    }
    case Tree::kArray:
      w.BeginArray();
      for (const auto& item : tree.items) WriteTree(item.second, w);
      w.EndArray();
      break;
    case Tree::kObject:
      w.BeginObject();
      for (const auto& [name, value] : tree.items) {
        w.BeginMember(name);
        WriteTree(value, w);
        w.EndMember(name);
      }
      w.EndObject();
      break;
  }
}

// The tree as python compares it: scalars as the texts the XML holds, binary data as
// ["\0bytes", hex], files as their members, arrays as lists, objects as lists of pairs.
void WriteExpected(const Tree& tree, IObjectWriter& w) {
  // The leading null keeps the marker apart from real data, since the SOAP writer refuses null
  // characters in text. The byte 0x61 is expected as the list of the marker and "61".
  auto bytes = [&](const std::string& b) {
    w.BeginArray();
    w.WriteString(std::wstring(1, L'\0') + L"bytes");
    const std::string hex = quor::LowerHex(b);
    w.WriteString(std::wstring(hex.begin(), hex.end()));
    w.EndArray();
  };
  auto pair = [&](const std::wstring& name, const std::function<void()>& value) {
    w.BeginArray();
    w.WriteString(name);
    value();
    w.EndArray();
  };
  switch (tree.kind) {
    case Tree::kNull: w.WriteString(L""); break;
    // A negative odd number leaves the remainder -1, which also counts as true, in agreement with
    // WriteTree.
    case Tree::kBool: w.WriteString(tree.number % 2 ? L"true" : L"false"); break;
    case Tree::kInt: w.WriteString(std::to_wstring(tree.number)); break;
    case Tree::kText: w.WriteString(tree.text); break;
    case Tree::kBinary: bytes(tree.bytes); break;
    case Tree::kFile:
      w.BeginArray();
      // Seven characters are the null and the six letters of the word. The marker is needed
      // because objects and arrays both become lists in the expected JSON.
      w.WriteString(std::wstring(L"\0object", 7));
      // The name comes before the data because members are compared in order, and it is left out
      // for an empty text just as WriteTree leaves it unset.
      if (!tree.text.empty()) pair(L"ИмяФайла", [&] { w.WriteString(tree.text); });
      pair(L"Данные", [&] { bytes(tree.bytes); });
      w.EndArray();
      break;
    case Tree::kArray:
      w.BeginArray();
      for (const auto& item : tree.items) WriteExpected(item.second, w);
      w.EndArray();
      break;
    case Tree::kObject:
      w.BeginArray();
      w.WriteString(std::wstring(L"\0object", 7));
      for (const auto& [name, value] : tree.items) pair(name, [&] { WriteExpected(value, w); });
      w.EndArray();
      break;
  }
}

// same() returns None when the element matches and otherwise the path and kind of the first
// difference. The markers are tested before the plain list, or a marked list would be taken for an
// array. In this raw literal \0 reaches python as an escape, which python itself turns into the
// null character. An element without text counts as an empty string, which is what a null expects.
constexpr char kCompareSoapDocuments[] = R"(
import base64, json, sys
import xml.etree.ElementTree as ET
def same(elem, want, path):
    kids = list(elem)
    text = elem.text or ''
    if isinstance(want, str):
        return None if not kids and text == want else path + ': text %r %r' % (text, want)
    if want and want[0] == '\0bytes':
        return None if not kids and base64.b64decode(text, validate=True).hex() == want[1] else path + ': bytes'
    if want and want[0] == '\0object':
        members = want[1:]
        if len(kids) != len(members):
            return path + ': members %d %d' % (len(kids), len(members))
        for kid, (name, value) in zip(kids, members):
            if kid.tag != name:
                return path + ': name ' + kid.tag + ' ' + name
            problem = same(kid, value, path + '/' + name)
            if problem:
                return problem
        return None
    if len(kids) != 1 or kids[0].tag != 'array':
        return path + ': no array'
    items = list(kids[0])
    if len(items) != len(want):
        return path + ': items %d %d' % (len(items), len(want))
    for i, (item, value) in enumerate(zip(items, want)):
        if item.tag != 'value':
            return path + ': item tag'
        problem = same(item, value, path + '/%d' % i)
        if problem:
            return problem
    return None
for line in sys.stdin:
    xml_path, want_path = line.split()
    root = ET.parse(xml_path).getroot()
    want = json.loads(open(want_path, 'rb').read().decode('utf-8'))
    body = root.find('{http://schemas.xmlsoap.org/soap/envelope/}Body')
    call = list(body)[0]
    print(same(call.find('p'), want, '') or 'ok')
)";

TEST(SoapObjectWriter, RandomParameterTreesReadBackByPython) {
  quor::testing_support::TempDir dir("quor-soap");
  std::vector<std::string> lines;
  for (int document = 0; document < 40; ++document) {
    // The encodings alternate: even documents are UTF-8, odd ones Windows-1251.
    const bool cp1251 = document % 2 == 1;
    TreeMaker maker(4000 + document, cp1251);
    Tree tree = maker.Make(0);
    std::ostringstream out;
    // The envelope is pure ASCII, so these bytes are right in both encodings. The soap prefix must
    // be bound to the same namespace that the script uses to find Body.
    out << "<?xml version=\"1.0\" encoding=\"" << (cp1251 ? "windows-1251" : "utf-8") << "\"?>"
        << "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:ns=\"urn:test\"><soap:Body><Call>";
    {
      SoapObjectWriter writer(out, cp1251 ? Encoding::Windows1251 : Encoding::Utf8);
      writer.BeginMember(L"p");
      WriteTree(tree, writer);
      writer.EndMember(L"p");
    }
    out << "</Call></soap:Body></soap:Envelope>";
    const std::string xml_path = dir.File("doc" + std::to_string(document) + ".xml");
    std::ofstream(xml_path, std::ios::binary) << out.str();
    std::ostringstream expected;
    {
      // The expected value is UTF-8 whatever the document's encoding, because the script decodes
      // this file as UTF-8.
      quor::rpc::JsonObjectWriter writer(expected, Encoding::Utf8);
      WriteExpected(tree, writer);
    }
    const std::string want_path = dir.File("want" + std::to_string(document) + ".json");
    std::ofstream(want_path, std::ios::binary) << expected.str();
    // The script splits each line at blanks, so neither path may contain one.
    lines.push_back(xml_path + " " + want_path);
  }
  const auto results = quor::testing_support::RunPython(kCompareSoapDocuments, lines);
  ASSERT_EQ(results.size(), lines.size());
  // The message names the two files; the number in doc7.xml, for instance, leads to seed 4007.
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(results[i], "ok") << lines[i];
}

}  // namespace
