// The install phases of an entry with the real sh deployer and scripts the tests write: a package
// from nginx installs into a private prefix with the version and the package parameters, failures
// leave their codes and a dated install log, package types without a deployer are never run, the
// skip options and SkipOnError flags, and two applications whose packages share a file name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/values/date_time.h"
#include "installer/stages/entry.h"
#include "installer/stages/tests/phase_test_support.h"

namespace quor::shared::setup::web::testing {
namespace {

namespace fs = std::filesystem;

// Writes what it was given into the install location it is handed, says how far it got, and
// ends with the given exit code.
std::string RecordingScript(const std::string& tag, int exitCode = 0) {
  // Arguments go to args.txt one per line, so an empty argument leaves a blank line. The
  // environment is read from /proc because that shows it as the process received it, including
  // names a shell cannot use as variables; its entries end in NUL, which tr turns into line ends.
  // The two echo lines go to the output, where the tests look for them as a progress report and as
  // text in the install log.
  return "#!/bin/sh\n"
         "mkdir -p \"$INSTALLLOCATION\"\n"
         "printf '%s\\n' \"$@\" >\"$INSTALLLOCATION/args.txt\"\n"
         "tr '\\0' '\\n' </proc/$$/environ >\"$INSTALLLOCATION/env.txt\"\n"
         "echo '" + tag + "' >\"$INSTALLLOCATION/who.txt\"\n"
         "echo 'install progress: 50'\n"
         "echo 'script " + tag + " ends with " + std::to_string(exitCode) + "'\n"
         "exit " + std::to_string(exitCode) + "\n";
}

// A file that cannot be opened gives an empty list, so a script that did not run shows up as a
// failed comparison rather than an exception. Blank lines are kept.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Compares whole lines: a value with something added before or after it does not count as found.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The mask keeps the set-id and sticky bits, so a folder with one of them set does not pass as
// 0700. A path that cannot be looked at gives 0, which differs from 0700 too.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Fixture for running an entry's phases one by one: Init, CheckEnvironment, BeforeSetup, Download,
// Setup. Serve puts the version rules and a script on nginx under the same application name that
// the entry asks for, and the script leaves its traces below Location, where the tests read them.
// Tests without a server write the script to the entry's InstallerPath themselves.
class EntryPhasesTest : public PhaseTest {
 protected:
  // The storage is one instance shared by the whole process, so a version kept for A or B would
  // still be there in the next test. The keys are removed before the base class tears down the
  // rest.
  void TearDown() override {
    for (const wchar_t* name : {L"A", L"B"}) {
      Storage::Instance().values.erase(std::wstring(L"last-version-") + name);
    }
    PhaseTest::TearDown();
  }

  // An sh package whose parameters take the user's location and a fixed text.
  static InstallPackage ShPackage(const std::wstring& url = L"/l/app.sh") {
    // The value InstallLocation names a parameter in the context. When the user gave it, the
    // script gets that prefix followed by Acme and the product; when not, the word itself is
    // passed on as the text. The "0" is handed over as it stands.
    InstallPackage package = Package(L"simple", PackageType::kSh, url);
    package.Params = {{L"INSTALLLOCATION", L"InstallLocation"}, {L"APP_RUN_AFTER_INSTALL", L"0"}};
    return package;
  }
  // Versions 1.0.0.0 and 1.1.0.0 of the application on the server, 1.1.0.0 with this script.
  static void Serve(Nginx& nginx, const std::wstring& name, const std::string& script) {
    const std::string id = ToUtf8(name);
    nginx.Publish("rules/upd-" + id + ".json", ActiveVersions({"1.0.0.0", "1.1.0.0"}), false,
                  false);
    nginx.Publish("upd-" + id + "/1.1.0.0/l/app.sh", script);
  }
  std::string Prefix() const { return dir.Path() + "/prefix"; }
  // The installation does not go straight into the prefix: with Product A it lands in
  // prefix/Acme/Product A, and the script is handed that full path.
  std::string Location(const std::string& product) const {
    return Prefix() + "/Acme/" + product;
  }
  // The primary application's log folder for this run.
  std::string LogFolder() const { return dir.Path() + "/.Acme/Product A/logs"; }
  // Every phase up to the installation; false at the first that fails.
  bool Prepare(Entry& entry, EntryList& files, EntryList& installs) {
    return entry.CheckEnvironment(context) && entry.BeforeSetup(context, files, installs) &&
           entry.Download(context, nullptr);
  }
};

TEST_F(EntryPhasesTest, APackageFromTheServerInstallsWithTheVersionAndItsParameters) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  const std::string script = RecordingScript("A");
  Serve(nginx, L"A", script);
  const ParseConfig config =
      Config({ServedApp(L"A", {ShPackage()}, nginx.Base(), {L"/rules/upd-A.json"})});
  // This is the user's chosen prefix; the package parameter with the same name picks it up in
  // Setup.
  context.Params = {{"InstallLocation", Prefix()}};
  Entry entry(f.context, config.Apps[0], config);
  ASSERT_TRUE(entry.Init(context));

