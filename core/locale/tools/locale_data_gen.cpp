// Build-time generator of the compiled locale data: turns the dictionary files and the
// configuration tree's JSON files into C++ tables of static wide text.
//
//   locale_data_gen dictionaries <out.cpp> <languages.txt> <dictionary folder>
//   locale_data_gen configs <out.cpp> <code.json>...
//
// Runs on the build host with nothing but the standard library, so the build needs no script
// interpreter. Any malformed input stops the build with "file:line: message".
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& where, const std::string& message) {
  std::cerr << where << ": " << message << "\n";
  std::exit(1);
}

// A build tool: it reads the repository's own sources and outputs, never a file of a run.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path, "cannot open");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes only when the contents change, so an unchanged result does not rebuild the library.
void WriteIfChanged(const std::string& path, const std::string& text) {
  std::ifstream old(path, std::ios::binary);
  if (old) {
    std::ostringstream current;
    current << old.rdbuf();
    if (current.str() == text) return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) Fail(path, "cannot write");
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// Checks that the text is well-formed UTF-8 and returns its number of code points, which is the
// length of the wide literal on a platform with 32-bit wchar_t.
std::size_t CodePoints(const std::string& text, const std::string& where) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80         ? 1
                         : (lead >> 5) == 6  ? 2
                         : (lead >> 4) == 14 ? 3
                         : (lead >> 3) == 30 ? 4
                                             : 0;
    if (length == 0 || i + length > text.size()) Fail(where, "text is not UTF-8");
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        Fail(where, "text is not UTF-8");
      }
    }
    i += length;
    ++count;
  }
  return count;
}

// A wide literal with its length: {L"...", n}.
std::string Literal(const std::string& text, const std::string& where) {
  std::string out = "{L\"";
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) Fail(where, "control character in text");
        // "??" followed by some characters once meant a trigraph; keep the pair apart anyway.
        if (c == '?' && !out.empty() && out.back() == '?') out += "\"L\"";
        out += c;
    }
  }
  out += "\", " + std::to_string(CodePoints(text, where)) + "}";
  return out;
}

// ---------------------------------------------------------------------------------------------
// Dictionaries

struct Entry {
  std::string context;
  bool plural = false;
  std::string text;
  std::string translation;
};

std::string Unescape(const std::string& field, const std::string& where) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out += field[i];
      continue;
    }
    if (++i == field.size()) Fail(where, "a backslash ends the field");
    switch (field[i]) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        Fail(where, std::string("unknown escape \\") + field[i]);
    }
  }
  return out;
}

