// The JSON writer's text: structure and separators, where and when text reaches each sink,
// escapes, number forms by protocol version, Base64, files, identifiers and date-times, and the
// failures of streams.
#include "data/serialization/json_object_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "core/text/exception.h"
#include "core/text/tests/support/python_oracle.h"
#include "core/text/uuid.h"
#include "core/values/date_time.h"
#include "core/values/decimal.h"
#include "core/values/rpc_file.h"
#include "data/records/field_format.h"
#include "data/records/tests/cell_support.h"
#include "data/serialization/tests/writer_test_support.h"

namespace {

using quor::Encoding;
using quor::StringView;
using quor::rpc::AllocatorJsonObjectWriter;
using quor::rpc::JsonObjectWriter;
using quor::rpc::WideStreamJsonObjectWriter;
using quor::testing_support::CountingWideBuffer;
using quor::testing_support::JsonOf;
using quor::testing_support::RunPython;
using quor::testing_support::WriteMember;
using Calls = std::function<void(JsonObjectWriter&)>;

// Each case runs its calls on a fresh writer through JsonOf and compares the whole text, so a
// missing or extra comma shows in the case that caused it.
TEST(JsonObjectWriter, StructureAndSeparators) {
  const struct {
    const char* name;
    Calls calls;
    std::string json;
  } cases[] = {
      {"object with array and null",
       [](auto& w) {
         w.BeginObject();
         WriteMember(w, L"a", [&] {
           w.BeginArray();
           w.WriteInt64(1);
           w.WriteInt64(2);
           w.EndArray();
         });
         WriteMember(w, L"b", [&] { w.WriteNull(); });
         w.EndObject();
       },
       R"({"a":[1,2],"b":null})"},
      {"empty object", [](auto& w) { w.BeginObject(), w.EndObject(); }, "{}"},
      {"empty array", [](auto& w) { w.BeginArray(), w.EndArray(); }, "[]"},
      {"scalars at depth 0", [](auto& w) { w.WriteInt64(1), w.WriteInt64(2); }, "1,2"},
      {"end object at depth 0", [](auto& w) { w.EndObject(), w.WriteBool(true); }, "},true"},
      {"every scalar",
       [](auto& w) {
         // Covers both ends of the 64-bit ranges. Number text is copied without quotes and keeps
         // its trailing zero, and the empty object and array take a comma before them like
         // scalars.
         w.BeginArray();
         w.WriteInt64(std::numeric_limits<std::int64_t>::min());
         w.WriteUInt64(std::numeric_limits<std::uint64_t>::max());
         w.WriteString(L"x");
         w.WriteNumberText(L"1.50");
         w.WriteBool(false);
         w.WriteBool(true);
         w.WriteNull();
         w.BeginObject();
         w.EndObject();
         w.BeginArray();
         w.EndArray();
         w.EndArray();
       },
       "[-9223372036854775808,18446744073709551615,\"x\",1.50,false,true,null,{},[]]"},
      {"nested members",
       [](auto& w) {
         w.BeginObject();
         WriteMember(w, L"o", [&] {
           w.BeginObject();
           WriteMember(w, L"i", [&] { w.WriteInt64(-1); });
           WriteMember(w, L"j", [&] { w.WriteUInt64(0); });
           w.EndObject();
         });
         // The name contains quotes to show that member names are escaped like string values.
         WriteMember(w, L"ключ \"q\"", [&] { w.WriteString(L"значение"); });
         w.EndObject();
       },
       R"({"o":{"i":-1,"j":0},"ключ \"q\"":"значение"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonOf(c.calls), c.json) << c.name;
}

// At depth 0 each finished value goes to the stream at once, while text inside an open object or
// array may wait in the writer's buffer. An owner that mixes in its own text depends on this.
TEST(JsonObjectWriter, TopLevelValuesReachTheSinkWhenTheirCallReturns) {
  std::ostringstream out;
  JsonObjectWriter writer(out, Encoding::Utf8);
  writer.WriteInt64(1);
  EXPECT_EQ(out.str(), "1");
  writer.WriteInt64(2);
  EXPECT_EQ(out.str(), "1,2");
  // Reset also forgets that a value was written; without it the object below would start with a
  // comma, as the 2 above did.
  writer.Reset();  // an owner writes its own text between values
  out << ";";
  writer.BeginObject();
  writer.BeginMember(L"a");
  writer.WriteString(L"b");
  writer.EndMember(L"a");
  // The object is still open, so its text is in the buffer and the stream has only what was there
  // before.
  EXPECT_EQ(out.str(), "1,2;");
  writer.EndObject();
  EXPECT_EQ(out.str(), R"(1,2;{"a":"b"})");
  writer.Reset();
  writer.BeginArray();
  writer.EndArray();
  EXPECT_EQ(out.str(), R"(1,2;{"a":"b"}[])");
}

// {"s":"<n characters>"}: 8 characters around the string.
TEST(JsonObjectWriter, BufferFlushesInPiecesOf2048) {
  // Before the closing brace the text has 7 characters more than the string, and 8 after it. With
  // 2041 the closing quote makes 2048 and the piece leaves at once, so the brace follows alone.
  // With 5000 the total of 5008 splits into 2048 + 2048 + 912.
  const struct {
    std::size_t characters;
    std::vector<std::size_t> writes_before_close;
    std::vector<std::size_t> writes;
  } cases[] = {
      {2039, {}, {2047}},
      {2040, {}, {2048}},  // the closing brace fills the buffer exactly
      {2041, {2048}, {2048, 1}},
      {2047, {2048}, {2048, 7}},
      {2048, {2048}, {2048, 8}},
      {2049, {2048}, {2048, 9}},
      {5000, {2048, 2048}, {2048, 2048, 912}},
  };
  for (const auto& c : cases) {
    CountingWideBuffer buffer;
    std::wostream stream(&buffer);
    // This letter is in the plain set and is written as itself, so one character of input takes
    // one place in the buffer; an escaped one would take six and upset the table.
    const std::wstring text(c.characters, L'ж');
    WideStreamJsonObjectWriter writer(stream);
    writer.BeginObject();
    writer.BeginMember(L"s");
    writer.WriteString(text);
    writer.EndMember(L"s");
    // Sizes are taken before EndObject as well, to tell pieces sent because the buffer was full
    // from the one sent when the object closes.
    std::vector<std::size_t> sizes;
    for (const auto& piece : buffer.writes) sizes.push_back(piece.size());
    EXPECT_EQ(sizes, c.writes_before_close) << c.characters;
    writer.EndObject();
    sizes.clear();
    for (const auto& piece : buffer.writes) sizes.push_back(piece.size());
    EXPECT_EQ(sizes, c.writes) << c.characters;
    EXPECT_EQ(buffer.Text(), L"{\"s\":\"" + text + L"\"}");
  }
}

TEST(JsonObjectWriter, DestructorWritesTheBufferAndResetDropsIt) {
  CountingWideBuffer buffer;
  std::wostream stream(&buffer);
  {
    WideStreamJsonObjectWriter writer(stream);
    writer.BeginObject();
    writer.BeginMember(L"a");
    writer.WriteInt64(1);
    // The array of writes stays empty because the object is open and the text is far below 2048
    // characters.
    EXPECT_TRUE(buffer.writes.empty());
  }
  // The destructor hands over the buffered text as it stands; it does not close the object, so the
  // brace is missing.
  EXPECT_EQ(buffer.Text(), L"{\"a\":1");

  CountingWideBuffer dropped;
  std::wostream dropped_stream(&dropped);
  {
    WideStreamJsonObjectWriter writer(dropped_stream);
    writer.SetProtocolVersion(6);
    writer.BeginObject();
    writer.BeginMember(L"a");
    writer.WriteString(L"never");
    // Drops the buffered text, the open object and the pending separator, but not the protocol
    // version, as the next check shows.
    writer.Reset();
    EXPECT_EQ(writer.ProtocolVersion(), 6);
    writer.WriteInt64(5);  // depth 0, no separator pending
  }
  EXPECT_EQ(dropped.Text(), L"5");
}

// The writer appends to a string through a window and leaves the prefix alone. The 3000 letters
// are longer than one 2048-character piece, so the result also shows that long text arrives whole
// and in order.
TEST(JsonObjectWriter, TextBufferSinkAppendsAfterWhatItHolds) {
  std::wstring text = L"prefix:";
  quor::StlContainerAllocator<std::wstring> window(text);
  {
    AllocatorJsonObjectWriter writer(window);
    writer.BeginArray();
    writer.WriteString(std::wstring(3000, L'a'));
    writer.WriteDouble(0.5, -1);
    writer.EndArray();
  }
  EXPECT_EQ(text, L"prefix:[\"" + std::wstring(3000, L'a') + L"\",0.5]");
}

void AppendHexEscape(std::uint32_t unit, std::wstring& out) {
  out += L"\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += L"0123456789ABCDEF"[(unit >> shift) & 0xF];
}

// The escape of every character the writer escapes, as the JSON form asks for it.
void AppendExpectedEscape(char32_t c, std::wstring& out) {
  // Characters with a short escape are handled first; the slash is not among them, as it is
  // written plainly.
  switch (c) {
    case U'\b': out += L"\\b"; return;
    case U'\t': out += L"\\t"; return;
    case U'\n': out += L"\\n"; return;
    case U'\f': out += L"\\f"; return;
    case U'\r': out += L"\\r"; return;
    case U'"': out += L"\\\""; return;
    case U'\\': out += L"\\\\"; return;
  }
  if (c < 0x10000) return AppendHexEscape(c, out);
  // Beyond U+FFFF the escape is a surrogate pair. For U+1F600, v is 0xF600; its upper bits 0x3D
  // give D83D and its lower ten bits 0x200 give DE00.
  const std::uint32_t v = c - 0x10000;
  AppendHexEscape(0xD800 + (v >> 10), out);
  AppendHexEscape(0xDC00 + (v & 0x3FF), out);
}

// Goes through each code point outside the surrogate range and checks two things apart: what
// IsPlainJsonChar says, and what the writer writes for a string of that one character. The second
// is compared with an expected text built without the writer's own code.
TEST(JsonObjectWriter, EscapesEveryCodePointButThePlainOnes) {
  // The plain set, written out once here: 95 + 64 + 7 + 7 + 11 characters.
  std::wstring plain;
  plain.reserve(184);
  for (wchar_t c = 0x20; c <= 0x7E; ++c) plain += c;
  for (wchar_t c = 0x410; c <= 0x44F; ++c) plain += c;
  plain += L"ЁЄЅёєѕј©«\u00AD°±·»–—‚“”„…‰€№™";
  ASSERT_EQ(plain.size(), 184u);
  // Indexed by code point, so it needs one place for each value up to 0x10FFFF.
  std::vector<bool> is_plain(0x110000);
  for (wchar_t c : plain) is_plain[c] = true;

  std::size_t plain_count = 0;
  std::size_t unescaped = 0;
  std::wstring all;
  std::wstring expected;
  std::wstring text;
  quor::StlContainerAllocator<std::wstring> window(text);
  AllocatorJsonObjectWriter writer(window);
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are halves of a pair and not characters, and the python side leaves out the same
    // range.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // The cast keeps the full value only where wchar_t has 32 bits, which this test relies on.
    const wchar_t w = static_cast<wchar_t>(c);
    const bool in_plain = is_plain[c];
    const bool said_plain = quor::rpc::IsPlainJsonChar(w);
    if (said_plain && c != 0) ++plain_count;
    if (said_plain != (in_plain || c == 0)) {
      ADD_FAILURE() << "plain U+" << std::hex << static_cast<std::uint32_t>(c);
    }
    text.clear();
    window.base = 0;
    // The window keeps its own positions in the string, so they are zeroed together with the text;
    // otherwise they would still describe the previous character's output.
    window.start = window.end = window.reserved = 0;
    // One writer serves the whole loop, so the separator left by the previous string has to be
    // dropped, or a comma would come first.
    writer.Reset();
    writer.WriteString(StringView(&w, 1));
    // The quote and the backslash count as plain for the function but still need a backslash
    // before them, which is why 184 plain characters leave only 182 unescaped.
    const bool kept = in_plain && c != U'"' && c != U'\\';
    unescaped += kept;
    expected.assign(1, L'"');
    if (kept) {
      expected += w;
    } else {
      AppendExpectedEscape(c, expected);
    }
    expected += L'"';
    if (text != expected) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c);
      // Stops at the first wrong text, since a general mistake would otherwise report over a
      // million failures.
      break;
    }
    all += w;
  }
  EXPECT_EQ(plain_count, 184u);
  EXPECT_EQ(unescaped, 182u);  // the quote and the backslash take their short escapes

  // The same characters as one string, read back by python3.
  quor::testing_support::TempDir dir("quor-json-escape");
  {
    // The file must be closed before python reads it, hence the scope.
    std::ofstream file(dir.File("all.json"), std::ios::binary);
    file << JsonOf([&](auto& w) { w.WriteString(all); });
  }
  // The script builds the same sequence from two ranges around the surrogates. The array has the
  // machine's byte order, so the decoder is chosen by it. Loading the JSON joins the escaped pairs
  // back into single characters.
  const auto lines = RunPython(
      "import json,sys\n"
      "path=sys.stdin.readline().strip()\n"
      "raw=open(path,'rb').read()\n"
      "s=json.loads(raw.decode('utf-8'))\n"
      "from array import array\n"
      "codes=array('I', range(0xD800)); codes.extend(range(0xE000, 0x110000))\n"
      "want=codes.tobytes().decode('utf-32-le' if sys.byteorder=='little' else 'utf-32-be')\n"
      "print('same' if s==want else 'differ')\n",
      {dir.File("all.json")});
  EXPECT_EQ(lines, (std::vector<std::string>{"same"}));
  // A wide value beyond U+10FFFF is no character: one escape of its low 16 bits.
  const wchar_t beyond = static_cast<wchar_t>(0x110041);
  EXPECT_EQ(JsonOf([&](auto& w) { w.WriteString(StringView(&beyond, 1)); }), "\"\\u0041\"");
}

