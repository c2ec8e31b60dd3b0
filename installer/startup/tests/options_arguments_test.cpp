// The options as a list of texts: the records, the re-launch command line read back by the parser,
// and the options log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "core/log/log_level.h"
#include "core/text/encoding.h"
#include "installer/startup/command_line_parser.h"
#include "installer/startup/option_arguments.h"
#include "installer/startup/program_options.h"

namespace quor::shared::setup::web {
namespace {

using appcore::elevation::ElevationState;

// The key order, written out independently of the record's member walk.
const std::vector<std::wstring> kKeyOrder = {
    L"silent",
    L"run_after_install",
    L"usual",
    L"important",
    L"obsolete",
    L"obsolence_days",
    L"suicide",
    L"skip_check",
    L"skip_before_setup",
    L"skip_download",
    L"skip_setup",
    L"skip_analyze",
    L"error",
    L"analyze_log_path",
    L"os_support_type",
    L"targets",
    L"update_prefix",
    L"update_version",
    L"update_domain",
    L"update_scheme",
    L"update_type",
    L"update_block",
    L"scheme",
    L"lang",
    L"original_user_locale",
    L"proxy_conn_type",
    L"proxy_address",
    L"proxy_port",
    L"proxy_use_auth",
    L"proxy_login",
    L"proxy_password",
    L"install_path",
    L"user",
    L"pid",
    L"install_block",
    L"config_path",
    L"save_user_preferences",
    L"update_immediately",
    L"multi_start",
    L"log_path",
    L"raw_arguments",
    L"pass_through_options",
    L"offline_archive",
    L"create_offline_archive",
    L"offline_package_type",
    L"gui_test",
    L"gui_test_app_id",
    L"target_platform",
    L"ui_testing",
    L"page",
    L"progress",
    L"privilege_elevation_state",
    L"force_use_uac_privilege",
    L"macos_elevation_with_privileges",
};

constexpr wchar_t kVector[] = L"std::vector<std::basic_string<wchar_t>>";
constexpr wchar_t kMap[] = L"std::map<std::basic_string<wchar_t>, std::basic_string<wchar_t>>";
constexpr wchar_t kString[] = L"std::basic_string<wchar_t>";

const OptionArgument* Find(const std::vector<OptionArgument>& list, const std::wstring& name) {
  for (const OptionArgument& argument : list) {
    if (argument.name == name) return &argument;
  }
  return nullptr;
}

// Parses a command line whose first argument is the program path.
ProgramOptions ParseArgs(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return BoostCommandLineParser(static_cast<int>(args.size()), argv.data()).Options();
}

// Parses the re-launch arguments as a new instance would receive them.
ProgramOptions Reparse(const std::vector<std::wstring>& line) {
  std::vector<std::string> args = {"web-installer"};
  for (const std::wstring& arg : line) args.push_back(quor::ToUtf8(arg));
  return ParseArgs(std::move(args));
}

TEST(OptionArgumentsTest, OneRecordPerMemberInKeyOrder) {
  const std::vector<OptionArgument> list = ToArguments(ProgramOptions());
  ASSERT_EQ(list.size(), kKeyOrder.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(kKeyOrder[i]);
    EXPECT_EQ(list[i].name, kKeyOrder[i]);
    EXPECT_EQ(list[i].valueText, L"null");
    EXPECT_FALSE(list[i].hasValue);
    EXPECT_EQ(list[i].hidden, list[i].name == L"proxy_login" || list[i].name == L"proxy_password");
  }
  EXPECT_TRUE(ToCommandLineArguments(list).empty());
}

TEST(OptionArgumentsTest, TypeNamesAndKinds) {
  struct Case {
    std::wstring name;
    std::wstring type_name;
    OptionKind kind;
  };
  const Case cases[] = {
      {L"silent", L"bool", OptionKind::Switch},
      {L"force_use_uac_privilege", L"bool", OptionKind::Switch},
      {L"obsolence_days", L"unsigned short", OptionKind::Other},
      {L"error", kString, OptionKind::Text},
      {L"proxy_port", kString, OptionKind::Text},
      {L"os_support_type", L"long", OptionKind::Other},
      {L"targets", kVector, OptionKind::Other},
      {L"pass_through_options", kVector, OptionKind::Other},
      {L"update_type", kMap, OptionKind::Other},
      {L"proxy_conn_type", L"int", OptionKind::Other},
      {L"progress", L"int", OptionKind::Other},
      {L"privilege_elevation_state", L"quor::appcore::elevation::ElevationState",
       OptionKind::Other},
  };
  const std::vector<OptionArgument> list = ToArguments(ProgramOptions());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OptionArgument* found = Find(list, c.name);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->typeName, c.type_name);
    EXPECT_EQ(found->kind, c.kind);
  }
  // Every member's kind follows its type name.
  for (const OptionArgument& argument : list) {
    const OptionKind expected = argument.typeName == L"bool"   ? OptionKind::Switch
                                : argument.typeName == kString ? OptionKind::Text
                                                               : OptionKind::Other;
    EXPECT_EQ(argument.kind, expected) << argument.name;
  }
}

