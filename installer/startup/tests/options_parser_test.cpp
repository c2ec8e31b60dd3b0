// The command-line parser: every option form, the values it refuses, and what a refused line
// leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "core/log/log_level.h"
#include "core/text/encoding.h"
#include "installer/startup/command_line_parser.h"
#include "installer/startup/program_options.h"

namespace quor::shared::setup::web {
namespace {

using appcore::elevation::ElevationState;

constexpr wchar_t kErrorPrefix[] = L"Unable to parse options: ";

// The record and the parser's error text.
ProgramOptions Parse(std::vector<std::string> args, std::wstring* error = nullptr) {
  std::string program = "web-installer";
  std::vector<char*> argv{program.data()};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  BoostCommandLineParser parser(static_cast<int>(argv.size() - 1), argv.data());
  if (error) *error = parser.Error();
  return parser.Options();
}

std::string Describe(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += "[" + arg + "] ";
  return text;
}

// The keys of the members that hold a value.
std::vector<std::wstring> GivenKeys(const ProgramOptions& options) {
  std::vector<std::wstring> keys;
  ForEachOption(options, [&](const auto& option) {
    if (option.value) keys.push_back(option.name);
  });
  return keys;
}

class OptionsParserTest : public appcore::testing::LogCaptureTest {};

TEST_F(OptionsParserTest, NoArgumentsGiveNothingAndLogNothing) {
  std::wstring error = L"untouched";
  EXPECT_TRUE(GivenKeys(Parse({}, &error)).empty());
  EXPECT_EQ(error, L"");
  // A command line without even the program path.
  EXPECT_TRUE(GivenKeys(BoostCommandLineParser(0, nullptr).Options()).empty());
  EXPECT_TRUE(Log().Lines().empty());
}

TEST_F(OptionsParserTest, EveryOptionKind) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(const ProgramOptions&)> check;
    std::vector<std::wstring> given;  // exactly the members given
  };
  const std::vector<Case> cases = {
      // Switches: the "no-" form gives false and wins over the plain form in either order.
      {{"--silent"}, [](auto& o) { EXPECT_EQ(o.silent.value, true); }, {L"silent"}},
      {{"--no-silent"}, [](auto& o) { EXPECT_EQ(o.silent.value, false); }, {L"silent"}},
      {{"--silent", "--no-silent"}, [](auto& o) { EXPECT_EQ(o.silent.value, false); }, {L"silent"}},
      {{"--no-silent", "--silent"}, [](auto& o) { EXPECT_EQ(o.silent.value, false); }, {L"silent"}},
      {{"--macos_elevation_with_privileges", "--no-force_use_uac_privilege"},
       [](auto& o) {
         EXPECT_EQ(o.macos_elevation_with_privileges.value, true);
         EXPECT_EQ(o.force_use_uac_privilege.value, false);
       },
       {L"force_use_uac_privilege", L"macos_elevation_with_privileges"}},
      // Text: after "=" or as the next argument, kept as it is.
      {{"--lang=ru"}, [](auto& o) { EXPECT_EQ(o.lang.value, L"ru"); }, {L"lang"}},
      {{"--lang", "ru"}, [](auto& o) { EXPECT_EQ(o.lang.value, L"ru"); }, {L"lang"}},
      {{"--lang", ""}, [](auto& o) { EXPECT_EQ(o.lang.value, L""); }, {L"lang"}},
      {{"--config_path=a=b, c "},
       [](auto& o) { EXPECT_EQ(o.config_path.value, L"a=b, c "); },
       {L"config_path"}},
      {{"--proxy_port", "8080", "--pid=0042"},
       [](auto& o) {
         EXPECT_EQ(o.proxy_port.value, L"8080");
         EXPECT_EQ(o.pid.value, L"0042");
       },
       {L"proxy_port", L"pid"}},
      {{"--install_path", "/opt/\xD0\x94\xD0\xB0"},
       [](auto& o) { EXPECT_EQ(o.install_path.value, L"/opt/Да"); },
       {L"install_path"}},
      // Invalid UTF-8 arrives with "?" in place of each bad sequence.
      {{"--error=\xFF", "--user", "a\xC3"},
       [](auto& o) {
         EXPECT_EQ(o.error.value, L"?");
         EXPECT_EQ(o.user.value, L"a?");
       },
       {L"error", L"user"}},
      {{"--targets", "\xFFx,y\xD0"},
       [](auto& o) {
         EXPECT_EQ(o.targets.value, (OptionList{L"?x", L"y?"}));
       },
       {L"targets"}},
      // Numbers, with their limits.
      {{"--obsolence_days", "65535"},
       [](auto& o) { EXPECT_EQ(o.obsolence_days.value, 65535); },
       {L"obsolence_days"}},
      {{"--obsolence_days=0"},
       [](auto& o) { EXPECT_EQ(o.obsolence_days.value, 0); },
       {L"obsolence_days"}},
      {{"--obsolence_days=+7"},
       [](auto& o) { EXPECT_EQ(o.obsolence_days.value, 7); },
       {L"obsolence_days"}},
      {{"--os_support_type", "-9223372036854775808"},
       [](auto& o) {
         EXPECT_EQ(o.os_support_type.value, std::numeric_limits<std::int64_t>::min());
       },
       {L"os_support_type"}},
      {{"--os_support_type=9223372036854775807"},
       [](auto& o) {
         EXPECT_EQ(o.os_support_type.value, std::numeric_limits<std::int64_t>::max());
       },
       {L"os_support_type"}},
      {{"--proxy_conn_type", "-2147483648", "--page=2147483647"},
       [](auto& o) {
         EXPECT_EQ(o.proxy_conn_type.value, std::numeric_limits<std::int32_t>::min());
         EXPECT_EQ(o.page.value, std::numeric_limits<std::int32_t>::max());
       },
       {L"proxy_conn_type", L"page"}},
      // A negative next argument is the value, not an option.
      {{"--progress", "-5"}, [](auto& o) { EXPECT_EQ(o.progress.value, -5); }, {L"progress"}},
      {{"--progress=-5"}, [](auto& o) { EXPECT_EQ(o.progress.value, -5); }, {L"progress"}},
      {{"--privilege_elevation_state", "3"},
       [](auto& o) {
         EXPECT_EQ(o.privilege_elevation_state.value, static_cast<ElevationState>(3));
       },
       {L"privilege_elevation_state"}},
      // Lists: split at every comma, each element trimmed of blanks.
      {{"--targets", " a , b,,c"},
       [](auto& o) {
         EXPECT_EQ(o.targets.value, (OptionList{L"a", L"b", L"", L"c"}));
       },
       {L"targets"}},
      {{"--install_block", ""},
       [](auto& o) { EXPECT_EQ(o.install_block.value, (OptionList{L""})); },
       {L"install_block"}},
      {{"--update_block", "one"},
       [](auto& o) { EXPECT_EQ(o.update_block.value, (OptionList{L"one"})); },
       {L"update_block"}},
      {{"--pass_through_options", ",\t\n\v\f\r x \r,"},
       [](auto& o) {
         EXPECT_EQ(o.pass_through_options.value, (OptionList{L"", L"x", L""}));
       },
       {L"pass_through_options"}},
      // Only single-byte blanks are trimmed: a no-break space (C2 A0) stays.
      {{"--targets", "\xC2\xA0\x61 ,\xD0\x94 "},
       [](auto& o) {
         EXPECT_EQ(o.targets.value, (OptionList{L"\u00A0a", L"Д"}));
       },
       {L"targets"}},
      // Maps: the first "=" splits key and value, the first of equal keys wins.
      {{"--update_version", "app=1.2,app=2.0,other"},
       [](auto& o) {
         EXPECT_EQ(o.update_version.value, (OptionMap{{L"app", L"1.2"}, {L"other", L""}}));
       },
       {L"update_version"}},
      {{"--update_domain=k = v=w"},
       [](auto& o) {
         EXPECT_EQ(o.update_domain.value, (OptionMap{{L"k", L"v=w"}}));
       },
       {L"update_domain"}},
      {{"--update_prefix", ""},
       [](auto& o) {
         EXPECT_EQ(o.update_prefix.value, (OptionMap{{L"", L""}}));
       },
       {L"update_prefix"}},
      {{"--update_scheme", "=x, b =\xD0\xAF ,,"},
       [](auto& o) {
         EXPECT_EQ(o.update_scheme.value, (OptionMap{{L"", L"x"}, {L"b", L"Я"}}));
       },
       {L"update_scheme"}},
      {{"--update_type", "b=2,a=1"},
       [](auto& o) {
         EXPECT_EQ(o.update_type.value, (OptionMap{{L"a", L"1"}, {L"b", L"2"}}));
       },
       {L"update_type"}},
      // Unknown options, stray words and misspelt keys are ignored.
      {{"--unknown", "--silent"}, [](auto& o) { EXPECT_EQ(o.silent.value, true); }, {L"silent"}},
      {{"--unknown=5", "--unknown=6", "stray", "--lang", "ru", "word"},
       [](auto& o) { EXPECT_EQ(o.lang.value, L"ru"); },
       {L"lang"}},
      {{"--SILENT", "--Lang=ru", "--silen", "--lan=ru", "-silent", "-s", "silent"},
       [](auto&) {},
       {}},
      // After "--" everything is a stray word.
      {{"--usual", "--", "--silent"}, [](auto& o) { EXPECT_EQ(o.usual.value, true); }, {L"usual"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.args));
    const ProgramOptions options = Parse(c.args);
    c.check(options);
    std::vector<std::wstring> expected = c.given;
    std::vector<std::wstring> given = GivenKeys(options);
    std::sort(expected.begin(), expected.end());
    std::sort(given.begin(), given.end());
    EXPECT_EQ(given, expected);
  }
  EXPECT_TRUE(Log().Lines().empty());
}

