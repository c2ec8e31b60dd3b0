// The silent install controller answers the installer pipeline's pages with the configuration's
// defaults: the start choices, the finish choice and the exit codes, each posted to the logic
// queue so that it arrives after the page's emission has returned (only the finish choice comes at
// once, ahead of the exit request).
#include "installer/window/silent_install_controller.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "core/text/encoding.h"
#include "installer/stages/error_info.h"
#include "installer/stages/ui_signals.h"
#include "installer/startup/parse_config.h"
#include "installer/startup/tests/controller_context_fixture.h"
#include "installer/startup/tests/scoped_config.h"

namespace quor::shared::setup::web::installer {
namespace {

using web::testing::ControllerContextFixture;

// A configuration document (UTF-8) with one Linux application whose default install type
// installs into `install_path`, and the given members of "WebSetupSettings".
std::string Document(const std::string& settings, const std::string& install_path) {
  // Puts `settings` after the last fixed member, adding the comma only when there is something to
  // add. Both strings go in unescaped, so they must already be valid inside JSON. The type
  // "simple" occurs for win64 and for linux with different paths, so a wrong choice of system
  // shows up in the install location.
  return R"({"Version": "1.0", "WebSetupSettings": {"ExeName": "ToolSetup", "LogName": "tool_setup",
      "Theme": "LIGHT", "ProductIcon": "icon.png", "Description": "Tool", "Primary": "Tool",
      "FirmwareType": 0)" +
         (settings.empty() ? std::string() : ", " + settings) +
         R"(}, "AppSettings": [{"IsInstall": true, "Manufacturer": "Acme", "InternalName": "Tool",
      "ExeName": "tool", "ProductName": "Tool", "UpdateUrlName": "tool", "Description": "Tool",
      "ServiceName": "tool-service", "InstallLogName": "tool_install", "ChangelogDir": "changes", "IsHideName": false, "AppVersions": ["1.0"],
      "DownloadSettings": {"Scheme": "https", "Domain": "update.acme.example", "Port": 443},
      "SetupSettings": {"SkipOnError": {"CheckEnvironment": false, "Download": false,
        "Setup": false, "Analyze": true}, "InstallTypes": {"DefaultType": "simple", "Types": [
        {"Id": "w", "Type": "simple", "OS": "win64", "Url": "/t.msi", "InstallPath": "C:\\Tool"},
        {"Id": "sh", "Type": "simple", "OS": "linux", "Url": "/t.sh", "PackageType": "sh",
         "InstallPath": ")" +
         install_path + R"(", "Size": 1, "LogSize": 1}]}}}]})";
}

// A "WelcomeInfo" member with the page's required texts and the given members.
std::string Welcome(const std::string& members) {
  // The fixed part ends in a comma, so `members` must not be empty; otherwise the object would end
  // in a trailing comma.
  return R"("WelcomeInfo": {"Title": "Tool", "DrawAutoStart": true, "DrawCreateShortcut": true, )" +
         members + "}";
}

// What reached the bus, in order, and whether it came while a page's emission was still running.
struct Seen {
  std::string event;
  // Filled for RequestExit only; the other events leave it at 0.
  std::int32_t code = 0;
  RunParams params;
  // True when the event arrived before the page's Emit returned, which separates an immediate
  // answer from a posted one.
  bool during_page = false;

  // Compares all the fields, with the parameters as an ordered list, so the tests also fix the
  // order in which the parameters are sent.
  bool operator==(const Seen&) const = default;
};

// Lets a failed comparison print readable events instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  out << s.event << "(" << s.code;
  for (const auto& [key, value] : s.params) out << ", " << key << "=" << value;
  return out << (s.during_page ? ", during the page)" : ")");
}

// Records the signals and exit requests that reach the bus. A test opens a page, checks what came
// during the emission, drains the queue and then checks the posted answers.
class SilentInstallControllerTest : public appcore::testing::LogCaptureTest {
 protected:
  SilentInstallControllerTest() {
    // Selects the run without a window before any test creates its controller from this context.
    f.context.kind = kNoWindow;
    using appcore::Subscribe;
    Subscribe<status::RequestExit>(watch_, [this](const status::RequestExit& e) {
      seen_.push_back({"RequestExit", e.code, {}, in_page_});
    });
    Subscribe<UI::Signal::Welcome>(watch_, [this](const UI::Signal::Welcome&) {
      seen_.push_back({"Welcome", 0, {}, in_page_});
    });
    Subscribe<UI::Signal::StartDownload>(watch_, [this](const UI::Signal::StartDownload& e) {
      seen_.push_back({"StartDownload", 0, e.params, in_page_});
    });
    Subscribe<UI::Signal::FinishInstall>(watch_, [this](const UI::Signal::FinishInstall& e) {
      seen_.push_back({"FinishInstall", 0, e.params, in_page_});
    });
  }

