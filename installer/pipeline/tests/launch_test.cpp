// Launching installed applications: probe programs written by the test record the path they were
// started by, their arguments and their raw environment (as the kernel handed it over, from
// /proc); a stand-in runuser on a private PATH records how it was asked to run the program.
#include "installer/pipeline/launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "appcore/deploy/desktop_user.h"
#include "appcore/deploy/error_sink.h"
#include "appcore/deploy/root_check.h"
#include "appcore/deploy/tests/deploy_test_support.h"
#include "appcore/deploy/tests/fake_logind.h"
#include "appcore/deploy/tests/stand_ins.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/tests/child_test_support.h"
#include "core/runtime/tests/scoped_environment.h"
#include "core/text/encoding.h"
#include "installer/startup/installer_paths.h"

extern char** environ;

namespace quor::shared::setup::web {
namespace {

using appcore::test_support::FakeLogind;
using appcore::test_support::FakeSession;
using appcore::test_support::SplitNulTerminated;
using appcore::test_support::StandInRecord;
using appcore::test_support::StandIns;
using remotehelper::test_support::ReadFile;
using remotehelper::test_support::TempFolder;
using remotehelper::test_support::WriteFile;
using testing_support::ScopedEnv;

// Writes a program at `path` that saves its raw environment to "<path>.env" and then records
// "$0" and its arguments in the stand-ins' records: once its record is there, so is its
// environment. The environment file is writable by everyone, for a probe run as nobody.
void WriteProbe(const StandIns& stand_ins, const std::string& path) {
  WriteFile(path + ".env", "", 0666);
  WriteFile(path,
            "#!/bin/sh\n/bin/cat /proc/$$/environ >'" + path + ".env'\nprintf '%s\\0' \"$#\" " +
                "\"$0\" \"$@\" >>'" + stand_ins.Records() + "'\n",
            0755);
}

std::vector<std::string> EnvironmentOf(const std::string& probe) {
  return SplitNulTerminated(ReadFile(probe + ".env"));
}

// The entries of the named variable ("NAME=..."), however many there are.
std::vector<std::string> Entries(const std::vector<std::string>& environment,
                                 const std::string& name) {
  std::vector<std::string> found;
  for (const std::string& entry : environment) {
    if (entry.starts_with(name + "=")) found.push_back(entry);
  }
  return found;
}

std::vector<std::wstring> Wide(const std::vector<std::string>& texts) {
  std::vector<std::wstring> wide;
  for (const std::string& text : texts) wide.push_back(FromUtf8(text));
  return wide;
}

InstallPackage Package(std::wstring type, std::optional<RunAfterInstall> run) {
  InstallPackage package;
  package.OS = TargetPlatform::kLinux;
  package.Type = std::move(type);
  package.RunAfterInstall = std::move(run);
  return package;
}

RunAfterInstall AfterInstall(std::wstring binary, std::optional<std::string> folder = std::nullopt,
                             bool impersonate = false) {
  RunAfterInstall run;
  run.BinaryName = std::move(binary);
  if (folder) run.FullBinaryPath = FromUtf8(*folder);
  run.ImpersonateUser = impersonate;
  return run;
}

AppSettings App(std::wstring internalName, std::vector<InstallPackage> types,
                std::wstring defaultType = L"full") {
  AppSettings app;
  app.Manufacturer = L"Maker";
  app.ProductName = L"Product";
  app.InternalName = std::move(internalName);
  app.SetupSettings.InstallTypes.Types = std::move(types);
  app.SetupSettings.InstallTypes.DefaultType = std::move(defaultType);
  return app;
}

// For one test: a private folder standing for /usr/share, probes and stand-ins beside it, and
// logind answering from a table that has no seats unless a test fills it.
class LaunchTest : public appcore::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    SetUsrSharePrefixForTesting(FromUtf8(share_.Path() + "/"));
  }
  void TearDown() override {
    SetUsrSharePrefixForTesting(L"");
    LogCaptureTest::TearDown();
  }

