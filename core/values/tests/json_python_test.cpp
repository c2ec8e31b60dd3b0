// The JSON text of values against Python's json module, in both directions: random trees written
// here are read by Python, and documents Python writes are read here; each side describes what it
// read in a simple line format that the other compares structurally, kinds included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "core/values/any_value.h"
#include "core/values/detail/json_text.h"
#include "core/values/hash_table.h"
#include "core/values/mixed_array.h"
#include "core/values/tests/test_support.h"

namespace quor {
namespace {

using testing::StrictEqual;
using testing::TempDir;

// The line format both sides describe a tree in: N, T, F, "I <int>", "D <repr>",
// "S <utf-8 hex>", "A <count>" followed by the elements, "O <count>" followed by "K <utf-8 hex>"
// and the value for each member.
constexpr char kDescribe[] = R"PY(
import json, sys
def hexs(s): return s.encode('utf-8').hex()
def emit(v, out):
    if v is None: out.append('N')
    elif v is True: out.append('T')
    elif v is False: out.append('F')
    elif isinstance(v, int): out.append('I %d' % v)
    elif isinstance(v, float): out.append('D ' + repr(v))
    elif isinstance(v, str): out.append('S ' + hexs(v))
    elif isinstance(v, list):
        out.append('A %d' % len(v))
        for x in v: emit(x, out)
    else:
        out.append('O %d' % len(v))
        for k, x in v.items():
            out.append('K ' + hexs(k))
            emit(x, out)
)PY";

// Python's random JSON values (seeded by the third argument): value(depth) gives null, booleans,
// integers at the 64-bit limits, doubles, texts with escapes and characters beyond the BMP, and
// arrays and objects of up to five elements.
constexpr char kRandomValues[] = R"PY(
import random
random.seed(int(sys.argv[3]))
def text():
    chars = []
    for _ in range(random.randrange(10)):
        r = random.randrange(5)
        if r == 0: chars.append(random.choice('"\\/\b\f\n\r\t\x00\x01\x1f\x7f'))
        elif r == 1: chars.append(chr(0x410 + random.randrange(64)))
        elif r == 2: chars.append(chr(0x10000 + random.randrange(0x100000)))
        else: chars.append(chr(0x20 + random.randrange(95)))
    return ''.join(chars)
def value(depth):
    r = random.randrange(8 if depth > 0 else 6)
    if r == 0: return None
    if r == 1: return random.random() < 0.5
    if r == 2: return random.choice([0, -1, 2**63 - 1, -2**63, random.randrange(-2**63, 2**63)])
    if r == 3: return random.choice([0.0, -0.0, 1.5, 1e300, 5e-324, random.uniform(-1e6, 1e6),
                                     random.random() * 10 ** random.randrange(-30, 30)])
    if r == 4: return text()
    if r == 5: return text()
    if r == 6: return [value(depth - 1) for _ in range(random.randrange(6))]
    return {text(): value(depth - 1) for _ in range(random.randrange(6))}
)PY";

std::wstring FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return DecodeToString<Encoding::Utf8>(bytes, ExceptionThrowPolicy{});
}

// Reads one tree of the line format; independent of the JSON parser under test.
AnyValue ReadDescription(std::istream& in) {
  std::string line;
  if (!std::getline(in, line) || line.empty()) throw std::runtime_error("short description");
  const std::string rest = line.size() > 2 ? line.substr(2) : std::string();
  switch (line[0]) {
    case 'N':
      return AnyValue();
    case 'T':
      return AnyValue(true);
    case 'F':
      return AnyValue(false);
    case 'I':
      return AnyValue(static_cast<long>(std::stoll(rest)));
    case 'D':
      return AnyValue(std::strtod(rest.c_str(), nullptr));
    case 'S':
      return AnyValue(FromHex(rest));
    case 'A': {
      MixedArray array;
      for (long n = std::stol(rest); n > 0; --n) array.Add(ReadDescription(in));
      return AnyValue(std::move(array));
    }
    case 'O': {
      HashTable table;
      for (long n = std::stol(rest); n > 0; --n) {
        std::getline(in, line);
        std::wstring key = FromHex(line.substr(2));
        table.Set(std::move(key), ReadDescription(in));
      }
      return AnyValue(std::move(table));
    }
  }
  throw std::runtime_error("bad description line " + line);
}

class RandomTrees {
 public:
  explicit RandomTrees(unsigned seed) : random_(seed) {}

  AnyValue Value(int depth) {
    const int kind = static_cast<int>(random_() % (depth > 0 ? 8 : 6));
    switch (kind) {
      case 0:
        return AnyValue();
      case 1:
        return AnyValue(random_() % 2 == 0);
      case 2:
        return AnyValue(Integer());
      case 3:
        return AnyValue(Double());
      case 4:
      case 5:
        return AnyValue(Text());
      case 6: {
        MixedArray array;
        for (int n = static_cast<int>(random_() % 6); n > 0; --n) array.Add(Value(depth - 1));
        return AnyValue(std::move(array));
      }
      default: {
        HashTable table;
        for (int n = static_cast<int>(random_() % 6); n > 0; --n)
          table.Set(Text(), Value(depth - 1));
        return AnyValue(std::move(table));
      }
    }
  }

