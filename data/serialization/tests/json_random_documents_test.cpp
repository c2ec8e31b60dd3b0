// Random nested documents through every sink of the JSON writer, read back by python3's json
// with the members kept in order and compared with the same document written by RapidJSON.
#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <variant>

#include "core/text/encoding.h"
#include "core/text/hex.h"
#include "core/text/tests/support/python_oracle.h"
#include "core/text/uuid.h"
#include "core/values/date_time.h"
#include "core/values/rpc_file.h"
#include "core/values/time_delta.h"
#include "data/serialization/json_object_writer.h"

namespace {

using quor::Encoding;
using quor::rpc::AllocatorJsonObjectWriter;
using quor::rpc::JsonObjectWriter;
using quor::rpc::WideStreamJsonObjectWriter;
using Expected = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF32<wchar_t>,
                                   rapidjson::UTF8<>>;

// Declared ahead because Members and Node refer to each other. The recursion goes through vectors,
// which can be named while their element type is still incomplete.
struct Node;
using Members = std::vector<std::pair<std::wstring, Node>>;
// A type of its own, so that the visitors, which choose by type, can tell raw bytes from text.
struct Binary {
  std::string bytes;
};
struct File {
  std::wstring name;
  std::string bytes;
};
// One value of a document; containers own their children. The order of the alternatives counts:
// the test takes an index() of 10 or more to mean an array or an object, so a scalar inserted
// before them would shift that limit.
struct Node {
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::wstring,
               boost::uuids::uuid, quor::DateTime, Binary, File, std::vector<Node>, Members>
      value;
};

// Builds documents from a single seeded engine. All draws share random_, so adding or removing one
// changes the values drawn after it.
class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  Node Make(int depth) {
    // Kinds 9 and 10 are the containers. Beyond depth 3 only 0 to 8 are drawn, which ends the
    // recursion: an array at depth 3 can still have children, but they are leaves.
    const int kind = Pick(depth > 3 ? 9 : 11);
    switch (kind) {
      case 0: return {std::monostate()};
      case 1: return {Pick(2) == 1};
      case 2: return {Integer()};
      // The three highest unsigned values. They lie beyond the signed 64-bit range, so passing
      // them through a signed integer would show as a negative number.
      case 3: return {std::numeric_limits<std::uint64_t>::max() - Pick(3)};
      case 4: return {Double()};
      case 5: return {Text()};
      case 6: return {Uuid()};
      // The second factor is widened before the product, because up to 2^30 - 1 times 77 does not
      // fit an int.
      case 7: return {quor::DateTime(L"2024-03-05 07:08:09") + quor::DateTimeDelta(Pick(3000), std::int64_t{Pick(1 << 30)} * 77)};
      case 8:
        if (Pick(2)) return {Binary{Bytes()}};
        return {File{Text(), Bytes()}};
      case 9: {
        std::vector<Node> items;
        // Draws zero to four children, so empty arrays occur as well.
        for (int n = Pick(5); n > 0; --n) items.push_back(Make(depth + 1));
        return {std::move(items)};
      }
      default: {
        Members members;
        // Names may be empty or repeated, which is why the comparison works on ordered pairs. The
        // language leaves open whether Text() or Make() runs first; both writers get the same
        // finished tree, so the comparison does not depend on it.
        for (int n = Pick(5); n > 0; --n) members.emplace_back(Text(), Make(depth + 1));
        return {std::move(members)};
      }
    }
  }