TEST(OptionArgumentsTest, ValueTexts) {
  ProgramOptions options;
  options.silent.value = false;
  options.usual.value = true;
  options.obsolence_days.value = 65535;
  options.os_support_type.value = std::numeric_limits<std::int64_t>::min();
  options.page.value = -1;
  options.progress.value = 0;
  options.privilege_elevation_state.value = static_cast<ElevationState>(7);
  options.targets.value = OptionList{L"a", L"b"};
  options.update_block.value = OptionList{};
  options.install_block.value = OptionList{L"", L""};
  // Ordered by code point: 'A' < 'z' < 'Я'.
  options.update_version.value = OptionMap{{L"Я", L"3"}, {L"z", L""}, {L"A", L"1=2"}};
  options.update_type.value = OptionMap{};
  options.lang.value = L"";
  options.error.value = L" a, b ";
  const std::vector<OptionArgument> list = ToArguments(options);
  const std::pair<std::wstring, std::wstring> expected[] = {
      {L"silent", L"false"},
      {L"usual", L"true"},
      {L"obsolence_days", L"65535"},
      {L"os_support_type", L"-9223372036854775808"},
      {L"page", L"-1"},
      {L"progress", L"0"},
      {L"privilege_elevation_state", L"7"},
      {L"targets", L"a,b"},
      {L"update_block", L""},
      {L"install_block", L","},
      {L"update_version", L"A=1=2,z=,Я=3"},
      {L"update_type", L""},
      {L"lang", L""},
      {L"error", L" a, b "},
      {L"important", L"null"},
  };
  for (const auto& [name, text] : expected) {
    const OptionArgument* found = Find(list, name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->valueText, text) << name;
    EXPECT_EQ(found->hasValue, text != L"null") << name;
  }
}

TEST(OptionArgumentsTest, CommandLineForms) {
  ProgramOptions options;
  // Set out of key order; the line follows the key order.
  options.macos_elevation_with_privileges.value = true;
  options.progress.value = 50;
  options.multi_start.value = false;
  options.update_immediately.value = true;
  options.page.value = -1;
  options.lang.value = L"";
  options.targets.value = OptionList{L"a", L"b"};
  options.silent.value = false;
  options.proxy_password.value = L"secret";
  const std::vector<std::wstring> expected = {
      L"--no-silent",
      L"--targets",
      L"a,b",
      L"--lang",
      L"",
      L"--proxy_password",
      L"secret",
      L"--update_immediately",
      L"--no-multi_start",
      L"--page",
      L"-1",
      L"--progress",
      L"50",
      L"--macos_elevation_with_privileges",
  };
  EXPECT_EQ(ToCommandLineArguments(ToArguments(options)), expected);
}

// A hand-made list: only "true" gives the plain switch; records not given are left out whatever
// their text.
TEST(OptionArgumentsTest, CommandLineFromHandMadeRecords) {
  const std::vector<OptionArgument> list = {
      {L"a", L"bool", L"true", OptionKind::Switch, true, false},
      {L"b", L"bool", L"TRUE", OptionKind::Switch, true, false},
      {L"c", L"bool", L"", OptionKind::Switch, true, true},
      {L"d", L"int", L"5", OptionKind::Other, false, false},
      {L"e", L"x", L"--f", OptionKind::Other, true, false},
      {L"g", kString, L"", OptionKind::Text, true, true},
  };
  EXPECT_EQ(ToCommandLineArguments(list),
            (std::vector<std::wstring>{L"--a", L"--no-b", L"--no-c", L"--e", L"--f", L"--g", L""}));
}

