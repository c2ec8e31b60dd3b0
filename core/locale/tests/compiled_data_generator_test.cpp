// Tests of the build-time generator of the compiled locale data, run as a real child process on
// small inputs: what it writes, and that malformed data stops the build.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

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

TEST_F(LocaleDataGenerator, WritesEscapedWideLiteralsWithTheirLengths) {
  ASSERT_EQ(RunDictionaries("# comment\n@ Месяц\n-\tМай\tMay\n@\np\tа \"б\"\\\\\tx\\ny|z\n"
                            "@ UnsupportedLang\n-\tБуду ждать\tGot it\n"),
            0)
      << errors_;
  const std::string out = Read("out.cpp");
  // Three code points, whatever their UTF-8 length.
  EXPECT_NE(out.find("{L\"Май\", 3}, {L\"Месяц\", 5}, false, {L\"May\", 3}"), std::string::npos)
      << out;
  EXPECT_NE(out.find("{L\"а \\\"б\\\"\\\\\", 6}, {L\"\", 0}, true, {L\"x\\ny|z\", 5}"),
            std::string::npos)
      << out;
  // The fallback table is the notice alone.
  EXPECT_NE(out.find("{L\"xx\", 2}, {kFull0, 3}, {kFallback0, 1}"), std::string::npos) << out;
}

TEST_F(LocaleDataGenerator, WritesEachTableInKeyOrder) {
  // Source text first (by code point: capitals, then small letters, then Cyrillic; a prefix
  // before what it starts), then context, then the plain entry before the plural one.
  ASSERT_EQ(RunDictionaries("@ b\n-\tЯ\t1\np\tab\t2\n-\tab\t3\n@ a\n-\tab\t4\n-\ta\t5\n"
                            "-\tZ\t6\n@ UnsupportedLang\n-\tЖ\t7\n-\tA\t8\n"),
            0)
      << errors_;
  const std::string out = Read("out.cpp");
  const std::vector<std::string> full = {
      "{L\"A\", 1}, {L\"UnsupportedLang\", 15}, false, {L\"8\", 1}",
      "{L\"Z\", 1}, {L\"a\", 1}, false, {L\"6\", 1}",
      "{L\"a\", 1}, {L\"a\", 1}, false, {L\"5\", 1}",
      "{L\"ab\", 2}, {L\"a\", 1}, false, {L\"4\", 1}",
      "{L\"ab\", 2}, {L\"b\", 1}, false, {L\"3\", 1}",
      "{L\"ab\", 2}, {L\"b\", 1}, true, {L\"2\", 1}",
      "{L\"Ж\", 1}, {L\"UnsupportedLang\", 15}, false, {L\"7\", 1}",
      "{L\"Я\", 1}, {L\"b\", 1}, false, {L\"1\", 1}",
  };
  std::size_t at = out.find("kFull0[]");
  ASSERT_NE(at, std::string::npos) << out;
  for (const std::string& entry : full) {
    const std::size_t found = out.find(entry, at);
    ASSERT_NE(found, std::string::npos) << entry << "\n" << out;
    at = found + entry.size();
  }
  // The fallback table keeps the same order.
  const std::size_t fallback = out.find("kFallback0[]");
  ASSERT_NE(fallback, std::string::npos) << out;
  EXPECT_LT(out.find(full.front(), fallback), out.find(full[6], fallback)) << out;
  EXPECT_NE(out.find("{L\"xx\", 2}, {kFull0, 8}, {kFallback0, 2}"), std::string::npos) << out;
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
  const std::vector<std::string> steps = {
      "{Step::kEntry, {L\"XX\", 2}, {}, 0}",
      "{Step::kObject, {L\"a\", 1}, {}, 0}",
      "{Step::kText, {L\"😀\", 1}, {L\"x\", 1}, 0}",
      "{Step::kEnd, {}, {}, 0}",
      "{Step::kArray, {L\"b\", 1}, {}, 0}",
      "{Step::kInt, {L\"\", 0}, {}, 1LL}",
      "{Step::kInt, {L\"\", 0}, {}, -2LL}",
      "{Step::kObject, {L\"\", 0}, {}, 0}",
      "{Step::kText, {L\"a\", 1}, {L\"\", 0}, 0}",
      "{Step::kText, {L\"z\", 1}, {L\"₽\", 1}, 0}",
      "{Step::kEnd, {}, {}, 0}",
      "{Step::kEnd, {}, {}, 0}",
      "{Step::kText, {L\"code\", 4}, {L\"XX\", 2}, 0}",
      "{Step::kEnd, {}, {}, 0}",
  };
  std::size_t at = 0;
  for (const std::string& step : steps) {
    const std::size_t found = out.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << "\n" << out;
    at = found + step.size();
  }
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
