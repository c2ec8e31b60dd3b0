// Tests of the installer's locale set-up: the UTF-8 conversions against Python's codec, the system
// locale name under real locales compiled with localedef, the language precedence, the records,
// the language menu, the region and the C library locale fallback. Everything that changes the
// process's locale, language or factory runs in a forked child, so tests stay independent.
#include "installer/startup/locale_setup.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <langinfo.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem/path.hpp>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "core/locale/compiled_localization.h"
#include "core/locale/dictionary_loader.h"
#include "core/locale/translator.h"
#include "core/runtime/factory.h"
#include "core/runtime/locale_providers.h"
#include "core/runtime/session.h"
#include "core/runtime/tests/child_test_support.h"
#include "core/text/translate.h"

extern char** environ;

// Every setenv and unsetenv of the code under test reaches these first (the test binary's own
// definitions win over the C library's), which count the calls that name LC_ALL and pass every
// call on.
namespace {
std::atomic<int> g_lc_all_changes{0};
}  // namespace

extern "C" int setenv(const char* name, const char* value, int overwrite) {
  using Real = int (*)(const char*, const char*, int);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "setenv"));
  if (std::strcmp(name, "LC_ALL") == 0) ++g_lc_all_changes;
  return real(name, value, overwrite);
}

extern "C" int unsetenv(const char* name) {
  using Real = int (*)(const char*);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "unsetenv"));
  if (std::strcmp(name, "LC_ALL") == 0) ++g_lc_all_changes;
  return real(name);
}

namespace quor::shared::setup::web {
namespace {

namespace fs = std::filesystem;

// ---- Child processes and outside tools ----

using testing_support::InChild;

// Runs a program found on PATH; returns its exit code (-1 when it cannot run) and its output.
int RunProgram(const std::vector<std::string>& args, std::string* output = nullptr) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  ::close(pipe_fds[0]);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  if (output != nullptr) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The locales that the CTest fixture compiled once for the whole run (cmake/test_locales.cmake)
// into the folder QUOR_TEST_LOCALES names: the machine may have none but C, C.UTF-8 and POSIX
// installed. A test links those it uses into a directory of its own, the children's LOCPATH,
// where it may give them other names too.
class CompiledLocales {
 public:
  // Made in the test process, never in a child: a child ends without removing anything.
  static CompiledLocales& Get() {
    static CompiledLocales locales;
    made_ = true;
    return locales;
  }
  // The directory when this process made one, for the children's LOCPATH.
  static std::string DirIfMade() { return made_ ? Get().Dir() : std::string(); }
  ~CompiledLocales() {
    if (getpid() == owner_ && !dir_.empty()) {
      std::error_code ignored;
      fs::remove_all(dir_, ignored);
    }
  }

  // Makes the fixture's locale `name` loadable from Dir().
  ::testing::AssertionResult Use(const std::string& name) {
    const char* compiled = std::getenv("QUOR_TEST_LOCALES");
    if (compiled == nullptr || *compiled == '\0') {
      return ::testing::AssertionFailure()
             << "QUOR_TEST_LOCALES is not set: ctest sets it and compiles the locales first";
    }
    const fs::path source = fs::path(compiled) / name;
    if (!fs::exists(source / "LC_CTYPE")) {
      return ::testing::AssertionFailure() << source << " holds no compiled locale";
    }
    if (dir_.empty()) return ::testing::AssertionFailure() << "no directory for LOCPATH";
    const fs::path link = fs::path(dir_) / name;
    std::error_code ignored;
    if (!fs::exists(link)) fs::create_directory_symlink(source, link, ignored);
    if (!fs::exists(link / "LC_CTYPE")) {
      return ::testing::AssertionFailure() << link << " does not lead to " << source;
    }
    return ::testing::AssertionSuccess();
  }
  // Another name for a locale in use, for the cases where only the name matters.
  bool Alias(const std::string& alias, const std::string& name) {
    const fs::path target = fs::path(dir_) / name;
    const fs::path link = fs::path(dir_) / alias;
    if (!fs::exists(target / "LC_CTYPE")) return false;
    std::error_code ignored;
    if (!fs::exists(link)) fs::create_directory_symlink(name, link, ignored);
    return fs::exists(link / "LC_CTYPE");
  }
  const std::string& Dir() const { return dir_; }