// Fills every member with a value that survives the trip, tricky where the type allows it.
ProgramOptions EveryMemberGiven() {
  ProgramOptions options;
  int n = 0;
  ForEachOption(options, [&](auto& option) {
    using T = typename std::decay_t<decltype(option.value)>::value_type;
    ++n;
    if constexpr (std::is_same_v<T, bool>) {
      option.value = n % 2 == 0;
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
      option.value = 65535;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      option.value = std::numeric_limits<std::int64_t>::min();
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
      option.value = -n;
    } else if constexpr (std::is_same_v<T, ElevationState>) {
      option.value = static_cast<ElevationState>(2);
    } else if constexpr (std::is_same_v<T, std::wstring>) {
      // Texts keep blanks, commas, "=", a leading dash and Cyrillic; the texts that hold numbers
      // a number of their range, with leading zeros.
      const std::wstring texts[] = {L"", L"--silent", L"-1", L" x = y, z ", L"Да нет", L"a=b=c"};
      option.value = option.name == L"proxy_port"             ? L"08080"
                     : option.name == L"pid"                  ? L"4194304"
                     : option.name == L"offline_package_type" ? L"rpm"
                                                              : texts[n % 6];
    } else if constexpr (std::is_same_v<T, OptionList>) {
      option.value = OptionList{L"a b", L"", L"-x", L"Я"};
    } else {
      option.value = OptionMap{{L"", L"root"}, {L"k", L""}, {L"ключ", L"v=w x"}};
    }
  });
  return options;
}

void ExpectSameArguments(const ProgramOptions& actual, const ProgramOptions& expected) {
  const std::vector<OptionArgument> a = ToArguments(actual);
  const std::vector<OptionArgument> e = ToArguments(expected);
  ASSERT_EQ(a.size(), e.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].name, e[i].name);
    EXPECT_EQ(a[i].hasValue, e[i].hasValue) << e[i].name;
    EXPECT_EQ(a[i].valueText, e[i].valueText) << e[i].name;
  }
}

class OptionsRoundTripTest : public appcore::testing::LogCaptureTest {};

TEST_F(OptionsRoundTripTest, EveryMemberTogether) {
  const ProgramOptions options = EveryMemberGiven();
  const ProgramOptions again = Reparse(ToCommandLineArguments(ToArguments(options)));
  ExpectSameArguments(again, options);
  EXPECT_EQ(again.update_domain.value, options.update_domain.value);
  EXPECT_EQ(again.pass_through_options.value, options.pass_through_options.value);
  EXPECT_TRUE(Log().Lines().empty());
}

// Each member alone, given and at its empty or false value.
TEST_F(OptionsRoundTripTest, EachMemberAloneAndEmpty) {
  const ProgramOptions full = EveryMemberGiven();
  for (std::size_t i = 0; i < kKeyOrder.size(); ++i) {
    SCOPED_TRACE(kKeyOrder[i]);
    // The i-th member copied from the full record.
    ProgramOptions one;
    ForEachOption(one, [&](auto& target) {
      ForEachOption(full, [&](const auto& source) {
        if constexpr (std::is_same_v<decltype(source.value), decltype(target.value)>) {
          if (source.name == target.name && source.name == kKeyOrder[i])
            target.value = source.value;
        }
      });
    });
    ExpectSameArguments(Reparse(ToCommandLineArguments(ToArguments(one))), one);
    // The i-th member at its empty or false value; the texts that hold numbers or a package
    // format have none.
    if (kKeyOrder[i] == L"proxy_port" || kKeyOrder[i] == L"pid" ||
        kKeyOrder[i] == L"offline_package_type") {
      continue;
    }
    ProgramOptions empty;
    std::size_t index = 0;
    ForEachOption(empty, [&](auto& option) {
      using T = typename std::decay_t<decltype(option.value)>::value_type;
      if (index++ != i) return;
      if constexpr (std::is_same_v<T, bool>) {
        option.value = false;
      } else {
        option.value = T{};
      }
    });

    // Empty lists and maps come back as one empty element (see the next test); everything else
    // comes back as it left.
    const ProgramOptions empty_again = Reparse(ToCommandLineArguments(ToArguments(empty)));
    const OptionArgument sent = ToArguments(empty)[i];
    const OptionArgument got = ToArguments(empty_again)[i];
    EXPECT_TRUE(got.hasValue);
    if (sent.typeName == kVector) {
      EXPECT_EQ(got.valueText, L"");
    } else if (sent.typeName == kMap) {
      EXPECT_EQ(got.valueText, L"=");
    } else {
      ExpectSameArguments(empty_again, empty);
    }
  }
  EXPECT_TRUE(Log().Lines().empty());
}