 private:
  // Uniform over 0 to n - 1, both included; n must be at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  // Mixes both ends of the signed range, small values from -1000 to 1000, and arbitrary 64-bit
  // patterns.
  std::int64_t Integer() {
    switch (Pick(4)) {
      case 0: return std::numeric_limits<std::int64_t>::min() + Pick(3);
      case 1: return std::numeric_limits<std::int64_t>::max() - Pick(3);
      case 2: return Pick(2001) - 1000;
      default: return static_cast<std::int64_t>(random_());
    }
  }
  // A double that 15 significant digits give back exactly.
  double Double() {
    const long long mantissa = std::uniform_int_distribution<long long>(-999999999999999,
                                                                        999999999999999)(random_);
    char text[64];
    // The shift varies the number of digits: 999999999999999 >> 39 is 1818, and with the lowest
    // exponent the text becomes 1818E-30. It has no decimal point, so strtod does not depend on
    // the locale's separator.
    std::snprintf(text, sizeof text, "%lldE%d", mantissa >> Pick(40), Pick(60) - 30);
    return std::strtod(text, nullptr);
  }
  // Any character but the surrogates, often from the plain ranges.
  std::wstring Text() {
    // Zero to eleven characters, one wchar_t each. This needs a wchar_t wide enough for 0x10FFFF,
    // as does the UTF32<wchar_t> source encoding of Expected.
    std::wstring text;
    for (int n = Pick(12); n > 0; --n) {
      char32_t c;
      switch (Pick(4)) {
        case 0: c = 0x20 + Pick(0x5F); break;
        case 1: c = 0x400 + Pick(0x60); break;
        // Brings in zero and the other control characters, which JSON allows in a string only as
        // escapes.
        case 2: c = Pick(0x100); break;
        default:
          // Surrogates are drawn again because they have no valid UTF-8 form. Values above 0xFFFF
          // stay in, and those take a surrogate pair in UTF-16.
          do c = std::uniform_int_distribution<char32_t>(0, 0x10FFFF)(random_);
          while (c >= 0xD800 && c <= 0xDFFF);
      }
      text += static_cast<wchar_t>(c);
    }
    return text;
  }
  std::string Bytes() {
    // Lengths from 0 to 39 give all remainders by 3, and with them every form of base64 padding.
    std::string bytes(Pick(40), '\0');
    for (char& b : bytes) b = static_cast<char>(random_());
    return bytes;
  }
  boost::uuids::uuid Uuid() {
    boost::uuids::uuid id;
    for (auto& b : id.data) b = static_cast<std::uint8_t>(random_());
    return id;
  }

  std::mt19937_64 random_;
};

// Replays the tree as calls on the writer under test. The type held by the node picks the branch,
// and each branch has its counterpart in WriteExpected; a change to one of them needs the same
// change in the other, since the outputs are compared element by element.
void WriteOurs(const Node& node, quor::IObjectWriter& w) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          w.WriteNull();
        } else if constexpr (std::is_same_v<T, bool>) {
          w.WriteBool(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.WriteInt64(v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          w.WriteUInt64(v);
        } else if constexpr (std::is_same_v<T, double>) {
          w.WriteDouble(v, -1);
        } else if constexpr (std::is_same_v<T, std::wstring>) {
          w.WriteString(v);
        } else if constexpr (std::is_same_v<T, boost::uuids::uuid> ||
                             std::is_same_v<T, quor::DateTime>) {
          // A failed ASSERT_TRUE leaves only this lambda, not the test, and it compiles only while
          // the lambda returns void.
          ASSERT_TRUE(quor::WriteThroughCustomWriter(w, v));
        } else if constexpr (std::is_same_v<T, Binary>) {
          std::istringstream data(v.bytes);
          w.WriteBinary(data);
        } else if constexpr (std::is_same_v<T, File>) {
          quor::RpcFile file;
          file.SetName(v.name);
          // The size is passed beside the stream, so both must come from the same bytes.
          file.SetStream(std::make_shared<std::istringstream>(v.bytes), v.bytes.size());
          w.WriteFile(file);
        } else if constexpr (std::is_same_v<T, std::vector<Node>>) {
          w.BeginArray();
          for (const Node& item : v) WriteOurs(item, w);
          w.EndArray();
        } else {
          w.BeginObject();
          for (const auto& [name, value] : v) {
            // The value is written between the two calls, and both get the same name.
            w.BeginMember(name);
            WriteOurs(value, w);
            w.EndMember(name);
          }
          w.EndObject();
        }
      },
      node.value);
}