  ASSERT_TRUE(entry.CheckEnvironment(context)) << Dump();
  EXPECT_EQ(entry.ResultCode(), ErrorTypes::None);
  EXPECT_EQ(entry.LastVersion(), L"1.1.0.0");
  EntryList files, installs;
  ASSERT_TRUE(entry.BeforeSetup(context, files, installs)) << Dump();
  // The path is made of the application's folder on the server, the chosen version and the package
  // URL. The size comes from the server before anything is downloaded.
  EXPECT_EQ(files, (EntryList{{L"/upd-A/1.1.0.0/l/app.sh", script.size()}}));
  EXPECT_EQ(installs, (EntryList{{L"A", 0}}));
  EXPECT_EQ(entry.Domain(), WideText(nginx.Base()));
  EXPECT_TRUE(Log().Has(L"DEBUG <Entry::BeforeSetup> Domain: " + WideText(nginx.Base())));

  std::vector<std::uint64_t> downloaded;
  const DownloadProgress onDownload = [&](const std::string&, std::uint64_t done, std::uint64_t) {
    downloaded.push_back(done);
    return true;
  };
  ASSERT_TRUE(entry.Download(context, &onDownload)) << Dump();
  EXPECT_TRUE(Log().Has(L"DEBUG <Entry::Download> IsDownload: 1"));
  EXPECT_FALSE(downloaded.empty());
  EXPECT_EQ(ReadFile(entry.InstallerPath()), script);
  // Downloaded and of a type with a deployer: the run arms its success before this entry.
  EXPECT_EQ(entry.Course(), IEntry::SetupCourse::kRunsTool);
  // Verified against its published hash before and after the transfer.
  EXPECT_FALSE(LogLines(nginx, "GET /upd-A/1.1.0.0/l/app.sh.sha256", 1).empty());

  std::vector<std::uint64_t> progress;
  const SetupProgress onSetup = [&](std::uint64_t value) { progress.push_back(value); };
  // Neither 0 nor the script's exit code would be -7, so finding it again afterwards proves that a
  // successful Setup leaves the caller's value alone.
  std::int64_t errorCode = -7;
  // The day is taken before and after Setup because the log folder is named after it. If midnight
  // falls in between, either day is right.
  const std::wstring dayBefore = DateTime::Now().ToString(L"%Y%m%d");
  ASSERT_TRUE(entry.Setup(context, errorCode, &onSetup)) << Dump();
  const std::wstring dayAfter = DateTime::Now().ToString(L"%Y%m%d");
  EXPECT_EQ(entry.ResultCode(), ErrorTypes::None);
  EXPECT_EQ(errorCode, -7);
  // The script prints "install progress: 50" once, and that line of output becomes one call with
  // the number 50; its other lines cause none.
  EXPECT_EQ(progress, std::vector<std::uint64_t>{50});
  EXPECT_TRUE(Log().Has(L"DEBUG <Entry::Setup> Installation result: "));

  const std::string location = Location("Product A");
  // Names and values are separate arguments and the version comes ahead of the package's
  // parameters. APP_RUN_AFTER_INSTALL stands before INSTALLLOCATION although ShPackage lists them
  // the other way round, so the order in the package is not the order the script sees.
  EXPECT_EQ(Lines(location + "/args.txt"),
            (std::vector<std::string>{"-version", "1.1.0.0", "APP_RUN_AFTER_INSTALL", "0",
                                      "INSTALLLOCATION", location}));
  // The same names and values are passed a second time as environment variables. "-version" is not
  // a valid shell variable name, which is why the check reads the recorded environment instead of
  // having the script print the variable.
  const std::vector<std::string> environment = Lines(location + "/env.txt");
  EXPECT_TRUE(Contains(environment, "-version=1.1.0.0"));
  EXPECT_TRUE(Contains(environment, "APP_RUN_AFTER_INSTALL=0"));
  EXPECT_TRUE(Contains(environment, "INSTALLLOCATION=" + location));