  std::string IniPath() const { return share_ / "Maker/Updater/Product.ini"; }
  void WriteIni(const std::string& text) const { WriteFile(IniPath(), text); }
  // A probe in the stand-ins' folder.
  std::string Probe(const std::string& name) const {
    const std::string path = stand_ins_.Folder() + "/" + name;
    WriteProbe(stand_ins_, path);
    return path;
  }

  TempFolder share_;
  TempFolder installs_;
  StandIns stand_ins_;
  FakeLogind logind_;
  ScopedEnv no_session_{"XDG_SESSION_ID", nullptr};
  ScopedEnv no_pkexec_{"PKEXEC_UID", nullptr};
};

TEST_F(LaunchTest, TheInstallLocationIsTheExePathUpToItsFirstVersionComponent) {
  struct Case {
    std::string exePath;
    std::optional<std::string> location;
  };
  const Case cases[] = {
      {"/opt/a/$VERSION/bin/app", "/opt/a"},
      {"/opt/a/$VERSION", "/opt/a"},
      {"/opt/a/bin/app", "/opt/a/bin/app"},
      // Only a whole component counts, and the first one ends the walk.
      {"/opt/$VERSIONS/a$VERSION/$VERSION/x/$VERSION", "/opt/$VERSIONS/a$VERSION"},
      {"/opt/Кавро Про/$VERSION/bin/app", "/opt/Кавро Про"},
      // Nothing before the version: no folder at all, never the bare program name.
      {"$VERSION/bin/app", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    Log().Clear();
    WriteIni("[ExternalAppConfig]\nExePath=" + c.exePath + "\nVersion=1.0.0.0\n");
    EXPECT_EQ(GetAppInstallLocation(App(L"app", {})), c.location) << c.exePath;
    EXPECT_EQ(Log().Texts(),
              (std::vector<std::wstring>{
                  L"DEBUG <(anonymous class)::operator()> [GetAppInstallLocation] Updater path: " +
                      FromUtf8(IniPath()),
                  L"DEBUG <(anonymous class)::operator()> [GetAppInstallLocation] "
                  L"raw_exec_path_rec: " +
                      FromUtf8(c.exePath)}))
        << c.exePath;
  }
}

TEST_F(LaunchTest, WithoutAnUpdaterFileThereIsNoLocationAndNoComplaint) {
  EXPECT_EQ(GetAppInstallLocation(App(L"app", {})), std::nullopt);
  EXPECT_EQ(Log().Texts(),
            std::vector<std::wstring>{
                L"DEBUG <(anonymous class)::operator()> [GetAppInstallLocation] Updater path: " +
                FromUtf8(IniPath())});
}

TEST_F(LaunchTest, AnUpdaterFileThatCannotBeUsedGivesOneErrorLineThroughTheSink) {
  const std::wstring missingKey =
      L"ERROR <ExceptionLogFunc::Error> [rh][GetAppInstallLocation] getting quor exception: "
      L"Не найден ключ ExternalAppConfig.ExePath";
  // A file without the key; a folder where the file should be is read too, and fails.
  WriteIni("[ExternalAppConfig]\nVersion=1.0.0.0\n");
  EXPECT_EQ(GetAppInstallLocation(App(L"app", {})), std::nullopt);
  EXPECT_EQ(Log().Matching(L"ERROR"), std::vector<std::wstring>{missingKey});

  ::unlink(IniPath().c_str());
  ASSERT_EQ(::mkdir(IniPath().c_str(), 0755), 0);
  Log().Clear();
  EXPECT_EQ(GetAppInstallLocation(App(L"app", {})), std::nullopt);
  const std::vector<std::wstring> errors = Log().Matching(L"ERROR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(
      errors[0].starts_with(L"ERROR <ExceptionLogFunc::Error> [rh][GetAppInstallLocation] "
                            L"getting quor exception: "))
      << ToUtf8(errors[0]);
  EXPECT_NE(errors[0].find(FromUtf8(IniPath())), std::wstring::npos) << ToUtf8(errors[0]);
  ::rmdir(IniPath().c_str());

  // LaunchApp gives up after that line, with one of its own.
  WriteIni("[ExternalAppConfig]\nVersion=1.0.0.0\n");
  Log().Clear();
  EXPECT_FALSE(
      launch::LaunchApp(App(L"app", {Package(L"full", AfterInstall(L"probe"))}), std::nullopt, {}));
  EXPECT_EQ(
      Log().Matching(L"ERROR"),
      (std::vector<std::wstring>{missingKey,
                                 L"ERROR <launch::LaunchApp> [launch::LaunchApp] Unable to find "
                                 L"installed app"}));
}

TEST_F(LaunchTest, TheProgramLiesInTheUnversionedPartOfTheInstalledExePath) {
  const std::string probe = installs_ / "app/probe";
  WriteProbe(stand_ins_, probe);
  WriteIni("[ExternalAppConfig]\nExePath=" + installs_.Path() + "/app/$VERSION/bin/app\n");
  EXPECT_TRUE(launch::LaunchApp(App(L"app", {Package(L"full", AfterInstall(L"probe"))}),
                                std::nullopt, {L"--from", L"ini"}));
  EXPECT_EQ(stand_ins_.WaitFor(1), (std::vector<StandInRecord>{{probe, "--from", "ini"}}));
  EXPECT_TRUE(Log().Has(L"DEBUG <launch::LaunchApp> [LaunchApp] run program: " + FromUtf8(probe)));
  EXPECT_TRUE(Log().Has(L"DEBUG <launch::LaunchApp> [LaunchApp] comand line args: [ --from, ini ]"))
      << remotehelper::test_support::ToString(Log().Texts());
}

TEST_F(LaunchTest, AFullBinaryPathIsUsedWithoutReadingTheUpdaterFile) {
  // An updater file that would give an error line if it were read.
  WriteIni("[ExternalAppConfig]\nVersion=1.0.0.0\n");
  const std::string probe = Probe("probe");
  EXPECT_TRUE(launch::LaunchApp(
      App(L"app", {Package(L"full", AfterInstall(L"probe", stand_ins_.Folder()))}), std::nullopt,
      {}));
  EXPECT_EQ(stand_ins_.WaitFor(1), (std::vector<StandInRecord>{{probe}}));
  EXPECT_EQ(Log().Count(L"GetAppInstallLocation"), 0u);
  EXPECT_EQ(Log().Count(L"[rh]"), 0u);
}

TEST_F(LaunchTest, TheInstallTypeChoosesTheEntry) {
  const std::string full = Probe("full-probe");
  const std::string lite = Probe("lite-probe");
  const std::string folder = stand_ins_.Folder();
  const std::vector<InstallPackage> types = {
      // A matching entry without settings is passed over for the next one of its name.
      Package(L"lite", std::nullopt), Package(L"full", AfterInstall(L"full-probe", folder)),
      Package(L"lite", AfterInstall(L"lite-probe", folder)),
      Package(L"Lite", AfterInstall(L"none", folder))};
  ProgramOptions options;
  options.update_type.value = OptionMap{{L"first", L"lite"}};
  // update_type overrides the given type for the application it names, and only for it.
  launch::LaunchApps({App(L"first", types), App(L"second", types)}, L"full", options, {L"-x"});
  std::vector<StandInRecord> records = stand_ins_.WaitFor(2);
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (std::vector<StandInRecord>{{full, "-x"}, {lite, "-x"}}));
  EXPECT_EQ(Log().Matching(L"launch::LaunchApps"),
            std::vector<std::wstring>{
                L"DEBUG <launch::LaunchApps> [launch::LaunchApps] set install type: first lite"});
  EXPECT_EQ(Log().Count(L"[launch::LaunchApp] RunAfterInstallSettings is null"), 1u);
  EXPECT_EQ(Log().Matching(L"[launch::LaunchApp] check: first"),
            (std::vector<std::wstring>{
                L"DEBUG <launch::LaunchApp> [launch::LaunchApp] check: first lite",
                L"DEBUG <launch::LaunchApp> [launch::LaunchApp] check: first full",
                L"DEBUG <launch::LaunchApp> [launch::LaunchApp] check: first lite"}));

  // Without a given type the default one is launched; a type no entry has launches nothing.
  EXPECT_TRUE(launch::LaunchApp(App(L"third", types, L"lite"), std::nullopt, {}));
  EXPECT_EQ(stand_ins_.WaitFor(3).back(), (StandInRecord{lite}));
  Log().Clear();
  EXPECT_FALSE(launch::LaunchApp(App(L"fourth", types), L"LITE", {}));
  EXPECT_EQ(Log().Matching(L"ERROR"),
            std::vector<std::wstring>{
                L"ERROR <launch::LaunchApp> [launch::LaunchApp] Unable to find installed app: "
                L"fourth"});
  EXPECT_EQ(stand_ins_.Read().size(), 3u);
}