// Binary data is expected as the object {"\u0000bytes": hex}, which the comparison decodes.
void WriteExpected(const Node& node, Expected& w) {
  // Passes the length explicitly, because a random text may contain a zero that would end a C
  // string early.
  auto text = [&](const std::wstring& s) { w.String(s.data(), static_cast<unsigned>(s.size())); };
  // Writes hex and not base64, so that the base64 of the writer under test is checked by Python's
  // decoder and not against a second encoder.
  auto bytes = [&](const std::string& b) {
    w.StartObject();
    // Six characters, the leading zero and the five letters; without the length the name would be
    // taken as empty.
    w.Key(L"\0bytes", 6);
    const std::string hex = quor::LowerHex(b);
    const std::wstring wide(hex.begin(), hex.end());
    text(wide);
    w.EndObject();
  };
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          w.Null();
        } else if constexpr (std::is_same_v<T, bool>) {
          w.Bool(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.Int64(v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          w.Uint64(v);
        } else if constexpr (std::is_same_v<T, double>) {
          w.Double(v);
        } else if constexpr (std::is_same_v<T, std::wstring>) {
          text(v);
        } else if constexpr (std::is_same_v<T, boost::uuids::uuid>) {
          text(quor::ToWString(v));
        } else if constexpr (std::is_same_v<T, quor::DateTime>) {
          text(v.ToTextZoned());
        } else if constexpr (std::is_same_v<T, Binary>) {
          bytes(v.bytes);
        } else if constexpr (std::is_same_v<T, File>) {
          w.StartObject();
          // A file with an empty name is expected to have no name member at all. Otherwise the
          // name comes before the data, and the comparison holds the writer to that order.
          if (!v.name.empty()) {
            w.Key(L"ИмяФайла");
            text(v.name);
          }
          w.Key(L"Данные");
          bytes(v.bytes);
          w.EndObject();
        } else if constexpr (std::is_same_v<T, std::vector<Node>>) {
          w.StartArray();
          for (const Node& item : v) WriteExpected(item, w);
          w.EndArray();
        } else {
          w.StartObject();
          for (const auto& [name, value] : v) {
            w.Key(name.data(), static_cast<unsigned>(name.size()));
            WriteExpected(value, w);
          }
          w.EndObject();
        }
      },
      node.value);
}

// Reads lines of encoding, our path and expected path, split at whitespace, and prints one line
// for each: ok, or the place and kind of the first difference. The hook turns objects into lists
// of pairs, which keeps order and repeated names. The marker for bytes is tested before ordinary
// lists, and bool before int, because Python's bool is a kind of int. Where an integer is
// expected, 1.0 is refused; where a float is expected, an equal integer will do.
constexpr char kCompareJsonDocuments[] = R"(
import base64, json, sys
def same(ours, want, path):
    if isinstance(want, list) and len(want) == 1 and isinstance(want[0], tuple) and want[0][0] == '\0bytes':
        if not isinstance(ours, str) or base64.b64decode(ours, validate=True).hex() != want[0][1]:
            return path + ': bytes'
        return None
    if isinstance(want, list):
        if not isinstance(ours, list) or len(ours) != len(want):
            return path + ': length'
        for i, (o, w) in enumerate(zip(ours, want)):
            if isinstance(w, tuple):
                if not isinstance(o, tuple) or o[0] != w[0]:
                    return path + ': member %d name' % i
                o, w = o[1], w[1]
            problem = same(o, w, path + '/%d' % i)
            if problem:
                return problem
        return None
    if isinstance(want, bool) or want is None or isinstance(want, str):
        return None if type(ours) is type(want) and ours == want else path + ': ' + repr(ours) + ' ' + repr(want)
    if isinstance(want, int):
        return None if type(ours) is int and ours == want else path + ': int'
    if isinstance(want, float):
        return None if type(ours) in (int, float) and type(ours) is not bool and float(ours) == want else path + ': float %r %r' % (ours, want)
    return path + ': kind'