 private:
  CompiledLocales() : owner_(getpid()) {
    std::string pattern = (fs::temp_directory_path() / "quor-locale-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  static inline bool made_ = false;
  pid_t owner_;
  std::string dir_;
};

::testing::AssertionResult UseRussianLocale() { return CompiledLocales::Get().Use("ru_RU.UTF-8"); }

// Replaces every locale variable of this (child) process with the given ones.
void UseLocaleEnvironment(const std::map<std::string, std::string>& variables) {
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    if (name == "LANG" || name == "LANGUAGE" || name == "LOCPATH" || name.rfind("LC_", 0) == 0) {
      names.push_back(name);
    }
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
  const std::string compiled = CompiledLocales::DirIfMade();
  if (!compiled.empty()) ::setenv("LOCPATH", compiled.c_str(), 1);
  for (const auto& [name, value] : variables) ::setenv(name.c_str(), value.c_str(), 1);
}

ProgramOptions Options(std::optional<std::wstring> lang,
                       std::optional<std::wstring> original_user_locale) {
  ProgramOptions options;
  options.lang.value = std::move(lang);
  options.original_user_locale.value = std::move(original_user_locale);
  return options;
}

std::wstring StoredContextLanguage() {
  ILanguageContextStorage* storage = Factory::Find<ILanguageContextStorage>();
  return storage != nullptr ? storage->GetLanguage() : L"<no storage>";
}

std::wstring OverrideLanguageValue() {
  const wchar_t* value = GetContextValue(StringView(L"OVERRIDE_LANGUAGE"));
  return value != nullptr ? value : L"<none>";
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (const wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

class LocaleSetupTest : public appcore::testing::LogCaptureTest {
 protected:
  // The records of the locale set-up, in order.
  std::vector<std::wstring> Records() { return Log().Matching(L"<web::"); }
};

// ---- UTF-8 conversions ----

TEST(LocaleSetupUtf8Test, FromUtf8AcceptsAndRejectsWhatPythonsStrictCodecDoes) {
  const std::vector<std::string> inputs = {
      "",              // nothing
      "41",            // ASCII
      "410042",        // an embedded NUL
      "d0a0d183d181",  // "Рус"
      "c3a9",          // é
      "e28099",        // a three-byte quote
      "efbbbf41",      // a byte order mark is a character, not skipped
      "f09f9880",      // four bytes
      "f48fbfbf",      // U+10FFFF, the last code point
      "80",            // a lone continuation byte
      "d0",            // cut short
      "41e280",        // cut short after ASCII
      "c0af",          // overlong
      "e080af",        // overlong
      "eda080",        // a surrogate
      "edbfbf",        // a surrogate
      "f4908080",      // above U+10FFFF
      "f88080808080",  // five-byte form
      "ff",            // never valid
      "d0a0ffd181",    // a bad byte in the middle
  };
  const std::string script =
      "import sys\n"
      "for h in sys.argv[1:]:\n"
      "    try:\n"
      "        print(' '.join('%x' % ord(c) for c in bytes.fromhex(h).decode('utf-8')) or '-')\n"
      "    except UnicodeDecodeError:\n"
      "        print('ERR')\n";
  std::vector<std::string> args = {"python3", "-c", script};
  args.insert(args.end(), inputs.begin(), inputs.end());
  std::string output;
  if (RunProgram(args, &output) != 0) GTEST_SKIP() << "python3 is not available";

  std::vector<std::string> expected;
  for (std::size_t start = 0; start < output.size();) {
    const std::size_t end = output.find('\n', start);
    expected.push_back(output.substr(start, end - start));
    start = end == std::string::npos ? output.size() : end + 1;
  }
  ASSERT_EQ(expected.size(), inputs.size());

  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i]);
    std::string bytes;
    for (std::size_t j = 0; j < inputs[i].size(); j += 2) {
      bytes.push_back(static_cast<char>(std::stoi(inputs[i].substr(j, 2), nullptr, 16)));
    }
    if (expected[i] == "ERR") {
      try {
        FromUtf8(bytes);
        ADD_FAILURE() << "accepted invalid UTF-8";
      } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "wstring_convert::from_bytes");
      }
      continue;
    }
    const std::wstring text = FromUtf8(bytes);
    std::string code_points;
    for (const wchar_t c : text) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%s%x", code_points.empty() ? "" : " ",
                    static_cast<unsigned>(c));
      code_points += hex;
    }
    EXPECT_EQ(code_points.empty() ? "-" : code_points, expected[i]);
    EXPECT_EQ(ToUtf8(text), bytes) << "the conversions are not each other's inverse";
  }
}