std::vector<Entry> ReadDictionary(const std::string& path) {
  std::vector<Entry> entries;
  std::set<std::tuple<std::string, bool, std::string>> keys;
  std::string context;
  bool have_context = false;
  const std::vector<std::string> lines = SplitLines(ReadFile(path));
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    const std::string where = path + ":" + std::to_string(n + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '@') {
      if (line.size() == 1) {
        context.clear();
      } else if (line.size() > 2 && line[1] == ' ') {
        context = Unescape(line.substr(2), where);
      } else {
        Fail(where, "a context line is \"@\" or \"@ <context>\"");
      }
      have_context = true;
      continue;
    }
    if (!have_context) Fail(where, "an entry before the first context line");
    const std::size_t first = line.find('\t');
    const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos || line.find('\t', second + 1) != std::string::npos) {
      Fail(where, "an entry is flag, source and translation separated by two tabs");
    }
    const std::string flag = line.substr(0, first);
    if (flag != "-" && flag != "p") Fail(where, "the flag is \"-\" or \"p\"");
    Entry entry{context, flag == "p", Unescape(line.substr(first + 1, second - first - 1), where),
                Unescape(line.substr(second + 1), where)};
    if (entry.text.empty()) Fail(where, "empty source text");
    if (!keys.emplace(entry.context, entry.plural, entry.text).second) {
      Fail(where, "a second entry with the same key");
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The order of the compiled tables: source text, then context, then the plain entry before the
// plural one. Comparing UTF-8 bytes (as unsigned) orders the texts code point by code point, as
// the program compares the wide texts.
bool KeyBefore(const Entry& a, const Entry& b) {
  return std::tie(a.text, a.context, a.plural) < std::tie(b.text, b.context, b.plural);
}

void EmitTable(std::ostringstream& out, const std::string& name, const std::vector<Entry>& entries,
               const std::string& where) {
  if (entries.empty()) return;
  out << "constexpr CompiledDictionaryEntry " << name << "[] = {\n";
  for (const Entry& e : entries) {
    out << "    {" << Literal(e.text, where) << ", " << Literal(e.context, where) << ", "
        << (e.plural ? "true" : "false") << ", " << Literal(e.translation, where) << "},\n";
  }
  out << "};\n";
}

std::string View(const std::string& name, std::size_t size) {
  if (size == 0) return "{}";
  return "{" + name + ", " + std::to_string(size) + "}";
}

int GenerateDictionaries(const std::string& output, const std::string& list,
                         const std::string& folder) {
  std::vector<std::string> codes;
  for (const std::string& line : SplitLines(ReadFile(list))) {
    if (line.empty() || line[0] == '#') continue;
    if (std::find(codes.begin(), codes.end(), line) != codes.end()) Fail(list, "repeated " + line);
    if (line.size() < 2) Fail(list, "a code has at least two letters: " + line);
    codes.push_back(line);
  }
  std::ostringstream out;
  out << "// Generated by locale_data_gen from the dictionary files; do not edit.\n"
         "#include \"core/locale/detail/compiled_dictionary_pack.h\"\n\n"
         "namespace quor::lang {\nnamespace {\n\n";
  std::ostringstream languages;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::string path = folder + "/" + codes[i] + ".txt";
    std::vector<Entry> full = ReadDictionary(path);
    // In key order, so the program finds a key by binary search instead of building a table.
    std::sort(full.begin(), full.end(), KeyBefore);
    // Without support for its language a dictionary keeps only the notice that says so.
    std::vector<Entry> fallback;
    for (const Entry& e : full) {
      if (e.context == "UnsupportedLang") fallback.push_back(e);
    }
    const std::string suffix = std::to_string(i);
    EmitTable(out, "kFull" + suffix, full, path);
    EmitTable(out, "kFallback" + suffix, fallback, path);
    languages << "    {" << Literal(codes[i], list) << ", " << View("kFull" + suffix, full.size())
              << ", " << View("kFallback" + suffix, fallback.size()) << "},\n";
  }
  // The tables above are only read by the compiler, which packs them without pointers.
  out << "\nconstexpr CompiledLanguage kLanguages[] = {\n"
      << languages.str() << "};\n\n"
      << "constexpr auto kPack =\n"
         "    detail::PackDictionaries<detail::DictionaryChars(kLanguages),\n"
         "                             detail::DictionaryEntries(kLanguages)>(kLanguages);\n\n"
         "}  // namespace\n\n"
         "const detail::DictionaryPackView& detail::CompiledDictionaryPack() noexcept {\n"
         "  static constexpr DictionaryPackView kView = kPack.View();\n"
         "  return kView;\n"
         "}\n\n}  // namespace quor::lang\n";
  WriteIfChanged(output, out.str());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Configuration tree: a small JSON reader for texts, integers, objects and arrays, which is all
// the tree holds; anything else is refused.

struct Json {
  enum Kind { kText, kInt, kObject, kArray } kind = kText;
  std::string text;
  std::int64_t number = 0;
  std::map<std::string, std::unique_ptr<Json>> members;  // ordered by UTF-8 bytes = code points
  std::vector<std::unique_ptr<Json>> items;
};

class JsonReader {
 public:
  JsonReader(const std::string& text, const std::string& path) : text_(text), path_(path) {}

  std::unique_ptr<Json> Document() {
    auto value = Value(0);
    Space();
    if (pos_ != text_.size()) Error("text after the value");
    return value;
  }

 private:
  static constexpr int kMaxDepth = 32;

  [[noreturn]] void Error(const std::string& message) const {
    std::size_t line = 1;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) line += text_[i] == '\n';
    Fail(path_ + ":" + std::to_string(line), message);
  }

  void Space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t'))
      ++pos_;
  }

  char Peek() {
    Space();
    if (pos_ == text_.size()) Error("unexpected end");
    return text_[pos_];
  }

  void Expect(char c) {
    if (Peek() != c) Error(std::string("expected '") + c + "'");
    ++pos_;
  }

  std::unique_ptr<Json> Value(int depth) {
    if (depth > kMaxDepth) Error("nested too deeply");
    auto value = std::make_unique<Json>();
    const char c = Peek();
    if (c == '{') {
      value->kind = Json::kObject;
      ++pos_;
      if (Peek() == '}') {
        ++pos_;
        return value;
      }
      for (;;) {
        if (Peek() != '"') Error("expected a key");
        std::string key = String();
        Expect(':');
        if (!value->members.emplace(key, Value(depth + 1)).second) Error("repeated key " + key);
        if (Peek() == ',') {
          ++pos_;
          continue;
        }
        Expect('}');
        return value;
      }
    }
    if (c == '[') {
      value->kind = Json::kArray;
      ++pos_;
      if (Peek() == ']') {
        ++pos_;
        return value;
      }
      for (;;) {
        value->items.push_back(Value(depth + 1));
        if (Peek() == ',') {
          ++pos_;
          continue;
        }
        Expect(']');
        return value;
      }
    }
    if (c == '"') {
      value->text = String();
      return value;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      value->kind = Json::kInt;
      const std::size_t start = pos_;
      if (c == '-') ++pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E'))
        Error("the tree holds integers only");
      try {
        std::size_t used = 0;
        value->number = std::stoll(text_.substr(start, pos_ - start), &used);
      } catch (const std::exception&) {
        Error("integer out of range");
      }
      return value;
    }
    Error("the tree holds texts, integers, objects and arrays only");
  }

  unsigned Hex4() {
    if (pos_ + 4 > text_.size()) Error("short \\u escape");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = text_[pos_++];
      v <<= 4;
      if (h >= '0' && h <= '9')
        v |= h - '0';
      else if (h >= 'a' && h <= 'f')
        v |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F')
        v |= h - 'A' + 10;
      else
        Error("bad \\u escape");
    }
    return v;
  }

  static void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string String() {
    Expect('"');
    std::string out;
    for (;;) {
      if (pos_ >= text_.size()) Error("unterminated text");
      const char c = text_[pos_++];
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x20) Error("control character in text");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) Error("unterminated text");
      const char e = text_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp = Hex4();
          if (cp >= 0xD800 && cp < 0xDC00) {
            if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
              Error("lone surrogate");
            pos_ += 2;
            const unsigned low = Hex4();
            if (low < 0xDC00 || low >= 0xE000) Error("lone surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            Error("lone surrogate");
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          Error("unknown escape");
      }
    }
    CodePoints(out, path_);
    return out;
  }

  const std::string& text_;
  std::string path_;
  std::size_t pos_ = 0;
};

