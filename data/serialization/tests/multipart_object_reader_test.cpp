// The multipart reader: bodies made by python3's email package read with the names, content
// types and bytes python sees; bodies of the multipart writer read back through "href"; the
// split's faults; names from the part headers; references and files; the concealing print.
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/runtime/rpc_exception.h"
#include "core/text/encoding.h"
#include "core/text/tests/support/python_oracle.h"
#include "core/values/rpc_file.h"
#include "data/serialization/json_multipart_object_writer.h"
#include "data/serialization/multipart_object_reader.h"
#include "gtest/gtest.h"

namespace {

using quor::IObjectReader;
using quor::RpcFile;
using quor::StringView;
using quor::rpc::MultipartBody;
using quor::rpc::RootJsonMultipartObjectReader;

// Turns the hex text printed by the Python script back into bytes, two digits at a time, so "0d0a"
// becomes CR LF. Empty input gives an empty string, and an odd last digit is dropped because the
// loop needs a full pair. Text that starts with no hex digit makes std::stoi throw, which fails
// the running test.
std::string MpFromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::wstring MpWide(const std::string& utf8) { return quor::FromUtf8(quor::BinaryStringView(utf8)); }

// The details of the ParseError the construction raises, or "" when it succeeds.
std::wstring MpConstructionError(const std::wstring& content_type, const std::string& body) {
  try {
    // Construction alone does the splitting, the search for the request part and the JSON parse,
    // so faults of all three surface here without a single read.
    RootJsonMultipartObjectReader root(content_type, body);
  } catch (const quor::rpc::ParseError& e) {
    // A position inside the JSON is told in the details text only, as in "Parse error (offset 5)"
    // for {"a":}, while Offset() must say it has none. The check is non-fatal, so the details are
    // still returned for comparison.
    EXPECT_FALSE(e.Offset().second) << "a multipart parse error carries an offset";
    return e.Details();
  }
  return L"";
}

// Runs a read and returns the details of the InvalidParams it raises, or an empty string when it
// succeeds. Any other exception type passes through and fails the test, so a matching text also
// proves the type.
std::wstring MpReadError(const std::function<void()>& call) {
  try {
    call();
  } catch (const quor::rpc::InvalidParams& e) {
    return e.Details();
  }
  return L"";
}

// A body of parts, each given as its header lines and its content.
std::string MpBody(const std::string& boundary,
                   const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string body;
  for (const auto& [headers, content] : parts) {
    // The headers must bring their own final CR LF; the one added after them forms the empty line
    // that ends the header block. With boundary "b", headers "H: 1\r\n" and content "x" this gives
    // "--b\r\nH: 1\r\n\r\nx\r\n". The last CR LF belongs to the delimiter that follows, not to the
    // content.
    body += "--" + boundary + "\r\n" + headers + "\r\n" + content + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

// The part with this name is taken as the JSON request; a body without it is refused, as the "no
// request part" case shows. The name stands as raw UTF-8 bytes, and the line ends in CR LF so that
// further header lines can be appended before MpBody adds the empty line.
const std::string kMpRequestHead = "Content-Disposition: form-data; name=\"Запрос\"\r\n";

// Python both builds each body and parses it again, and the second result is the expectation, so
// the reader is held to an independent reading of the same bytes. Names, types and contents travel
// as hex because line-based output could not carry binary data. A "-" stands for an empty field,
// which the stream extraction below would otherwise skip, shifting the fields after it.
TEST(MultipartObjectReader, ReadsBodiesAsPythonsEmailPackageSeesThem) {
  // Each case: a request part referring to every binary part by name, and the binary parts.
  const std::string script = R"PY(
import random, json, sys
from email.message import EmailMessage
from email.policy import HTTP
from email.parser import BytesParser

def part(data, maintype, subtype, params=None, **disposition):
    p = EmailMessage(policy=HTTP)
    p.set_content(data, maintype, subtype, cte='binary', params=params or {})
    p.add_header('Content-Disposition', 'form-data', **disposition)
    return p

def case(boundary, charset, files):
    rnd = random.Random(len(files) * 7 + len(boundary))
    msg = EmailMessage(policy=HTTP)
    msg.set_type('multipart/related')
    msg.set_boundary(boundary)
    request = {'result': {'text': 'Привет, мир', 'files': [
        {'Данные': {'href': name}, 'Ид': 'id-' + str(i)} for i, (name, _, _) in enumerate(files)],
        'binaries': [{'href': name} for (name, _, _) in files]}}
    text = json.dumps(request, ensure_ascii=False).encode(charset)
    msg.attach(part(text, 'application', 'json', {'charset': charset}, name='Запрос'))
    for name, file_name, content_type in files:
        data = bytes(rnd.randrange(256) for _ in range(3000)) + \
            b'\r\n-- not the delimiter\r\nxx--' + boundary.encode() + b'yy\r\n--' + boundary[:-1].encode() + b'z'
        main, sub = content_type.split('/')
        msg.attach(part(data, main, sub, name=name, filename=file_name))
    body = msg.as_bytes(policy=HTTP).split(b'\r\n\r\n', 1)[1]
    print('CASE', msg.get_content_type() + '; boundary="' + boundary + '"', body.hex())
    for p in BytesParser(policy=HTTP).parsebytes(b'Content-Type: ' + msg['Content-Type'].encode() + b'\r\n\r\n' + body).iter_parts():
        print('PART', p.get_param('name', header='content-disposition').encode().hex(),
              (p.get_filename() or '').encode().hex() or '-', str(p['content-type']).encode().hex(),
              p.get_payload(decode=True).hex() or '-')

case('bNd-42', 'utf-8', [('файл', 'отчёт.png', 'image/png'), ('2', 'data.bin', 'application/octet-stream')])
case('Граница'.encode('utf-8').hex()[:12], 'windows-1251', [('Вложение №1', 'Документ 2026.pdf', 'application/pdf')])
case('x' * 60, 'utf-8', [])
)PY";
  const std::vector<std::string> lines = quor::testing_support::RunPython(script, {});
  int cases = 0;
  // Each round takes one CASE line and the PART lines under it. The inner loop moves i as well, so
  // the increment here lands on the next CASE.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::istringstream head(lines[i]);
    std::string tag, content_type, body_hex;
    head >> tag;
    ASSERT_EQ(tag, "CASE") << lines[i];
    std::getline(head >> std::ws, content_type);
    // The content type has a space after its semicolon but the hex has none, so the last space is
    // the border between them. The hex must be copied out before the next line cuts the string
    // down to the content type.
    body_hex = content_type.substr(content_type.rfind(' ') + 1);
    content_type.resize(content_type.rfind(' '));
    ++cases;
    SCOPED_TRACE(content_type);
    struct PythonPart {
      std::wstring name, file_name, content_type;
      std::string bytes;
    };
    std::vector<PythonPart> expected;
    // The search from position 0 only is a prefix test, and looking at line i + 1 leaves the next
    // CASE line for the outer loop.
    while (i + 1 < lines.size() && lines[i + 1].rfind("PART", 0) == 0) {
      // Five characters are skipped: "PART" and its space.
      std::istringstream fields(lines[++i].substr(5));
      std::string name, file_name, type, bytes;
      fields >> name >> file_name >> type >> bytes;
      expected.push_back({MpWide(MpFromHex(name)),
                          file_name == "-" ? L"" : MpWide(MpFromHex(file_name)),
                          MpWide(MpFromHex(type)), bytes == "-" ? "" : MpFromHex(bytes)});
    }
    const std::string body = MpFromHex(body_hex);
    RootJsonMultipartObjectReader root(MpWide(content_type), body);

    // The 10 added is the length of boundary=" with its quote, so the position is that of the
    // first boundary character. The split is then run on its own beside the reader, which gives
    // access to the parts' names and raw contents.
    const std::size_t boundary_at = content_type.find("boundary=\"") + 10;
    MultipartBody split(
        MpWide(content_type.substr(boundary_at, content_type.size() - boundary_at - 1)));
    ASSERT_TRUE(split.Parse(body)) << quor::ToUtf8(split.ErrorText());
    // The request is counted too: Python attached it first, so expected[0] is the request and the
    // binary parts start at 1. The equal size also keeps the indexes of the loop below in range.
    ASSERT_EQ(split.Parts().size(), expected.size());
    for (std::size_t p = 0; p < expected.size(); ++p) {
      EXPECT_EQ(split.Parts()[p].name, expected[p].name);
      EXPECT_EQ(split.Parts()[p].file_name, expected[p].file_name);
      EXPECT_EQ(split.Parts()[p].content, expected[p].bytes);
    }

    std::wstring text;
    root.DoReadMember(L"result", [&](IObjectReader& result) {
      result.DoReadMember(L"text", [&](IObjectReader& value) { value.Read(text); });
      // Starts at 1 to step over the request part. The request lists its files in the order in
      // which they were attached, so the array position and the part position advance together.
      std::size_t index = 1;
      result.DoReadMember(L"files", [&](IObjectReader& files) {
        files.DoIterateArray([&](IObjectReader& file_reader) {
          // A fatal check inside a lambda leaves only that lambda; the iteration goes on with the
          // next element, and the failure is still recorded.
          ASSERT_LT(index, expected.size());
          const PythonPart& want = expected[index++];
          // In the JSON this value is an object holding a reference, yet it must present itself as
          // a scalar of kind file, since its reference leads to an existing part.
          EXPECT_EQ(file_reader.ValueKind(), IObjectReader::kScalar);
          EXPECT_EQ(file_reader.ScalarKind(), IObjectReader::kFile);
          RpcFile file;
          file_reader.Read(file);
          EXPECT_EQ(file.Name(), want.file_name);
          EXPECT_EQ(file.ContentType(), want.content_type);
          EXPECT_EQ(file.GetData(), want.bytes);
          EXPECT_EQ(file.Size(), want.bytes.size());
          // index was already advanced when want was taken, so the first file sees 2 here and
          // expects "id-0".
          EXPECT_EQ(file.Id(), L"id-" + std::to_wstring(index - 2));
        });
      });
      // Catches a file array that was iterated too briefly or not at all. In the case without
      // files both sides are 1.
      EXPECT_EQ(index, expected.size());
      // The second array names the same parts again, so a part must be readable more than once,
      // first as a file and now as plain bytes.
      index = 1;
      result.DoReadMember(L"binaries", [&](IObjectReader& binaries) {
        binaries.DoIterateArray([&](IObjectReader& binary) {
          std::ostringstream bytes;
          binary.Read(bytes);
          EXPECT_EQ(bytes.str(), expected[index++].bytes);
        });
      });
    });
    // The second case encodes its request in windows-1251, so this holds only if the JSON is
    // decoded by the charset of its own part. It also fails if the callbacks never ran, as text
    // would still be empty.
    EXPECT_EQ(text, L"Привет, мир");
  }
  // Without this count the test would pass when the script prints nothing, because the loop would
  // have no rounds.
  EXPECT_EQ(cases, 3);
}

TEST(MultipartObjectReader, ReadsTheMultipartWritersBodiesBack) {
  std::ostringstream out;
  // The first delimiter and the request part's headers are put into the stream by hand; the writer
  // then continues the same stream with the JSON and the remaining parts.
  out << "--Bound\r\n" << kMpRequestHead << "Content-Type: application/json\r\n\r\n";
  quor::rpc::JsonMultipartObjectWriter writer(out, quor::Encoding::Utf8);
  // The length is given because the text begins with a zero byte, at which a plain literal would
  // end. The 13 bytes are NUL, CR LF, "--Bound", CR LF and 0xFF. Index 3 is the first dash, so
  // after the change the line reads "x-Bound" and cannot end the part.
  std::string binary("\0\r\n--Bound\r\n\xFF", 13);
  binary[3] = 'x';  // a line that starts like a delimiter but is not one
  std::istringstream binary_stream(binary);
  RpcFile source;
  source.SetName(L"отчёт.txt");
  source.SetId(L"file-id");
  source.SetStream(std::make_shared<std::istringstream>(std::string("file\r\ncontent")), 13);
  writer.BeginObject();
  writer.BeginMember(L"result");
  writer.BeginArray();
  writer.WriteBinary(binary_stream);
  writer.WriteFile(source);
  writer.EndArray();
  writer.EndMember(L"result");
  writer.EndObject();
  // Must be the text already written by hand in the first delimiter and named by the content type
  // below; with a different one the reader could not split the body. It has to be set before
  // WriteParts, which writes the delimiters.
  writer.SetBoundary(L"Bound");
  writer.WriteParts();

  // Here the type is multipart/form-data and the boundary is unquoted, while the other tests use
  // multipart/related, mostly with quotes; both forms are accepted.
  RootJsonMultipartObjectReader root(L"multipart/form-data; boundary=Bound", out.str());
  root.DoReadMember(L"result", [&](IObjectReader& result) {
    result.DoReadElement(0, [&](IObjectReader& element) {
      std::ostringstream bytes;
      element.Read(bytes);
      EXPECT_EQ(bytes.str(), binary);
    });
    result.DoReadElement(1, [&](IObjectReader& element) {
      RpcFile file;
      element.Read(file);
      EXPECT_EQ(file.GetData(), "file\r\ncontent");
      EXPECT_EQ(file.Name(), L"отчёт.txt");
      EXPECT_EQ(file.Id(), L"file-id");
      // The source file was given no content type, so this value is the default it ends up with
      // after the round trip.
      EXPECT_EQ(file.ContentType(), L"application/octet-stream");
    });
  });
}

// The first loop checks only whether a body is accepted and with which details. The end of the
// test then looks into two accepted bodies, because acceptance alone does not show that a part
// kept its full content.
TEST(MultipartObjectReader, SplitFaultsAndBoundaryMatching) {
  const std::string request = "{\"result\":1}";
  const std::wstring type = L"multipart/related; boundary=\"bOuNd\"";
  struct Case {
    const char* title;
    std::wstring content_type;
    std::string body;
    std::wstring error;  // empty: accepted
  };
  const std::string good = MpBody("bOuNd", {{kMpRequestHead, request}});
  // The split is stricter than a general mail parser: even a lone CR LF ahead of the first
  // delimiter is a fault, as is a preamble or a part after the closing delimiter. It is lenient in
  // two ways: an extra "--" line after the end passes, and the boundary is compared without regard
  // to letter case, so "--BOUND" matches bOuNd. The two checks after the loop pick cases by
  // position, so new rows belong at the end.
  const Case cases[] = {
      {"well formed", type, good, L""},
      {"closing delimiter followed by -- and CR LF", type, good + "--\r\n", L""},
      {"CR LF before the first delimiter", type, "\r\n" + good,
       L"Блок данных multipart сообщения имеет некорректную структуру"},
      {"preamble text", type, "preamble\r\n" + good,
       L"После разделителя частей multipart сообщения отсутствует перенос строки"},
      {"no closing delimiter", type, "--bOuNd\r\n" + kMpRequestHead + "\r\n" + request + "\r\n",
       L"Некорректное окончание multipart сообщения: отсутствует завершающая "
       L"последовательность \"--\""},
      {"data after the closing delimiter", type, good + "--bOuNd\r\n\r\n\r\n",
       L"Некорректное окончание multipart сообщения: после завершающей последовательности \"--\" "
       L"имеются данные"},
      {"no request part", type, MpBody("bOuNd", {{"Content-Disposition: form-data; name=a\r\n", "x"}}),
       L"Среди частей не найден запрос"},
      {"no boundary", L"multipart/related", good, L"Multipart content type has no boundary"},
      {"empty boundary", L"multipart/related; boundary=\"\"", good,
       L"Multipart content type has no boundary"},
      {"empty body", type, "", L"Request body is empty"},
      {"boundary text inside a line of binary content", type,
       MpBody("bOuNd", {{kMpRequestHead, request},
                        {"Content-Disposition: form-data; name=b\r\n", "a--bOuNd\r\nz--bOuNd--x"}}),
       L""},
      {"upper-case boundary in the body", type, MpBody("BOUND", {{kMpRequestHead, request}}), L""},
      {"lower-case boundary in the body", L"multipart/related; boundary=BOUND",
       MpBody("bound", {{kMpRequestHead, request}}), L""},
      {"letters around the longest letterless run", L"multipart/related; boundary=ab1234cd",
       MpBody("AB1234cD", {{kMpRequestHead, request},
                           {"Content-Disposition: form-data; name=b\r\n",
                            "1234cd\r\n--ab1234cX\r\n--ab123\r\n1234"}}),
       L""},
      {"no line break after the delimiter", type, "--bOuNd  \r\n" + kMpRequestHead + "\r\n" +
                                                      request + "\r\n--bOuNd--",
       L"После разделителя частей multipart сообщения отсутствует перенос строки"},
      {"part not ended by a line break", type, "--bOuNd\r\n" + kMpRequestHead + "\r\n" + request,
       L"Блок данных multipart сообщения не завершен переносом строки"},
      {"headers without an empty line", type, "--bOuNd\r\n" + kMpRequestHead + "\r\n--bOuNd--",
       L"Блок данных multipart сообщения имеет некорректную структуру"},
      {"content missing after the empty line", type,
       "--bOuNd\r\n" + kMpRequestHead + "\r\n--bOuNd--",
       L"Блок данных multipart сообщения имеет некорректную структуру"},
      {"request that is not JSON", type, MpBody("bOuNd", {{kMpRequestHead, "{\"a\":}"}}),
       L"Parse error (offset 5): Invalid value."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(MpConstructionError(c.content_type, c.body), c.error);
  }

  // Binary parts keep the boundary texts that do not start a line or differ from it.
  MultipartBody split(L"bOuNd");
  // Index 10 is the case with boundary text inside a line. Both occurrences follow a letter,
  // "a--bOuNd" and "z--bOuNd--x", so neither opens a line and neither may split the part.
  ASSERT_TRUE(split.Parse(cases[10].body));
  const MultipartBody::Part* part = split.FindPart(L"b");
  // Fatal, because the next line dereferences the pointer.
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->content, "a--bOuNd\r\nz--bOuNd--x");
  MultipartBody near_misses(L"ab1234cd");
  // Index 13 holds the near misses of ab1234cd: "1234cd" without dashes, "--ab1234cX" with a wrong
  // last letter, "--ab123" cut short, and a bare "1234". The real delimiters are spelled AB1234cD
  // and still have to match.
  ASSERT_TRUE(near_misses.Parse(cases[13].body));
  // Two parts, the request and the binary one, mean that none of the near misses was taken for a
  // delimiter.
  ASSERT_EQ(near_misses.Parts().size(), 2u);
  EXPECT_EQ(near_misses.Parts()[1].content, "1234cd\r\n--ab1234cX\r\n--ab123\r\n1234");
}

TEST(MultipartObjectReader, NamesAndCharsetsFromPartHeaders) {
  struct Case {
    const char* title;
    std::string headers;
    std::wstring name;
    std::wstring file_name;
    quor::Encoding::Type charset;
  };
  // A name*= or filename*= value wins over the plain one when it decodes: %D1%84 gives "ф". A lone
  // %D1 is not complete UTF-8, so the plain "ok.bin" is used instead, and without a plain form the
  // raw text stays. File names are then cut to the last path segment, ".." becomes empty, and
  // control characters go, so "a%0D%0Ab%00.txt" ends as "ab.txt". A plain name follows the charset
  // of its part: bytes C8 EC FF in windows-1251 are "Имя".
  const Case cases[] = {
      {"plain forms", "Content-Disposition: form-data; name=\"a\"; filename=\"b.txt\"", L"a",
       L"b.txt", quor::Encoding::Utf8},
      {"extended forms win", "content-disposition: form-data; name=x; name*=UTF-8''%D0%97%D0%B0"
       "%D0%BF%D1%80%D0%BE%D1%81; filename=plain.txt; filename*=utf-8''%D1%84.txt",
       L"Запрос", L"ф.txt", quor::Encoding::Utf8},
      {"undecodable extended falls back to plain",
       "Content-Disposition: form-data; name=n; filename*=UTF-8''%D1; filename=\"ok.bin\"", L"n",
       L"ok.bin", quor::Encoding::Utf8},
      {"undecodable extended alone stays as it stood",
       "Content-Disposition: form-data; name=n; filename*=UTF-8''a b%zz", L"n",
       L"a b%zz", quor::Encoding::Utf8},
      {"path reduced to its base name",
       "Content-Disposition: form-data; name=n; filename=\"../../etc/passwd\"", L"n", L"passwd",
       quor::Encoding::Utf8},
      {"windows path", "Content-Disposition: form-data; name=n; filename=\"C:\\x\\a.txt\"", L"n",
       L"a.txt", quor::Encoding::Utf8},
      {"dot-dot only", "Content-Disposition: form-data; name=n; filename*=UTF-8''..", L"n", L"",
       quor::Encoding::Utf8},
      {"control characters dropped",
       "Content-Disposition: form-data; name=n; filename*=UTF-8''a%0D%0Ab%00.txt", L"n",
       L"ab.txt", quor::Encoding::Utf8},
      {"quoted semicolon", "Content-Disposition: form-data; name=\"a;b\"", L"a;b", L"",
       quor::Encoding::Utf8},
      {"windows-1251 plain name",
       "Content-Type: text/plain; charset=windows-1251\r\n"
       "Content-Disposition: form-data; name=\"\xC8\xEC\xFF\"",
       L"Имя", L"", quor::Encoding::Windows1251},
      {"charset UTF-8 keeps UTF-8",
       "Content-Type: text/plain; charset=UTF-8\r\nContent-Disposition: form-data; name=u", L"u",
       L"", quor::Encoding::Utf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    MultipartBody split(L"b");
    // The case headers lack their final CR LF, which is added here as MpBody needs it. The second
    // part supplies the request.
    ASSERT_TRUE(split.Parse(MpBody("b", {{c.headers + "\r\n", "x"}, {kMpRequestHead, "{}"}})))
        << quor::ToUtf8(split.ErrorText());
    // The part under test is taken by position and not by name, because in the case with extended
    // forms it is itself named "Запрос", like the request after it.
    EXPECT_EQ(split.Parts()[0].name, c.name);
    EXPECT_EQ(split.Parts()[0].file_name, c.file_name);
    EXPECT_EQ(split.Parts()[0].charset, c.charset);
  }
}

// One body holds good and broken references together. It is still accepted as a whole: a reference
// to the absent part 9 becomes an error only when that value is read.
TEST(MultipartObjectReader, ReferencesFilesAndTheirFaults) {
  const std::string body = MpBody(
      "b", {{kMpRequestHead,
             "{\"result\":{\"ok\":{\"Данные\":{\"href\":\"1\"},\"ИмяФайла\":\"named.txt\"},"
             "\"missing\":{\"Данные\":{\"href\":\"9\"}},\"extra\":{\"Данные\":{\"href\":\"1\",\"x\":1}},"
             "\"bin\":{\"href\":\"1\"},\"binmissing\":{\"href\":\"9\"},\"b64\":\"YWJj\",\"null\":null,"
             "\"num\":5,\"nodata\":{},\"datastr\":{\"Данные\":\"x\"},\"nohref\":{\"Данные\":{\"a\":1}},"
             "\"hrefnum\":{\"Данные\":{\"href\":1}}}}"},
            {"Content-Disposition: form-data; name=1; filename=part.txt\r\n"
             "Content-Type:  text/plain; charset=utf-8 \r\n",
             "part bytes"}});
  RootJsonMultipartObjectReader root(L"multipart/related; boundary=b", body);
  auto result = root.GetMember(L"result");
  // A value counts as a file when "Данные" holds nothing but an "href" to an existing part. With
  // part 9 absent, or with "x" beside "href", it stays an ordinary object.
  EXPECT_EQ(result->GetMember(L"ok")->ValueKind(), IObjectReader::kScalar);
  EXPECT_EQ(result->GetMember(L"ok")->ScalarKind(), IObjectReader::kFile);
  EXPECT_EQ(result->GetMember(L"missing")->ValueKind(), IObjectReader::kObject);
  EXPECT_EQ(result->GetMember(L"extra")->ValueKind(), IObjectReader::kObject);
  // A clone of an inner reader must still reach the parts, or the reference could not be resolved
  // and the kind would be an object. Only the root refuses cloning, as the end of the test shows.
  EXPECT_EQ(result->Clone()->GetMember(L"ok")->ScalarKind(), IObjectReader::kFile);

  RpcFile file;
  result->GetMember(L"ok")->Read(file);
  // "ИмяФайла" in the JSON takes precedence over the part's own filename, part.txt.
  EXPECT_EQ(file.Name(), L"named.txt");
  // The header has extra spaces before and after its value; they are trimmed, while the charset
  // parameter is kept.
  EXPECT_EQ(file.ContentType(), L"text/plain; charset=utf-8");
  EXPECT_EQ(file.GetData(), "part bytes");
  RpcFile extra;
  result->GetMember(L"extra")->Read(extra);  // other members beside "href" are allowed here
  // This value has no "ИмяФайла", so the name comes from the part header.
  EXPECT_EQ(extra.Name(), L"part.txt");

  // Gives the bytes read, or the error text behind a "!", so that one comparison tells a result
  // from a fault.
  auto bytes_of = [&](const wchar_t* name) {
    std::ostringstream out;
    const std::wstring error = MpReadError([&] { result->GetMember(name)->Read(out); });
    return error.empty() ? MpWide(out.str()) : L"!" + error;
  };
  EXPECT_EQ(bytes_of(L"bin"), L"part bytes");
  // A plain string is no reference but base64 text: "YWJj" decodes to "abc".
  EXPECT_EQ(bytes_of(L"b64"), L"abc");
  EXPECT_EQ(bytes_of(L"binmissing"), L"!The following part was not found in the request: 9");
  EXPECT_EQ(bytes_of(L"null"), L"!The type cannot be casted to binary data");
  EXPECT_EQ(bytes_of(L"num"), L"!The type cannot be casted to binary data");
  // A binary read wants "href" directly in the value. Here it sits one level down, under "Данные",
  // so the file form is refused although its part exists.
  EXPECT_EQ(bytes_of(L"ok"), L"!The type cannot be casted to binary data");

  // The rows fail one step further each time: the value is no object, "Данные" is absent, it is no
  // object, it has no usable "href", the part is absent. A numeric href of 1 counts as no
  // reference even though a part named "1" exists.
  const std::pair<const wchar_t*, std::wstring> file_faults[] = {
      {L"num", L"Reading error: file is not an object"},
      {L"nodata", L"Reading error: file does not have \"Данные\" field"},
      {L"datastr", L"Reading error: \"Данные\" filed is not an object"},
      {L"nohref", L"The reference to the file data was not found"},
      {L"hrefnum", L"The reference to the file data was not found"},
      {L"missing", L"При чтении файла не найдена часть 9"},
  };
  for (const auto& [name, error] : file_faults) {
    RpcFile target;
    EXPECT_EQ(MpReadError([&] { result->GetMember(name)->Read(target); }), error)
        << quor::ToUtf8(name);
  }
  EXPECT_EQ(MpReadError([&] { root.Clone(); }),
            L"RootJsonMultipartObjectReader can not be cloned");
}

// Conceals the listed names.
class MpConcealFilter : public quor::rpc::IConcealingUnparseFilter {
 public:
  explicit MpConcealFilter(std::set<std::wstring> concealed) : concealed_(std::move(concealed)) {}
  // Returning false asks for the value under this name to be masked.
  bool EnterKey(StringView name) override { return concealed_.count(name.str()) == 0; }
  // The decision depends on the name alone and not on the nesting, so there is nothing to undo on
  // the way out.
  void LeaveKey() override {}

 private:
  std::set<std::wstring> concealed_;
};

TEST(MultipartObjectReader, PrintsTheBodyWithConcealedPartsMasked) {
  // The request stands second in the body on purpose: part 1 comes before the JSON that tells
  // whether it must be masked.
  const std::string body = MpBody(
      "b", {{"Content-Disposition: form-data; name=1\r\n", "secret bytes"},
            {kMpRequestHead + "Content-Type: application/json\r\n",
             "{\"secret\":{\"Данные\":{\"href\":\"1\"}},\"open\":{\"href\":\"2\"},\"pin\":7}"},
            {"Content-Disposition: form-data; name=2\r\n", "open \xFF bytes"}});
  RootJsonMultipartObjectReader root(L"multipart/related; boundary=b", body);
  MpConcealFilter filter({L"secret", L"pin"});
  std::wostringstream out;
  static_cast<const quor::rpc::IConcealingUnparser&>(root).Unparse(out, filter);
  // The request is printed first and the other parts follow in body order. Part 1 is masked
  // because the concealed "secret" refers to it, and the number under "pin" is replaced by the
  // same text as a string. Part 2 is referred to from "open" and stays readable, with its byte
  // 0xFF, which is not valid UTF-8, shown as U+FFFD. No CR LF follows the closing delimiter.
  EXPECT_EQ(out.str(),
            L"--b\r\nContent-Disposition: form-data; name=\"Запрос\"\r\n"
            L"Content-Type: application/json\r\n\r\n"
            L"{\"secret\":\"Конфиденциальные данные\",\"open\":{\"href\":\"2\"},"
            L"\"pin\":\"Конфиденциальные данные\"}\r\n"
            L"--b\r\nContent-Disposition: form-data; name=1\r\n\r\nКонфиденциальные данные\r\n"
            L"--b\r\nContent-Disposition: form-data; name=2\r\n\r\nopen \uFFFD bytes\r\n"
            L"--b--");
}

}  // namespace
