// Build-time generator of the compiled locale data: turns the dictionary files and the
// configuration tree's JSON files into finished C++ tables without pointers (one character
// array and tables of offsets into it, see core/locale/detail/compiled_pack.h), plain data that
// no compiler has to compute.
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

// The body of a wide literal of the text, escaped.
std::string Escaped(const std::string& text, const std::string& where) {
  std::string out;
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
  return out;
}

// The characters of a pack as the program keeps them (see core/locale/detail/compiled_pack.h):
// every text in the order added, each followed by a terminator, written as wide literals that
// the compiler joins into one array. The tables name each text by {offset, size} in code points.
class CharacterPack {
 public:
  // Adds the text to the current line of literals; its {offset, size}.
  std::string Add(const std::string& text, const std::string& where) {
    const std::size_t size = CodePoints(text, where);
    const std::string packed = "{" + std::to_string(used_) + ", " + std::to_string(size) + "}";
    line_ += (line_.empty() ? "    L\"" : " L\"") + Escaped(text, where) + "\\0\"";
    used_ += size + 1;
    // The tables' offsets are 32-bit.
    if (used_ > 0xFFFFFFFFu) Fail(where, "more than 4 Gi characters of text");
    return packed;
  }
  // Ends the current line of literals, with a comment when given.
  void EndLine(const std::string& comment = {}) {
    if (!comment.empty()) literals_ << "    // " << comment << "\n";
    if (!line_.empty()) literals_ << line_ << "\n";
    line_.clear();
  }
  // The definition of the array `name`.
  std::string Definition(const std::string& name) {
    EndLine();
    return "constexpr wchar_t " + name + "[] =\n" + literals_.str() + "    L\"\";\n";
  }

 private:
  std::ostringstream literals_;
  std::string line_;
  std::size_t used_ = 0;
};

// A view of a table that may be empty (an array cannot be): {name, size} or {}.
std::string View(const std::string& name, std::size_t size) {
  if (size == 0) return "{}";
  return "{" + name + ", " + std::to_string(size) + "}";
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

// Adds a table's entries to the pack: one line of texts and one entry line each.
void PackTable(CharacterPack& chars, std::ostringstream& entries, const std::vector<Entry>& table,
               const std::string& where) {
  for (const Entry& e : table) {
    entries << "    {" << chars.Add(e.text, where) << ", " << chars.Add(e.context, where) << ", "
            << chars.Add(e.translation, where) << ", " << (e.plural ? "true" : "false") << "},\n";
    chars.EndLine();
  }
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
  // The codes come first, so choosing the tables reads one page rather than one per language.
  CharacterPack chars;
  std::vector<std::string> code_texts;
  for (const std::string& code : codes) code_texts.push_back(chars.Add(code, list));
  chars.EndLine("The languages' codes.");
  std::ostringstream entries;
  std::ostringstream languages;
  std::size_t next = 0;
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
    const std::string full_at = std::to_string(next);
    const std::string fallback_at = std::to_string(next + full.size());
    const std::string comment = codes[i] + ": the full table at " + full_at + ", " +
                                std::to_string(full.size()) + " entries; the fallback at " +
                                fallback_at + ", " + std::to_string(fallback.size());
    chars.EndLine(comment);
    entries << "    // " << comment << "\n";
    PackTable(chars, entries, full, path);
    PackTable(chars, entries, fallback, path);
    next += full.size() + fallback.size();
    languages << "    {" << code_texts[i] << ", " << full_at << ", " << full.size() << ", "
              << fallback_at << ", " << fallback.size() << "},\n";
  }
  std::ostringstream out;
  out << "// Generated by locale_data_gen from the dictionary files; do not edit.\n"
         "#include \"core/locale/detail/compiled_dictionary_pack.h\"\n\n"
         "namespace quor::lang::detail {\nnamespace {\n\n"
      << chars.Definition("kChars") << "\n";
  if (next > 0) out << "constexpr PackedEntry kEntries[] = {\n" << entries.str() << "};\n\n";
  if (!codes.empty()) {
    out << "constexpr PackedLanguage kLanguages[] = {\n" << languages.str() << "};\n\n";
  }
  out << "}  // namespace\n\n"
         "const DictionaryPackView& CompiledDictionaryPack() noexcept {\n"
         "  static constexpr DictionaryPackView kView = {\n"
         "      {kChars}, "
      << View("kEntries", next) << ", " << View("kLanguages", codes.size())
      << "};\n"
         "  return kView;\n"
         "}\n\n}  // namespace quor::lang::detail\n";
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

// The step that closes a container or a code's table.
void PackEnd(CharacterPack& chars, std::ostringstream& out, std::size_t& count,
             const std::string& where) {
  out << "    {Step::kEnd, " << chars.Add({}, where) << ", " << chars.Add({}, where) << ", 0},\n";
  chars.EndLine();
  ++count;
}

// One step per line: {kind, key, text, number}.
void PackSteps(CharacterPack& chars, std::ostringstream& out, std::size_t& count, const Json& value,
               const std::string& key, const std::string& where) {
  static const char* const kKinds[] = {"kText", "kInt", "kObject", "kArray"};
  out << "    {Step::" << kKinds[value.kind] << ", " << chars.Add(key, where) << ", "
      << chars.Add(value.kind == Json::kText ? value.text : std::string(), where) << ", "
      << (value.kind == Json::kInt ? std::to_string(value.number) + "LL" : std::string("0"))
      << "},\n";
  chars.EndLine();
  ++count;
  if (value.kind == Json::kObject) {
    for (const auto& [name, member] : value.members) {
      PackSteps(chars, out, count, *member, name, where);
    }
    PackEnd(chars, out, count, where);
  } else if (value.kind == Json::kArray) {
    for (const auto& item : value.items) PackSteps(chars, out, count, *item, std::string(), where);
    PackEnd(chars, out, count, where);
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
  CharacterPack chars;
  std::ostringstream steps;
  std::size_t count = 0;
  for (const auto& [code, tree] : trees) {
    chars.EndLine(code);
    steps << "    {Step::kEntry, " << chars.Add(code, code) << ", " << chars.Add({}, code)
          << ", 0},\n";
    chars.EndLine();
    ++count;
    for (const auto& [name, member] : tree->members) {
      PackSteps(chars, steps, count, *member, name, code);
    }
    PackEnd(chars, steps, count, code);
  }
  std::ostringstream out;
  out << "// Generated by locale_data_gen from the configuration tree's JSON files; do not edit.\n"
         "#include \"core/locale/compiled_localization_configs.h\"\n\n"
         "namespace quor::lang::internal {\nnamespace {\n\n"
         "using Step = ConfigTreeStep;\n\n"
      << chars.Definition("kChars") << "\n";
  if (count > 0) out << "constexpr PackedStep kSteps[] = {\n" << steps.str() << "};\n\n";
  out << "}  // namespace\n\n"
         "const PackedConfigTree& CompiledConfigTree() noexcept {\n"
         "  static constexpr PackedConfigTree kTree = {{kChars}, "
      << View("kSteps", count)
      << "};\n"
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