 private:
  long Integer() {
    switch (random_() % 4) {
      case 0:
        return static_cast<long>(random_() % 100) - 50;
      case 1:
        return random_() % 2 ? std::numeric_limits<long>::max() : std::numeric_limits<long>::min();
      default:
        return static_cast<long>(random_());
    }
  }

  // Doubles with at most 15 significant digits, so that the writer's 15 digits are exact.
  double Double() {
    switch (random_() % 6) {
      case 0:
        return 0.0;
      case 1:
        return -0.0;
      case 2:
        return static_cast<double>(static_cast<long>(random_() % 2000000) - 1000000);
      default: {
        char text[64];
        const long long mantissa = static_cast<long long>(random_() % 1000000000000000ULL);
        const int exponent = static_cast<int>(random_() % 60) - 30;
        std::snprintf(text, sizeof text, "%s%llde%d", random_() % 2 ? "-" : "", mantissa, exponent);
        char again[64];
        std::snprintf(again, sizeof again, "%.15g", std::strtod(text, nullptr));
        return std::strtod(again, nullptr);
      }
    }
  }

  std::wstring Text() {
    static const wchar_t kSpecial[] = L"\"\\/\b\f\n\r\t\u0001\u001F\u007F\u00A0\u2028\u2029";
    std::wstring text;
    for (int n = static_cast<int>(random_() % 12); n > 0; --n) {
      switch (random_() % 6) {
        case 0:
          text.push_back(kSpecial[random_() % (sizeof kSpecial / sizeof kSpecial[0] - 1)]);
          break;
        case 1:
          text.push_back(static_cast<wchar_t>(0x410 + random_() % 64));  // Cyrillic
          break;
        case 2:
          text.push_back(static_cast<wchar_t>(0x10000 + random_() % 0x100000));  // astral
          break;
        case 3: {
          wchar_t c = static_cast<wchar_t>(0x80 + random_() % 0xFF00);
          if (c >= 0xD800 && c <= 0xDFFF) c = L'?';
          text.push_back(c);
          break;
        }
        default:
          text.push_back(static_cast<wchar_t>(0x20 + random_() % 95));
      }
    }
    return text;
  }

  std::mt19937_64 random_;
};

TEST(JsonPython, PythonReadsWhatTheWriterWrites) {
  TempDir dir;
  RandomTrees trees(7);
  std::vector<AnyValue> written;
  std::string documents;
  for (int i = 0; i < 150; ++i) {
    AnyValue tree = trees.Value(4);
    std::wstring text;
    StlContainerAllocator<std::wstring> window(text, 0);
    tree.WriteJson(window, i % 3 == 0 ? 2 : 0, 0);
    // One document per line: the compact form has no line feed, and pretty forms are hex-wrapped.
    documents += EncodeToString<Encoding::Utf8>(text, ExceptionThrowPolicy{});
    documents.push_back('\x1E');  // record separator between documents
    written.push_back(std::move(tree));
  }
  dir.Write("documents.json", documents);
  dir.Write("read.py", std::string(kDescribe) + R"PY(
data = open(sys.argv[1], 'rb').read().decode('utf-8').split('\x1e')[:-1]
out = []
for doc in data: emit(json.loads(doc), out)
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
)PY");
  ASSERT_TRUE(testing::Run(testing::Python() + " " + dir.File("read.py") + " " +
                           dir.File("documents.json") + " " + dir.File("described.txt")));
  std::istringstream described(dir.Read("described.txt"));
  for (std::size_t i = 0; i < written.size(); ++i) {
    const AnyValue read = ReadDescription(described);
    EXPECT_TRUE(StrictEqual(read, written[i]))
        << "document " << i << ": " << written[i] << "\nPython read: " << read;
  }
}

