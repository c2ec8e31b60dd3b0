// The SOAP reader: value kinds and arrays, typed reads and their errors, the protocol attribute,
// file objects, malformed and too deep documents, values written by the SOAP writer read back,
// readers that outlive their root, and the concealing print read by python3.
#include "data/serialization/soap_object_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/runtime/rpc_exception.h"
#include "core/text/encoding.h"
#include "core/text/from_string.h"
#include "core/text/tests/support/python_oracle.h"
#include "core/values/rpc_file.h"
#include "data/records/tests/cell_support.h"
#include "data/serialization/soap_object_writer.h"

namespace {

using quor::IObjectReader;
using quor::rpc::RootSoapObjectReader;

// The stream is destroyed on return, so the returned reader cannot depend on it. xmlns is filled
// only after a successful parse; when Parse throws, the caller's string keeps its old value.
std::unique_ptr<RootSoapObjectReader> ParseSoapText(const std::wstring& xml, std::wstring* xmlns = nullptr) {
  std::wistringstream in(xml);
  std::wstring ns;
  auto root = RootSoapObjectReader::Parse(in, ns);
  if (xmlns) *xmlns = ns;
  return root;
}

// The reader of the document element.
std::unique_ptr<IObjectReader> Element(const std::wstring& xml) {
  // The root dies when this function returns, and the callback only lends its reader, so a clone
  // is kept. The result is null if the root visits no element.
  auto root = ParseSoapText(xml);
  std::unique_ptr<IObjectReader> element;
  root->DoIterateObject([&](quor::StringView, IObjectReader& reader) { element = reader.Clone(); });
  return element;
}

TEST(SoapObjectReader, ValueKindsAndArrays) {
  const struct {
    const wchar_t* xml;
    int kind;
    // Compared only in the kArray rows.
    std::size_t items;
  } cases[] = {
      {L"<a></a>", IObjectReader::kNull, 0},
      {L"<a/>", IObjectReader::kNull, 0},
      {L"<a>x</a>", IObjectReader::kScalar, 0},
      {L"<list><item>1</item><item>2</item></list>", IObjectReader::kArray, 2},
      {L"<list><item>1</item></list>", IObjectReader::kObject, 1},
      {L"<list><Array><value>1</value></Array></list>", IObjectReader::kArray, 1},
      {L"<list><array></array></list>", IObjectReader::kArray, 0},
      {L"<l a=\"1\"><i>1</i><i>2</i></l>", IObjectReader::kArray, 2},
      {L"<l a=\"1\"><array><v>1</v><v>2</v></array></l>", IObjectReader::kObject, 1},
      {L"<l><!--c--><i>1</i><i>2</i><i>3</i></l>", IObjectReader::kArray, 3},
      {L"<l><i>1</i><I>2</I></l>", IObjectReader::kObject, 2},
      {L"<l><a>1</a><b>2</b><a>3</a></l>", IObjectReader::kObject, 3},
  };
  for (const auto& c : cases) {
    auto element = Element(c.xml);
    ASSERT_TRUE(element) << quor::ToUtf8(c.xml);
    EXPECT_EQ(element->ValueKind(), c.kind) << quor::ToUtf8(c.xml);
    // Holds for every row, the scalar one included: XML text carries no type, so the typed reads
    // decide how to interpret it.
    EXPECT_EQ(element->ScalarKind(), IObjectReader::kNoScalar);
    if (c.kind == IObjectReader::kArray) {
      std::size_t visited = 0;
      element->DoIterateArray([&](IObjectReader&) { ++visited; });
      EXPECT_EQ(visited, c.items) << quor::ToUtf8(c.xml);
      // Indexes start at zero, so the item count itself is the first index that does not exist.
      EXPECT_EQ(element->HasElement(c.items), false);
      // Without this guard the empty array would compute 0 - 1 in an unsigned type and ask for an
      // enormous index.
      if (c.items) {
        EXPECT_TRUE(element->HasElement(c.items - 1));
      }
    }
  }
  auto array = Element(L"<l><i>a</i><i>b</i></l>");
  std::wstring text;
  array->DoReadElement(1, [&](IObjectReader& item) { item.Read(text); });
  EXPECT_EQ(text, L"b");
  try {
    // Two items have the indexes 0 and 1, so 2 is just past the end; the read must throw and not
    // skip the callback silently.
    array->DoReadElement(2, [](IObjectReader&) {});
    ADD_FAILURE() << "no error";
  } catch (const quor::Exception& e) {
    EXPECT_EQ(e.Details(), L"SoapObjectReader::Iterator::Get() out of range");
    EXPECT_EQ(e.ErrorCode(), -1);
  }

  // Namespace prefixes are dropped from names: soap:Envelope is found as Envelope. Letter case
  // still counts, so Body exists and body does not. Attributes, here the xmlns:soap declaration,
  // appear under the member "<xmlattr>".
  auto root = ParseSoapText(L"<soap:Envelope xmlns:soap=\"urn:s\"><soap:Body>b</soap:Body></soap:Envelope>");
  auto envelope = root->GetMember(L"Envelope");
  EXPECT_TRUE(envelope->HasMember(L"Body"));
  EXPECT_FALSE(envelope->HasMember(L"body"));
  EXPECT_TRUE(envelope->HasMember(L"<xmlattr>"));
  envelope->GetMember(L"Body")->Read(text);
  EXPECT_EQ(text, L"b");
  try {
    // A missing member throws instead of giving a null reader. The details carry the name asked
    // for, and both halves of the offset are zero.
    envelope->GetMember(L"body");
    ADD_FAILURE() << "no error";
  } catch (const quor::rpc::ParseError& e) {
    EXPECT_EQ(e.Details(), L"body");
    EXPECT_EQ(e.Offset(), std::make_pair(std::size_t{0}, std::size_t{0}));
  }
}

TEST(SoapObjectReader, TypedReads) {
  std::int64_t i = 0;
  // Blanks around a number are dropped before it is parsed, while the string read further down
  // returns its text with the blanks kept.
  Element(L"<a>  12 </a>")->Read(i);
  EXPECT_EQ(i, 12);
  std::uint64_t u = 0;
  // The largest 64-bit unsigned value, 2^64 - 1, which a detour through a signed type could not
  // hold.
  Element(L"<a>18446744073709551615</a>")->Read(u);
  EXPECT_EQ(u, 18446744073709551615u);
  double d = 0;
  Element(L"<a> 2.5 </a>")->Read(d);
  EXPECT_EQ(d, 2.5);
  std::wstring untrimmed;
  Element(L"<a>  x </a>")->Read(untrimmed);
  EXPECT_EQ(untrimmed, L"  x ");

  const struct {
    std::function<void(IObjectReader&)> read;
    const wchar_t* details;
  } empty_cases[] = {
      {[](IObjectReader& r) { std::int64_t v; r.Read(v); }, L"Value of Int64 type cannot be null"},
      {[](IObjectReader& r) { std::uint64_t v; r.Read(v); }, L"Value of UInt64 type cannot be null"},
      {[](IObjectReader& r) { double v; r.Read(v); }, L"Value of long type cannot be null"},
  };
  for (const auto& c : empty_cases) {
    // Blanks alone count as null for a number: the error is InvalidParams with the type's text,
    // not the DeStringifyError that a malformed number such as 12x gives.
    auto element = Element(L"<a>  </a>");
    try {
      c.read(*element);
      ADD_FAILURE() << "no error";
    } catch (const quor::rpc::InvalidParams& e) {
      EXPECT_EQ(e.Details(), c.details);
    }
  }
  std::int64_t not_a_number = 0;
  // The whole text must be a number; the leading 12 is not accepted on its own.
  EXPECT_THROW(Element(L"<a>12x</a>")->Read(not_a_number), quor::DeStringifyError);

  for (const auto& [text, expected] : {std::pair{L"<a> TRUE </a>", true}, std::pair{L"<a>1</a>", true},
                                       std::pair{L"<a>0</a>", false}, std::pair{L"<a>False</a>", false}}) {
    // Starting from the opposite value makes a read that leaves the variable untouched fail.
    bool value = !expected;
    Element(text)->Read(value);
    EXPECT_EQ(value, expected) << quor::ToUtf8(text);
  }
  // The text is lowercased before it is compared, so the details show yes for YES. An empty
  // element is a ParseError with empty details here, unlike the numbers, which report
  // InvalidParams.
  for (const auto& [text, lowered] : {std::pair{L"<a>YES</a>", L"yes"}, std::pair{L"<a></a>", L""}}) {
    bool value = false;
    try {
      Element(text)->Read(value);
      ADD_FAILURE() << "no error";
    } catch (const quor::rpc::ParseError& e) {
      EXPECT_EQ(e.Details(), lowered);
    }
  }
  std::ostringstream bytes;
  // Reading into a stream decodes Base64: YWJj becomes the three bytes abc.
  Element(L"<a>YWJj</a>")->Read(bytes);
  EXPECT_EQ(bytes.str(), "abc");
}

TEST(SoapObjectReader, ProtocolAndNamespaceOfTheResponseElement) {
  // The version falls back to 1 when the attribute is absent, is not a number, or, like
  // 99999999999, does not fit a 32-bit integer. None of these cases is an error.
  const struct {
    const wchar_t* attributes;
    int version;
    const wchar_t* xmlns;
  } cases[] = {
      {L" xmlns=\"urn:svc\" protocol=\"5\"", 5, L"urn:svc"},
      {L" protocol=\"abc\"", 1, L""},
      {L" protocol=\"99999999999\"", 1, L""},
      {L"", 1, L""},
  };
  for (const auto& c : cases) {
    std::wstring xmlns = L"left over";
    // Both values come from Answer, the first element inside Body. The envelope's own declaration,
    // urn:e, must not be reported as the namespace.
    auto root = ParseSoapText(std::wstring(L"<s:Envelope xmlns:s=\"urn:e\"><s:Body><Answer") + c.attributes +
                          L"><x>1</x></Answer></s:Body></s:Envelope>",
                      &xmlns);
    EXPECT_EQ(root->ProtocolVersion(), c.version) << quor::ToUtf8(c.attributes);
    EXPECT_EQ(xmlns, c.xmlns);
    // Body is above the element that carries the attribute, yet its reader gives the same version,
    // so the value holds for the whole document.
    EXPECT_EQ(root->GetMember(L"Envelope")->GetMember(L"Body")->ProtocolVersion(), c.version);
  }
}

TEST(SoapObjectReader, FileObjects) {
  quor::RpcFile file;
  // The size is that of the decoded data: 3 bytes, not the 4 Base64 characters.
  Element(L"<f><Ид>7</Ид><ИмяФайла>a.txt</ИмяФайла><Данные>YWJj</Данные></f>")->Read(file);
  EXPECT_EQ(file.Id(), L"7");
  EXPECT_EQ(file.Name(), L"a.txt");
  EXPECT_EQ(file.Size(), 3u);
  EXPECT_EQ(file.GetData(), "abc");

  quor::RpcFile missing;
  try {
    // The data member is the one that may not be missing. The next case has neither identifier nor
    // name and still gets as far as decoding.
    Element(L"<f><ИмяФайла>a</ИмяФайла></f>")->Read(missing);
    ADD_FAILURE() << "no error";
  } catch (const quor::rpc::InvalidParams& e) {
    EXPECT_EQ(e.Details(), L"Reading error: file is not serialized properly");
  }

  // Must exist before the failing read, or the record counted at the end would not be captured.
  quor::testing::LogCapture log;
  quor::RpcFile broken;
  try {
    Element(L"<f><Данные>@@@</Данные></f>")->Read(broken);
    ADD_FAILURE() << "no error";
  } catch (const quor::rpc::InvalidParams& e) {
    // The details name the actual cause, while the message stays general. The cause must also
    // reach the log exactly once, which the count below checks.
    EXPECT_EQ(e.Details(), L"Base64 decoding error");
    EXPECT_EQ(e.ErrorCode(), -1);
    EXPECT_EQ(e.Message(), L"An internal server error occurred.\nPlease try again later.");
  }
  EXPECT_EQ(
      std::count_if(log.records().begin(), log.records().end(),
                    [](const auto& record) { return record.second == L"Base64 decoding error"; }),
      1);
}

TEST(SoapObjectReader, RefusedInput) {
  std::wistringstream at_end(L"");
  std::wstring xmlns;
  // Reading from the empty stream sets its end flag, so Parse receives a stream that is already
  // finished. That is an InvalidRequest, whereas malformed XML is a ParseError.
  at_end.get();
  EXPECT_THROW(RootSoapObjectReader::Parse(at_end, xmlns), quor::rpc::InvalidRequest);

  try {
    ParseSoapText(L"<a><b></a>");
    ADD_FAILURE() << "no error";
  } catch (const quor::rpc::ParseError& e) {
    // The wording belongs to the XML parser, so only its presence is checked.
    EXPECT_FALSE(e.Details().empty());
    EXPECT_EQ(e.Offset().second, 0u);
  }

  // Each start tag holds /> inside a quoted attribute value. A depth count that ignored quotes
  // would take every element as closed at once and never see the nesting. For depth 2 the text is
  // two such start tags followed by two end tags.
  auto nested = [](std::size_t depth) {
    std::wstring xml;
    for (std::size_t i = 0; i < depth; ++i) xml += L"<e a=\"/>\">";
    for (std::size_t i = 0; i < depth; ++i) xml += L"</e>";
    return xml;
  };
  // The limit is inclusive: kMaxSoapDepth levels pass and one more is refused.
  EXPECT_NO_THROW(ParseSoapText(nested(quor::rpc::kMaxSoapDepth)));
  EXPECT_THROW(ParseSoapText(nested(quor::rpc::kMaxSoapDepth + 1)), quor::rpc::ParseError);
  // Far beyond the limit the answer must still be a ParseError and not a stack exhausted by
  // recursion.
  EXPECT_THROW(ParseSoapText(nested(100000)), quor::rpc::ParseError);
}

TEST(SoapObjectReader, ValuesWrittenByTheWriterComeBack) {
  std::ostringstream out;
  // The writer produces only the parameters, so the envelope around them is put together by hand
  // here and closed after the block.
  out << "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"urn:e\"><s:Body><Call>";
  {
    quor::rpc::SoapObjectWriter writer(out, quor::Encoding::Utf8);
    writer.BeginMember(L"n");
    writer.WriteInt64(-42);
    writer.EndMember(L"n");
    writer.BeginMember(L"Текст");
    writer.WriteString(L"a & <b> 'c' \"d\" Ёж");
    writer.EndMember(L"Текст");
    writer.BeginMember(L"list");
    writer.BeginArray();
    writer.WriteInt64(1);
    writer.WriteNull();
    writer.BeginObject();
    writer.BeginMember(L"x");
    writer.WriteBool(true);
    writer.EndMember(L"x");
    writer.EndObject();
    // The length is given because the first byte is null, which would otherwise end the literal at
    // once.
    std::istringstream bytes(std::string("\0\x01\xFF", 3));
    writer.WriteBinary(bytes);
    writer.EndArray();
    writer.EndMember(L"list");
  }
  out << "</Call></s:Body></s:Envelope>";
  const std::wstring xml = quor::FromUtf8(out.str());
  // Parsing starts after the XML declaration: the position of ?> plus its two characters. The text
  // is already decoded to wide characters at this point.
  auto root = ParseSoapText(xml.substr(xml.find(L"?>") + 2));
  auto call = root->GetMember(L"Envelope")->GetMember(L"Body")->GetMember(L"Call");
  std::int64_t n = 0;
  call->GetMember(L"n")->Read(n);
  EXPECT_EQ(n, -42);
  std::wstring text;
  call->GetMember(L"Текст")->Read(text);
  EXPECT_EQ(text, L"a & <b> 'c' \"d\" Ёж");
  auto list = call->GetMember(L"list");
  ASSERT_EQ(list->ValueKind(), IObjectReader::kArray);
  std::vector<int> kinds;
  list->DoIterateArray([&](IObjectReader& item) { kinds.push_back(item.ValueKind()); });
  // The null comes back as an empty element that keeps its place, so the object is still at index
  // 2 and the binary data at 3. Binary data is a scalar to the reader, since it is only Base64
  // text, here AAH/.
  EXPECT_EQ(kinds, (std::vector<int>{IObjectReader::kScalar, IObjectReader::kNull,
                                     IObjectReader::kObject, IObjectReader::kScalar}));
  bool x = false;
  list->DoReadElement(2, [&](IObjectReader& item) { item.GetMember(L"x")->Read(x); });
  EXPECT_TRUE(x);
  std::ostringstream bytes;
  list->DoReadElement(3, [&](IObjectReader& item) { item.Read(bytes); });
  EXPECT_EQ(bytes.str(), std::string("\0\x01\xFF", 3));
}

TEST(SoapObjectReader, ReadersOutliveTheirRootAndClonesOwnTheirTree) {
  // Declared outside the block so that both outlive the root and the readers on the way to them.
  std::unique_ptr<IObjectReader> member;
  std::unique_ptr<IObjectReader> clone;
  {
    auto root = ParseSoapText(L"<r><a>1</a><b><c>deep</c></b></r>");
    // The path has to be set before Clone, because the clone is expected to carry it.
    root->SetPath(L"path");
    // The reader for r is a temporary that ends with this statement, so the member must keep the
    // tree alive by itself.
    member = root->GetMember(L"r")->GetMember(L"b");
    clone = root->Clone();
  }
  std::wstring text;
  member->GetMember(L"c")->Read(text);
  EXPECT_EQ(text, L"deep");
  EXPECT_EQ(clone->Path(), L"path");
  std::int64_t a = 0;
  clone->GetMember(L"r")->GetMember(L"a")->Read(a);
  EXPECT_EQ(a, 1);
  auto sub_clone = member->Clone();
  // The clone is used only after its source is gone, which shows that it does not lean on the
  // member's tree.
  member.reset();
  sub_clone->GetMember(L"c")->Read(text);
  EXPECT_EQ(text, L"deep");
}

class RecordingFilter : public quor::rpc::IConcealingUnparseFilter {
 public:
  bool EnterKey(quor::StringView name) override {
    calls.push_back(L"enter " + name.str());
    // Refuses one name only; false asks for the content of that key to be concealed.
    return name != quor::StringView(L"Пароль");
  }
  void LeaveKey() override { calls.push_back(L"leave"); }
  std::vector<std::wstring> calls;
};

TEST(SoapObjectReader, UnparseConcealsRefusedKeys) {
  auto root = ParseSoapText(
      L"<Ответ v=\"1\"><Логин>user</Логин><Пароль a=\"x\"><секрет>s3cr3t</секрет></Пароль></Ответ>");
  RecordingFilter filter;
  std::wostringstream out;
  root->Unparse(out, filter);
  const std::wstring printed = out.str();
  // The replaced element has no attributes left either: a="x" disappears together with the nested
  // secret.
  EXPECT_NE(printed.find(L"<Пароль>Конфиденциальные данные</Пароль>"), std::wstring::npos)
      << quor::ToUtf8(printed);
  EXPECT_EQ(printed.find(L"s3cr3t"), std::wstring::npos);
  EXPECT_NE(printed.find(L"encoding=\"utf-8\""), std::wstring::npos);
  // Attributes pass through the filter as well, under an enclosing "<xmlattr>" key. After the
  // refusal nothing below Пароль is offered, neither its attribute nor секрет, but LeaveKey is
  // still called, so every enter has its leave.
  EXPECT_EQ(filter.calls,
            (std::vector<std::wstring>{L"enter Ответ", L"enter <xmlattr>", L"enter v", L"leave",
                                       L"leave", L"enter Логин", L"leave", L"enter Пароль",
                                       L"leave"}));
  // The reader's own tree is unchanged.
  std::wstring secret;
  // Concealing may change only what is printed; the secret must remain readable through the same
  // root.
  root->GetMember(L"Ответ")->GetMember(L"Пароль")->GetMember(L"секрет")->Read(secret);
  EXPECT_EQ(secret, L"s3cr3t");

  quor::testing_support::TempDir dir("quor-soap-unparse");
  // The temporary stream closes at the end of the statement, so the file is complete before python
  // opens it. The bytes are UTF-8 to agree with the declaration checked above.
  std::ofstream(dir.File("printed.xml"), std::ios::binary) << quor::ToUtf8(printed);
  // Only the file's path goes through stdin, so line breaks in the printed document do not matter.
  const auto lines = quor::testing_support::RunPython(
      "import sys\n"
      "import xml.etree.ElementTree as ET\n"
      "root = ET.parse(sys.stdin.readline().strip()).getroot()\n"
      "print(root.tag, root.get('v'), root.find('Логин').text, root.find('Пароль').text)\n",
      {dir.File("printed.xml")});
  EXPECT_EQ(lines, (std::vector<std::string>{"Ответ 1 user Конфиденциальные данные"}));
}

}  // namespace