TEST(LocaleSetupUtf8Test, ToUtf8RefusesWhatUtf8CannotCarry) {
  for (const std::wstring& text :
       {std::wstring(1, static_cast<wchar_t>(0xD800)), std::wstring(L"a") + wchar_t(0xDFFF),
        std::wstring(1, static_cast<wchar_t>(0x110000))}) {
    try {
      ToUtf8(text);
      ADD_FAILURE() << "encoded U+" << std::hex << static_cast<unsigned>(text.back());
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "wstring_convert::to_bytes");
    }
  }
  EXPECT_EQ(ToUtf8(L"Қазақ"), "\xD2\x9A\xD0\xB0\xD0\xB7\xD0\xB0\xD2\x9B");
}

// ---- System locale name ----

TEST(LocaleSetupSystemLocaleTest, NamesThatNeedNoCompiledLocale) {
  const std::vector<std::pair<std::string, std::wstring>> cases = {
      {"C", L"en-US"},
      {"POSIX", L"en-US"},
      {"C.UTF-8", L"en-US"},
      // Unknown to the system: no region can be told, and nothing throws.
      {"xx_YY.UTF-8", L"en-US"},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    InChild([&, name = name, expected = expected] {
      UseLocaleEnvironment({{"LC_ALL", name}});
      EXPECT_EQ(GetSystemLocaleName(), expected);
    });
    InChild([&, name = name, expected = expected] {
      UseLocaleEnvironment({{"LANG", name}});
      EXPECT_EQ(GetSystemLocaleName(), expected);
    });
  }
}

TEST(LocaleSetupSystemLocaleTest, NamesOfCompiledLocales) {
  CompiledLocales& locales = CompiledLocales::Get();
  ASSERT_TRUE(UseRussianLocale());
  // Only the name matters here: the other names share the Russian data.
  const std::vector<std::pair<std::string, std::wstring>> cases = {
      {"ru_RU.UTF-8", L"ru-RU"},
      {"ru_RU", L"ru-RU"},
      {"de_DE.UTF-8", L"de-DE"},
      {"uz_UZ@cyrillic", L"uz-UZ@cyrillic"},  // a modifier after the region stays
      {"kk_KZ.UTF-8@x.y", L"kk-KZ"},          // cut at the first "."
      {"ru_RU_x.UTF-8", L"en-US"},            // a second "_"
      {"ru", L"en-US"},                       // no region
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    if (name != "ru_RU.UTF-8") {
      ASSERT_TRUE(locales.Alias(name, "ru_RU.UTF-8"));
    }
    InChild([&, name = name, expected = expected] {
      UseLocaleEnvironment({{"LANG", name}});
      EXPECT_EQ(GetSystemLocaleName(), expected);
    });
  }
}

// ---- The whole set-up ----

TEST_F(LocaleSetupTest, RussianSystemWithoutOptions) {
  ASSERT_TRUE(UseRussianLocale());
  InChild([&] {
    UseLocaleEnvironment({{"LANG", "ru_RU.UTF-8"}});
    // The C library's locale is set apart, first thing in the process; SetLocale leaves it.
    SetLocale(ProgramOptions());
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    ApplyEnvironmentLocale();
    EXPECT_EQ(CurrentLanguage(), L"ru");
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "ru_RU.UTF-8");
    EXPECT_EQ(Records(), (std::vector<std::wstring>{
                             L"DEBUG <web::SetLocale> Region: KZ",
                             L"DEBUG <web::InitLocale> System locale: ru-RU",
                             L"DEBUG <web::SetLang> settings lang: ru",
                             L"DEBUG <web::InitLocale> Current language: ru",
                         }));
  });
}

