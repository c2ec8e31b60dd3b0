// The JSON reader against python3's json module: each text of a corpus is walked through the
// reader into a canonical event list (kinds, member names in document order, integers, doubles as
// %.17g, strings as code points), and a python3 script builds the same list from
// json.loads(..., object_pairs_hook=...); the lists must be equal. Texts the reader refuses are
// refusal rows on both sides, except where the reader is stricter than python by design.
#include <cstdio>
#include <string>
#include <vector>

#include "core/runtime/rpc_exception.h"
#include "core/text/tests/support/python_oracle.h"
#include "data/serialization/json_object_reader.h"
#include "gtest/gtest.h"

namespace {

using namespace quor;
using quor::rpc::JsonParseUtf8;

// Writes each wchar_t as hex with single spaces between, so "ab" gives "61 62" and an empty text
// gives "". A '|' in a name becomes 7c, so it can't be mistaken for the separator Events puts
// between events. The script prints whole code points through ord, so a character such as 😀
// matches only where one wchar_t holds it.
std::string CodePoints(StringView text) {
  std::string out;
  char hex[16];
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::snprintf(hex, sizeof hex, i == 0 ? "%x" : " %x", static_cast<unsigned>(text.data()[i]));
    out += hex;
  }
  return out;
}

// Appends events depth first: a container writes its opening word, then its children through
// recursion, then "end". {"a":[1]} gives object, key 61, array, int 1, end, end. The closing word
// is needed because without it [[],1] and [[1]] would give the same list.
void Walk(IObjectReader& reader, std::vector<std::string>& events) {
  switch (reader.ValueKind()) {
    case IObjectReader::kObject:
      events.push_back("object");
      reader.DoIterateObject([&](StringView name, IObjectReader& member) {
        events.push_back("key " + CodePoints(name));
        Walk(member, events);
      });
      events.push_back("end");
      return;
    case IObjectReader::kArray:
      events.push_back("array");
      reader.DoIterateArray([&](IObjectReader& element) { Walk(element, events); });
      events.push_back("end");
      return;
    case IObjectReader::kNull:
      events.push_back("null");
      return;
    // Only scalars are left here; the second switch sorts them by ScalarKind.
    default:
      break;
  }
  switch (reader.ScalarKind()) {
    case IObjectReader::kBool: {
      bool flag = false;
      reader.Read(flag);
      events.push_back(flag ? "true" : "false");
      return;
    }
    case IObjectReader::kInteger: {
      // The signed read goes first because negative numbers fit only there. 9223372036854775808 is
      // one above its range, so that read throws InvalidParams and the unsigned one gives the
      // value. A refusal of the second read is not caught here.
      std::int64_t number = 0;
      try {
        reader.Read(number);
        events.push_back("int " + std::to_string(number));
      } catch (const rpc::InvalidParams&) {
        std::uint64_t unsigned_number = 0;
        reader.Read(unsigned_number);
        events.push_back("int " + std::to_string(unsigned_number));
      }
      return;
    }
    case IObjectReader::kDouble: {
      double number = 0;
      reader.Read(number);
      char text[64];
      // Seventeen significant digits tell any two different finite doubles apart, so equal text
      // means an equal value; the sign of -0.0 shows as well.
      std::snprintf(text, sizeof text, "double %.17g", number);
      events.push_back(text);
      return;
    }
    case IObjectReader::kString: {
      std::wstring text;
      reader.Read(text);
      events.push_back("string " + CodePoints(text));
      return;
    }
    default:
      // The script never prints this word, so a scalar kind not handled above shows up as a
      // mismatch.
      events.push_back("unknown");
  }
}

// Joins the events of one text into the single line the script would print for it. Only ParseError
// becomes "refused"; another exception, such as one from a scalar read, leaves the function and
// fails the test instead of passing for a refusal.
std::string Events(const std::string& json) {
  try {
    auto root = JsonParseUtf8(json.data(), json.size(), 0);
    std::vector<std::string> events;
    Walk(*root, events);
    std::string line;
    // An empty line marks the first event, which works because no event is itself empty.
    for (const std::string& event : events) line += (line.empty() ? "" : "|") + event;
    return line;
  } catch (const rpc::ParseError&) {
    return "refused";
  }
}

// Integers outside both 64-bit ranges are doubles for the reader; python keeps them exact. NaN and
// Infinity are not JSON: python is told to refuse them too.
constexpr char kOracle[] = R"PY(
import json, math, sys

class Obj(list):
    pass

def cp(s):
    return ' '.join('%x' % ord(c) for c in s)

def walk(v, out):
    if isinstance(v, Obj):
        out.append('object')
        for k, x in v:
            out.append('key ' + cp(k))
            walk(x, out)
        out.append('end')
    elif isinstance(v, list):
        out.append('array')
        for x in v:
            walk(x, out)
        out.append('end')
    elif v is None:
        out.append('null')
    elif v is True:
        out.append('true')
    elif v is False:
        out.append('false')
    elif isinstance(v, int):
        if -2**63 <= v < 2**64:
            out.append('int %d' % v)
        else:
            out.append('double %.17g' % float(v))
    elif isinstance(v, float):
        out.append('double %.17g' % v)
    else:
        out.append('string ' + cp(v))

def strict(name):
    raise ValueError(name)

