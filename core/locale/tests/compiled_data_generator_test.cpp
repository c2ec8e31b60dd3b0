// Tests of the build-time generator of the compiled locale data, run as a real child process on
// small inputs: what it writes, read back as the program sees it, and that malformed data stops
// the build.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A generated file read back as the program sees it: the character array's literals joined
// into one array and the tables' {offset, size} pairs resolved to their texts.
class GeneratedPack {
 public:
  explicit GeneratedPack(const std::string& out) : out_(out) {
    const std::size_t begin = out.find("kChars[] =\n");
    const std::size_t end = out.find("    L\"\";\n", begin);
    if (begin == std::string::npos || end == std::string::npos) return;
    std::istringstream lines(out.substr(begin, end - begin));
    const std::regex literal(R"re(L"((?:[^"\\]|\\.)*)")re");
    for (std::string line; std::getline(lines, line);) {
      if (line.find("//") != std::string::npos && line.find("L\"") == std::string::npos) continue;
      for (std::sregex_iterator it(line.begin(), line.end(), literal), last; it != last; ++it) {
        AppendUnescaped((*it)[1]);
      }
    }
  }

  // The text at {offset, size}, as UTF-8; "<bad>" where a terminator does not follow it.
  std::string Text(const std::string& offset, const std::string& size) const {
    const std::size_t at = std::stoul(offset);
    const std::size_t length = std::stoul(size);
    if (at + length >= chars_.size() || chars_[at + length] != 0) return "<bad>";
    std::string text;
    for (std::size_t i = at; i < at + length; ++i) AppendUtf8(text, chars_[i]);
    return text;
  }

  // Each entry of the dictionaries' table as "text|context|plural|translation", in order.
  std::vector<std::string> Entries() const {
    return Each(R"re(\{\{(\d+), (\d+)\}, \{(\d+), (\d+)\}, \{(\d+), (\d+)\}, (true|false)\})re",
                [&](const std::smatch& m) {
                  return Text(m[1], m[2]) + "|" + Text(m[3], m[4]) + "|" +
                         (m[7] == "true" ? "p" : "-") + "|" + Text(m[5], m[6]);
                });
  }

  // Each language as "code full-begin+size fallback-begin+size".
  std::vector<std::string> Languages() const {
    return Each(R"re(\{\{(\d+), (\d+)\}, (\d+), (\d+), (\d+), (\d+)\})re",
                [&](const std::smatch& m) {
                  return Text(m[1], m[2]) + " " + m[3].str() + "+" + m[4].str() + " " + m[5].str() +
                         "+" + m[6].str();
                });
  }

  // Each step of the tree as "kind|key|text|number", in order.
  std::vector<std::string> Steps() const {
    return Each(R"re(\{Step::(\w+), \{(\d+), (\d+)\}, \{(\d+), (\d+)\}, (-?\d+)(?:LL)?\})re",
                [&](const std::smatch& m) {
                  return m[1].str() + "|" + Text(m[2], m[3]) + "|" + Text(m[4], m[5]) + "|" +
                         m[6].str();
                });
  }

 private:
  // Each row of the file that the pattern matches, as `show` tells it.
  template <class Show>
  std::vector<std::string> Each(const char* pattern, Show show) const {
    std::vector<std::string> rows;
    const std::regex row(pattern);
    for (std::sregex_iterator it(out_.begin(), out_.end(), row), last; it != last; ++it) {
      rows.push_back(show(*it));
    }
    return rows;
  }

  void AppendUnescaped(const std::string& body) {
    std::string bytes;
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (body[i] != '\\' || i + 1 == body.size()) {
        bytes += body[i];
        continue;
      }
      const char e = body[++i];
      bytes += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == '0' ? '\0' : e;
    }
    for (std::size_t i = 0; i < bytes.size();) {
      const auto lead = static_cast<unsigned char>(bytes[i]);
      const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      char32_t c = length == 1 ? lead : lead & (0x7F >> length);
      for (std::size_t k = 1; k < length && i + k < bytes.size(); ++k) {
        c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
      }
      chars_ += c;
      i += length;
    }
  }

  static void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  std::string out_;
  std::u32string chars_;
};

class LocaleDataGenerator : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/locale_data_gen_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "dictionaries");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const fs::path& relative, const std::string& text) {
    std::ofstream(dir_ / relative, std::ios::binary) << text;
  }

  std::string Read(const fs::path& relative) {
    std::ifstream in(dir_ / relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Runs the generator; returns its exit status and keeps its error output.
  int Run(const std::vector<std::string>& args) {
    std::string command = std::string("'") + QUOR_LOCALE_DATA_GEN + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " 2>'" + (dir_ / "stderr").string() + "'";
    const int status = std::system(command.c_str());
    errors_ = Read("stderr");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int RunDictionaries(const std::string& dictionary) {
    Write("languages.txt", "# order\nxx\n");
    Write("dictionaries/xx.txt", dictionary);
    return Run({"dictionaries", (dir_ / "out.cpp").string(), (dir_ / "languages.txt").string(),
                (dir_ / "dictionaries").string()});
  }

  int RunConfigs(const std::string& json) {
    Write("XX.json", json);
    return Run({"configs", (dir_ / "out.cpp").string(), (dir_ / "XX.json").string()});
  }

  fs::path dir_;
  std::string errors_;
};

// Read back, every text is what the dictionary said (escapes, quotes, "??" and code points of
// any UTF-8 length included), at an offset and size in code points with a terminator after it.
TEST_F(LocaleDataGenerator, WritesEachTextWithItsSizeInCodePointsAndATerminator) {
  ASSERT_EQ(RunDictionaries("# comment\n@ Месяц\n-\tМай\tMay\n@\np\tа \"б\"\\\\\tx\\ny|z\n"
                            "-\tWhat?\?=\t\\t?\?/😀\n@ UnsupportedLang\n-\tБуду ждать\tGot it\n"),
            0)
      << errors_;
  const std::string out = Read("out.cpp");
  const GeneratedPack pack(out);
  EXPECT_EQ(pack.Entries(), (std::vector<std::string>{
                                "What?\?=||-|\t?\?/😀",
                                "Буду ждать|UnsupportedLang|-|Got it",
                                "Май|Месяц|-|May",
                                "а \"б\"\\||p|x\ny|z",
                                // The fallback table is the notice alone.
                                "Буду ждать|UnsupportedLang|-|Got it",
                            }))
      << out;
  EXPECT_EQ(pack.Languages(), std::vector<std::string>{"xx 0+4 4+1"}) << out;
  EXPECT_EQ(out.find("?\?="), std::string::npos) << out;
}

// Each table in key order: source text first (by code point: capitals, then small letters, then
// Cyrillic; a prefix before what it starts), then context, then the plain entry before the
// plural one; each language names its two ranges of the entries.
TEST_F(LocaleDataGenerator, WritesEachTableInKeyOrder) {
  Write("languages.txt", "xx\nyy\n");
  Write("dictionaries/xx.txt",
        "@ b\n-\tЯ\t1\np\tab\t2\n-\tab\t3\n@ a\n-\tab\t4\n-\ta\t5\n"
        "-\tZ\t6\n@ UnsupportedLang\n-\tЖ\t7\n-\tA\t8\n");
  Write("dictionaries/yy.txt", "@\n-\tb\t9\n-\ta\t10\n");
  ASSERT_EQ(Run({"dictionaries", (dir_ / "out.cpp").string(), (dir_ / "languages.txt").string(),
                 (dir_ / "dictionaries").string()}),
            0)
      << errors_;
  const std::string out = Read("out.cpp");
  const GeneratedPack pack(out);
  EXPECT_EQ(pack.Entries(), (std::vector<std::string>{
                                "A|UnsupportedLang|-|8",
                                "Z|a|-|6",
                                "a|a|-|5",
                                "ab|a|-|4",
                                "ab|b|-|3",
                                "ab|b|p|2",
                                "Ж|UnsupportedLang|-|7",
                                "Я|b|-|1",
                                // xx's fallback keeps the same order.
                                "A|UnsupportedLang|-|8",
                                "Ж|UnsupportedLang|-|7",
                                // yy, without a notice: no fallback.
                                "a||-|10",
                                "b||-|9",
                            }))
      << out;
  EXPECT_EQ(pack.Languages(), (std::vector<std::string>{"xx 0+8 8+2", "yy 10+2 12+0"})) << out;
}

TEST_F(LocaleDataGenerator, RefusesMalformedDictionaries) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"-\tДа\tYes\n", "before the first context"},
      {"@\n-\tДа\tYes\n-\tДа\tYes again\n", "same key"},
      {"@\nx\tДа\tYes\n", "flag"},
      {"@\n-\tДа\n", "two tabs"},
      {"@\n-\tДа\tYes\textra\n", "two tabs"},
      {"@\n-\tДа\\q\tYes\n", "unknown escape"},
      {"@\n-\t\tYes\n", "empty source"},
      {"@\n-\t\xD0\tYes\n", "UTF-8"},
      {"@context\n", "context line"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunDictionaries(c.text), 1) << c.text;
    EXPECT_NE(errors_.find(c.message), std::string::npos) << c.text << " -> " << errors_;
    EXPECT_NE(errors_.find("xx.txt:"), std::string::npos) << errors_;
  }
  // Plural and plain entries of one text are two keys.
  EXPECT_EQ(RunDictionaries("@\n-\tДа\tYes\np\tДа\tYes|Yes\n"), 0) << errors_;
}