TEST_F(LocaleSetupTest, EnglishOptionOnARussianSystemSetsTheLanguageTwice) {
  ASSERT_TRUE(UseRussianLocale());
  InChild([&] {
    UseLocaleEnvironment({{"LC_ALL", "ru_RU.UTF-8"}});
    SetLocale(Options(L"EN", std::nullopt));
    EXPECT_EQ(CurrentLanguage(), L"en");
    EXPECT_EQ(StoredContextLanguage(), L"en");
    EXPECT_EQ(OverrideLanguageValue(), L"en");
    EXPECT_EQ(Log().Count(L"settings lang: "), 2u);
    EXPECT_EQ(Records(), (std::vector<std::wstring>{
                             L"DEBUG <web::SetLocale> Set lang: EN",
                             L"DEBUG <web::SetLocale> Region: KZ",
                             L"DEBUG <web::InitLocale> System locale: ru-RU",
                             L"DEBUG <web::SetLang> settings lang: ru",
                             L"DEBUG <web::SetLang> settings lang: en",
                             L"DEBUG <web::InitLocale> Current language: en",
                         }));
  });
}

TEST_F(LocaleSetupTest, GermanSystemLocaleIsTakenThoughTheMenuDoesNotOfferIt) {
  ASSERT_TRUE(UseRussianLocale());
  ASSERT_TRUE(CompiledLocales::Get().Alias("de_DE.UTF-8", "ru_RU.UTF-8"));
  InChild([&] {
    UseLocaleEnvironment({{"LANG", "de_DE.UTF-8"}});
    SetLocale(ProgramOptions());
    EXPECT_EQ(CurrentLanguage(), L"de");
    const std::vector<std::wstring> menu = AvailableLanguages();
    EXPECT_EQ(std::count(menu.begin(), menu.end(), L"de"), 0);
    EXPECT_TRUE(Log().Has(L"DEBUG <web::InitLocale> System locale: de-DE"));
  });
}

TEST_F(LocaleSetupTest, LangOptionBeatsInheritedLocaleWhichBeatsSystemLocale) {
  struct Case {
    std::optional<std::wstring> lang;
    std::optional<std::wstring> user_locale;
    std::wstring language;
  };
  // The system locale is C.UTF-8, which gives "en-US".
  std::vector<Case> cases = {
      {std::nullopt, std::nullopt, L"en"}, {std::nullopt, L"kk-KZ", L"kk"},
      {std::nullopt, L"TK-TM", L"tk"},  // lowered
      {std::nullopt, L"de", L"de"},     // no region: the whole text
      {std::nullopt, L"", L"en"},       // given but empty: the system locale
      {L"", std::nullopt, L"en"},          {L"UZ", L"kk-KZ", L"uz"},
      {L"ru-RU", L"kk-KZ", L"kk"},  // matches no accepted value
      {L"ru-RU", std::nullopt, L"en"},
  };
  // Every accepted value sets its language over the inherited German one...
  const std::map<std::wstring, std::wstring> accepted = {
      {L"ru", L"ru"},    {L"ru-ru", L"ru"}, {L"RU", L"ru"},    {L"en", L"en"},    {L"en-us", L"en"},
      {L"EN", L"en"},    {L"kk", L"kk"},    {L"kk-kz", L"kk"}, {L"KK", L"kk"},    {L"tk", L"tk"},
      {L"tk-tm", L"tk"}, {L"TK", L"tk"},    {L"uz", L"uz"},    {L"uz-uz", L"uz"}, {L"UZ", L"uz"}};
  for (const auto& [value, language] : accepted) cases.push_back({value, L"de-DE", language});
  // ...and the comparison is exact: no other spelling does.
  for (const wchar_t* value : {L"Ru", L"rU", L"ru-RU", L"RU-RU", L"EN-US", L"en_us", L"kk_kz",
                               L"rus", L" ru", L"ru ", L"ru-", L"be"}) {
    cases.push_back({value, L"de-DE", L"de"});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE("lang=" + (c.lang ? Narrow(*c.lang) : std::string("<none>")) +
                 " original_user_locale=" +
                 (c.user_locale ? Narrow(*c.user_locale) : std::string("<none>")));
    InChild([&] {
      UseLocaleEnvironment({{"LC_ALL", "C.UTF-8"}});
      SetLocale(Options(c.lang, c.user_locale));
      EXPECT_EQ(CurrentLanguage(), c.language);
      EXPECT_EQ(StoredContextLanguage(), c.language);
      EXPECT_TRUE(Log().Has(L"DEBUG <web::InitLocale> Current language: " + c.language));
      if (c.user_locale) {
        EXPECT_TRUE(
            Log().Has(L"DEBUG <web::SetLocale> Previous original_user_locale: " + *c.user_locale));
      }
      if (c.lang) {
        EXPECT_TRUE(Log().Has(L"DEBUG <web::SetLocale> Set lang: " + *c.lang));
      }
      EXPECT_EQ(Log().Count(L"Previous original_user_locale"), c.user_locale ? 1u : 0u);
      EXPECT_EQ(Log().Count(L"Set lang: "), c.lang ? 1u : 0u);
    });
  }
}