TEST_F(LaunchTest, ARepeatedOptionIsDroppedWithItsValue) {
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> passed;
  };
  const Case cases[] = {
      {{"-a", "1", "-b", "-a", "2", "x"}, {"-a", "1", "-b", "x"}},
      // An empty element is a value, not an option.
      {{"", "-a", "", "-a", "y"}, {"", "-a", ""}},
      // An option right after an option has no value; the later one takes its value along.
      {{"-a", "-a", "v", "w"}, {"-a", "w"}},
      // Repeated values stay, and options are compared as whole texts.
      {{"x", "x", "--long", "v", "-long", "w", "--long=1", "--long=1"},
       {"x", "x", "--long", "v", "-long", "w", "--long=1"}},
      {{"-", "v", "a b", "-", "-", "w"}, {"-", "v", "a b"}},
  };
  const std::string probe = Probe("probe");
  const AppSettings app =
      App(L"app", {Package(L"full", AfterInstall(L"probe", stand_ins_.Folder()))});
  std::size_t launched = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(launch::LaunchApp(app, std::nullopt, Wide(c.given)));
    const std::vector<StandInRecord> records = stand_ins_.WaitFor(++launched);
    ASSERT_EQ(records.size(), launched);
    StandInRecord expected = {probe};
    expected.insert(expected.end(), c.passed.begin(), c.passed.end());
    EXPECT_EQ(records.back(), expected);
  }
}

