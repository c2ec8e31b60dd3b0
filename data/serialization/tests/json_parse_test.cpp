// Parsing JSON texts into root readers: the parse errors with their offsets and texts, the depth
// limit, the excerpt around a fault in a UTF-8 text (counted in characters), the refusals before
// any parse, and the protocol version taken from the "protocol" member.
#include <climits>
#include <string>
#include <vector>

#include "core/runtime/rpc_exception.h"
#include "core/text/encoding.h"
#include "core/text/exception.h"
#include "data/serialization/json_object_reader.h"
#include "gtest/gtest.h"

namespace {

using namespace quor;
using quor::rpc::JsonParse;
using quor::rpc::JsonParseUtf8;
using quor::rpc::ParseError;

// What ParseFailure takes out of a ParseError. `known` is derived: a nonzero second member of
// Offset() counts as an offset that is known. The defaults are what remains when the call did not
// throw.
struct Failure {
  std::wstring details;
  std::size_t offset = 0;
  bool known = false;
};

// Turns the ParseError of a call into a value whose fields the tests can compare. Other exception
// types pass through to the calling test. When nothing is thrown, ADD_FAILURE marks the test
// failed but lets it go on; FAIL could not stand here, since it returns without a value.
template <class Call>
Failure ParseFailure(Call&& call) {
  try {
    call();
  } catch (const ParseError& e) {
    return {e.Details(), e.Offset().first, e.Offset().second != 0};
  }
  ADD_FAILURE() << "parsed";
  return {};
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Maps one char to one wchar_t with no decoding, so the input must be ASCII.
std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

TEST(JsonParseErrors, CodeOffsetAndTextOfTheRootReader) {
  struct Row {
    std::string json;
    std::size_t offset;
    std::wstring text;  // RapidJSON's English text for the code
  };
  // The last two rows go one level past the limit, and their offset is that of the bracket opening
  // level 513. With plain arrays that is 512. In the mixed row the array at 0 is level 1 and an
  // object takes five characters to open, so the 512th object starts at 1 + 5 * 511 = 2556.
  const std::vector<Row> rows = {
      {"", 0, L"The document is empty."},                                             // 1
      {"  \t ", 4, L"The document is empty."},                                        // 1
      {"{} {}", 3, L"The document root must not be followed by other values."},      // 2
      {"[1,]", 3, L"Invalid value."},                                                 // 3
      {"{\"a\":1,}", 7, L"Missing a name for object member."},                        // 4
      {"{\"a\" 1}", 5, L"Missing a colon after a name of object member."},            // 5
      {"{\"a\":1 \"b\":2}", 7, L"Missing a comma or '}' after an object member."},    // 6
      {"[1 2]", 3, L"Missing a comma or ']' after an array element."},                // 7
      {"\"\\u12x4\"", 1, L"Incorrect hex digit after \\u escape in string."},         // 8
      {"\"\\ud800x\"", 1, L"The surrogate pair in string is invalid."},               // 9
      {"\"\\q\"", 1, L"Invalid escape character in string."},                        // 10
      {"\"abc", 4, L"Missing a closing quotation mark in string."},                   // 11
      {"1E400", 0, L"Number too big to be stored in double."},                        // 13
      {"1.", 2, L"Miss fraction part in number."},                                    // 14
      {"1e", 2, L"Miss exponent in number."},                                         // 15
      {Repeat("[", 513) + Repeat("]", 513), 512, L"Terminate parsing due to Handler error."},
      {"[" + Repeat("{\"a\":", 512) + "1" + Repeat("}", 512) + "]", 2556,
       L"Terminate parsing due to Handler error."},                                   // 16
  };
  for (const Row& row : rows) {
    // Cut short because the nested rows run to more than a thousand characters.
    SCOPED_TRACE(row.json.substr(0, 40));
    const Failure failure = ParseFailure([&] { JsonParse(Widen(row.json), 0); });
    EXPECT_EQ(failure.details, L"Parse error (offset " + std::to_wstring(row.offset) + L"): " +
                                   row.text);
    EXPECT_EQ(failure.offset, row.offset);
    EXPECT_TRUE(failure.known);
  }
  // Nesting of exactly 512 is read.
  auto deep = JsonParse(Widen(Repeat("[", 512) + Repeat("]", 512)), 0);
  // Size counts only what the outermost array holds, here one nested array.
  EXPECT_EQ(deep->Size(), 1u);
  auto deep_objects = JsonParse(Widen(Repeat("{\"a\":", 512) + "1" + Repeat("}", 512)), 0);
  EXPECT_EQ(deep_objects->Size(), 1u);
}

// data() of an empty string is not null, so an empty text gets as far as the parser and its parse
// error instead of the refusal for a null pointer.
Failure Utf8Failure(const std::string& bytes) {
  return ParseFailure([&] { JsonParseUtf8(bytes.data(), bytes.size(), 0); });
}

TEST(JsonParseExcerpts, FiftyCharactersEachSideCountedInCharacters) {
  // 120 Cyrillic characters inside a string, then a fault: the offsets count characters.
  std::wstring text = L"[\"";
  // Runs through the letters from А to Я, two bytes each in UTF-8. The fault is thus at character
  // 2 + 117 + 2 = 121 but at byte 2 + 234 + 2 = 238, and a count in bytes could not pass.
  for (int i = 0; i < 117; ++i) text += static_cast<wchar_t>(L'А' + i % 32);
  text += L"\",";  // characters 119 and 120
  const std::size_t fault = text.size();
  ASSERT_EQ(fault, 121u);
  text += L"}";
  // Leaves more than 50 characters after the fault as well, so the excerpt has to be cut on both
  // sides.
  for (int i = 0; i < 100; ++i) text += static_cast<wchar_t>(L'я' - i % 10);
  const Failure failure = Utf8Failure(ToUtf8(text));
  const std::wstring root = L"Parse error (offset 121): Invalid value.";
  // Characters 71 to 120 stand before the mark and 121 to 170 after it, so the character at the
  // fault is the first one after the mark.
  EXPECT_EQ(failure.details, root + L"\nText near error: " + text.substr(fault - 50, 50) + L"(?)" +
                                 text.substr(fault, 50));
  EXPECT_EQ(failure.offset, fault) << "the excerpt error keeps the offset";
  EXPECT_FALSE(failure.known) << "and no longer points into a parsed text";
}

TEST(JsonParseExcerpts, NearTheStartTheEndAndEmptyTexts) {
  struct Row {
    std::string json;
    std::wstring details;
  };
  // These texts are shorter than the window, so the excerpt ends where the text does. In the first
  // row the byte offset would be 14, because of four two-byte letters.
  const std::vector<Row> rows = {
      // Offset 10: the first ten characters before the mark.
      {"[\"ёжик\",1 2, 3]",
       L"Parse error (offset 10): Missing a comma or ']' after an array element.\n"
       L"Text near error: [\"ёжик\",1 (?)2, 3]"},
      // A fault at the very end: nothing after the mark.
      {"{\"ключ\":[1,", L"Parse error (offset 11): Invalid value.\nText near error: "
                       L"{\"ключ\":[1,(?)"},
      {"", L"Parse error (offset 0): The document is empty.\nText near error: (?)"},
      {"x", L"Parse error (offset 0): Invalid value.\nText near error: (?)x"},
  };
  for (const Row& row : rows) {
    const Failure failure = Utf8Failure(row.json);
    EXPECT_EQ(failure.details, row.details);
    EXPECT_FALSE(failure.known);
  }
  // A text that is not terminated: only the given bytes are read.
  const std::string buffer = "[1,]garbage";
  // The whole buffer would fail at offset 3 too. It is the empty right side of the excerpt that
  // shows reading stopped at the given length.
  const Failure cut = ParseFailure([&] { JsonParseUtf8(buffer.data(), 3, 0); });
  EXPECT_EQ(cut.details, L"Parse error (offset 3): Invalid value.\nText near error: [1,(?)");
  const std::string complete = "[1]garbage";
  EXPECT_EQ(JsonParseUtf8(complete.data(), 3, 0)->Size(), 1u);
}

TEST(JsonParseExcerpts, RefusalsBeforeAnyParse) {
  // Bytes that are not UTF-8: no excerpt, no offset.
  for (const std::string& bytes : {std::string("[\"\xC3\x28\"]"), std::string("\xFF"),
                                  std::string("[\"\xE2\x82\"]")}) {
    // The inputs are a lead byte with no continuation byte after it, a byte that UTF-8 never uses,
    // and a three-byte sequence cut after two bytes.
    const Failure failure = Utf8Failure(bytes);
    EXPECT_EQ(failure.details, L"Couldn't decode JSON-string from UTF-8");
    EXPECT_FALSE(failure.known);
  }
  // A null pointer is an internal error, not a parse error.
  try {
    JsonParseUtf8(nullptr, 0, 0);
    FAIL();
  } catch (const ParseError&) {
    // Handlers are tried in order, so this one has to come before the one for Exception to catch a
    // parse error first.
    FAIL() << "a parse error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Details(), L"An empty string is passed to the JsonParseUtf8 function!");
    EXPECT_EQ(e.ErrorCode(), -1);
  }
}

TEST(JsonParseProtocol, TheProtocolMemberWithAndWithoutADefault) {
  // Marks the rows that must be refused. No row has INT_MIN as a real version, so such a row fails
  // the comparison with ProtocolVersion() if it parses after all.
  constexpr int kError = INT_MIN;
  struct Row {
    std::string member;  // the "protocol" member's JSON, empty when absent
    // A default of 0 acts as no default: rows that fall back give 1 here and 5 in the next column.
    int without_default;
    int with_default_5;
  };
  // A string is read up to the end of its leading number, and refused if that gives no usable
  // version. Values that are neither an int nor a string fall back to the default, among them 3.0
  // and the bare number 2147483648, one past INT_MAX.
  const std::vector<Row> rows = {
      {"3", 3, 3},
      {"0", 0, 0},
      {"\"4\"", 4, 4},
      {"\" 7\"", 7, 7},
      {"\"7a\"", 7, 7},
      {"\"+8\"", 8, 8},
      {"-2", kError, kError},  // mended: a negative integer is refused as its text is
      {"\"-2\"", kError, kError},
      {"\"-1\"", kError, kError},
      {"\"a\"", kError, kError},
      {"\"\"", kError, kError},
      {"\"99999999999\"", kError, kError},  // mended: beyond int is the range error
      {"\"2147483647\"", INT_MAX, INT_MAX},
      {"3.0", 1, 5},
      {"true", 1, 5},
      {"null", 1, 5},
      {"[3]", 1, 5},
      {"{\"v\":3}", 1, 5},
      {"2147483648", 1, 5},
      {"", 1, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.member);
    const std::string json =
        row.member.empty() ? "{\"a\":1}" : "{\"a\":1,\"protocol\":" + row.member + "}";
    for (const int default_protocol : {0, 5}) {
      const int expected = default_protocol == 0 ? row.without_default : row.with_default_5;
      try {
        auto utf8 = JsonParseUtf8(json.data(), json.size(), default_protocol);
        auto wide = JsonParse(Widen(json), default_protocol);
        EXPECT_EQ(utf8->ProtocolVersion(), expected);
        EXPECT_EQ(wide->ProtocolVersion(), expected);
      } catch (const ParseError& e) {
        // A row that expects a real version fails here if it is refused.
        EXPECT_EQ(expected, kError) << "refused";
        EXPECT_EQ(e.Details(), L"Invalid procotol argument type!");
        EXPECT_EQ(e.Offset().second, 0u);
      }
    }
  }
  // Not an object, or a member of another name: the default.
  EXPECT_EQ(JsonParse(L"[{\"protocol\":3}]", 0)->ProtocolVersion(), 1);
  // The member inside the array's element is not looked at; only an object at the root can carry
  // the version.
  EXPECT_EQ(JsonParse(L"[{\"protocol\":3}]", 4)->ProtocolVersion(), 4);
  // The member's name is matched with its case.
  EXPECT_EQ(JsonParse(L"{\"Protocol\":3}", 0)->ProtocolVersion(), 1);
  // Of two members with the same name, the first one counts.
  EXPECT_EQ(JsonParse(L"{\"protocol\":3,\"protocol\":4}", 0)->ProtocolVersion(), 3);
}

}  // namespace