// One step per line: {kind, key, text, number}.
void EmitSteps(std::ostringstream& out, const Json& value, const std::string& key,
               const std::string& where) {
  static const char* const kKinds[] = {"kText", "kInt", "kObject", "kArray"};
  out << "    {Step::" << kKinds[value.kind] << ", " << Literal(key, where) << ", "
      << (value.kind == Json::kText ? Literal(value.text, where) : std::string("{}")) << ", "
      << (value.kind == Json::kInt ? std::to_string(value.number) + "LL" : std::string("0"))
      << "},\n";
  if (value.kind == Json::kObject) {
    for (const auto& [name, member] : value.members) EmitSteps(out, *member, name, where);
    out << "    {Step::kEnd, {}, {}, 0},\n";
  } else if (value.kind == Json::kArray) {
    for (const auto& item : value.items) EmitSteps(out, *item, std::string(), where);
    out << "    {Step::kEnd, {}, {}, 0},\n";
  }
}

int GenerateConfigs(const std::string& output, const std::vector<std::string>& files) {
  std::map<std::string, std::unique_ptr<Json>> trees;  // by code, for a stable output
  for (const std::string& path : files) {
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() <= 5 || name.substr(name.size() - 5) != ".json") Fail(path, "not a .json file");
    const std::string code = name.substr(0, name.size() - 5);
    const std::string text = ReadFile(path);
    auto tree = JsonReader(text, path).Document();
    if (tree->kind != Json::kObject) Fail(path, "the file holds one JSON object");
    if (!trees.emplace(code, std::move(tree)).second) Fail(path, "a second file of " + code);
  }
  std::ostringstream out;
  out << "// Generated by locale_data_gen from the configuration tree's JSON files; do not edit.\n"
         "#include \"core/locale/detail/compiled_config_tree_pack.h\"\n\n"
         "namespace quor::lang::internal {\nnamespace {\n\n"
         "using Step = ConfigTreeStep;\n\n"
         "constexpr ConfigTreeStep kSteps[] = {\n";
  for (const auto& [code, tree] : trees) {
    out << "    {Step::kEntry, " << Literal(code, code) << ", {}, 0},\n";
    for (const auto& [name, member] : tree->members) EmitSteps(out, *member, name, code);
    out << "    {Step::kEnd, {}, {}, 0},\n";
  }
  // The steps above are only read by the compiler, which packs them without pointers.
  out << "};\n\n"
         "constexpr auto kPack =\n"
         "    detail::PackConfigTree<detail::ConfigTreeChars(kSteps)>(kSteps);\n\n"
         "}  // namespace\n\n"
         "const PackedConfigTree& CompiledConfigTree() noexcept {\n"
         "  static constexpr PackedConfigTree kTree = kPack.View();\n"
         "  return kTree;\n"
         "}\n\n}  // namespace quor::lang::internal\n";
  WriteIfChanged(output, out.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "dictionaries") {
    return GenerateDictionaries(args[1], args[2], args[3]);
  }
  if (args.size() >= 3 && args[0] == "configs") {
    return GenerateConfigs(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
  }
  std::cerr << "usage: locale_data_gen dictionaries <out.cpp> <languages.txt> <folder>\n"
               "       locale_data_gen configs <out.cpp> <code.json>...\n";
  return 2;
}