// Every switch and its "no-" form, every key as registered: one line with all of them.
TEST_F(OptionsParserTest, EveryKeyIsRegistered) {
  std::vector<std::string> args;
  ProgramOptions reference;
  ForEachOption(reference, [&](const auto& option) {
    using T = typename std::decay_t<decltype(option.value)>::value_type;
    std::string key(option.name.begin(), option.name.end());
    if constexpr (std::is_same_v<T, bool>) {
      args.push_back("--" + key);
    } else if (key == "offline_package_type") {
      args.push_back("--" + key + "=deb");  // one of the two formats, nothing else
    } else {
      args.push_back("--" + key + "=1");
    }
  });
  ASSERT_EQ(args.size(), 54u);
  const ProgramOptions options = Parse(args);
  EXPECT_EQ(GivenKeys(options).size(), 54u);
  ForEachOption(options, [&](const auto& option) {
    using T = typename std::decay_t<decltype(option.value)>::value_type;
    if constexpr (std::is_same_v<T, bool>) {
      EXPECT_EQ(option.value, true) << option.name;
    } else if constexpr (std::is_same_v<T, std::wstring>) {
      EXPECT_EQ(option.value, option.name == L"offline_package_type" ? L"deb" : L"1")
          << option.name;
    } else if constexpr (std::is_same_v<T, OptionList>) {
      EXPECT_EQ(option.value, OptionList{L"1"}) << option.name;
    } else if constexpr (std::is_same_v<T, OptionMap>) {
      EXPECT_EQ(option.value, (OptionMap{{L"1", L""}})) << option.name;
    } else if constexpr (std::is_same_v<T, ElevationState>) {
      EXPECT_EQ(option.value, static_cast<ElevationState>(1)) << option.name;
    } else {
      EXPECT_EQ(option.value, static_cast<T>(1)) << option.name;
    }
  });

  // The false forms of every switch.
  std::vector<std::string> negated;
  ForEachOption(reference, [&](const auto& option) {
    using T = typename std::decay_t<decltype(option.value)>::value_type;
    if constexpr (std::is_same_v<T, bool>) {
      negated.push_back("--no-" + std::string(option.name.begin(), option.name.end()));
    }
  });
  ASSERT_EQ(negated.size(), 19u);
  const ProgramOptions off = Parse(negated);
  EXPECT_EQ(GivenKeys(off).size(), 19u);
  ForEachOption(off, [&](const auto& option) {
    using T = typename std::decay_t<decltype(option.value)>::value_type;
    if constexpr (std::is_same_v<T, bool>) {
      EXPECT_EQ(option.value, false) << option.name;
    }
  });
  EXPECT_TRUE(Log().Lines().empty());
}