TEST_F(LocaleSetupTest, CLocaleGivesEnglish) {
  InChild([&] {
    UseLocaleEnvironment({{"LC_ALL", "C"}});
    ApplyEnvironmentLocale();
    SetLocale(ProgramOptions());
    EXPECT_EQ(GetSystemLocaleName(), L"en-US");
    EXPECT_EQ(CurrentLanguage(), L"en");
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    EXPECT_TRUE(Log().Has(L"DEBUG <web::InitLocale> System locale: en-US"));
  });
}

TEST_F(LocaleSetupTest, UnknownEnvironmentLocaleFallsBackInsteadOfEndingTheProcess) {
  const std::vector<std::map<std::string, std::string>> environments = {
      {{"LC_ALL", "xx_YY.UTF-8"}},
      {{"LANG", "xx_YY.UTF-8"}},
      {{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "no_SUCH.locale"}},
  };
  for (const auto& environment : environments) {
    SCOPED_TRACE(environment.rbegin()->second);
    InChild([&] {
      UseLocaleEnvironment(environment);
      ASSERT_EQ(std::setlocale(LC_ALL, ""), nullptr) << "the system knows this locale after all";
      std::setlocale(LC_ALL, "C");
      ApplyEnvironmentLocale();
      SetLocale(Options(std::nullopt, std::nullopt));
      EXPECT_EQ(CurrentLanguage(), L"en");
      EXPECT_EQ(AppRegion(), L"KZ");
      EXPECT_TRUE(Log().Has(L"DEBUG <web::InitLocale> System locale: en-US"));
      // A working UTF-8 locale: multibyte text converts.
      EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C.UTF-8");
      wchar_t wide[4] = {};
      EXPECT_EQ(std::mbstowcs(wide, "\xD0\x94", 4), 1u);
      EXPECT_EQ(wide[0], L'Д');
    });
  }
  // The inherited locale still decides when the system's cannot be read.
  InChild([&] {
    UseLocaleEnvironment({{"LC_ALL", "xx_YY.UTF-8"}});
    SetLocale(Options(std::nullopt, L"kk-KZ"));
    EXPECT_EQ(CurrentLanguage(), L"kk");
  });
}

