// Raw-file answers: the file reader's operations and sizes, and the reader built from response
// headers (file names, Content-Range, Content-Encoding, ETag, Content-Type).
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "core/runtime/http_headers_pack.h"
#include "core/runtime/rpc_exception.h"
#include "core/text/exception.h"
#include "core/text/from_string.h"
#include "core/values/rpc_file.h"
#include "data/serialization/file_object_reader.h"
#include "gtest/gtest.h"

namespace {

using quor::HttpHeadersPack;
using quor::IObjectReader;
using quor::RpcFile;
using quor::rpc::FileObjectReader;
using quor::rpc::MakeFileObjectReader;

std::shared_ptr<std::istream> FileBytes(const std::string& bytes) {
  return std::make_shared<std::istringstream>(bytes, std::ios::in | std::ios::binary);
}

// Gives an empty text when the call raises nothing, which no expected message equals. An exception
// of another type passes through and fails the test.
std::wstring FileReadError(const std::function<void()>& call) {
  try {
    call();
  } catch (const quor::rpc::InvalidParams& e) {
    return e.Details();
  }
  return L"";
}

// Headers are added in the order given, and the body is handed over to the reader.
std::unique_ptr<FileObjectReader> FileReaderOf(
    const std::vector<std::pair<std::wstring, std::wstring>>& header_list,
    std::shared_ptr<std::istream> body) {
  HttpHeadersPack headers;
  for (const auto& [name, value] : header_list) headers.Add(name, value);
  return MakeFileObjectReader(headers, std::move(body));
}

TEST(FileObjectReader, SizeRulesLeaveTheStreamAtItsStart) {
  auto stream = FileBytes("0123456789");
  // The stream starts at 4 to show that the size is that of the whole stream, 10 and not the
  // remaining 6, and that the position afterwards is 0 and not the old one.
  stream->seekg(4);
  FileObjectReader from_stream(L"a", std::nullopt, std::shared_ptr<std::istream>(stream), L"",
                               std::nullopt, std::nullopt);
  EXPECT_EQ(from_stream.FileSize(), 10);
  EXPECT_EQ(stream->tellg(), 0);

  // A known total with no ranges means the whole resource, so the size is taken from the total.
  // The position staying at 3 shows that the stream was not measured.
  auto untouched = FileBytes("0123456789");
  untouched->seekg(3);
  FileObjectReader whole_total(L"a", std::nullopt, {}, 1000,
                               std::shared_ptr<std::istream>(untouched), L"", std::nullopt,
                               std::nullopt);
  EXPECT_EQ(whole_total.FileSize(), 1000);
  EXPECT_EQ(untouched->tellg(), 3);

  // A stated length wins over the three bytes that are really there.
  FileObjectReader by_length(L"a", 42, FileBytes("xyz"), L"", std::nullopt, std::nullopt);
  EXPECT_EQ(by_length.FileSize(), 42);
  // Both ends of a range are included, so 0 to 2 is 3 bytes; the total of 1000 is not the size of
  // the part.
  FileObjectReader partial(L"a", std::nullopt, {{0, 2}}, 1000, FileBytes("xyz"), L"",
                           std::nullopt, std::nullopt);
  EXPECT_EQ(partial.FileSize(), 3);
  // A missing stream is accepted at construction and counts as 0; the failure comes when the file
  // is read.
  FileObjectReader no_stream(L"a", std::nullopt, nullptr, L"", std::nullopt, std::nullopt);
  EXPECT_EQ(no_stream.FileSize(), 0);
}

TEST(FileObjectReader, OnlyAFileCanBeRead) {
  FileObjectReader reader(L"a.bin", std::nullopt, FileBytes("abc"), L"\"e1\"", L"text/plain",
                          std::nullopt);
  EXPECT_EQ(reader.ValueKind(), IObjectReader::kScalar);
  EXPECT_EQ(reader.ScalarKind(), IObjectReader::kFile);
  EXPECT_EQ(reader.ProtocolVersion(), 1);
  EXPECT_EQ(reader.Size(), 0u);
  std::wstring text;
  std::int64_t signed_number = 0;
  std::uint64_t unsigned_number = 0;
  double real = 0;
  bool flag = false;
  std::ostringstream bytes;
  // The calls capture the variables above by reference, so those must outlive the table. Reads of
  // another kind name the refused operation, while access by name or index reports a missing
  // field, with the index written as its number.
  const std::pair<std::function<void()>, std::wstring> refused[] = {
      {[&] { reader.Read(text); }, L"FileObjectReader::Read( String ) not applicable"},
      {[&] { reader.Read(signed_number); }, L"FileObjectReader::Read( Int64 ) not applicable"},
      {[&] { reader.Read(unsigned_number); }, L"FileObjectReader::Read( UInt64 ) not applicable"},
      {[&] { reader.Read(real); }, L"FileObjectReader::Read( double ) not applicable"},
      {[&] { reader.Read(flag); }, L"FileObjectReader::Read( bool ) not applicable"},
      {[&] { reader.Read(bytes); }, L"FileObjectReader::Read( std::ostream ) not applicable"},
      {[&] { reader.ReadString(text); }, L"FileObjectReader::ReadString( String ) not applicable"},
      {[&] { reader.DoIterateObject([](quor::StringView, IObjectReader&) {}); },
       L"FileObjectReader::DoIterateObject() not applicable"},
      {[&] { reader.DoIterateArray([](IObjectReader&) {}); },
       L"FileObjectReader::DoIterateArray() not applicable"},
      {[&] { reader.DoReadMember(L"x", [](IObjectReader&) {}); }, L"В объекте нет поля x"},
      {[&] { reader.DoReadElement(3, [](IObjectReader&) {}); }, L"В объекте нет поля 3"},
      {[&] { reader.GetMember(L"y"); }, L"В объекте нет поля y"},
  };
  for (const auto& [call, details] : refused) EXPECT_EQ(FileReadError(call), details);
  // Kept out of the table because just the general exception type is expected here, without a
  // message.
  EXPECT_THROW(reader.DoIterate([](const std::optional<quor::StringView>&, IObjectReader&) {}),
               quor::Exception);
  EXPECT_FALSE(reader.HasMember(L"x"));
  EXPECT_FALSE(reader.HasElement(0));
  // Optional access to something absent returns false and must not run the callback, which the
  // flag proves.
  bool ran = false;
  EXPECT_FALSE(reader.DoReadOptionalMember(L"x", [&](IObjectReader&) { ran = true; }));
  EXPECT_FALSE(reader.DoReadOptionalElement(0, [&](IObjectReader&) { ran = true; }));
  EXPECT_FALSE(ran);

  // Two reads, and a clone, give file values over the one stream.
  RpcFile first;
  RpcFile second;
  reader.Read(first);
  // The clone is gone after this statement, yet its file value stays usable: both values hold the
  // same stream.
  reader.Clone()->Read(second);
  EXPECT_EQ(first.Stream(), second.Stream());
  EXPECT_EQ(first.GetData(), "abc");
  EXPECT_EQ(first.Name(), L"a.bin");
  EXPECT_EQ(first.EntityTag(), L"\"e1\"");
  EXPECT_EQ(first.ContentType(), L"text/plain");
  // No disposition was given to the reader, so this is the default that the file value reports.
  EXPECT_EQ(first.ContentDisposition(), L"attachment");
}

TEST(FileObjectReader, FileValueFailures) {
  // Range 0 to 9 does not fit into a total of 5. Construction lets this pass, and the error is
  // raised when the file value is made.
  FileObjectReader too_small(L"a", std::nullopt, {{0, 9}}, 5, FileBytes("0123456789"), L"",
                             std::nullopt, std::nullopt);
  RpcFile file;
  EXPECT_THROW(too_small.Read(file), quor::Exception);
  FileObjectReader no_stream(L"a", std::nullopt, nullptr, L"", std::nullopt, std::nullopt);
  try {
    no_stream.Read(file);
    FAIL() << "a file without content was read";
  } catch (const quor::Exception& e) {
    EXPECT_EQ(e.Details(), L"Null pointer passed to RpcFile");
  }
}

TEST(FileResponseHeaders, FileNamesFromContentDisposition) {
  // The encoded filename* wins over filename, and its charset is matched in any letter case. A
  // path is cut to its last part after decoding, with "/" and "\" both as separators, so %2F
  // cannot carry a directory through. Bytes that are not valid UTF-8 fall back to the plain
  // filename; with none present, as for "%D1", the undecoded text stays. The name ".." becomes
  // empty.
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"attachment; filename=\"plain.txt\"", L"plain.txt"},
      {L"attachment; filename=\"plain.txt\"; filename*=UTF-8''%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf",
       L"отчёт.pdf"},
      {L"attachment; filename*=utf-8''%D1%84.txt", L"ф.txt"},
      {L"attachment; filename*=\"UTF-8''a%20b.txt\"", L"a b.txt"},
      {L"attachment; filename=\"../../etc/passwd\"", L"passwd"},
      {L"attachment; filename=\"C:\\x\\a.txt\"", L"a.txt"},
      {L"attachment; filename*=UTF-8''..%2F..%2Fetc%2Fshadow", L"shadow"},
      {L"attachment; filename*=UTF-8''%FF%FE.txt; filename=fallback.txt", L"fallback.txt"},
      {L"attachment; filename*=UTF-8''a b.txt", L"a b.txt"},
      {L"attachment; filename*=UTF-8''ф.txt", L"ф.txt"},
      {L"attachment; filename*=UTF-8''%D1", L"%D1"},
      {L"attachment; filename=..", L""},
      {L"attachment", L""},
  };
  for (const auto& [disposition, name] : cases) {
    auto reader = FileReaderOf({{L"Content-Disposition", disposition}}, FileBytes("x"));
    EXPECT_EQ(reader->Name(), name) << quor::ToUtf8(disposition);
    // The header itself is kept word for word, even where the name taken from it was cut.
    EXPECT_EQ(reader->ContentDisposition(), disposition);
  }
  EXPECT_EQ(FileReaderOf({}, FileBytes("x"))->Name(), L"");
  // A missing header gives no disposition at all, unlike the bare "attachment" above, which has a
  // disposition but an empty name.
  EXPECT_FALSE(FileReaderOf({}, FileBytes("x"))->ContentDisposition().has_value());
}