pairs = lambda p: [tuple(x) for x in p]
for line in sys.stdin:
    encoding, ours_path, want_path = line.split()
    ours = json.loads(open(ours_path, 'rb').read().decode(encoding), object_pairs_hook=pairs)
    want = json.loads(open(want_path, 'rb').read().decode('utf-8'), object_pairs_hook=pairs)
    print(same(ours, want, '') or 'ok')
)";

TEST(JsonObjectWriter, RandomDocumentsOnEverySinkReadBackByPython) {
  quor::testing_support::TempDir dir("quor-json-random");
  std::vector<std::string> lines;
  Generator generator(5757);
  // The temporary stream is closed at the end of its statement, so the file is complete before its
  // path is returned. Binary mode keeps the bytes of the encoded text unchanged.
  auto save = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir.File(name), std::ios::binary) << bytes;
    return dir.File(name);
  };
  // python_encoding must name the encoding the saved bytes have. The wide and text sinks are
  // converted by ToUtf8 afterwards and do not use the last field. Characters that cp1251 lacks can
  // only match if they arrive as JSON escapes.
  const struct {
    const char* sink;
    const char* python_encoding;
    Encoding::Type encoding;
  } sinks[] = {{"utf8", "utf-8", Encoding::Utf8},
               {"utf16", "utf-16-le", Encoding::Utf16Le},
               {"cp1251", "cp1251", Encoding::Windows1251},
               {"wide", "utf-8", Encoding::Utf8},
               {"text", "utf-8", Encoding::Utf8}};
  // Thirty documents on five sinks make 150 lines for Python.
  for (int document = 0; document < 30; ++document) {
    // Objects and arrays at the top, so that every document has some depth.
    Node node = generator.Make(0);
    while (node.value.index() < 10) node = generator.Make(0);
    rapidjson::StringBuffer expected_text;
    Expected expected(expected_text);
    WriteExpected(node, expected);
    // GetString() ends at the first zero byte, which is enough here because RapidJSON escapes a
    // zero inside a string. The one file serves all sinks of this document.
    const std::string want = save("want" + std::to_string(document), expected_text.GetString());
    for (const auto& sink : sinks) {
      const std::string sink_name = sink.sink;
      // Goes through versions 1 to 7 and starts again at document 7. The expected text is the same
      // for all of them, so the version must not alter the output of these calls.
      const int version = 1 + document % 7;
      std::string bytes;
      if (sink_name == "wide") {
        std::wostringstream out;
        {
          // The inner block destroys the writer before the output is read, so whatever it still
          // writes at its end is included. The other two branches keep the same order.
          WideStreamJsonObjectWriter writer(out);
          writer.SetProtocolVersion(version);
          WriteOurs(node, writer);
        }
        bytes = quor::ToUtf8(out.str());
      } else if (sink_name == "text") {
        std::wstring text;
        quor::StlContainerAllocator<std::wstring> window(text);
        {
          AllocatorJsonObjectWriter writer(window);
          writer.SetProtocolVersion(version);
          WriteOurs(node, writer);
        }
        bytes = quor::ToUtf8(text);
      } else {
        std::ostringstream out;
        {
          JsonObjectWriter writer(out, sink.encoding);
          writer.SetProtocolVersion(version);
          WriteOurs(node, writer);
        }
        bytes = out.str();
      }
      const std::string ours = save(sink_name + std::to_string(document), bytes);
      // The order of the three fields is the one the script unpacks.
      lines.push_back(std::string(sink.python_encoding) + " " + ours + " " + want);
    }
  }
  const auto results = quor::testing_support::RunPython(kCompareJsonDocuments, lines);
  // Must stop the test on a mismatch, because the loop below indexes results by the position in
  // lines.
  ASSERT_EQ(results.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(results[i], "ok") << lines[i];
}

}  // namespace