// The first of some real locale names that this machine cannot load, also through the LOCPATH
// the children get; empty when it has every one of them.
std::string LackedRealLocale() {
  const std::string compiled = CompiledLocales::DirIfMade();
  for (const char* name : {"en_US.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "ja_JP.UTF-8"}) {
    if (!compiled.empty() && fs::exists(fs::path(compiled) / name)) continue;
    const locale_t loaded = ::newlocale(LC_ALL_MASK, name, locale_t{});
    if (loaded == locale_t{}) return name;
    ::freelocale(loaded);
  }
  return std::string();
}

TEST_F(LocaleSetupTest, AMissingLocaleIsNamedInOneWarningAndWidePathsStillConvert) {
  const std::string lacked = LackedRealLocale();
  struct Case {
    std::map<std::string, std::string> environment;
    std::string missing;  // the name the warning shows
  };
  std::vector<Case> cases = {
      {{{"LANG", "xx_YY.UTF-8"}}, "xx_YY.UTF-8"},
      {{{"LC_ALL", "xx_YY.UTF-8"}, {"LANG", "C.UTF-8"}}, "xx_YY.UTF-8"},
      {{{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "no_SUCH.locale"}}, "no_SUCH.locale"},
  };
  if (!lacked.empty()) {
    cases.push_back({{{"LANG", lacked}}, lacked});
    cases.push_back({{{"LC_ALL", lacked}}, lacked});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    InChild([&] {
      UseLocaleEnvironment(c.environment);
      ASSERT_EQ(std::setlocale(LC_ALL, ""), nullptr) << "the system knows this locale after all";
      std::setlocale(LC_ALL, "C");
      ApplyEnvironmentLocale();
      // Wide paths convert through Boost.Filesystem, which would throw for every one of them.
      EXPECT_EQ(boost::filesystem::path(std::wstring(L"/tmp/\u0414\u0430")).string(),
                "/tmp/\xD0\x94\xD0\xB0");
      // The environment the children inherit is the user's own.
      const auto all = c.environment.find("LC_ALL");
      if (all == c.environment.end()) {
        EXPECT_EQ(std::getenv("LC_ALL"), nullptr);
      } else {
        ASSERT_NE(std::getenv("LC_ALL"), nullptr);
        EXPECT_EQ(std::string(std::getenv("LC_ALL")), all->second);
      }
      SetLocale(Options(std::nullopt, std::nullopt));
      EXPECT_EQ(GetSystemLocaleName(), L"en-US");
      EXPECT_EQ(Log().Matching(L"WARNING"),
                (std::vector<std::wstring>{
                    L"WARNING <web::ApplyEnvironmentLocale> The locale \"" +
                    std::wstring(c.missing.begin(), c.missing.end()) +
                    L"\" named by the environment is not available on this system; C.UTF-8 is "
                    L"used instead"}));
    });
  }
  // A locale the machine has: no warning.
  InChild([&] {
    UseLocaleEnvironment({{"LANG", "C.UTF-8"}});
    ApplyEnvironmentLocale();
    SetLocale(Options(std::nullopt, std::nullopt));
    EXPECT_TRUE(Log().Matching(L"WARNING").empty());
  });
  if (lacked.empty()) GTEST_SKIP() << "this machine has every real locale the test tries";
}

// The environment is shared by every thread, and setenv is not safe while another one may read
// it: with a second thread running, the fallback for a missing locale leaves the environment
// alone; with one thread it may change LC_ALL for a moment and put it back.
TEST_F(LocaleSetupTest, TheEnvironmentIsChangedOnlyWhileTheProcessHasOneThread) {
  for (const bool secondThread : {true, false}) {
    SCOPED_TRACE(secondThread ? "two threads" : "one thread");
    InChild([&] {
      UseLocaleEnvironment({{"LANG", "xx_YY.UTF-8"}});
      ASSERT_EQ(std::setlocale(LC_ALL, ""), nullptr) << "the system knows this locale after all";
      std::setlocale(LC_ALL, "C");
      std::atomic<bool> done{false};
      std::optional<std::thread> other;
      if (secondThread) {
        other.emplace([&done] {
          while (!done) std::this_thread::yield();
        });
      }
      g_lc_all_changes = 0;
      ApplyEnvironmentLocale();
      const int changes = g_lc_all_changes;
      done = true;
      if (other) other->join();
      EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C.UTF-8");
      EXPECT_EQ(std::getenv("LC_ALL"), nullptr);
      if (secondThread) {
        EXPECT_EQ(changes, 0);
      } else {
        EXPECT_EQ(changes, 2) << "set for Boost's first look, then put back";
      }
    });
  }
}

TEST_F(LocaleSetupTest, SetLangLowersTheLanguageAndKeepsTheGivenSpellingInTheContext) {
  const std::vector<std::pair<std::wstring, std::wstring>> cases = {
      {L"RU", L"ru"}, {L"Kk-KZ", L"kk-kz"}, {L"en", L"en"}, {L"РУ", L"РУ"}, {L"", L""}};
  for (const auto& [given, stored] : cases) {
    SCOPED_TRACE(Narrow(given));
    InChild([&, given = given, stored = stored] {
      UseLocaleEnvironment({{"LC_ALL", "C.UTF-8"}});
      std::setlocale(LC_ALL, "");
      SetLang(given);
      EXPECT_EQ(CurrentLanguage(), stored);
      EXPECT_EQ(StoredContextLanguage(), stored);
      EXPECT_EQ(OverrideLanguageValue(), given);
      EXPECT_EQ(Records(),
                (std::vector<std::wstring>{L"DEBUG <web::SetLang> settings lang: " + stored}));
    });
  }
  InChild([&] {
    SetLang(L"RU");
    EXPECT_EQ(GetAppLanguage(), L"ru");
  });
}

TEST_F(LocaleSetupTest, SetLangInASingleByteLocaleKeepsNonAsciiText) {
  ASSERT_TRUE(CompiledLocales::Get().Use("en_US.ISO-8859-1"));
  InChild([&] {
    UseLocaleEnvironment({{"LC_ALL", "en_US.ISO-8859-1"}});
    ApplyEnvironmentLocale();
    SetLocale(Options(std::nullopt, L"Рус-RU"));
    // The locale lowers bytes that are UTF-8 lead bytes: D0 would become F0.
    ASSERT_STREQ(nl_langinfo(CODESET), "ISO-8859-1");
    ASSERT_EQ(std::tolower(0xD0), 0xF0);
    EXPECT_EQ(CurrentLanguage(), L"Рус");
    SetLang(L"ÀÉ-KZ");
    EXPECT_EQ(CurrentLanguage(), L"ÀÉ-kz");
    EXPECT_EQ(OverrideLanguageValue(), L"ÀÉ-KZ");
  });
}

TEST_F(LocaleSetupTest, CountryIsRuUntilSetLocaleEndsAndKzAfterwards) {
  InChild([&] {
    UseLocaleEnvironment({{"LC_ALL", "C.UTF-8"}});
    const EmptryCountryProvider provider;
    EXPECT_EQ(provider.GetCountry(), L"RU");
    EXPECT_EQ(AppRegion(), L"RU");
    EXPECT_EQ(GetAppCountryCode(), L"RU");
    EXPECT_EQ(DefaultRegion(), "KZ");

    InitLocale(L"", L"");
    // The installer's provider is in force, and still answers the old region.
    EXPECT_NE(dynamic_cast<EmptryCountryProvider*>(Factory::Find<IAppCountryProvider>()), nullptr);
    EXPECT_EQ(GetAppCountryCode(), L"RU");

    SetLocale(ProgramOptions());
    EXPECT_EQ(AppRegion(), L"KZ");
    EXPECT_EQ(provider.GetCountry(), L"KZ");
    EXPECT_EQ(GetAppCountryCode(), L"KZ");
    EXPECT_EQ(GetAppLocaleCode(), L"en-KZ");
  });
}

TEST_F(LocaleSetupTest, LanguageMenuComesFromTheCompiledDictionariesOnce) {
  InChild([&] {
    UseLocaleEnvironment({{"LC_ALL", "C.UTF-8"}});
    EXPECT_TRUE(AvailableLanguages().empty());
    SetLocale(ProgramOptions());

    // Regional dictionaries share their language's entry; unsupported ones are left out.
    auto& translator = dynamic_cast<lang::Translator&>(lang::Translator::Instance());
    const std::vector<std::wstring> codes = translator.GetLanguages();
    for (const wchar_t* code : {L"be", L"en-KZ", L"kk-KZ", L"ru-KZ", L"en", L"de"}) {
      EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end())
          << "no dictionary " << Narrow(code);
    }
    const std::vector<std::wstring> expected = {L"en", L"kk", L"ru", L"tk", L"uz"};
    EXPECT_EQ(AvailableLanguages(), expected);
    // The menu shows each language in its own name.
    const std::vector<std::wstring> names = {L"English", L"Қазақ", L"Русский", L"Türkmen",
                                             L"O‘zbek"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(lang::Translate(L"lang_key", L"SelectLanguage", expected[i]), names[i]);
    }
    for (const std::wstring& language : AvailableLanguages()) {
      EXPECT_EQ(SupportedUiLanguages().count(language), 1u);
    }

    InitLocale(L"kk", L"");
    SetLocale(ProgramOptions());
    EXPECT_EQ(AvailableLanguages(), expected);
  });
}