  // The install log: logs/<day>/<day and time>_<InstallLogName>, in private folders.
  const fs::path log(entry.InstallLogPath());
  // The log's own folder carries the day as its name, and the folder above that one must be the
  // application's log folder.
  const std::string day = log.parent_path().filename().string();
  EXPECT_TRUE(day == ToUtf8(dayBefore) || day == ToUtf8(dayAfter)) << day;
  EXPECT_EQ(log.parent_path().parent_path().string(), LogFolder());
  EXPECT_TRUE(std::regex_match(log.filename().string(),
                               std::regex(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}_install_A\.log)")))
      << log;
  // The text the script echoed is kept in the log behind the mark "o: ", so the log records what
  // the tool said and not just that it ran.
  EXPECT_NE(ReadFile(log.string()).find("o: script A ends with 0"), std::string::npos);
  EXPECT_EQ(ModeOf(LogFolder()), 0700u);
  EXPECT_EQ(ModeOf(log.parent_path().string()), 0700u);
}

TEST_F(EntryPhasesTest, AFailingScriptLeavesCode22ItsExitCodeAndTheInstallLog) {
  // The flag changes one thing, the value Setup returns. Result code, exit code, error line and
  // log must be the same in both rounds, so that a skipped failure can still be reported.
  for (const bool skipOnError : {false, true}) {
    SCOPED_TRACE(skipOnError ? "SkipOnError Setup" : "no SkipOnError");
    Log().Clear();
    AppSettings app = App(L"A", {ShPackage()});
    app.InstallLogName = L"setup.log";
    app.SetupSettings.SkipOnError.Setup = skipOnError;
    const ParseConfig config = Config({app});
    Entry entry(f.context, app, config);
    ASSERT_TRUE(entry.Init(context));
    // There is no server in this test, so the script is written straight to the path where a
    // download would have left it. Init has to come first because the path is asked from the
    // entry.
    WriteFile(entry.InstallerPath(), RecordingScript("A", 1));
    EXPECT_EQ(entry.Course(), IEntry::SetupCourse::kRunsTool) << "a tool that will fail still runs";
    std::int64_t errorCode = 0;
    // skipOnError serves as the expected result too: with the flag Setup returns true after the
    // script's exit code 1, without it false.
    EXPECT_EQ(entry.Setup(context, errorCode, nullptr), skipOnError) << Dump();
    EXPECT_EQ(entry.ResultCode(), ErrorTypes::SetupFailed);
    EXPECT_EQ(errorCode, 1);
    EXPECT_TRUE(Log().Has(L"ERROR <Entry::Setup> Installation failed: 1")) << Dump();
    const fs::path log(entry.InstallLogPath());
    EXPECT_EQ(log.parent_path().parent_path().string(), LogFolder());
    EXPECT_TRUE(std::regex_match(log.filename().string(), std::regex(R"(.*_setup\.log)"))) << log;
    EXPECT_NE(ReadFile(log.string()).find("o: script A ends with 1"), std::string::npos);
    // No check chose a version and the user gave no location: the script got an empty
    // version and the fixed text, and wrote beside itself.
    EXPECT_EQ(Lines(entry.PackageDirectory() + "/InstallLocation/args.txt"),
              (std::vector<std::string>{"-version", "", "APP_RUN_AFTER_INSTALL", "0",
                                        "INSTALLLOCATION", "InstallLocation"}));
    // The failure can be read from the entry afterwards as well, and SkipOnError does not blank it
    // out.
    ErrorInfo info;
    entry.GetErrorInfo(info);
    EXPECT_EQ(info.type, ErrorTypes::SetupFailed);
  }
}

TEST_F(EntryPhasesTest, NoInstallerFileOrNoDeployerFailsWithCode22AndStartsNothing) {
  struct Case {
    const char* name;
    PackageType type;
    std::wstring url;
    bool writeFile;
    std::wstring line;
  };
  // The number in each line is the value of the package type: kNone is 0, kMsi 1 and kPkg 4. The
  // first case has a type with a deployer but no file; the other three have a file but no
  // deployer.
  const Case cases[] = {
      {"installer file missing", PackageType::kSh, L"/l/app.sh", false,
       L"ERROR <Entry::Setup> Installer not found: "},
      {"msi", PackageType::kMsi, L"/l/app.msi", true,
       L"ERROR <Entry::Setup> No deployer for package type 1"},
      {"pkg", PackageType::kPkg, L"/l/app.pkg", true,
       L"ERROR <Entry::Setup> No deployer for package type 4"},
      {"unknown", PackageType::kNone, L"/l/app.bin", true,
       L"ERROR <Entry::Setup> No deployer for package type 0"},
  };
  for (const bool skipOnError : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (skipOnError ? ", SkipOnError Setup" : ""));
      Log().Clear();
      // The trace file would survive from one case to the next, since they share a folder, so it
      // is cleared before the check that it is absent can mean anything.
      fs::remove_all(dir.Path() + "/ran");
      AppSettings app = App(L"A", {Package(L"simple", c.type, c.url)});
      app.SetupSettings.SkipOnError.Setup = skipOnError;  // never turns these into success
      const ParseConfig config = Config({app});
      Entry entry(f.context, app, config);
      ASSERT_TRUE(entry.Init(context));
      // The second round uses the same paths as the first, whose files are still there. Removing a
      // file that does not exist is no error here.
      fs::remove(entry.InstallerPath());
      // A file that would leave a trace if anything ran it.
      if (c.writeFile) {
        WriteFile(entry.InstallerPath(), "#!/bin/sh\ntouch '" + dir.Path() + "/ran'\n");
        ::chmod(entry.InstallerPath().c_str(), 0755);
      }
      // No tool starts, and Setup fails: the run is never armed before an entry ahead of this.
      EXPECT_EQ(entry.Course(), IEntry::SetupCourse::kFails);
      // Asking for the course must stay silent. This has to be checked before Setup is called,
      // because Setup then writes its own error.
      EXPECT_EQ(Log().Count(L"ERROR"), 0u) << "only Setup says why: " << Dump();
      std::int64_t errorCode = 0;
      EXPECT_FALSE(entry.Setup(context, errorCode, nullptr));
      EXPECT_EQ(entry.ResultCode(), ErrorTypes::SetupFailed);
      // No tool ran, so there is no exit code to hand over and the caller's 0 stays.
      EXPECT_EQ(errorCode, 0);
      // One error from Setup in total and, on the next line, one that matches the case: together
      // they rule out a second, unexpected message.
      EXPECT_EQ(Log().Matching(L"ERROR <Entry::Setup>").size(), 1u) << Dump();
      EXPECT_EQ(Log().Matching(c.line).size(), 1u) << Dump();
      EXPECT_FALSE(fs::exists(dir.Path() + "/ran"));
      EXPECT_FALSE(fs::exists(LogFolder())) << "no install log for what is never run";
    }
  }
}