sys.setrecursionlimit(10000)
for raw in sys.stdin.buffer.read().split(b'\n')[:-1]:
    try:
        value = json.loads(raw.decode('utf-8'), object_pairs_hook=Obj, parse_constant=strict)
        out = []
        walk(value, out)
        print('|'.join(out))
    except ValueError:
        print('refused')
)PY";

// Nested(2, "7") is [[7]]; an empty inner text leaves the innermost array empty.
std::string Nested(int depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Depth 2 gives {"к0":{"к1":null}}: the names are non-ASCII and differ at each level, so an event
// from the wrong level would show.
std::string NestedObjects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"к" + std::to_string(i) + "\":";
  text += "null";
  for (int i = 0; i < depth; ++i) text += "}";
  return text;
}

// n digits cycling through 1 to 9.
std::string Digits(std::size_t n) {
  // Digits(11) is 12345678912. As no digit is 0, a long fraction has no trailing zeros that could
  // be dropped without changing its value.
  std::string digits;
  for (std::size_t i = 0; i < n; ++i) digits += static_cast<char>('1' + i % 9);
  return digits;
}

// With the flag left false both sides must give the same line, and that includes both saying
// "refused".
struct Row {
  std::string json;
  // Refused here, read by python: the reader's limits, not disagreements.
  bool refused_here_only = false;
};

TEST(JsonReaderAgainstPython, CorpusGivesTheSameEvents) {
  // Depth 512 is read and 513 refused, which pins the nesting limit from both sides. Repeated
  // names stay in the lists because the reader walks all members and the script keeps pairs, not a
  // dict.
  const std::vector<Row> corpus = {
      {R"({"a":1,"b":[true,false,null],"c":"x"})"},
      {R"("\" \\ \/ \b \f \n \r \t \u0041 \u00e9 \u0000 end")"},
      {R"(["\ud83d\ude00","😀","\uD834\uDD1E","a\u20ACb","€"])"},
      {R"([9223372036854775807,-9223372036854775808,9223372036854775808,18446744073709551615])"},
      {R"([18446744073709551616,-9223372036854775809,0,-0,1,-1,2147483648,-2147483649])"},
      {R"([-0.0,1e-400,0.1,1.7976931348623157e308,5e-324,2.2250738585072014e-308])"},
      {R"([1.0,1e2,1E+2,123456789012345678901234567890,3.141592653589793238462643383279])"},
      {R"([0.30000000000000004,9007199254740993,9007199254740993.0,1.5e-10,-2.5E-3])"},
      {R"({"a":1,"a":2,"b":{"b":3,"b":[]},"":0})"},
      {Nested(512, "7")},
      {NestedObjects(512)},
      {R"({"Имя":"Значение ёЁ","Данные":["Привет","мир"],"ключ с пробелом":"ß∂ƒ"})"},
      {R"([{},[],"",{"":""},[[]],[{}]])"},
      {" \t\r {\"x\" : [ 1 , 2 ] , \"y\":\"z\" }\t "},
      {R"("plain")"},
      {"123"},
      {"null"},
      // A zero mantissa with an exponent, and long digit strings: the paths where RapidJSON 1.1.0's
      // own conversion counts the leading zeros of 0.
      {R"([0e300,-0e308,0.0e200,0E+308,-0.000e1,0e-999999999999,0.0e-400])"},
      {"[0." + std::string(400, '0') + "e700,-0." + std::string(20, '0') + "E+320]"},
      {"[0." + std::string(1000, '0') + "1e1001,1" + std::string(300, '0') + ",1." + Digits(1200) +
       ",0." + Digits(5000) + "e-300]"},
      {"[2.47032822920623272088284396434110686182529901307162382212792841250337753635104375932649"
       "918180817996189898282347722858865463328355177969898199387398005390939063150356595155702"
       "26392290858392449105184435931802849936536152500319370457678249219365623669863658480757"
       "e-324,4.9406564584124654e-324,2.4703282292062328e-324]"},
      {R"(1E400)", true},
      {Nested(513, ""), true},
      {R"([1,])"},
      {R"({"a":1,})"},
      {R"([01])"},
      {R"(NaN)"},
      {R"("\u12")"},
      {R"({} {})"},
      {R"({"a" 1})"},
      {R"(["unterminated)"},
      {""},
      {"   "},
      {"[\"tab\there\"]"},
      {R"('single')"},
  };
  // The script takes one text per input line, so no row may hold a raw newline; a raw tab or
  // carriage return is fine. The empty text still gets a line and an answer of its own.
  std::vector<std::string> lines;
  for (const Row& row : corpus) lines.push_back(row.json);
  const std::vector<std::string> expected = testing_support::RunPython(kOracle, lines);
  // Fatal, because the loop below indexes expected by corpus row.
  ASSERT_EQ(expected.size(), corpus.size());
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const std::string ours = Events(corpus[i].json);
    if (corpus[i].refused_here_only) {
      // Both halves are checked, so the flag can't hide a text that python refuses too. Python
      // reads 1E400 as infinity, for example.
      EXPECT_EQ(ours, "refused") << corpus[i].json.substr(0, 80);
      EXPECT_NE(expected[i], "refused") << corpus[i].json.substr(0, 80);
    } else {
      // The texts are cut to 80 bytes since some rows run to thousands of digits.
      EXPECT_EQ(ours, expected[i]) << "row " << i << ": " << corpus[i].json.substr(0, 80);
    }
  }
}

}  // namespace