// Precision -1 asks for the automatic form. At version 6 a whole number written without an
// exponent gains ".0", so 5 gives 5.0 but 1e7 stays 1e+07; versions 1 and 5 leave it bare. NaN and
// infinities become null at any precision tested.
TEST(JsonObjectWriter, FloatingPointFormsByProtocolVersion) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    bool is_float;
    // Held as a double and narrowed for float cases: 0.1 with ten digits then shows the float's
    // own value, 0.1000000015. A float keeps 7 digits in the automatic form, so 16777216 becomes
    // 1.677722e+07, while a double keeps 15.
    double value;
    // Digits after the point when not negative. 2.675 with 2 gives 2.67 because the nearest double
    // lies just below the half. Of the other negative values, -2 gives a float 17 digits, while a
    // double with -5 reads as with -1.
    int precision;
    int version;
    const char* json;
  } cases[] = {
      {true, 5, -1, 6, "5.0"},
      {true, 5, -1, 1, "5"},
      {true, -3, -1, 6, "-3.0"},
      {true, 0, -1, 6, "0.0"},
      {true, 1e7, -1, 6, "1e+07"},
      {true, 1e7, -1, 1, "1e+07"},
      {true, 9999999, -1, 6, "9999999.0"},
      {true, 16777216, -1, 1, "1.677722e+07"},
      {true, 0.1, -1, 6, "0.1"},
      {true, 0.5, -1, 1, "0.5"},
      {true, 3.14159, 2, 6, "3.14"},
      {true, 0.1, 10, 1, "0.1000000015"},
      {true, 0.1, -2, 1, "0.10000000149011612"},
      {false, 123456789012345, -1, 6, "123456789012345.0"},
      {false, 123456789012345, -1, 5, "123456789012345"},
      {false, 1e15, -1, 6, "1e+15"},
      {false, 1e15, -1, 1, "1e+15"},
      {false, -2.5, -1, 6, "-2.5"},
      {false, 0.1, -1, 1, "0.1"},
      {false, 1.0 / 3, -1, 1, "0.333333333333333"},
      {false, 1.0 / 3, 0, 1, "0"},
      {false, 2.675, 2, 1, "2.67"},
      {false, 1e-7, -1, 6, "1e-07"},
      {false, 0.1, -5, 1, "0.1"},
      {false, 1e300, -1, 6, "1e+300"},
      {false, nan, -1, 6, "null"},
      {false, inf, -1, 1, "null"},
      {false, -inf, 2, 1, "null"},
      {true, nan, 3, 6, "null"},
      {true, -inf, -1, 6, "null"},
  };
  for (const auto& c : cases) {
    const std::string json = JsonOf(
        [&](auto& w) {
          // A value before the number shows that each form, null included, gets its separator.
          w.WriteBool(true);
          if (c.is_float) {
            w.WriteFloat(static_cast<float>(c.value), c.precision);
          } else {
            w.WriteDouble(c.value, c.precision);
          }
        },
        c.version);
    EXPECT_EQ(json, std::string("true,") + c.json)
        << (c.is_float ? "float " : "double ") << c.value << " precision " << c.precision
        << " version " << c.version;
  }
}