TEST(FileResponseHeaders, ContentRanges) {
  // Empty ranges have two meanings, the whole resource or a header that does not parse; the parses
  // flag tells them apart.
  struct Case {
    std::wstring value;
    bool parses;
    FileObjectReader::Ranges ranges;
    std::uint64_t total;
  };
  // The last byte is cut to the total before the range is compared with the whole: 900-1200 of
  // 1000 becomes 900 to 999, and 0-5000 becomes 0 to 999, which is everything and so gives no
  // ranges. The unit is matched by exact case and nothing may follow the total, not even a blank,
  // but other text may stand between the unit and the numbers.
  const Case cases[] = {
      {L"bytes 0-99/1000", true, {{0, 99}}, 1000},
      {L"bytes 0-999/1000", true, {}, 1000},
      {L"bytes 900-1200/1000", true, {{900, 999}}, 1000},
      {L"bytes 500-2000/1000", true, {{500, 999}}, 1000},  // mended: not the whole file
      {L"bytes 0-5000/1000", true, {}, 1000},
      {L"bytes 999-999/1000", true, {{999, 999}}, 1000},
      {L"bytes 1000-1000/1000", false, {}, 0},  // mended: first byte past the end
      {L"bytes 0-0/0", false, {}, 0},           // mended: an empty resource
      {L"bytes 0-0/1", true, {}, 1},
      {L"bytes */1000", false, {}, 0},
      {L"Bytes 0-99/1000", false, {}, 0},
      {L"bytes 99-0/1000", false, {}, 0},
      {L"bytes 0-99/", false, {}, 0},
      {L"bytes -99/1000", false, {}, 0},
      {L"bytes 0-99/1000 ", false, {}, 0},
      {L"bytes x 10-19/1000", true, {{10, 19}}, 1000},
      {L"items 0-99/1000", false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(quor::ToUtf8(c.value));
    const auto range = quor::rpc::ParseContentRange(c.value);
    // Stops this case on a mismatch.
    ASSERT_EQ(range.has_value(), c.parses);
    if (range) {
      EXPECT_EQ(range->ranges, c.ranges);
      EXPECT_EQ(range->total, c.total);
    }
    // The same value goes through the header path: one that does not parse is ignored and leaves
    // the reader without total and ranges, with no exception.
    auto reader = FileReaderOf({{L"Content-Range", c.value}}, FileBytes("0123456789"));
    EXPECT_EQ(reader->Total().has_value(), c.parses);
    EXPECT_EQ(reader->ByteRanges(), c.ranges);
  }
  // The form is right, but both numbers exceed the 64-bit limit of 18446744073709551615, so this
  // is a conversion error and not an empty result.
  EXPECT_THROW(quor::rpc::ParseContentRange(L"bytes 0-99999999999999999999/100000000000000000000"),
               quor::DeStringifyError);
}

TEST(FileResponseHeaders, LengthEncodingTagAndType) {
  // Blanks around the length are accepted, and the stated 100 wins over the 10 bytes in the body.
  // The lower-case "etag" and "content-type" show that header names are found in any letter case.
  auto identity = FileReaderOf({{L"Content-Length", L" 100 "}, {L"Content-Encoding", L"identity"},
                                {L"etag", L"W/\"v1\""}, {L"content-type", L"image/png"}},
                               FileBytes("0123456789"));
  EXPECT_EQ(identity->FileSize(), 100);
  EXPECT_EQ(identity->EntityTag(), L"W/\"v1\"");
  EXPECT_EQ(identity->ContentType(), std::optional<std::wstring>(L"image/png"));

  // With a content encoding the stated length is not used as the file size; the stream is measured
  // and gives 10.
  auto gzip = FileReaderOf({{L"Content-Length", L"100"}, {L"Content-Encoding", L"gzip"}},
                           FileBytes("0123456789"));
  EXPECT_EQ(gzip->FileSize(), 10);
  EXPECT_EQ(gzip->EntityTag(), L"");
  EXPECT_FALSE(gzip->ContentType().has_value());

  // The word is compared exactly, so upper-case "IDENTITY" is treated as some other encoding and
  // the stream is measured.
  auto upper = FileReaderOf({{L"Content-Length", L"100"}, {L"Content-Encoding", L"IDENTITY"}},
                            FileBytes("0123456789"));
  EXPECT_EQ(upper->FileSize(), 10);

  // A length without digits counts as 0; the stream is not measured instead.
  auto no_digits = FileReaderOf({{L"Content-Length", L"abc"}}, FileBytes("0123456789"));
  EXPECT_EQ(no_digits->FileSize(), 0);

  // A partial answer: the body is the range, the file value knows the whole resource.
  auto stream = FileBytes("0123456789");
  // The size follows from the range: 19 - 10 + 1 = 10.
  auto partial = FileReaderOf({{L"Content-Range", L"bytes 10-19/1000"}}, stream);
  EXPECT_EQ(partial->FileSize(), 10);
  EXPECT_EQ(stream->tellg(), 0);
  RpcFile file;
  partial->Read(file);
  // Size is that of the part and ResourceSize that of the whole. The range describes a place in
  // the resource and not in the body, so the data is read from the body's first byte and not from
  // offset 10.
  EXPECT_EQ(file.Size(), 10u);
  EXPECT_EQ(file.ResourceSize(), 1000u);
  EXPECT_EQ(file.GetRanges(), (RpcFile::Ranges{{10, 19}}));
  EXPECT_EQ(file.GetData(), "0123456789");
}

}  // namespace