TEST(JsonPython, ParserReadsWhatPythonWrites) {
  TempDir dir;
  dir.Write("write.py", std::string(kDescribe) + kRandomValues + R"PY(
docs, out = [], []
for i in range(150):
    v = value(4)
    docs.append(json.dumps(v, ensure_ascii=(i % 2 == 0), indent=(None if i % 3 else 2)))
    emit(v, out)
open(sys.argv[1], 'wb').write('\x1e'.join(docs).encode('utf-8') + b'\x1e')
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
)PY");
  ASSERT_TRUE(testing::Run(testing::Python() + " " + dir.File("write.py") + " " +
                           dir.File("documents.json") + " " + dir.File("described.txt") + " 11"));
  const std::wstring all =
      DecodeToString<Encoding::Utf8>(dir.Read("documents.json"), ExceptionThrowPolicy{});
  std::istringstream described(dir.Read("described.txt"));
  std::size_t from = 0;
  int count = 0;
  for (std::size_t sep = all.find(L'\x1E'); sep != std::wstring::npos;
       from = sep + 1, sep = all.find(L'\x1E', from), ++count) {
    const StringView document(all.data() + from, sep - from);
    const AnyValue expected = ReadDescription(described);
    AnyValue parsed;
    try {
      parsed = AnyValue::FromString(document);
    } catch (const Exception& e) {
      ADD_FAILURE() << "document " << count << ": " << e.what();
      continue;
    }
    EXPECT_TRUE(StrictEqual(parsed, expected))
        << "document " << count << "\nparsed:   " << parsed << "\nexpected: " << expected;
  }
  EXPECT_EQ(count, 150);
}

// Python's documents as bytes through the UTF-8 entry point, which reads them without decoding
// them first: deeper documents, members in Python's order (not sorted), texts beyond the BMP
// written as UTF-8 or as surrogate-pair escapes, compact and indented forms.
TEST(JsonPython, Utf8EntryReadsWhatPythonWrites) {
  TempDir dir;
  dir.Write("write.py", std::string(kDescribe) + kRandomValues + R"PY(
with open(sys.argv[1], 'wb') as documents, open(sys.argv[2], 'w') as described:
    for i in range(60):
        v = value(5)
        written = json.dumps(v, ensure_ascii=(i % 2 == 1), indent=(None if i % 4 else 1))
        documents.write(written.encode('utf-8') + b'\x1e')
        lines = []
        emit(v, lines)
        described.write('\n'.join(lines) + '\n')
)PY");
  ASSERT_TRUE(testing::Run(testing::Python() + " " + dir.File("write.py") + " " +
                           dir.File("documents.json") + " " + dir.File("described.txt") + " 5"));
  const std::string all = dir.Read("documents.json");
  std::istringstream described(dir.Read("described.txt"));
  std::size_t from = 0;
  int count = 0;
  for (std::size_t sep = all.find('\x1E'); sep != std::string::npos;
       from = sep + 1, sep = all.find('\x1E', from), ++count) {
    const std::string document = all.substr(from, sep - from);
    const AnyValue expected = ReadDescription(described);
    AnyValue parsed;
    std::wstring error;
    const std::size_t last =
        parsed.Parse(document, Encoding::Utf8, [&](const std::wstring& e) { error = e; });
    EXPECT_EQ(error, L"") << "document " << count;
    // The last character of the document, counted in characters.
    EXPECT_EQ(last, DecodeToString<Encoding::Utf8>(document, ExceptionThrowPolicy{}).size() - 1)
        << "document " << count;
    EXPECT_TRUE(StrictEqual(parsed, expected))
        << "document " << count << "\nparsed:   " << parsed << "\nexpected: " << expected;
    // Python's documents need nothing the direct reader leaves to the decoding one.
    AnyValue direct;
    EXPECT_EQ(detail::ParseJsonUtf8Value(direct, document.data(), document.size()), last);
  }
  EXPECT_EQ(count, 60);
}

// Long texts with characters that need escapes at every place, written here and read by Python:
// the writer tests several characters at once and copies the runs between escapes.
TEST(JsonPython, PythonReadsLongTextsWithEscapesAnywhere) {
  const std::wstring needing_escapes = L"\"\\\n\x01\x1F\x7F\u2028\U0001F600";
  MixedArray texts;
  std::vector<std::wstring> expected;
  for (std::size_t length = 1; length <= 24; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      std::wstring text(length, L'ы');
      text[at] = needing_escapes[(length + at) % needing_escapes.size()];
      text[length - 1 - at] = needing_escapes[(length * at) % needing_escapes.size()];
      texts.AddText(text);
      expected.push_back(text);
    }
  }
  TempDir dir;
  std::wstring written;
  StlContainerAllocator<std::wstring> window(written, 0);
  AnyValue(texts).WriteJson(window, 0, 0);
  dir.Write("texts.json", EncodeToString<Encoding::Utf8>(written, ExceptionThrowPolicy{}));
  dir.Write("read.py", std::string(kDescribe) + R"PY(
out = []
emit(json.loads(open(sys.argv[1], 'rb').read().decode('utf-8')), out)
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
)PY");
  ASSERT_TRUE(testing::Run(testing::Python() + " " + dir.File("read.py") + " " +
                           dir.File("texts.json") + " " + dir.File("described.txt")));
  std::istringstream described(dir.Read("described.txt"));
  const AnyValue read = ReadDescription(described);
  ASSERT_EQ(read.GetArray().Size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(read.GetArray().At(i).GetText(), expected[i]) << i;
  }
}

}  // namespace
}  // namespace quor