TEST_F(LocaleDataGenerator, WritesTheTreeInKeyOrderWithEndMarks) {
  ASSERT_EQ(RunConfigs("{\"code\": \"XX\", \"b\": [1, -2, {\"z\": \"\\u20bd\", \"a\": \"\"}],"
                       " \"a\": {\"\\ud83d\\ude00\": \"x\"}}"),
            0)
      << errors_;
  const std::string out = Read("out.cpp");
  EXPECT_EQ(GeneratedPack(out).Steps(), (std::vector<std::string>{
                                            "kEntry|XX||0",
                                            "kObject|a||0",
                                            "kText|😀|x|0",
                                            "kEnd|||0",
                                            "kArray|b||0",
                                            "kInt|||1",
                                            "kInt|||-2",
                                            "kObject|||0",
                                            "kText|a||0",
                                            "kText|z|₽|0",
                                            "kEnd|||0",
                                            "kEnd|||0",
                                            "kText|code|XX|0",
                                            "kEnd|||0",
                                        }))
      << out;
}

TEST_F(LocaleDataGenerator, RefusesJsonTheTreeCannotHold) {
  const char* const cases[] = {
      "[1]",                       // not an object
      "{\"a\": 1.5}",              // floats
      "{\"a\": true}",             // booleans
      "{\"a\": null}",             // nulls
      "{\"a\": \"x\", \"a\": 1}",  // a repeated key
      "{\"a\": \"\\ud800\"}",      // a lone surrogate
      "{\"a\": 99999999999999999999}",
      "{\"a\": \"x\"} trailing",
      "{\"a\": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
  };
  for (const char* json : cases) {
    EXPECT_EQ(RunConfigs(json), 1) << json;
    EXPECT_NE(errors_.find("XX.json:"), std::string::npos) << json << " -> " << errors_;
  }
}

}  // namespace