// What the new instance cannot get back unchanged.
TEST_F(OptionsRoundTripTest, KnownLosses) {
  ProgramOptions options;
  options.targets.value = OptionList{L"a,b", L" c "};
  options.update_block.value = OptionList{};
  options.update_version.value = OptionMap{{L"k=1", L"v"}, {L" x ", L" y "}};
  options.update_type.value = OptionMap{};
  options.lang.value = std::wstring(1, static_cast<wchar_t>(0xD800)) + L"x";
  const ProgramOptions again = Reparse(ToCommandLineArguments(ToArguments(options)));
  EXPECT_EQ(again.targets.value, (OptionList{L"a", L"b", L"c"}));
  EXPECT_EQ(again.update_block.value, OptionList{L""});
  EXPECT_EQ(again.update_version.value, (OptionMap{{L"k", L"1=v"}, {L"x", L"y"}}));
  EXPECT_EQ(again.update_type.value, (OptionMap{{L"", L""}}));
  // A lone surrogate has no UTF-8 form.
  EXPECT_EQ(again.lang.value, L"?x");
}

// The parsed command line, as the main sequence takes it to the re-launch.
TEST_F(OptionsRoundTripTest, ParsedLineToArgumentsAndBack) {
  std::vector<std::string> args = {"web-installer", "--silent",
                                   "--targets",     " a ,b",
                                   "--lang",        "",
                                   "--page",        "-3",
                                   "--unknown",     "--proxy_login",
                                   "bob",           "stray",
                                   "--no-usual",    "--update_type=x=1,y"};
  const ProgramOptions parsed = ParseArgs(args);
  EXPECT_EQ(ToCommandLineArguments(ToArguments(parsed)),
            (std::vector<std::wstring>{L"--silent", L"--no-usual", L"--targets", L"a,b",
                                       L"--update_type", L"x=1,y=", L"--lang", L"",
                                       L"--proxy_login", L"bob", L"--page", L"-3"}));
}

class OptionsLogTest : public appcore::testing::LogCaptureTest {};

std::wstring Line(const std::wstring& text) { return L"INFO <OptionsLogger::Log> " + text; }

TEST_F(OptionsLogTest, NothingGiven) {
  OptionsLogger::Log(ToArguments(ProgramOptions()));
  const std::vector<appcore::testing::CapturedLog::Line> lines = Log().Lines();
  ASSERT_EQ(lines.size(), 55u);
  EXPECT_EQ(lines[0].text, Line(L"Program options: "));
  for (std::size_t i = 0; i < kKeyOrder.size(); ++i) {
    const bool secret = kKeyOrder[i] == L"proxy_login" || kKeyOrder[i] == L"proxy_password";
    EXPECT_EQ(lines[i + 1].text,
              Line(L"\"" + kKeyOrder[i] + L"\": " + (secret ? L"HIDDEN" : L"null")));
  }
  for (const auto& line : lines) EXPECT_EQ(line.type, log::kInfo);
}

