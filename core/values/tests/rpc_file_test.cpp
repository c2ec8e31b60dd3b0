// The RPC file value: defaults, the disposition kept in step with the name, content streams,
// reading the content, and the stream operators.
#include "core/values/rpc_file.h"

#include <sstream>

#include "core/text/exception.h"
#include "core/text/from_string.h"
#include "core/values/detail/content_disposition.h"
#include "gtest/gtest.h"

namespace {

using quor::RpcFile;

// Most tests put a known byte string behind an RpcFile with this helper and SetStream, then check
// what the file reports and reads back. The declared size is passed separately from the stream, so
// tests can make the two disagree. Other tests cover the disposition text, which SetName rewrites
// through the parser and writer in detail, and the operators that fill a file from a stream or
// write it out.
std::shared_ptr<std::istream> Bytes(const std::string& text) {
  return std::make_shared<std::istringstream>(text);
}

TEST(RpcFile, Defaults) {
  RpcFile file;
  EXPECT_EQ(file.ContentType(), L"application/octet-stream");
  EXPECT_EQ(file.ContentDisposition(), L"attachment");
  EXPECT_EQ(file.Size(), 0u);
  ASSERT_NE(file.Stream(), nullptr);
  file.Stream()->setstate(std::ios::badbit);  // a size-0 file never reads its stream
  EXPECT_EQ(file.GetData(), "");
  EXPECT_EQ(file.ToString(), L"Файл размером 0 байт");
}

TEST(RpcFile, NameKeepsTheDispositionInStep) {
  // The rewritten name keeps the form it had. A quoted filename takes the new text as it is, while
  // filename* takes percent-encoded UTF-8: Б becomes %D0%91 and the space %20.
  const struct {
    const wchar_t* disposition;
    const wchar_t* after;
  } cases[] = {
      {L"attachment; filename=\"a.txt\"", L"attachment; filename=\"Б b.txt\""},
      {L"attachment", L"attachment"},  // never given a file name
      {L"", L""},
      {L"form-data; name=\"f\"; filename=\"a\"", L"form-data; name=\"f\"; filename=\"Б b.txt\""},
      {L"inline; filename*=UTF-8''%D0%90.txt", L"inline; filename*=UTF-8''%D0%91%20b.txt"},
  };
  for (const auto& c : cases) {
    RpcFile file;
    file.SetContentDisposition(c.disposition);
    file.SetName(std::wstring(L"Б b.txt"));
    EXPECT_EQ(file.Name(), L"Б b.txt");
    EXPECT_EQ(file.ContentDisposition(), c.after) << c.disposition;
  }

  RpcFile bad;
  bad.SetContentDisposition(L"sideways; filename=\"a\"");
  EXPECT_THROW(bad.SetName(L"x"), quor::DeStringifyError);
  // The name is stored even though rewriting the disposition threw, so a caller that catches the
  // error finds the new name beside the old disposition.
  EXPECT_EQ(bad.Name(), L"x");
  // The next two dispositions fail on other grounds: a charset other than UTF-8, then a size
  // parameter.
  bad.SetContentDisposition(L"attachment; filename*=latin1''a");
  EXPECT_THROW(bad.SetName(L"y"), quor::DeStringifyError);
  bad.SetContentDisposition(L"attachment; size=5");
  EXPECT_THROW(bad.SetName(L"z"), quor::DeStringifyError);
}

TEST(RpcFile, ContentDispositionRoundTrip) {
  const auto parsed =
      quor::detail::ParseContentDisposition(L"attachment; filename*=UTF-8''%E2%82%AC%20x");
  EXPECT_EQ(parsed.type, quor::detail::ContentDisposition::kAttachment);
  EXPECT_EQ(parsed.file_name, L"€ x");
  // This flag records that the name came from filename*, and the writer needs it to produce the
  // same form again. The bytes E2 82 AC decode to the single character €.
  EXPECT_TRUE(parsed.file_name_extended);
  EXPECT_EQ(quor::detail::WriteContentDisposition(parsed),
            L"attachment; filename*=UTF-8''%E2%82%AC%20x");
  EXPECT_THROW(quor::detail::ParseContentDisposition(L"inline; name=\"\""), quor::DeStringifyError);
  EXPECT_THROW(quor::detail::ParseContentDisposition(L"inline; name"), quor::DeStringifyError);
}

TEST(RpcFile, Streams) {
  RpcFile file;
  const auto previous = file.Stream();
  // The inner handler checks the details and rethrows, so that EXPECT_THROW still sees the
  // exception.
  EXPECT_THROW(
      try { file.SetStream(nullptr, 3); } catch (const quor::Exception& e) {
        EXPECT_EQ(e.Details(), L"Null pointer passed to RpcFile");
        EXPECT_EQ(e.ErrorCode(), -1);
        throw;
      },
      quor::Exception);
  EXPECT_EQ(file.Stream(), previous);

  // The size of 10 exceeds the resource size of 5, so the call is refused and the earlier stream
  // stays in place.
  EXPECT_THROW(file.SetStream(Bytes("0123456789"), 10, 5, {}), quor::Exception);
  EXPECT_EQ(file.Stream(), previous);
  // A partial file: 5 bytes of a 10-byte resource, matching the range 0 to 4 with both ends
  // counted.
  file.SetStream(Bytes("01234"), 5, 10, {{0, 4}});
  EXPECT_EQ(file.Size(), 5u);
  EXPECT_EQ(file.ResourceSize(), 10u);
  EXPECT_EQ(file.GetRanges(), (RpcFile::Ranges{{0, 4}}));
  // Without a resource size, the file counts as the whole resource: the resource size becomes 3
  // and the earlier ranges are dropped.
  file.SetStream(Bytes("abc"), 3);
  EXPECT_EQ(file.ResourceSize(), 3u);
  EXPECT_TRUE(file.GetRanges().empty());
}

TEST(RpcFile, GetDataReadsFromTheStartAndRestoresThePosition) {
  RpcFile file;
  file.SetStream(Bytes("hello world"), 11);
  file.Stream()->seekg(6);
  EXPECT_EQ(file.GetData(), "hello world");
  EXPECT_EQ(file.Stream()->tellg(), 6);

  RpcFile short_file;
  // The stream holds 4 of the 10 declared bytes, so GetData throws instead of returning a short
  // result. The counts go into the details, while the message stays general.
  short_file.SetStream(Bytes("abcd"), 10);
  try {
    short_file.GetData();
    FAIL() << "no exception";
  } catch (const quor::Exception& e) {
    EXPECT_EQ(e.Details(),
              L"RpcFile::GetData: Unable to read content of the RpcFile[size=10] from "
              L"stream[eof=true, count=4] into data buffer");
    EXPECT_EQ(e.Message(), L"An internal server error occurred.\nPlease try again later.");
  }
}

TEST(RpcFile, EqualityAndCopies) {
  RpcFile a;
  a.SetStream(Bytes("x"), 1);
  RpcFile b = a;  // copies share the stream
  EXPECT_EQ(a, b);
  b.SetEntityTag(L"\"e\"");
  EXPECT_FALSE(a == b);
  RpcFile c;
  c.SetStream(Bytes("x"), 1);
  // Streams are compared by identity, not by content.
  EXPECT_FALSE(a == c);  // equal texts and sizes, another stream object
  RpcFile kb;
  kb.SetStream(Bytes(std::string(1024, 'k')), 1024);
  EXPECT_EQ(kb.ToString(), L"Файл размером 1024 байт");
}

TEST(RpcFile, NarrowStreamOperators) {
  RpcFile file;
  std::istringstream empty;
  empty >> file;
  EXPECT_EQ(file.Size(), 0u);
  EXPECT_EQ(file.GetData(), "");

  // The explicit length keeps the leading zero byte, at which a plain C string would end. It takes
  // 7 characters, up to the last t.
  const std::string binary("\x00\xFF text\n", 7);
  std::istringstream in(binary);
  in >> file;
  EXPECT_EQ(file.Size(), 7u);
  EXPECT_EQ(file.GetData(), binary);

  file.Stream()->seekg(2);
  std::ostringstream out;
  out << file;  // what is left from the current position
  EXPECT_EQ(out.str(), binary.substr(2));
  EXPECT_TRUE(out.good());
  // The file's stream is now at its end. The standard operator sets failbit when it inserts
  // nothing from a stream buffer, but writing a file with nothing left must leave the output good.
  std::ostringstream nothing_left;
  nothing_left << file;
  EXPECT_TRUE(nothing_left.good());
  EXPECT_EQ(nothing_left.str(), "");
}

TEST(RpcFile, WideStreamIsReadAsAscii) {
  RpcFile file;
  std::wstring text;
  for (int i = 0; i < 10000; ++i) text.push_back(static_cast<wchar_t>(L'a' + i % 26));
  std::wistringstream in(text);
  in >> file;
  // Reading up to the end may set failbit together with eofbit, so only a failure without the end
  // counts.
  EXPECT_FALSE(in.fail() && !in.eof());
  EXPECT_EQ(file.Size(), 10000u);
  EXPECT_EQ(file.GetData(), std::string(text.begin(), text.end()));

  // A non-ASCII character in the third chunk: the first two chunks arrive and the wide stream
  // reports the failure.
  std::wstring bad(10000, L'x');
  // Chunks are 4096 characters long, so index 9000 falls in the third, which starts at 8192. That
  // chunk is dropped whole, including the valid characters before the bad one.
  bad[9000] = L'é';
  std::wistringstream bad_in(bad);
  RpcFile cut;
  bad_in >> cut;
  EXPECT_TRUE(bad_in.fail());
  EXPECT_EQ(cut.Size(), 8192u);
  EXPECT_EQ(cut.GetData(), std::string(8192, 'x'));

  // The bad character is in the first chunk, so even the valid "word " before it does not arrive.
  std::wistringstream first_chunk(L"word é");
  RpcFile none;
  first_chunk >> none;
  EXPECT_TRUE(first_chunk.fail());
  EXPECT_EQ(none.Size(), 0u);
}

}  // namespace