// One raw environment entry without "=", which setenv cannot make, while an object lives. Make
// it after every ScopedEnv of the test: setenv meanwhile would replace the array.
class RawEnvironmentEntry {
 public:
  explicit RawEnvironmentEntry(const char* entry) : previous_(environ) {
    for (char** at = environ; *at != nullptr; ++at) copy_.push_back(*at);
    copy_.push_back(const_cast<char*>(entry));
    copy_.push_back(nullptr);
    environ = copy_.data();
  }
  RawEnvironmentEntry(const RawEnvironmentEntry&) = delete;
  RawEnvironmentEntry& operator=(const RawEnvironmentEntry&) = delete;
  ~RawEnvironmentEntry() { environ = previous_; }

 private:
  char** previous_;
  std::vector<char*> copy_;
};

TEST_F(LaunchTest, TheProgramGetsTheEnvironmentWithoutPreloadsAndTheAppImageVariables) {
  // A preload that cannot be found only warns, should it ever reach a program.
  ScopedEnv preload("LD_PRELOAD", "/nonexistent/libquor-preload.so");
  ScopedEnv appimage("APPIMAGE", "/tmp/installer.AppImage");
  ScopedEnv appdir("APPDIR", "/tmp/.mount_installer");
  ScopedEnv argv0("ARGV0", "installer.AppImage");
  ScopedEnv kept("QUOR_KEPT", "a=b c");
  ScopedEnv similar("LD_PRELOAD_NOT", "kept");
  const std::string probe = Probe("probe");
  std::vector<std::string> expected;
  for (char** at = environ; *at != nullptr; ++at) {
    const std::string entry = *at;
    if (!entry.starts_with("LD_PRELOAD=") && !entry.starts_with("APPIMAGE=") &&
        !entry.starts_with("APPDIR=") && !entry.starts_with("ARGV0=")) {
      expected.push_back(entry);
    }
  }
  {
    const RawEnvironmentEntry bare("QUOR_WITHOUT_VALUE");
    ASSERT_TRUE(launch::LaunchApp(
        App(L"app", {Package(L"full", AfterInstall(L"probe", stand_ins_.Folder()))}), std::nullopt,
        {}));
  }
  ASSERT_EQ(stand_ins_.WaitFor(1).size(), 1u);
  const std::vector<std::string> environment = EnvironmentOf(probe);
  EXPECT_EQ(environment, expected);
  EXPECT_EQ(Entries(environment, "QUOR_KEPT"), std::vector<std::string>{"QUOR_KEPT=a=b c"});
  EXPECT_EQ(Entries(environment, "LD_PRELOAD_NOT"),
            std::vector<std::string>{"LD_PRELOAD_NOT=kept"});
}