// Asks for the version through the interface only when the automatic form is asked for.
class CountingVersionWriter : public JsonObjectWriter {
 public:
  using JsonObjectWriter::JsonObjectWriter;
  // Counts the calls and answers 6. The method is const, so the counter has to be mutable.
  int ProtocolVersion() const override {
    ++asked;
    return 6;
  }
  mutable int asked = 0;
};

// An explicit precision gives 2.000 without asking for the version. The automatic form asks once
// and, because the override says 6, adds the ".0"; a writer reading its own field instead would
// leave the counter at 0.
TEST(JsonObjectWriter, ProtocolVersionIsAskedThroughTheInterface) {
  std::ostringstream out;
  CountingVersionWriter writer(out, Encoding::Utf8);
  writer.WriteDouble(2, 3);
  EXPECT_EQ(writer.asked, 0);
  writer.WriteDouble(2, -1);
  EXPECT_EQ(writer.asked, 1);
  EXPECT_EQ(out.str(), "2.000,2.0");
}

// Lengths 0 to 64 cover each remainder by 3, and so each padding, many times. The bytes travel to
// python as hex because its input is lines of text.
TEST(JsonObjectWriter, Base64MatchesPython) {
  std::mt19937 random(57);
  std::vector<std::string> lines;
  std::vector<std::string> ours;
  for (std::size_t length = 0; length <= 64; ++length) {
    std::string bytes(length, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    std::string hex;
    // An unsigned byte keeps values above 127 from being widened to negative numbers, which would
    // print more than two digits.
    for (unsigned char b : bytes) {
      char two[3];
      std::snprintf(two, 3, "%02x", b);
      hex += two;
    }
    lines.push_back(hex);
    std::istringstream data(bytes);
    ours.push_back(JsonOf([&](auto& w) { w.WriteBinary(data); }));
  }
  const auto theirs = RunPython(
      "import base64,sys\n"
      "for line in sys.stdin:\n"
      "  print('\"' + base64.b64encode(bytes.fromhex(line.strip())).decode() + '\"')\n",
      lines);
  EXPECT_EQ(ours, theirs);
}

TEST(JsonObjectWriter, BinaryIsReadFromItsStartAndAFailingStreamGetsNoClosingQuote) {
  std::istringstream data("abc");
  std::string skipped;
  // Reading the word leaves the stream at its end with eof set, and a seek alone does not clear
  // other states. The full Base64 below shows that the writer starts over from the first byte.
  data >> skipped;  // at its end, with eof set
  EXPECT_EQ(JsonOf([&](auto& w) { w.WriteBinary(data); }), R"("YWJj")");
  // One byte left over gives two padding signs, two bytes give one, three give none, and no bytes
  // still give a quoted empty string.
  const struct {
    const char* bytes;
    const char* json;
  } short_cases[] = {{"", R"("")"}, {"a", R"("YQ==")"}, {"ab", R"("YWI=")"}, {"abc", R"("YWJj")"}};
  for (const auto& c : short_cases) {
    std::istringstream in(c.bytes);
    EXPECT_EQ(JsonOf([&](auto& w) { w.WriteBinary(in); }), c.json);
  }

  // Large enough to be read in several chunks, failing in the middle.
  quor::testing_support::BreakingInputBuffer broken(std::string(10000, 'x'));
  std::istream failing(&broken);
  std::ostringstream out;
  JsonObjectWriter writer(out, Encoding::Utf8);
  writer.BeginArray();
  try {
    writer.WriteBinary(failing);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Ошибка при записи потока");
  }
  // Closing the array returns to depth 0 and pushes the buffered text out, so the result of the
  // failed call can be looked at.
  writer.EndArray();
  const std::string text = out.str();
  ASSERT_GT(text.size(), 2u);
  EXPECT_EQ(text.substr(0, 2), "[\"");
  // The Base64 of the bytes read is there, but the string is never closed.
  EXPECT_EQ(text.find('"', 2), std::string::npos);
  // The writer still takes calls after the failure, and the bracket follows the unfinished string
  // directly.
  EXPECT_EQ(text.back(), ']');
}

// A file becomes an object that leaves out what says nothing: an empty name, identifier or type,
// the type application/octet-stream and the disposition attachment. The data member is written
// even for an empty file.
TEST(JsonObjectWriter, FilesAsObjects) {
  auto file_with = [](const std::wstring& name, const std::wstring& id, const std::wstring& type,
                      const std::wstring& disposition, const std::string& bytes) {
    quor::RpcFile file;
    if (!name.empty()) file.SetName(name);
    file.SetId(std::wstring(id));
    file.SetContentType(type);
    file.SetContentDisposition(disposition);
    file.SetStream(std::make_shared<std::istringstream>(bytes), bytes.size());
    return file;
  };
  const struct {
    quor::RpcFile file;
    std::string json;
  } cases[] = {
      {file_with(L"a.txt", L"", L"application/octet-stream", L"attachment", "abc"),
       R"({"ИмяФайла":"a.txt","Данные":"YWJj"})"},
      {file_with(L"", L"", L"text/plain", L"attachment", "a"),
       R"({"ContentType":"text/plain","Данные":"YQ=="})"},
      {file_with(L"", L"id-1", L"", L"inline", ""),
       R"({"Ид":"id-1","ContentDisposition":"inline","Данные":""})"},
  };
  for (const auto& c : cases) {
    // The content stream is read from its start whatever its position.
    c.file.Stream()->seekg(0, std::ios::end);
    EXPECT_EQ(JsonOf([&](auto& w) { w.WriteFile(c.file); }), c.json);
  }
}

// Identifiers and date-times have no method of their own on the writer; they are found by type and
// written as strings. The form of a date-time depends on the column's flags and the protocol
// version together.
TEST(JsonObjectWriter, UuidsAndDateTimesThroughTheCustomWriters) {
  const auto id = quor::ParseUuid(L"01234567-89AB-CDEF-0123-456789ABCDEF");
  const quor::DateTime when(L"2024-03-05 07:08:09.123");
  wchar_t zoned[100];
  wchar_t plain[100];
  const std::string zoned_text = quor::ToUtf8(when.ToIsoStringZoned(zoned, 100));
  const std::string plain_text = quor::ToUtf8(when.ToIsoString(plain, 100));
  // Every time here is universal time, so both texts may well be equal; the writer still has
  // to pick the right one.

  const quor::FldFormat column(nullptr, L"d", quor::FieldType::DateTime, 0, nullptr, nullptr);
  // Bit 13 is the only difference from the column above, so a different text can come only from
  // it.
  const quor::FldFormat flagged(nullptr, L"d", quor::FieldType::DateTime, 1u << 13, nullptr,
                                nullptr);
  const quor::FldFormat dates(nullptr, L"d", quor::FieldType::DateArray, 1u << 13, nullptr,
                              nullptr);
  // The zero written first makes the custom writer's value the second one, so its comma is checked
  // too.
  auto through = [&](int version, const quor::IFldFormat* format) {
    return JsonOf(
        [&](auto& w) {
          w.WriteInt64(0);
          ASSERT_TRUE(quor::WriteThroughCustomWriter(w, when, format));
        },
        version);
  };
  // Without a column, or with one lacking the bit, the zoned text is used. With the bit, version 5
  // gives the text without a zone and version 4 still the zoned one; a date array column behaves
  // as a date-time column.
  EXPECT_EQ(through(6, nullptr), "0,\"" + zoned_text + "\"");
  EXPECT_EQ(through(6, &column), "0,\"" + zoned_text + "\"");
  EXPECT_EQ(through(5, &flagged), "0,\"" + plain_text + "\"");
  EXPECT_EQ(through(4, &flagged), "0,\"" + zoned_text + "\"");
  EXPECT_EQ(through(5, &dates), "0,\"" + plain_text + "\"");

  // The identifier was parsed from capitals and comes out in small letters, twice, to show the
  // separator between two custom values.
  EXPECT_EQ(JsonOf([&](auto& w) {
              w.BeginArray();
              ASSERT_TRUE(quor::WriteThroughCustomWriter(w, id));
              ASSERT_TRUE(quor::WriteThroughCustomWriter(w, id));
              w.EndArray();
            }),
            R"(["01234567-89ab-cdef-0123-456789abcdef","01234567-89ab-cdef-0123-456789abcdef"])");
  std::ostringstream out;
  JsonObjectWriter writer(out, Encoding::Utf8);
  // A type without a custom writer yields null, so a caller has to test the pointer before using
  // it.
  EXPECT_EQ(writer.GetCustomWriter(typeid(int)), nullptr);
  EXPECT_EQ(writer.GetCustomWriter(typeid(std::wstring)), nullptr);
  EXPECT_NE(writer.GetCustomWriter(typeid(boost::uuids::uuid)), nullptr);
  EXPECT_NE(writer.GetCustomWriter(typeid(quor::DateTime)), nullptr);
}

// The column's type is checked before any output. The error is an internal one: the general
// message tells nothing of the cause, while the details name the value, the column and its type
// number.
TEST(JsonObjectWriter, DateTimeOfAColumnOfAnotherTypeRaisesBeforeWritingAndLogsNothing) {
  quor::testing::LogCapture log;
  const quor::FldFormat times(nullptr, L"Время", quor::FieldType::Time, 0, nullptr, nullptr);
  std::ostringstream out;
  {
    JsonObjectWriter writer(out, Encoding::Utf8);
    writer.BeginArray();
    writer.WriteInt64(1);
    try {
      quor::WriteThroughCustomWriter(writer, quor::DateTime(L"2024-03-05 07:08:09"), &times);
      ADD_FAILURE() << "no error";
    } catch (const quor::Exception& e) {
      EXPECT_EQ(e.ErrorCode(), -1);
      EXPECT_EQ(e.Details(),
                L"Ошибка сериализации значения \"2024-03-05 07:08:09\": тип 16 поля формата "
                L"\"Время\" не соответствует типу \"DateTime\"");
      EXPECT_EQ(e.Message(), L"An internal server error occurred.\nPlease try again later.");
    }
    // The array can still be closed after the error, and the result "[1]" has no stray comma from
    // the refused value.
    writer.EndArray();
  }
  EXPECT_EQ(out.str(), "[1]");
  EXPECT_TRUE(log.records().empty());
}

// A custom writer that overrides only the plain form.
class Brackets : public quor::ICustomWriter<int> {
 public:
  // Keeps only a reference, so the writer must outlive this object.
  explicit Brackets(quor::IObjectWriter& writer) : writer_(writer) {}
  void Write(const int& value) override { writer_.WriteString(L"<" + std::to_wstring(value) + L">"); }

 private:
  quor::IObjectWriter& writer_;
};

// Two separate rules: a custom writer that knows nothing of columns still works when a column is
// passed, and a decimal is written exactly as its own text through each kind of sink.
TEST(ObjectWriter, FormatAwareCustomWriteDefaultsToThePlainOneAndDecimalsAreNumberTexts) {
  const quor::FldFormat column(nullptr, L"n", quor::FieldType::Int32, 0, nullptr, nullptr);
  const std::string json = JsonOf([&](auto& w) {
    Brackets custom(w);
    // The call goes through the base because the one Write declared in Brackets hides the other
    // overloads of the base by name.
    quor::ICustomWriter<int>& as_interface = custom;
    as_interface.Write(7);
    as_interface.Write(7, &column);
    as_interface.Write(7, nullptr);
  });
  EXPECT_EQ(json, R"("<7>","<7>","<7>")");

  // The last value has 20 digits, more than a double can hold, so it survives only if it is never
  // turned into floating point.
  for (const wchar_t* text : {L"0", L"-12.34", L"123456789012345678.99"}) {
    const quor::Decimal value(text);
    const std::wstring decimal_text = value.ToString();
    std::wstring wide;
    std::wostringstream wide_stream;
    {
      quor::StlContainerAllocator<std::wstring> window(wide);
      AllocatorJsonObjectWriter to_text(window);
      WideStreamJsonObjectWriter to_stream(wide_stream);
      // Both writers are used through the interface, so one loop gives the same calls to the
      // string sink and to the stream sink.
      for (quor::IObjectWriter* w : {static_cast<quor::IObjectWriter*>(&to_text),
                                     static_cast<quor::IObjectWriter*>(&to_stream)}) {
        w->BeginArray();
        w->WriteDecimal(value);
        w->WriteNumberText(decimal_text);
        w->EndArray();
      }
    }
    // The writers are gone by now, so both results are complete.
    const std::wstring expected = L"[" + decimal_text + L"," + decimal_text + L"]";
    EXPECT_EQ(wide, expected);
    EXPECT_EQ(wide_stream.str(), expected);
    EXPECT_EQ(JsonOf([&](auto& w) {
                w.WriteDecimal(value);
                w.WriteNumberText(decimal_text);
              }),
              quor::ToUtf8(decimal_text + L"," + decimal_text));
  }
}

// Each call converts its own piece of text and either writes all of it or raises. UTF-8 takes two
// bytes for each Cyrillic letter, cp1251 one.
TEST(StreamWithEncoding, ConvertsEachCallStrictly) {
  std::ostringstream out;
  quor::rpc::StreamWithEncoding utf8(out, Encoding::Utf8);
  utf8.Write(L"Да", 2);
  EXPECT_EQ(out.str(), "\xD0\x94\xD0\xB0");
  utf8.Write(L"x", 0);
  EXPECT_EQ(out.str().size(), 4u);

  std::ostringstream cp1251;
  quor::rpc::StreamWithEncoding windows(cp1251, Encoding::Windows1251);
  windows.Write(L"Да", 2);
  EXPECT_EQ(cp1251.str(), "\xC4\xE0");
  // The accented letter does not exist in cp1251; the "a" before it could be converted but must
  // not reach the stream either.
  EXPECT_THROW(windows.Write(L"a\u00E9", 2), quor::EncodeException);
  EXPECT_EQ(cp1251.str(), "\xC4\xE0");  // nothing of a refused text

  std::ostringstream utf16;
  quor::rpc::StreamWithEncoding le(utf16, Encoding::Utf16Le);
  le.Write(L"A\U0001F600", 2);
  // Two wide characters become three units, low byte first: 0041, then the pair D83D DE00. The
  // length of 6 is given because the text contains zero bytes.
  EXPECT_EQ(utf16.str(), std::string("A\0\x3D\xD8\x00\xDE", 6));
}

// The document has 13001 bytes: a thousand strings of 12, 999 commas and two brackets. Each limit
// is therefore passed, at the first byte, early on or deeper in the text.
TEST(StreamWithEncoding, FailedWritesRaise) {
  for (std::size_t limit : {0u, 1u, 100u, 4095u}) {
    quor::testing_support::FailingBuffer buffer(limit);
    std::ostream stream(&buffer);
    bool raised = false;
    try {
      // The writer is inside the try block, so it is destroyed while the error is on its way; a
      // second exception leaving its destructor then would end the program.
      JsonObjectWriter writer(stream, Encoding::Utf8);
      writer.BeginArray();
      for (int i = 0; i < 1000; ++i) writer.WriteString(L"0123456789");
      writer.EndArray();
    } catch (const std::runtime_error& e) {
      raised = true;
      EXPECT_STREQ(e.what(), "Ошибка при записи потока");
    }
    EXPECT_TRUE(raised) << limit;
    // The buffer got exactly the bytes it agreed to take.
    EXPECT_EQ(buffer.taken.size(), limit);
  }

  // On Linux this device opens normally and refuses each write for lack of space, so a real file
  // stream is tested.
  std::ofstream full("/dev/full", std::ios::binary);
  ASSERT_TRUE(full.is_open());
  JsonObjectWriter writer(full, Encoding::Utf8);
  // The file stream has a buffer of its own, so the first strings may seem to succeed; the loop
  // writes far more than it holds to force the failure out.
  EXPECT_THROW(
      {
        for (int i = 0; i < 100000; ++i) writer.WriteString(L"0123456789");
      },
      std::runtime_error);
}

}  // namespace