  // Parses a generated document into a configuration, without making it the current one; a
  // ScopedConfig in the test does that.
  ParseConfig Parsed(const std::string& settings, const std::string& install_path) {
    ParseConfig config;
    const std::string text = Document(settings, install_path);
    // The streamed text is evaluated only when the expectation fails, so the lookup of the first
    // logged parsing failure does not run for a document that parses.
    EXPECT_TRUE(config.Init(FromUtf8(BinaryStringView(text.data(), text.size()))))
        << text << "\n"
        << ToUtf8(Log().Matching(L"Config parsing failure").at(0));
    return config;
  }

  // Publishes a page as a stage does; returns what arrived during its emission.
  template <class Slot>
  std::vector<Seen> Open(const Slot& slot) {
    // The flag is up only while Emit runs, so handlers called from within it record during_page as
    // true and those run by a later Drain record false. The returned copy holds everything seen so
    // far, so clear seen_ first if earlier events are in it.
    in_page_ = true;
    appcore::Emit(f.bus, slot);
    in_page_ = false;
    return seen_;
  }

  // Declared before the connections because they attach to its bus; members are destroyed in
  // reverse order, so the connections go while the bus still exists.
  ControllerContextFixture f;
  appcore::ScopedConnections watch_{f.bus};
  std::vector<Seen> seen_;
  bool in_page_ = false;
};