TEST_F(LaunchTest, AProgramThatCannotBeStartedThrows) {
  EXPECT_ANY_THROW(
      launch::LaunchApp(App(L"app", {Package(L"full", AfterInstall(L"absent", installs_.Path()))}),
                        std::nullopt, {}));
}

// As root for a desktop user: runuser runs the program in the user's session with the user's
// HOME, USER and LOGNAME; the program's own arguments come after runuser's.
TEST_F(LaunchTest, AsRootTheDesktopUserRunsTheProgramThroughRunuser) {
  ASSERT_TRUE(appcore::IsRoot()) << "needs root, and the tests run as root";
  const std::optional<appcore::UserInfo> sync = appcore::AccountOf(4);
  ASSERT_TRUE(sync);
  const std::string runuser = Probe("runuser");
  const std::string probe = installs_ / "probe";
  WriteProbe(stand_ins_, probe);
  ScopedEnv path("PATH", stand_ins_.Folder().c_str());
  ScopedEnv display("DISPLAY", ":7");
  ScopedEnv xauthority("XAUTHORITY", "/tmp/xauthority");
  ScopedEnv preload("LD_PRELOAD", "/nonexistent/libquor-preload.so");
  ScopedEnv user("USER", "mallory");  // never asked
  ScopedEnv home("HOME", "/root");
  const AppSettings app = App(
      L"app", {Package(L"full", AfterInstall(L"probe", installs_.Path(), /*impersonate=*/true))});

  // Named by pkexec (logind has no seats), and by logind's active session alone.
  for (const bool byPkexec : {true, false}) {
    SCOPED_TRACE(byPkexec ? "PKEXEC_UID" : "logind");
    ScopedEnv pkexec("PKEXEC_UID", byPkexec ? "4" : nullptr);
    if (!byPkexec) {
      logind_.seats = {"seat0"};
      logind_.active_sessions["seat0"] = "c1";
      logind_.sessions["c1"] = FakeSession{"wayland", 1, 4};
    }
    ::unlink(stand_ins_.Records().c_str());
    WriteFile(stand_ins_.Records(), "", 0666);
    Log().Clear();
    ASSERT_TRUE(launch::LaunchApp(app, std::nullopt, {L"-a", L"1", L"-b", L"-a", L"2", L"x"}));
    EXPECT_EQ(
        stand_ins_.WaitFor(1),
        (std::vector<StandInRecord>{{runuser, "-u", sync->name, "--", "env", "DISPLAY=:7",
                                     "XAUTHORITY=/tmp/xauthority", "XDG_RUNTIME_DIR=/run/user/4",
                                     "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/4/bus", probe,
                                     "-a", "1", "-b", "x"}}));
    const std::vector<std::string> environment = EnvironmentOf(runuser);
    EXPECT_EQ(Entries(environment, "HOME"), std::vector<std::string>{"HOME=" + sync->home});
    EXPECT_EQ(Entries(environment, "USER"), std::vector<std::string>{"USER=" + sync->name});
    EXPECT_EQ(Entries(environment, "LOGNAME"), std::vector<std::string>{"LOGNAME=" + sync->name});
    EXPECT_TRUE(Entries(environment, "LD_PRELOAD").empty());
    EXPECT_TRUE(Log().Has(L"DEBUG <launch::LaunchApp> [LaunchApp] run program: runuser"));
    EXPECT_EQ(Log().Count(L"ERROR <launch::LaunchApp>"), 0u);
  }
}