TEST_F(OptionsLogTest, ValuesAndHiddenOnes) {
  ProgramOptions options;
  options.silent.value = false;
  options.targets.value = OptionList{L"a", L"b"};
  options.update_version.value = OptionMap{{L"app", L"1.2"}};
  options.page.value = -1;
  options.proxy_login.value = L"alice-login";
  options.proxy_password.value = L"pa55word";
  options.lang.value = L"ru";
  options.lang.hidden = true;  // any member can be hidden by whoever holds the copy
  options.user.value = L"someone";
  const std::vector<OptionArgument> list = ToArguments(options);
  OptionsLogger::Log(list);

  const std::vector<std::wstring> texts = Log().Texts();
  ASSERT_EQ(texts.size(), 55u);
  const std::wstring expected[] = {
      Line(L"\"silent\": false"),
      Line(L"\"targets\": a,b"),
      Line(L"\"update_version\": app=1.2"),
      Line(L"\"page\": -1"),
      Line(L"\"proxy_login\": HIDDEN"),
      Line(L"\"proxy_password\": HIDDEN"),
      Line(L"\"lang\": HIDDEN"),
      Line(L"\"user\": someone"),
      Line(L"\"important\": null"),
  };
  for (const std::wstring& line : expected) EXPECT_TRUE(Log().Has(line)) << line;
  EXPECT_EQ(Log().Count(L"pa55word"), 0u);
  EXPECT_EQ(Log().Count(L"alice-login"), 0u);
  EXPECT_EQ(Log().Count(L"\"ru\""), 0u);

  // The real values still go to the re-launch.
  EXPECT_EQ(Find(list, L"proxy_password")->valueText, L"pa55word");
  const std::vector<std::wstring> line = ToCommandLineArguments(list);
  EXPECT_NE(std::find(line.begin(), line.end(), L"pa55word"), line.end());
  EXPECT_NE(std::find(line.begin(), line.end(), L"alice-login"), line.end());
}

// Credentials read from the command line are hidden in the log of the parsed record.
TEST_F(OptionsLogTest, ParsedCredentialsAreHidden) {
  std::vector<std::string> args = {"web-installer", "--proxy_password=pa55word", "--proxy_login",
                                   "alice-login", "--proxy_use_auth"};
  const ProgramOptions parsed = ParseArgs(args);
  OptionsLogger::Log(ToArguments(parsed));
  EXPECT_EQ(Log().Lines().size(), 55u);
  EXPECT_TRUE(Log().Has(Line(L"\"proxy_use_auth\": true")));
  EXPECT_TRUE(Log().Has(Line(L"\"proxy_password\": HIDDEN")));
  EXPECT_EQ(Log().Count(L"pa55word"), 0u);
  EXPECT_EQ(Log().Count(L"alice-login"), 0u);
}

// Every value but a switch's passes the secret masking: URL credentials, NAME=VALUE pairs with a
// secret name, and the values of options whose own name is a secret one.
TEST_F(OptionsLogTest, SecretsInsideValuesAreMasked) {
  std::vector<std::string> args = {
      "web-installer",
      "--proxy_address=http://u1:pw-1@proxy.local:3128",
      "--config_path",
      "https://u2:pw-2@config.local/c.json",
      "--raw_arguments=--proxy_address socks5://u3:pw-3@h:1 --db_password=pw-4 --token pw-5 "
      "--lang ru",
      "--pass_through_options=--key=pw-6,https://u7:pw-7@h/x",
      "--install_path=/opt/u@host",
      "--proxy_use_auth"};
  OptionsLogger::Log(ToArguments(ParseArgs(args)));
  const std::wstring expected[] = {
      Line(L"\"proxy_address\": http://***@proxy.local:3128"),
      Line(L"\"config_path\": https://***@config.local/c.json"),
      Line(L"\"raw_arguments\": --proxy_address socks5://***@h:1 --db_password=*** --token *** "
           L"--lang ru"),
      Line(L"\"pass_through_options\": ***"),
      Line(L"\"install_path\": /opt/u@host"),
      Line(L"\"proxy_use_auth\": true"),
  };
  for (const std::wstring& line : expected) EXPECT_TRUE(Log().Has(line)) << ToUtf8(line);
  for (const wchar_t* secret : {L"pw-", L"u1", L"u2", L"u3", L"u7"}) {
    EXPECT_EQ(Log().Count(secret), 0u) << ToUtf8(secret);
  }
}

// Names and values are arguments of the line format, never formats of their own.
TEST_F(OptionsLogTest, PercentSignsArePrintedAsTheyAre) {
  std::vector<OptionArgument> list(3);
  list[0].name = L"a";
  list[0].valueText = L"%1% stays";
  list[1].name = L"b";
  list[1].valueText = L"";
  list[2].name = L"c%";
  list[2].valueText = L"x";
  OptionsLogger::Log(list);
  EXPECT_EQ(Log().Texts(),
            (std::vector<std::wstring>{Line(L"Program options: "), Line(L"\"a\": %1% stays"),
                                       Line(L"\"b\": "), Line(L"\"c%\": x")}));
}

}  // namespace
}  // namespace quor::shared::setup::web