// Dictionaries chosen for the menu's rules; notes what the region was whenever they are loaded.
class MenuDictionaries final : public lang::LanguageDictionaryLoader {
 public:
  std::vector<lang::Dictionary> Load() override {
    regions_seen.push_back(AppRegion());
    auto named = [](const wchar_t* code, const wchar_t* name) {
      lang::Dictionary::Entries entries;
      entries.emplace(lang::TranslationKey(L"lang_key", L"SelectLanguage", 0), name);
      entries.emplace(lang::TranslationKey(L"Да", L"", 0), name);
      return lang::Dictionary(std::move(entries), code);
    };
    auto unnamed = [](const wchar_t* code) {
      lang::Dictionary::Entries entries;
      entries.emplace(lang::TranslationKey(L"Да", L"", 0), L"?");
      return lang::Dictionary(std::move(entries), code);
    };
    return {named(L"-KZ", L"Nobody"), named(L"de", L"Deutsch"),   unnamed(L"kk"),
            unnamed(L"kk-KZ"),        named(L"ru", L"Русский"),   named(L"ru-KZ", L"Орысша"),
            named(L"uz", L"O‘zbek"),  named(L"uz-UZ", L"Ўзбекча")};
  }
  std::vector<std::wstring> regions_seen;
};

TEST_F(LocaleSetupTest, LanguageMenuOffersSupportedLanguagesThatNameThemselves) {
  InChild([&] {
    UseLocaleEnvironment({{"LC_ALL", "C.UTF-8"}});
    // The compiled data first, so that these dictionaries stand in front of it.
    lang::RegisterCompiledLocalization();
    static Factory::TemplateItem<lang::LanguageDictionaryLoader, MenuDictionaries> loader(
        lang::LanguageDictionaryLoaderList());

    SetLocale(ProgramOptions());
    // "-KZ" names no language, "de" is not supported, "kk" has no name for itself, and the
    // regional dictionaries add nothing new.
    EXPECT_EQ(AvailableLanguages(), (std::vector<std::wstring>{L"ru", L"uz"}));
    // The dictionaries were loaded while the region was still the old one.
    EXPECT_EQ(loader.Object().regions_seen, (std::vector<std::wstring>{L"RU"}));
    EXPECT_EQ(AppRegion(), L"KZ");

    SetLocale(ProgramOptions());
    EXPECT_EQ(AvailableLanguages(), (std::vector<std::wstring>{L"ru", L"uz"}));
    EXPECT_EQ(loader.Object().regions_seen, (std::vector<std::wstring>{L"RU", L"KZ"}));
  });
}