// Runs each configuration through one welcome page and compares the complete parameter list, so an
// extra or missing parameter fails as well as a wrong value.
TEST_F(SilentInstallControllerTest, TheWelcomePageIsAnsweredWithTheConfiguredDefaults) {
  struct Case {
    const char* name;
    std::string settings;  // members of "WebSetupSettings"
    std::string install_path;
    RunParams expected;
  };
  // Used in the document and in the expected parameters, so the path must survive the trip from
  // UTF-8 to wide text and back.
  const std::string cyrillic_path = "/opt/Акме/Инструмент";
  const std::vector<Case> cases{
      {"no welcome section: the defaults of the configuration",
       "",
       "/opt/acme/tool",
       {{"InstallLocation", "/opt/acme/tool"},
        {"AutoRun", "1"},
        {"InstallType", "simple"},
        {"CreateShortcut", "1"},
        {"IsReplaceUserInit", "0"}}},
      {"the right type chosen",
       Welcome(R"("IsLeftVersionChoosen": false, "InstallTypeLeft": "full",
            "InstallTypeRight": "simple")"),
       "/opt/t",
       {{"InstallLocation", "/opt/t"},
        {"AutoRun", "1"},
        {"InstallType", "simple"},
        {"CreateShortcut", "1"},
        {"IsReplaceUserInit", "0"}}},
      {"auto-start without shortcut and user init",
       Welcome(R"("IsAutoStart": true, "IsCreateShortcut": false,
            "IsReplaceUserInit": false)"),
       "/opt/t",
       {{"InstallLocation", "/opt/t"},
        {"AutoRun", "1"},
        {"InstallType", "simple"},
        {"CreateShortcut", "0"},
        {"IsReplaceUserInit", "0"}}},
      {"every flag turned the other way; the defender choice is never sent",
       Welcome(R"("IsLeftVersionChoosen": false, "InstallTypeRight": "custom",
            "IsAutoStart": false, "IsCreateShortcut": false, "IsReplaceUserInit": true,
            "DrawSetupDefender": true, "IsSetupDefender": true)") +
           R"(, "FinishInfo": {"IsRestartOS": true})",
       "/srv/tool",
       {{"InstallLocation", "/srv/tool"},
        {"AutoRun", "0"},
        {"InstallType", "custom"},
        {"CreateShortcut", "0"},
        {"IsReplaceUserInit", "1"}}},
      {"the left type chosen, texts outside ASCII travel as UTF-8",
       Welcome(R"("IsLeftVersionChoosen": true, "InstallTypeLeft": "Базовая",
            "InstallTypeRight": "full", "IsReplaceUserInit": true)"),
       cyrillic_path,
       {{"InstallLocation", cyrillic_path},
        {"AutoRun", "1"},
        {"InstallType", "Базовая"},
        {"CreateShortcut", "1"},
        {"IsReplaceUserInit", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    web::testing::ScopedConfig config(Parsed(c.settings, c.install_path));
    seen_.clear();
    // Made anew in each pass and destroyed at its end; a controller left over from an earlier case
    // would answer the page too.
    SilentInstallController controller(&f.context);
    // The answer must still be waiting in the queue at this point; Drain delivers it.
    EXPECT_EQ(Open(UI::Slot::Welcome{}), std::vector<Seen>{}) << "answered inside the emission";
    f.Drain();
    EXPECT_EQ(seen_, (std::vector<Seen>{{"StartDownload", 0, c.expected, false}}));
  }
}

// The command line's install location wins over the configured one, byte for byte; it is checked
// as a typed one is, and a refused one ends the run as a failure with its reason instead of
// starting the download.
TEST_F(SilentInstallControllerTest, TheCommandLinesInstallPathWinsAndIsChecked) {
  // A writable array and not a pointer to a literal, since mkdtemp replaces the trailing X
  // characters in place.
  char pattern[] = "/tmp/quor-silent-path-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  // The bytes E9, FF and FE do not form valid UTF-8 here, so a conversion that goes through strict
  // text would lose them; the comparison below requires them unchanged.
  const std::string chosen = root + "/caf\xE9-\xFF\xFE";
  web::testing::ScopedConfig config(Parsed("", "/opt/acme/tool"));
  f.options.install_path.value = PathBytesToWide(chosen);
  f.options.log_path.value = PathBytesToWide(root);
  // The handler keeps a reference to this local, while the connection lives as long as the
  // fixture. No failure page may be emitted once the test body has ended.
  std::vector<ErrorInfo> failures;
  appcore::Subscribe<UI::Slot::Fail>(watch_,
                                     [&](const UI::Slot::Fail& e) { failures.push_back(e.error); });
  {
    // The inner block ends this controller before the loop below makes its own, so that two
    // controllers do not answer the same page.
    SilentInstallController controller(&f.context);
    Open(UI::Slot::Welcome{});
    f.Drain();
  }
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].event, "StartDownload");
  ASSERT_FALSE(seen_[0].params.empty());
  // The install location is the first parameter; the bytes must equal those given on the command
  // line, not the configured "/opt/acme/tool".
  EXPECT_EQ(seen_[0].params[0], (std::pair<std::string, std::string>{"InstallLocation", chosen}));
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(Log().Matching(L"Parse: InstallLocation: /opt/acme/tool").size(), 1u)
      << "the configured location is still asked for";

  struct Refused {
    const char* name;
    std::string path;
    ErrorTypes type;
    std::string reason;
  };
  // The first path has 221 characters, a slash and 220 letters, which is over the limit of 200.
  // The other two are short and fail only because of one character, the semicolon or the quote.
  const std::vector<Refused> refused = {
      {"too long", "/" + std::string(220, 'a'), ErrorTypes::PathTooLong, "longer than 200"},
      {"a forbidden character", root + "/a;b", ErrorTypes::PathForbiddenCharacters, "holds one of"},
      {"a quote", root + "/a\"b", ErrorTypes::PathForbiddenCharacters, "holds one of"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    seen_.clear();
    failures.clear();
    // The controller is created after the option is set, so each pass sees the path of its own
    // case.
    f.options.install_path.value = PathBytesToWide(r.path);
    SilentInstallController controller(&f.context);
    Open(UI::Slot::Welcome{});
    f.Drain();
    // The test opens only the welcome page, so this failure page comes from the refusal itself.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].type, r.type);
    EXPECT_NE(failures[0].text.find(r.reason), std::string::npos) << failures[0].text;
    // The refusal leads to exit code 2, the same answer as for any failure page, and it is the
    // only event: no StartDownload precedes it.
    EXPECT_EQ(seen_, (std::vector<Seen>{{"RequestExit", 2, {}, false}}));
  }
  ::rmdir(pattern);
}

TEST_F(SilentInstallControllerTest, TheStartChoicesFollowTheConfigurationAtTheTimeOfThePage) {
  // The choices are read when the page opens, not when the controller is made; a text UTF-8 cannot
  // carry becomes '?', and a default type without a Linux package has no install location.
  ParseConfig config = Parsed("", "/opt/t");
  // Created before the changes below and before the configuration is put in place; a controller
  // that kept the choices from its construction would send other values.
  SilentInstallController controller(&f.context);
  config.WebSetupSettings.WelcomeInfo.IsLeftVersionChoosen = false;
  // A lone surrogate has no UTF-8 form, so the three characters "a", D800 and "b" arrive as "a?b".
  config.WebSetupSettings.WelcomeInfo.InstallTypeRight =
      std::wstring(L"a") + wchar_t(0xD800) + L"b";
  // No entry in the document has the type "portable". The download is still started, with an empty
  // InstallLocation, instead of borrowing the path of another type.
  config.Apps.at(0).SetupSettings.InstallTypes.DefaultType = L"portable";
  web::testing::ScopedConfig scoped(std::move(config));
  Open(UI::Slot::Welcome{});
  f.Drain();
  EXPECT_EQ(seen_, (std::vector<Seen>{{"StartDownload",
                                       0,
                                       {{"InstallLocation", ""},
                                        {"AutoRun", "1"},
                                        {"InstallType", "a?b"},
                                        {"CreateShortcut", "1"},
                                        {"IsReplaceUserInit", "0"}},
                                       false}}));
}

TEST_F(SilentInstallControllerTest, TheFinishChoiceComesAtOnceAndTheExitWithZeroAfterIt) {
  // Without a finish section the choice is "0". The second case shows that DrawRestartOS has no
  // say in it: only IsRestartOS decides the value.
  const std::vector<std::pair<std::string, const char*>> cases{
      {"", "0"},
      {R"("FinishInfo": {"DrawRestartOS": true, "IsRestartOS": false})", "0"},
      {R"("FinishInfo": {"IsRestartOS": true})", "1"},
  };
  for (const auto& [settings, restart] : cases) {
    SCOPED_TRACE(settings);
    web::testing::ScopedConfig config(Parsed(settings, "/opt/t"));
    seen_.clear();
    SilentInstallController controller(&f.context);
    // Keeps what arrived during the emission, before Drain can add the exit request.
    const std::vector<Seen> during = Open(UI::Slot::Finish{});
    EXPECT_EQ(during, (std::vector<Seen>{{"FinishInstall", 0, {{"IsRestartOS", restart}}, true}}))
        << "the exit actions need the choice before the exit request";
    f.Drain();
    // The whole list is compared again after draining, so the finish choice must not be sent a
    // second time and the exit must be the later of the two.
    EXPECT_EQ(seen_, (std::vector<Seen>{{"FinishInstall", 0, {{"IsRestartOS", restart}}, true},
                                        {"RequestExit", 0, {}, false}}));
  }
}

// Pairs an action that opens one or more pages with the events expected after draining; an empty
// list means that the controller must stay silent.
TEST_F(SilentInstallControllerTest, EveryOtherPageGetsItsPostedAnswer) {
  web::testing::ScopedConfig config(Parsed("", "/opt/t"));
  const std::vector<std::pair<std::function<void()>, std::vector<Seen>>> cases{
      // The environment check needs no answer: its stage goes on by itself.
      {[&] { Open(UI::Slot::CheckEnvironment{}); }, {}},
      {[&] { Open(UI::Slot::AlreadyInstalled{}); }, {{"RequestExit", 0, {}, false}}},
      {[&] {
         Open(UI::Slot::Fail{ErrorInfo{ErrorTypes::GetVersionFailed, "", "Tool", {}}});
       },
       {{"RequestExit", 2, {}, false}}},
      // Going on from a system that may not be supported leads to the welcome page.
      {[&] { Open(UI::Slot::OSSupportMaybe{}); }, {{"Welcome", 0, {}, false}}},
      // Download and setup pages are only shown; their stages go on by themselves.
      {[&] {
         Open(UI::Slot::Download{});
         Open(UI::Slot::Setup{});
       },
       {}},
  };
  // Each pass clears the events and makes a new controller, so the cases do not depend on one
  // another.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    seen_.clear();
    SilentInstallController controller(&f.context);
    cases[i].first();
    EXPECT_EQ(seen_, std::vector<Seen>{}) << "answered inside the emission";
    // The queue must hold work exactly when an answer is expected. This also catches a needless
    // posted task that would leave no event behind.
    EXPECT_EQ(f.queue.IsEmpty(), cases[i].second.empty());
    f.Drain();
    EXPECT_EQ(seen_, cases[i].second);
  }
}

// Opens three pages without draining, destroys the controller and opens three more: only the first
// three may be answered, in the order they were opened.
TEST_F(SilentInstallControllerTest, AnswersKeepThePagesOrderAndStopWithTheController) {
  web::testing::ScopedConfig config(Parsed("", "/opt/t"));
  // Held by pointer so that the test can destroy the controller while its answers are still in the
  // queue.
  auto controller = std::make_unique<SilentInstallController>(&f.context);
  Open(UI::Slot::OSSupportMaybe{});
  Open(UI::Slot::Fail{});
  Open(UI::Slot::AlreadyInstalled{});
  // An answer already posted still arrives after the controller is gone: it holds only the bus.
  controller.reset();
  // These pages come after the controller is gone, so nobody answers them. The finish page matters
  // most here: its choice would come at once, and the empty list checked below would show it.
  Open(UI::Slot::Welcome{});
  Open(UI::Slot::Finish{});
  Open(UI::Slot::Fail{});
  EXPECT_EQ(seen_, std::vector<Seen>{});
  f.Drain();
  // The two exit requests carry different codes, 2 for the failure and 0 for the installed
  // product, so a swap of their order would be noticed.
  EXPECT_EQ(seen_, (std::vector<Seen>{{"Welcome", 0, {}, false},
                                      {"RequestExit", 2, {}, false},
                                      {"RequestExit", 0, {}, false}}));
}

}  // namespace
}  // namespace quor::shared::setup::web::installer