// A refused line leaves every member not given, also those written correctly before the fault,
// and says why with the library's message; the parser logs nothing itself (the log is not set up
// yet when it runs).
TEST_F(OptionsParserTest, RefusedLinesLeaveEverythingNotGiven) {
  struct Case {
    std::vector<std::string> args;
    std::wstring message_part;
  };
  const std::vector<Case> cases = {
      {{"--silent=true"}, L"'--silent'"},
      {{"--no-silent=1"}, L"'--no-silent'"},
      {{"--lang", "a", "--lang", "b"}, L"'--lang'"},
      {{"--lang=a", "--lang=a"}, L"'--lang'"},
      {{"--silent", "--silent"}, L"'--silent'"},
      {{"--log_path"}, L"'--log_path'"},
      {{"--obsolence_days", "65536"}, L"'--obsolence_days'"},
      {{"--obsolence_days", "-1"}, L"'--obsolence_days'"},
      {{"--obsolence_days=x"}, L"'--obsolence_days'"},
      {{"--page", "abc"}, L"'--page'"},
      {{"--page", " 5"}, L"'--page'"},
      {{"--progress", "2147483648"}, L"'--progress'"},
      {{"--proxy_conn_type=-2147483649"}, L"'--proxy_conn_type'"},
      {{"--os_support_type", "9223372036854775808"}, L"'--os_support_type'"},
      {{"--privilege_elevation_state", "1.5"}, L"'--privilege_elevation_state'"},
      // The library refuses an empty value after "="; the re-launch therefore never writes it.
      {{"--lang="}, L"'--lang'"},
      {{"--unknown="}, L"'--unknown'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.args));
    Log().Clear();
    std::vector<std::string> args = {"--usual", "--targets=a", "--page=4", "--lang", "en"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::wstring error;
    EXPECT_TRUE(GivenKeys(Parse(args, &error)).empty());
    EXPECT_EQ(error.rfind(kErrorPrefix, 0), 0u) << ToUtf8(error);
    EXPECT_NE(error.find(c.message_part), std::wstring::npos) << ToUtf8(error);
    EXPECT_TRUE(Log().Lines().empty());
  }
}

TEST_F(OptionsParserTest, RefusalMessagesAreDecodedWithQuestionMarks) {
  std::wstring error;
  EXPECT_TRUE(GivenKeys(Parse({"--page", "\xFF"}, &error)).empty());
  EXPECT_EQ(error,
            std::wstring(kErrorPrefix) + L"the argument ('?') for option '--page' is invalid");
}

// The library replaces each placeholder of its message until none is left; a value or an option
// that holds one ("%value%") must still give a message, its '%' written "%25".
TEST_F(OptionsParserTest, RefusalOfAValueHoldingAPlaceholderEnds) {
  const struct {
    std::vector<std::string> args;
    std::wstring message;
  } cases[] = {
      {{"--page", "%value%"}, L"the argument ('%25value%25') for option '--page' is invalid"},
      {{"--page=%option%x"}, L"the argument ('%25option%25x') for option '--page' is invalid"},
      {{"--page", "1%"}, L"the argument ('1%25') for option '--page' is invalid"},
  };
  for (const auto& c : cases) {
    std::wstring error;
    EXPECT_TRUE(GivenKeys(Parse(c.args, &error)).empty());
    EXPECT_EQ(error, std::wstring(kErrorPrefix) + c.message);
  }
}

// A repeated credential is refused without its value in the reason; a value the library quotes
// is masked like every logged option value.
TEST_F(OptionsParserTest, RefusalsDoNotShowCredentials) {
  std::wstring repeated;
  Parse({"--proxy_login", "alice-login", "--proxy_password", "pa55word", "--proxy_password",
         "pa55word"},
        &repeated);
  std::wstring repeatedLogin;
  Parse({"--proxy_password=pa55word", "--proxy_login=alice-login", "--proxy_login=x"},
        &repeatedLogin);
  std::wstring quoted;
  Parse({"--page=user:pa55word@host"}, &quoted);
  for (const std::wstring& error : {repeated, repeatedLogin, quoted}) {
    EXPECT_EQ(error.rfind(kErrorPrefix, 0), 0u) << ToUtf8(error);
    EXPECT_EQ(error.find(L"pa55word"), std::wstring::npos) << ToUtf8(error);
    EXPECT_EQ(error.find(L"alice-login"), std::wstring::npos) << ToUtf8(error);
  }
  EXPECT_NE(quoted.find(L"***@host"), std::wstring::npos) << ToUtf8(quoted);
}

// Every option that holds a number refuses a value that is no number of its type's range, and
// takes the ends of that range.
TEST_F(OptionsParserTest, EveryNumericOptionRefusesWhatIsNoNumberInItsRange) {
  struct Case {
    const char* key;
    std::vector<std::string> refused;
    std::vector<std::string> taken;
  };
  const std::vector<Case> cases = {
      {"obsolence_days", {"abc", "-1", "65536", "99999999999999999999", "5x", ""}, {"0", "65535"}},
      {"os_support_type",
       {"abc", "9223372036854775808", "-9223372036854775809", "-5x", "1.0", ""},
       {"-9223372036854775808", "9223372036854775807"}},
      {"proxy_conn_type", {"abc", "2147483648", "-2147483649", "-5x", ""}, {"-2147483648", "7"}},
      {"page", {"abc", "2147483648", "1e3", "0x10", ""}, {"-1", "2147483647"}},
      {"progress", {"abc", "-2147483649", " 5", "5 ", ""}, {"-5", "100"}},
      {"privilege_elevation_state", {"abc", "1.5", "2147483648", ""}, {"0", "2"}},
      {"proxy_port",
       {"abc", "99999999999999999999", "65536", "-1", "+80", " 80", "80 ", "8o", "-5x", ""},
       {"0", "65535", "3128"}},
      {"pid",
       {"abc", "-5x", "-5", "0", "2147483648", "99999999999999999999", "1.0", ""},
       {"1", "2147483647", "0042"}},
  };
  for (const Case& c : cases) {
    for (const std::string& value : c.refused) {
      const std::vector<std::string> args = {"--silent", std::string("--") + c.key + "=" + value};
      SCOPED_TRACE(Describe(args));
      std::wstring error;
      EXPECT_TRUE(GivenKeys(Parse(args, &error)).empty());
      EXPECT_EQ(error.rfind(kErrorPrefix, 0), 0u) << ToUtf8(error);
      EXPECT_NE(error.find(L"'--" + FromUtf8(c.key) + L"'"), std::wstring::npos) << ToUtf8(error);
    }
    for (const std::string& value : c.taken) {
      const std::vector<std::string> args = {std::string("--") + c.key, value};
      SCOPED_TRACE(Describe(args));
      std::wstring error;
      EXPECT_EQ(GivenKeys(Parse(args, &error)), (std::vector<std::wstring>{FromUtf8(c.key)}));
      EXPECT_EQ(error, L"");
    }
  }
}

// An offline archive's package format is one of the two it can be, written exactly: any other
// word refuses the line rather than making an archive of a format nobody asked for.
TEST_F(OptionsParserTest, ThePackageTypeIsRpmOrDebExactly) {
  for (const char* value : {"foo", "RPM", "Deb", "rpm ", " deb", "", "rpm,deb"}) {
    const std::vector<std::string> args = {"--silent",
                                           std::string("--offline_package_type=") + value};
    SCOPED_TRACE(Describe(args));
    std::wstring error;
    EXPECT_TRUE(GivenKeys(Parse(args, &error)).empty());
    EXPECT_EQ(error.rfind(kErrorPrefix, 0), 0u) << ToUtf8(error);
    EXPECT_NE(error.find(L"'--offline_package_type'"), std::wstring::npos) << ToUtf8(error);
  }
  for (const char* value : {"rpm", "deb"}) {
    const std::vector<std::string> args = {"--offline_package_type", value};
    SCOPED_TRACE(Describe(args));
    std::wstring error;
    const ProgramOptions options = Parse(args, &error);
    EXPECT_EQ(error, L"");
    EXPECT_EQ(options.offline_package_type.value, FromUtf8(value));
  }
}

// The elevated copy's switch is read by this parser alone, also from a line it refuses: a copy
// whose line was refused still knows that it is one, in whatever form the switch was written.
TEST_F(OptionsParserTest, TheElevatedCopysSwitchIsKnownAlsoOnARefusedLine) {
  const auto elevated = [](std::vector<std::string> args) {
    std::string program = "web-installer";
    std::vector<char*> argv{program.data()};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const BoostCommandLineParser parser(static_cast<int>(argv.size() - 1), argv.data());
    return parser.ElevatedCopy();
  };
  EXPECT_TRUE(elevated({"--silent", "--force_use_uac_privilege"}));
  EXPECT_FALSE(elevated({"--silent"}));
  EXPECT_FALSE(elevated({"--no-force_use_uac_privilege"}));
  EXPECT_FALSE(elevated({"--force_use_uac_privilege", "--no-force_use_uac_privilege"}));
  // Refused lines.
  EXPECT_TRUE(elevated({"--force_use_uac_privilege", "--page=abc"}));
  EXPECT_TRUE(elevated({"--force_use_uac_privilege=1"}));
  EXPECT_TRUE(elevated({"--page", "abc", "--force_use_uac_privilege=true"}));
  EXPECT_TRUE(elevated({"--force_use_uac_privilege", "--force_use_uac_privilege"}));
  EXPECT_FALSE(elevated({"--page=abc"}));
  EXPECT_FALSE(elevated({"--page=abc", "--no-force_use_uac_privilege"}));
  EXPECT_FALSE(elevated({"--force_use_uac_privilegeX=1", "--page=abc"}));
}

// Paths are bytes: a path option's value reaches the file system byte for byte, whatever UTF-8
// would make of it; other texts still show "?" for what does not decode.
TEST_F(OptionsParserTest, PathOptionsKeepEveryByte) {
  const std::string bytes = "/srv/logs-\xFF\xFE/caf\xE9";
  for (const char* key : {"log_path", "config_path", "install_path", "analyze_log_path",
                          "offline_archive", "create_offline_archive"}) {
    SCOPED_TRACE(key);
    std::wstring error;
    const ProgramOptions options = Parse({std::string("--") + key + "=" + bytes}, &error);
    ASSERT_EQ(error, L"");
    bool found = false;
    ForEachOption(options, [&](const auto& option) {
      if constexpr (std::is_same_v<std::decay_t<decltype(*option.value)>, std::wstring>) {
        if (option.value) {
          found = true;
          EXPECT_EQ(WideToPathBytes(*option.value), bytes);
          EXPECT_EQ(PathForDisplay(*option.value), L"/srv/logs-\uFFFD\uFFFD/caf\uFFFD");
        }
      }
    });
    EXPECT_TRUE(found);
  }
  EXPECT_EQ(Parse(std::vector<std::string>{"--lang=caf\xE9"}).lang.value, L"caf?");
}

TEST_F(OptionsParserTest, RecordStartsNotGivenWithKeysAndOnlyCredentialsHidden) {
  const ProgramOptions options;
  std::vector<std::wstring> hidden;
  ForEachOption(options, [&](const auto& option) {
    EXPECT_FALSE(option.value) << option.name;
    if (option.hidden) hidden.push_back(option.name);
  });
  EXPECT_EQ(hidden, (std::vector<std::wstring>{L"proxy_login", L"proxy_password"}));
  EXPECT_EQ(options.silent.name, L"silent");
  EXPECT_EQ(options.obsolence_days.name, L"obsolence_days");

  // A copy carries values, keys and flags.
  ProgramOptions changed;
  changed.lang.value = L"ru";
  changed.lang.hidden = true;
  const ProgramOptions copy = changed;
  EXPECT_EQ(copy.lang.value, L"ru");
  EXPECT_TRUE(copy.lang.hidden);
  EXPECT_TRUE(copy.proxy_password.hidden);
  EXPECT_EQ(copy.lang.name, L"lang");
}

}  // namespace
}  // namespace quor::shared::setup::web