TEST_F(EntryPhasesTest, SkipOptionsAndFlagsWithoutAServer) {
  enum Phase { kCheck, kBefore, kDownload, kSetup };
  struct Case {
    const char* name;
    Phase phase;
    // A pointer to a member lets the table name the option to switch on; the loop applies it to
    // the options shared with the entry.
    ProgramOption<bool> ProgramOptions::*option;  // set true; null: none
    bool skipCheckFlag;
    bool result;
    ErrorTypes code;
    std::wstring line;
  };
  const Case cases[] = {
      {"skip_check", kCheck, &ProgramOptions::skip_check, false, true, ErrorTypes::NoPackage,
       L"DEBUG <Entry::CheckEnvironment> Skip \u0441heck"},
      {"SkipOnError CheckEnvironment", kCheck, nullptr, true, true, ErrorTypes::NoPackage,
       L"DEBUG <Entry::CheckEnvironment> Skip \u0441heck"},
      {"skip_before_setup", kBefore, &ProgramOptions::skip_before_setup, false, true,
       ErrorTypes::None, L"DEBUG <Entry::BeforeSetup> Skip BeforeSetup"},
      {"skip_download", kDownload, &ProgramOptions::skip_download, false, true,
       ErrorTypes::NoPackage, L"DEBUG <Entry::Download> Skip download"},
      {"no package: download", kDownload, nullptr, false, true, ErrorTypes::NoPackage,
       L"DEBUG <Entry::Download> Skip download: no package for this type"},
      {"skip_setup", kSetup, &ProgramOptions::skip_setup, false, false, ErrorTypes::InstallError,
       L"DEBUG <Entry::Setup> Skip setup"},
      {"no package: setup", kSetup, nullptr, false, true, ErrorTypes::NoPackage,
       L"DEBUG <Entry::Setup> Skip setup: no package for this type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    // The options belong to the fixture and are read through its context, so a value set for one
    // case would still hold in the next. They are cleared at the start of each round and once more
    // after the loop.
    ProgramOptions& options = f.options;
    options.skip_check.value.reset();
    options.skip_before_setup.value.reset();
    options.skip_download.value.reset();
    options.skip_setup.value.reset();
    if (c.option) (options.*c.option).value = true;
    // No package of the default type: Init leaves code 26; no server is configured at all.
    AppSettings app = App(L"A", {Package(L"full", PackageType::kSh, L"/l/app.sh")});
    app.SetupSettings.SkipOnError.CheckEnvironment = c.skipCheckFlag;
    const ParseConfig config = Config({app});
    Entry entry(f.context, app, config);
    EXPECT_FALSE(entry.Init(context));
    // The list already has an entry, so the comparison below shows both that a skipped BeforeSetup
    // adds nothing and that it does not clear what other entries have put in.
    EntryList files = {{L"/kept", 1}}, installs;
    std::int64_t errorCode = 0;
    bool result = false;
    // A single phase is called per case, directly after the failed Init, so its result and code do
    // not depend on the phases that would normally come before it.
    switch (c.phase) {
      case kCheck: result = entry.CheckEnvironment(context); break;
      case kBefore: result = entry.BeforeSetup(context, files, installs); break;
      case kDownload: result = entry.Download(context, nullptr); break;
      case kSetup: result = entry.Setup(context, errorCode, nullptr); break;
    }
    EXPECT_EQ(result, c.result);
    // The code tells the skips apart. Most leave the missing package from Init in place,
    // skip_before_setup resets it to None, and skip_setup replaces it with InstallError and
    // returns false.
    EXPECT_EQ(entry.ResultCode(), c.code);
    EXPECT_TRUE(Log().Has(c.line)) << Dump();
    // No tool would start: no package for the type ends well, while no package file or setup
    // skipped fails.
    EXPECT_EQ(entry.Course(), c.code == ErrorTypes::NoPackage ? IEntry::SetupCourse::kEndsWell
                                                             : IEntry::SetupCourse::kFails);
    EXPECT_EQ(files, (EntryList{{L"/kept", 1}}));
    EXPECT_TRUE(installs.empty());
    EXPECT_EQ(entry.LastVersion(), L"");
    EXPECT_EQ(entry.Domain(), L"");
    EXPECT_EQ(Log().Count(L"<Check::"), 0u) << "no check ran";
  }
  f.options.skip_check.value.reset();
  f.options.skip_before_setup.value.reset();
  f.options.skip_download.value.reset();
  f.options.skip_setup.value.reset();
}

TEST_F(EntryPhasesTest, ResultCodesOfThePhasesAgainstAServer) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  Serve(nginx, L"A", RecordingScript("A"));
  // Installed and current: the program, its marker and the updater file naming 1.1.0.0.
  const std::string bin = dir.Path() + "/opt/Acme/Product A/bin";
  fs::create_directories(bin);
  WriteFile(bin + "/app", "x");
  WriteFile(bin + "/integrity.checked", "x");
  // The updater file points to the installed program and names the same version as the highest in
  // the rules, so the entry finds nothing newer to install.
  const std::string current =
      "[ExternalAppConfig]\nExePath=" + bin + "/app\nVersion=1.1.0.0\nType=simple\n";

  // The names stand for changes to one common setup: a server with rules, a usable simple package
  // and a full package without a URL. The loop below applies the change that belongs to the case.
  enum Setting { kPlain, kCurrent, kNoRules, kOtherType, kNoUrl };
  struct Case {
    const char* name;
    Setting setting;
    bool check;
    bool before;
    bool download;
    bool setup;
    ErrorTypes code;  // after BeforeSetup, and after Download and Setup when they skip
    std::vector<std::wstring> lines;
  };
  const Case cases[] = {
      {"installed and current", kCurrent, false, true, true, true,
       ErrorTypes::ActualVersionInstalled,
       {L"DEBUG <Entry::BeforeSetup> Skip BeforeSetup: is last version",
        L"DEBUG <Entry::Download> Skip download: is last version",
        L"DEBUG <Entry::Setup> Skip setup: is last version"}},
      {"no version rules", kNoRules, false, false, true, false, ErrorTypes::GetVersionFailed,
       {L"DEBUG <Check::CloudVersions> [CloudVersionsCheck] was not downloaded"}},
      {"no package of the type chosen", kOtherType, true, true, true, true,
       ErrorTypes::NoPackage,
       {L"DEBUG <Entry::BeforeSetup> Skip BeforeSetup: package for 'full' is not available",
        L"DEBUG <Entry::Download> Skip download: no package for this type",
        L"DEBUG <Entry::Setup> Skip setup: no package for this type"}},
      {"a package without a URL", kNoUrl, true, false, true, false, ErrorTypes::InstallError,
       {L"DEBUG <Entry::BeforeSetup> Skip BeforeSetup: package with invalid url 'full'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    // Without this the updater file of the first case would remain, and the following cases would
    // be taken for an installed, current application.
    fs::remove_all(Share());
    if (c.setting == kCurrent) {
      fs::create_directories(Share() + "/Acme/Updater");
      WriteFile(Share() + "/Acme/Updater/Product A.ini", current);
    }
    AppSettings app = ServedApp(L"A", {ShPackage(), Package(L"full", PackageType::kSh, L"")},
                                nginx.Base(), {L"/rules/upd-A.json"});
    if (c.setting == kNoRules) app.AppVersions = {L"/rules/none.json"};
    // The last package is the full one. With it gone, choosing full finds no package at all, while
    // leaving it in gives the different case of a package whose URL is empty.
    if (c.setting == kOtherType) app.SetupSettings.InstallTypes.Types.pop_back();
    const ParseConfig config = Config({app});
    // Every case gets a context of its own because its Error is checked below and must not come
    // from the case before. Just the time-outs are taken over from the fixture.
    PipelineContext run;
    run.DownloadManager.timeouts = context.DownloadManager.timeouts;
    Entry entry(f.context, app, config);
    ASSERT_TRUE(entry.Init(run));
    // The type is changed after Init, which succeeded with the simple package. What is tested is
    // thus a later choice by the user, not a failing Init.
    if (c.setting == kOtherType || c.setting == kNoUrl) entry.SetInstallType(L"full");

    // For the current version false does not mean a failure: the code ActualVersionInstalled goes
    // with it, and the later phases return true by skipping. For the missing rules the same false
    // is a real error.
    EXPECT_EQ(entry.CheckEnvironment(run), c.check);
    EntryList files, installs;
    EXPECT_EQ(entry.BeforeSetup(run, files, installs), c.before);
    EXPECT_EQ(entry.ResultCode(), c.code) << Dump();
    EXPECT_TRUE(files.empty());
    // BeforeSetup puts the package without a URL into the context's error, where the run can see
    // it. Missing rules set the entry's own code and leave the context alone.
    EXPECT_EQ(run.Error.type, c.setting == kNoUrl ? ErrorTypes::InstallError : ErrorTypes::None);
    if (c.setting == kNoRules || c.setting == kNoUrl) continue;  // the download would start
    EXPECT_EQ(entry.Download(run, nullptr), c.download);
    EXPECT_EQ(entry.Course(), IEntry::SetupCourse::kEndsWell) << "current, or no package of the type";
    std::int64_t errorCode = 0;
    EXPECT_EQ(entry.Setup(run, errorCode, nullptr), c.setup);
    EXPECT_EQ(entry.ResultCode(), c.code);
    for (const std::wstring& line : c.lines) EXPECT_TRUE(Log().Has(line)) << Dump();
    EXPECT_FALSE(fs::exists(Location("Product A"))) << "nothing was installed";
  }
}

TEST_F(EntryPhasesTest, FailedSizesAndDownloadsLeaveCode21AndSkipOnErrorDownloadGoesOn) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  nginx.Publish("rules/upd-A.json", ActiveVersions({"1.1.0.0"}), false, false);
  // Only the optional package is on the server; the primary one is missing.
  nginx.Publish("upd-A/1.1.0.0/l/extra.sh", "extra");
  for (const bool skipOnError : {false, true}) {
    SCOPED_TRACE(skipOnError ? "SkipOnError Download" : "no SkipOnError");
    Log().Clear();
    // The last argument marks the second package as optional. It is on the server while the
    // primary one is not, so success of one file and failure of the other can be seen side by
    // side.
    AppSettings app = ServedApp(
        L"A", {ShPackage(), Package(L"simple", PackageType::kSh, L"/l/extra.sh", true)},
        nginx.Base(), {L"/rules/upd-A.json"});
    app.SetupSettings.SkipOnError.Download = skipOnError;
    const ParseConfig config = Config({app});
    Entry entry(f.context, app, config);
    ASSERT_TRUE(entry.Init(context));
    EntryList files, installs;
    // As in Setup, the flag decides the return value and nothing else: the code on the next line
    // is the same in both rounds.
    EXPECT_EQ(entry.BeforeSetup(context, files, installs), skipOnError);
    EXPECT_EQ(entry.ResultCode(), ErrorTypes::GetVersionFailed);
    EXPECT_TRUE(files.empty()) << "the primary package's size was asked first and failed";
    // The application is listed for installation even though its size could not be found, so the
    // two lists may differ in length.
    EXPECT_EQ(installs, (EntryList{{L"A", 0}}));
    // The download tries again: the first path fails, the second still arrives.
    EXPECT_EQ(entry.Download(context, nullptr), skipOnError);
    EXPECT_EQ(entry.ResultCode(), ErrorTypes::GetVersionFailed);
    EXPECT_TRUE(Log().Has(L"DEBUG <Entry::Download> [DownloadFile] /upd-A/1.1.0.0/l/app.sh - failed"))
        << Dump();
    EXPECT_TRUE(Log().Has(L"DEBUG <Entry::Download> IsDownload: 0"));
    // The file is here although the one before it failed, so a failed path does not end the loop
    // over the packages.
    EXPECT_EQ(ReadFile(entry.PackageDirectory() + "/extra.sh"), "extra");
    // Both rounds use the same package folder. If the copy stayed, the second round would pass
    // even if nothing had been downloaded in it.
    fs::remove(entry.PackageDirectory() + "/extra.sh");
  }
}

TEST_F(EntryPhasesTest, TwoApplicationsWhosePackageFilesShareANameEachInstallTheirOwn) {
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  // Both packages are called app.sh and differ in the tag they write to who.txt. Had the second
  // download overwritten the first, Product A would end up with "second".
  Serve(nginx, L"A", RecordingScript("first"));
  Serve(nginx, L"B", RecordingScript("second"));
  const ParseConfig config =
      Config({ServedApp(L"A", {ShPackage()}, nginx.Base(), {L"/rules/upd-A.json"}),
              ServedApp(L"B", {ShPackage()}, nginx.Base(), {L"/rules/upd-B.json"})});
  context.Params = {{"InstallLocation", Prefix()}};
  Entry first(f.context, config.Apps[0], config);
  Entry second(f.context, config.Apps[1], config);
  ASSERT_TRUE(first.Init(context));
  ASSERT_TRUE(second.Init(context));
  EntryList files, installs;
  // Both download before either installs, as the stages run them.
  ASSERT_TRUE(Prepare(first, files, installs)) << Dump();
  ASSERT_TRUE(Prepare(second, files, installs)) << Dump();
  // BeforeSetup adds to the lists it is given, so two entries called one after the other leave
  // both applications there, in the order of the calls.
  EXPECT_EQ(installs, (EntryList{{L"A", 0}, {L"B", 0}}));
  EXPECT_NE(first.InstallerPath(), second.InstallerPath());
  std::int64_t errorCode = 0;
  ASSERT_TRUE(first.Setup(context, errorCode, nullptr)) << Dump();
  ASSERT_TRUE(second.Setup(context, errorCode, nullptr)) << Dump();
  EXPECT_EQ(Lines(Location("Product A") + "/who.txt"), std::vector<std::string>{"first"});
  EXPECT_EQ(Lines(Location("Product B") + "/who.txt"), std::vector<std::string>{"second"});
}

TEST_F(EntryPhasesTest, TheScriptsServerAndVersionComeFromTheTargetsAndTheOfflineArchive) {
  // The archive: the rules and the package, as an offline run unpacks them.
  const std::string archive = dir.Path() + "/archive";
  fs::create_directories(archive + "/rules");
  WriteFile(archive + "/rules/upd-A.json", ActiveVersions({"1.1.0.0"}));
  fs::create_directories(archive + "/upd-A/master/l");
  struct Case {
    const char* name;
    bool offline;
    bool targeted;
    std::vector<std::string> arguments;  // before the package's own parameters
  };
  // The expected words follow from two questions. Offline, the domain is the archive folder and
  // the scheme is file, and without targets no version is passed. Online, without targets the
  // version from the rules is the sole argument here, and the options add domain, prefix and
  // scheme when the application is targeted.
  const Case cases[] = {
      {"online, no targets", false, false, {"-version", "1.1.0.0"}},
      {"online, targeted",
       false,
       true,
       {"-domain", "example.org", "-prefix", "beta", "-scheme", "https", "-version", "1.0.5.0"}},
      {"offline, no targets",
       true,
       false,
       {"-domain", archive, "-scheme", "file"}},
      {"offline, targeted",
       true,
       true,
       {"-domain", archive, "-prefix", "beta", "-scheme", "file", "-version", "1.0.5.0"}},
  };
  Nginx nginx;
  ASSERT_TRUE(nginx.Started());
  Serve(nginx, L"A", RecordingScript("A"));
  // update_version also chooses the version branch the package is downloaded from.
  nginx.Publish("upd-A/1.0.5.0/l/app.sh", RecordingScript("A"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().Clear();
    fs::remove_all(Prefix());
    WriteFile(archive + "/upd-A/master/l/app.sh", RecordingScript("A"));
    ProgramOptions& options = f.options;
    options.targets.value.reset();
    options.update_version.value.reset();
    options.update_prefix.value.reset();
    options.update_domain.value.reset();
    options.update_scheme.value.reset();
    if (c.targeted) {
      // A is the second target, and in the version map below B has a value of its own, "9". The
      // script must therefore receive what is stored under A, not the first entry or one picked by
      // position.
      options.targets.value = OptionList{L"B", L"A"};
      options.update_version.value = OptionMap{{L"A", L"1.0.5.0"}, {L"B", L"9"}};
      // The offline case expects "file" in spite of this https, so it also shows that the archive
      // takes precedence over the option.
      options.update_scheme.value = OptionMap{{L"A", L"https"}};
    }
    AppSettings app = ServedApp(L"A", {ShPackage()}, nginx.Base(), {L"/rules/upd-A.json"});
    const ParseConfig config = Config({app});
    PipelineContext run;
    run.DownloadManager.timeouts = context.DownloadManager.timeouts;
    run.Params = {{"InstallLocation", Prefix()}};
    // Setting the folder is what turns the run into an offline one. The entry then looks for its
    // package below upd-A/master and takes it from there without a download.
    if (c.offline) run.OfflineArchiveDir = archive;
    Entry entry(f.context, app, config);
    ASSERT_TRUE(entry.Init(run));
    ASSERT_TRUE(entry.CheckEnvironment(run)) << Dump();
    EntryList files, installs;
    ASSERT_TRUE(entry.BeforeSetup(run, files, installs)) << Dump();
    if (!c.offline) {
      ASSERT_TRUE(entry.Download(run, nullptr)) << Dump();
    } else {
      EXPECT_TRUE(files.empty()) << "an offline run asks no sizes";
      EXPECT_EQ(entry.InstallerPath(), archive + "/upd-A/master/l/app.sh");
    }
    // Given only now, so that the checks and the download above still reach the test server;
    // in an offline run the archive is the script's server whatever the option says.
    if (c.targeted) {
      options.update_domain.value = OptionMap{{L"A", L"example.org"}};
      options.update_prefix.value = OptionMap{{L"A", L"beta"}};
    }
    std::int64_t errorCode = 0;
    ASSERT_TRUE(entry.Setup(run, errorCode, nullptr)) << Dump();
    std::vector<std::string> expected = c.arguments;
    // These parameters come from the package and follow in all four cases; the server and version
    // arguments in front of them are what varies. The location completes the last pair.
    for (const char* word : {"APP_RUN_AFTER_INSTALL", "0", "INSTALLLOCATION"}) {
      expected.push_back(word);
    }
    expected.push_back(Location("Product A"));
    EXPECT_EQ(Lines(Location("Product A") + "/args.txt"), expected);
  }
  // The last case was a targeted one, so its values are still set when the loop ends.
  f.options.targets.value.reset();
  f.options.update_version.value.reset();
  f.options.update_prefix.value.reset();
  f.options.update_domain.value.reset();
  f.options.update_scheme.value.reset();
}

}  // namespace
}  // namespace quor::shared::setup::web::testing