TEST_F(LaunchTest, AsRootWithoutADesktopUserNothingStarts) {
  ASSERT_TRUE(appcore::IsRoot()) << "needs root, and the tests run as root";
  Probe("runuser");
  const std::string probe = installs_ / "probe";
  WriteProbe(stand_ins_, probe);
  ScopedEnv path("PATH", stand_ins_.Folder().c_str());
  ScopedEnv user("USER", "root");  // never asked
  const AppSettings app = App(
      L"app", {Package(L"full", AfterInstall(L"probe", installs_.Path(), /*impersonate=*/true))});
  // logind has no seats; pkexec names nobody, a nologin account, or something that is no uid.
  for (const char* pkexec : {static_cast<const char*>(nullptr), "65534", "4x"}) {
    SCOPED_TRACE(pkexec ? pkexec : "(unset)");
    ScopedEnv pkexecUid("PKEXEC_UID", pkexec);
    Log().Clear();
    EXPECT_FALSE(launch::LaunchApp(app, std::nullopt, {}));
    EXPECT_EQ(Log().Matching(L"ERROR <launch::LaunchApp>"),
              std::vector<std::wstring>{
                  L"ERROR <launch::LaunchApp> [launch::LaunchApp] No desktop user to run " +
                  FromUtf8(probe) + L" as, not started"});
  }
  EXPECT_TRUE(stand_ins_.Read().empty());
}

TEST_F(LaunchTest, AsRootWithoutImpersonationTheProgramStartsDirectly) {
  Probe("runuser");
  const std::string probe = Probe("probe");
  ScopedEnv path("PATH", stand_ins_.Folder().c_str());
  ScopedEnv pkexec("PKEXEC_UID", "4");
  EXPECT_TRUE(launch::LaunchApp(
      App(L"app", {Package(L"full", AfterInstall(L"probe", stand_ins_.Folder()))}), std::nullopt,
      {L"y"}));
  EXPECT_EQ(stand_ins_.WaitFor(1), (std::vector<StandInRecord>{{probe, "y"}}));
}

// The entry point of the case below: launches the probe that QUOR_TEST_PROBE_FOLDER holds with
// impersonation, as whoever runs it.
class LaunchChild : public appcore::testing::LogCaptureTest {};

TEST_F(LaunchChild, LaunchesTheProbeAsItself) {
  const char* folder = std::getenv("QUOR_TEST_PROBE_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "runs only as a child of the launch tests";
  EXPECT_FALSE(appcore::IsRoot());
  EXPECT_TRUE(launch::LaunchApp(
      App(L"app", {Package(L"full", AfterInstall(L"probe", folder, /*impersonate=*/true))}),
      std::nullopt, {L"-a", L"1", L"-a", L"2"}));
  EXPECT_EQ(Log().Count(L"ERROR"), 0u);
}

TEST_F(LaunchTest, NotRootTheProgramStartsItselfEvenWhenToBeImpersonated) {
  Probe("runuser");
  const std::string probe = Probe("probe");
  std::string prefix = "QUOR_TEST_PROBE_FOLDER='" + stand_ins_.Folder() + "' PATH='" +
                       stand_ins_.Folder() + "' PKEXEC_UID=4";
  if (appcore::IsRoot()) prefix += " /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups";
  EXPECT_TRUE(testing_support::RunChildTests("LaunchChild.*", prefix));
  EXPECT_EQ(stand_ins_.WaitFor(1), (std::vector<StandInRecord>{{probe, "-a", "1"}}));
}

TEST_F(LaunchTest, TheSinkWritesTheRhLineAndServesTheDeployers) {
  ExceptionLogFunc::Error(L"text with %1% kept");
  const remotehelper::deployers::ErrorSink previous =
      remotehelper::deployers::SetErrorSink(&ExceptionLogFunc::Error);
  try {
    throw std::runtime_error("pump \xff failed");
  } catch (...) {
    remotehelper::deployers::ReportCurrentException("LogProcess");
  }
  remotehelper::deployers::SetErrorSink(previous);
  EXPECT_EQ(Log().Texts(),
            (std::vector<std::wstring>{
                L"ERROR <ExceptionLogFunc::Error> [rh]text with %1% kept",
                L"ERROR <ExceptionLogFunc::Error> [rh][LogProcess] LogProcess exception: pump ? "
                L"failed"}));
}

}  // namespace
}  // namespace quor::shared::setup::web