TEST_F(LocaleSetupTest, LanguageStateIsReadWhileTheMenuChangesIt) {
  InChild([&] {
    UseLocaleEnvironment({{"LC_ALL", "C.UTF-8"}});
    SetLocale(ProgramOptions());
    const std::set<std::wstring> languages = {L"en", L"kk", L"ru"};
    std::atomic<int> bad_reads{0};
    std::vector<std::thread> threads;
    for (const wchar_t* language : {L"kk", L"RU"}) {
      threads.emplace_back([language] {
        for (int i = 0; i < 500; ++i) SetLang(language);
      });
    }
    for (int reader = 0; reader < 2; ++reader) {
      threads.emplace_back([&] {
        for (int i = 0; i < 500; ++i) {
          if (languages.count(CurrentLanguage()) == 0) ++bad_reads;
          if (languages.count(GetAppLanguage()) == 0) ++bad_reads;
          if (AvailableLanguages().size() != 5) ++bad_reads;
          if (AppRegion() != L"KZ" || GetAppCountryCode() != L"KZ") ++bad_reads;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(bad_reads.load(), 0);
    EXPECT_EQ(StoredContextLanguage(), CurrentLanguage());
    EXPECT_EQ(Log().Count(L"<web::SetLang> settings lang: "), 1000u + 1u);
  });
}

}  // namespace
}  // namespace quor::shared::setup::web
