// The environment-check, download and setup bodies, run through their stages' runners with
// scripted entries: progress posted to the logic queue, the entry failure rule, stage exceptions,
// the closing event and pause, and an owner destroyed while the setup body waits for an entry.
#include "installer/stages/stages.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "appcore/deploy/stop_signals.h"
#include "appcore/framework/event_bus.h"
#include "appcore/framework/stage_executor.h"
#include "core/runtime/child_process.h"
#include "core/text/encoding.h"
#include "installer/stages/pipeline_context.h"
#include "installer/stages/tests/run_test_support.h"
#include "installer/startup/tests/scoped_config.h"

namespace quor::shared::setup::web {
namespace {

using std::chrono::milliseconds;
using testing::App;
using testing::Config;
using testing::TempDir;

// How a scripted phase ends.
enum class Raise { kNothing, kStandard, kOther };

// The default plays a clean success. The type is stored in the entry before the phase returns or
// throws, so it is already in place when GetErrorInfo is asked about the failure.
struct Phase {
  bool result = true;
  ErrorTypes type = ErrorTypes::None;
  Raise raise = Raise::kNothing;
};

// A failure is the false result, not the type: Fails(ErrorTypes::None) still returns false from
// the phase, and several cases below use exactly that combination.
Phase Fails(ErrorTypes type) { return Phase{false, type, Raise::kNothing}; }
// The result of true is never returned, because Play throws before it reaches its return
// statement.
Phase Throws(Raise raise) { return Phase{true, ErrorTypes::None, raise}; }

// An entry whose phases play a script and write "<name>.<phase>" into a shared journal.
class ScriptedEntry final : public IEntry {
 public:
  // The journal is held by reference and must outlive the phases that write to it. In the fixture
  // the journal is destroyed before the context that owns the entries, so an entry must not write
  // to it from a destructor.
  ScriptedEntry(std::wstring internalName, std::vector<std::wstring>& journal)
      : internalName_(std::move(internalName)), journal_(journal) {}

  std::wstring ProductName() const override { return L"Product " + internalName_; }
  std::wstring InternalName() const override { return internalName_; }
  bool Init(PipelineContext&) override { return true; }
  bool CheckEnvironment(PipelineContext&) override { return Play(L"CheckEnvironment", check); }
  // Both lists are appended to, not replaced, so the files of several entries add up in entry
  // order. They are filled before the script plays, which means that a phase scripted to fail or
  // throw has already reported its files.
  bool BeforeSetup(PipelineContext&, EntryList& fileList, EntryList& installList) override {
    fileList.insert(fileList.end(), files.begin(), files.end());
    installList.insert(installList.end(), installs.begin(), installs.end());
    return Play(L"BeforeSetup", before);
  }
  // The progress calls come before the scripted ending, so even a failing download reports its
  // bytes first. With an empty `received` the progress pointer is never dereferenced; with a
  // filled one the stage has to pass a function.
  bool Download(PipelineContext&, const DownloadProgress* progress) override {
    for (const auto& [path, bytes] : received) {
      EXPECT_TRUE((*progress)(path, bytes, 0)) << "the progress function always goes on";
    }
    return Play(L"Download", download);
  }
  // The order is fixed: first the hook, then the progress values, then the journal line and the
  // scripted ending. A hook that blocks therefore also holds back the progress, which the test of
  // the destroyed owner relies on.
  bool Setup(PipelineContext&, std::int64_t& errorCode, const SetupProgress* progress) override {
    EXPECT_EQ(errorCode, 0);
    // Calling an empty std::function throws std::bad_function_call, which the stage would take for
    // an exception of the phase, so entries without a hook skip it.
    if (whileInstalling) whileInstalling();
    for (const std::uint64_t value : installed) (*progress)(value);
    return Play(L"Setup", setup);
  }
  bool BreakSetup() override { return true; }
  bool AfterSetup() override { return true; }
  bool Run() override { return true; }
  bool Rollback() override { return true; }
  // Answers the type left by the last played phase or by SetErrorType, together with the entry's
  // name in UTF-8. The remaining fields stay empty, so a test can expect an empty text and no
  // arguments in the recorded error.
  void GetErrorInfo(ErrorInfo& info) const override {
    info = ErrorInfo{type_, {}, ToUtf8(internalName_), {}};
  }
  void SetErrorType(ErrorTypes type) override { type_ = type; }
  bool SetInstallType(const std::wstring&) override { return true; }
  bool SetInstallLocation(const std::wstring&) override { return true; }
  bool Analyze(PipelineContext&) override { return true; }

  Phase check, before, download, setup;
  EntryList files;                                          // what BeforeSetup reports
  EntryList installs;                                       // likewise
  std::vector<std::pair<std::string, std::uint64_t>> received;  // Download's progress calls
  std::vector<std::uint64_t> installed;                     // Setup's progress calls
  std::function<void()> whileInstalling;

 private:
  // The journal line is written before the throw, so a raising phase still shows up as having run.
  // The byte 0xFF is never valid UTF-8 and makes the log decode the message lossily. The thrown
  // int does not derive from std::exception, so a handler for standard exceptions does not catch
  // it.
  bool Play(const std::wstring& phase, const Phase& script) {
    journal_.push_back(internalName_ + L"." + phase);
    type_ = script.type;
    if (script.raise == Raise::kStandard) throw std::runtime_error("disk \xFF full");
    if (script.raise == Raise::kOther) throw 7;
    return script.result;
  }

  std::wstring internalName_;
  std::vector<std::wstring>& journal_;
  ErrorTypes type_ = ErrorTypes::None;
};

using Stage = std::tuple<std::int32_t, std::uint64_t, std::uint64_t>;  // kind, done, total
// The closing event of a stage reports 1 of 1 under the stage's own kind: 0 for the download and 1
// for the setup. Comparing whole tuples tells it apart from the byte and percent sums, whose
// totals in these tests are 100 or more.
const Stage kDownloadClosed{0, 1, 1};
const Stage kSetupClosed{1, 1, 1};

enum class Body { kCheck, kDownload, kSetup };

// Runs the stages against one context of scripted entries and gathers what comes out in plain
// vectors: the journal, the pauses and three kinds of bus events. A test compares these after
// RunStage has returned. The context lives as long as the test, so a second RunStage continues
// with the lists and the offline folder that the first one left.
class StageBodiesTest : public testing::RunTest {
 protected:
  // The base goes first because it prepares the log capture and the private log_path. The closing
  // pause is replaced before a stage can run, so a test sees the requested length without spending
  // it.
  void SetUp() override {
    RunTest::SetUp();
    context.ClosingPauseCall = RecordPause();
    appcore::Subscribe<status::Progress>(
        connections, [this](const status::Progress& e) { progress.push_back(e.percent); });
    appcore::Subscribe<status::ProgressStage>(connections, [this](const status::ProgressStage& e) {
      stages.emplace_back(e.kind, e.done, e.total);
    });
    appcore::Subscribe<SetupStage::Signal::InstallPackageProgress>(
        connections, [this](const SetupStage::Signal::InstallPackageProgress& e) {
          signals.emplace_back(e.internalName, e.progress);
        });
  }
  // Called on the worker before the body's result is posted, read after it is back.
  ClosingPause RecordPause() {
    // Returns at once and ignores the stop token; only the requested length is kept.
    return [this](milliseconds length, const StopToken&) { pauses.push_back(length); };
  }

  // The entry is allocated on the heap, so the returned reference stays valid while more entries
  // are added and ends when Entries is cleared. The cast holds because the object was created as a
  // ScriptedEntry one line earlier.
  ScriptedEntry& Add(const std::wstring& internalName, PipelineContext& into) {
    into.Entries.push_back(std::make_unique<ScriptedEntry>(internalName, journal));
    return static_cast<ScriptedEntry&>(*into.Entries.back());
  }
  ScriptedEntry& Add(const std::wstring& internalName) { return Add(internalName, context); }
  // The entries Primary, Second and Third.
  void AddThree() {
    // The names match the applications of `config`, whose first one, Primary, is the primary
    // application. The failure rule depends on that match.
    for (const wchar_t* name : {L"Primary", L"Second", L"Third"}) Add(name);
  }
  // The cast is unchecked: it relies on the context being filled through Add alone. An index out
  // of range throws from at().
  ScriptedEntry& Scripted(std::size_t index) {
    return static_cast<ScriptedEntry&>(*context.Entries.at(index));
  }
  // Forgets what earlier runs recorded.
  void Forget() {
    // Clears what was recorded but leaves the context as it is. A test that needs fresh Entries,
    // SetUpList, InstallList or OfflineArchiveDir has to reset them itself.
    journal.clear();
    pauses.clear();
    progress.clear();
    stages.clear();
    signals.clear();
    Log().Clear();
  }

  // Runs the body through its stage inside a coroutine, then every task it left behind.
  bool RunStage(Body body, bool noPause = false) {
    // Stays empty until the stage has returned inside the coroutine, which makes it the end
    // condition of DrainUntil. The coroutine refers to this function's locals, so the function
    // must not return before that. The stage is a temporary of the assignment and is gone once the
    // result is set.
    std::optional<bool> result;
    Spawn([&] {
      switch (body) {
        case Body::kCheck:
          result = CheckEnvironmentStage(f.context, context, run).Run(noPause);
          break;
        case Body::kDownload:
          result = DownloadStage(f.context, context, run).Run();
          break;
        case Body::kSetup:
          result = SetupStage(f.context, context, run).Run();
          break;
      }
    });
    DrainUntil([&] { return result.has_value(); });
    // Events posted by the body may still be queued when the result arrives. Without this drain
    // the vectors could lack the last of them, and leftovers would leak into the next run of the
    // same test.
    f.Drain();
    return *result;
  }

  // Builds a log record as the capture holds it. The tag names a lambda because the bodies log
  // from inside one: BodyLine(L"DEBUG", L"x") gives "DEBUG <(anonymous class)::operator()> x".
  std::wstring BodyLine(const std::wstring& level, const std::wstring& text) {
    return level + L" <(anonymous class)::operator()> " + text;
  }

  // Declared before the context and the entries, so it is in force for as long as they exist. The
  // applications have no packages because the scripted entries stand in for the real work.
  testing::ScopedConfig config{
      Config({App(L"Primary", {}), App(L"Second", {}), App(L"Third", {})})};
  RunControl run;
  PipelineContext context;
  std::vector<std::wstring> journal;
  std::vector<milliseconds> pauses;
  appcore::ScopedConnections connections{f.bus};
  std::vector<std::int32_t> progress;
  std::vector<Stage> stages;
  std::vector<std::pair<std::wstring, std::int32_t>> signals;
};

// The length a stage is expected to ask for when it closes. Comparing the whole vector also
// catches a second pause.
const std::vector<milliseconds> kOnePause{milliseconds(250)};
const std::vector<milliseconds> kNoPause{};

// The step is 100 divided by the number of entries, cut to a whole number, and then multiplied by
// the entries done. Three entries give 33, 66, 99 and never 100, four give 25 up to 100, and 101
// entries have a step of 0 and post 0 each time. Scaling before dividing would end at 100 and fail
// the first case.
TEST_F(StageBodiesTest, TheEnvironmentCheckPostsWholeStepsPerEntry) {
  struct Case {
    std::size_t entries;
    bool noPause;
    std::vector<std::int32_t> progress;
  };
  const Case cases[] = {
      {3, false, {33, 66, 99}},
      {4, false, {25, 50, 75, 100}},
      {101, false, std::vector<std::int32_t>(101, 0)},
      {0, false, {}},
      {2, true, {50, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.entries << " entries, noPause " << c.noPause);
    context.Entries.clear();
    Forget();
    // These names are not in the configuration, and SetUpList gets one name that is an entry and
    // one that is not. Together with the preset error they show that the check resets state left
    // by an earlier run, even with no entries at all.
    for (std::size_t i = 0; i < c.entries; ++i) Add(L"App" + std::to_wstring(i));
    context.SetUpList = {L"App0", L"Gone"};
    context.Error.type = ErrorTypes::SetupFailed;
    EXPECT_TRUE(RunStage(Body::kCheck, c.noPause));
    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(journal.size(), c.entries);
    EXPECT_EQ(pauses, c.noPause ? kNoPause : kOnePause);
    EXPECT_TRUE(context.SetUpList.empty()) << "a setup after the check installs everything again";
    EXPECT_EQ(context.Error.type, ErrorTypes::None);
    EXPECT_TRUE(stages.empty());
  }
}

// The entry failure rule in the environment check, the download's two loops and the setup.
TEST_F(StageBodiesTest, AFailedPhaseStopsTheBodyOnlyForTheFatalTypeOrThePrimaryApplication) {
  struct Case {
    const char* name;
    Body body;
    // The phase is one of "check", "before", "download" and "setup", not the longer name found in
    // the journal. Entries and phases that are not listed keep the default success.
    std::map<std::pair<std::wstring, std::wstring>, Phase> script;  // (entry, phase) -> ending
    std::vector<std::wstring> journal;
    ErrorTypes recorded;
    std::string application;
    std::vector<std::int32_t> progress;
    std::vector<Stage> stages;
    std::vector<milliseconds> pauses;
  };
  const std::vector<std::wstring> allPrepared{L"Primary.BeforeSetup", L"Second.BeforeSetup",
                                              L"Third.BeforeSetup"};
  // Puts the expected downloads behind the three preparations, because the body prepares the whole
  // list before its first download.
  auto prepared = [&](std::vector<std::wstring> downloads) {
    std::vector<std::wstring> all = allPrepared;
    all.insert(all.end(), downloads.begin(), downloads.end());
    return all;
  };
  // A failure stops the loop when it belongs to the primary application or has the body's fatal
  // type: GetVersionFailed for check and download, SetupFailed for setup. Otherwise the loop goes
  // on and records no error. If Second's check fails with ActualVersionInstalled, Third still runs
  // and progress reaches 99; with GetVersionFailed the loop ends before 66 is posted. A failed
  // preparation ends the download without closing event or pause, while a failure in the download
  // or setup loop gets both.
  const Case cases[] = {
      {"check: the primary application fails first",
       Body::kCheck,
       {{{L"Primary", L"check"}, Fails(ErrorTypes::ActualVersionInstalled)}},
       {L"Primary.CheckEnvironment"},
       ErrorTypes::ActualVersionInstalled,
       "Primary",
       {},
       {},
       kOnePause},
      {"check: another type of a secondary application passes and counts",
       Body::kCheck,
       {{{L"Second", L"check"}, Fails(ErrorTypes::ActualVersionInstalled)}},
       {L"Primary.CheckEnvironment", L"Second.CheckEnvironment", L"Third.CheckEnvironment"},
       ErrorTypes::None,
       "",
       {33, 66, 99},
       {},
       kOnePause},
      {"check: the fatal type of a secondary application stops",
       Body::kCheck,
       {{{L"Second", L"check"}, Fails(ErrorTypes::GetVersionFailed)}},
       {L"Primary.CheckEnvironment", L"Second.CheckEnvironment"},
       ErrorTypes::GetVersionFailed,
       "Second",
       {33},
       {},
       kOnePause},
      {"download: a preparation that passes the rule still downloads nothing",
       Body::kDownload,
       {{{L"Second", L"before"}, Fails(ErrorTypes::NoPackage)}},
       allPrepared,
       ErrorTypes::None,
       "",
       {},
       {},
       kNoPause},
      {"download: a preparation failing with type 0 downloads nothing",
       Body::kDownload,
       {{{L"Third", L"before"}, Fails(ErrorTypes::None)}},
       allPrepared,
       ErrorTypes::None,
       "",
       {},
       {},
       kNoPause},
      {"download: the fatal type in the preparation stops at once",
       Body::kDownload,
       {{{L"Second", L"before"}, Fails(ErrorTypes::GetVersionFailed)}},
       {L"Primary.BeforeSetup", L"Second.BeforeSetup"},
       ErrorTypes::GetVersionFailed,
       "Second",
       {},
       {},
       kNoPause},
      {"download: the primary download fails",
       Body::kDownload,
       {{{L"Primary", L"download"}, Fails(ErrorTypes::SetupFailed)}},
       prepared({L"Primary.Download"}),
       ErrorTypes::SetupFailed,
       "Primary",
       {},
       {kDownloadClosed},
       kOnePause},
      {"download: a secondary download failing with type 0 passes",
       Body::kDownload,
       {{{L"Second", L"download"}, Fails(ErrorTypes::None)}},
       prepared({L"Primary.Download", L"Second.Download", L"Third.Download"}),
       ErrorTypes::None,
       "",
       {},
       {kDownloadClosed},
       kOnePause},
      {"download: the fatal type of a secondary download stops the loop",
       Body::kDownload,
       {{{L"Second", L"download"}, Fails(ErrorTypes::GetVersionFailed)}},
       prepared({L"Primary.Download", L"Second.Download"}),
       ErrorTypes::GetVersionFailed,
       "Second",
       {},
       {kDownloadClosed},
       kOnePause},
      {"setup: a secondary application failing with type 0 passes",
       Body::kSetup,
       {{{L"Second", L"setup"}, Fails(ErrorTypes::None)}},
       {L"Primary.Setup", L"Second.Setup", L"Third.Setup"},
       ErrorTypes::None,
       "",
       {},
       {kSetupClosed},
       kOnePause},
      {"setup: another type of a secondary application passes",
       Body::kSetup,
       {{{L"Second", L"setup"}, Fails(ErrorTypes::ActualVersionInstalled)}},
       {L"Primary.Setup", L"Second.Setup", L"Third.Setup"},
       ErrorTypes::None,
       "",
       {},
       {kSetupClosed},
       kOnePause},
      {"setup: the fatal type of a secondary application stops",
       Body::kSetup,
       {{{L"Second", L"setup"}, Fails(ErrorTypes::SetupFailed)}},
       {L"Primary.Setup", L"Second.Setup"},
       ErrorTypes::SetupFailed,
       "Second",
       {},
       {kSetupClosed},
       kOnePause},
      {"setup: the primary application stops with any type",
       Body::kSetup,
       {{{L"Primary", L"setup"}, Fails(ErrorTypes::InstallError)}},
       {L"Primary.Setup"},
       ErrorTypes::InstallError,
       "Primary",
       {},
       {kSetupClosed},
       kOnePause},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.Entries.clear();
    // The setup skips names found in this list, so a name left by the previous case would keep its
    // entry from running.
    context.SetUpList.clear();
    Forget();
    AddThree();
    for (std::size_t i = 0; i < context.Entries.size(); ++i) {
      ScriptedEntry& entry = Scripted(i);
      // Copies each scripted ending into the phase it names. A misspelled phase would be ignored
      // without notice, and the entry would then succeed.
      for (const auto& [key, phase] : c.script) {
        if (key.first != entry.InternalName()) continue;
        if (key.second == L"check") entry.check = phase;
        if (key.second == L"before") entry.before = phase;
        if (key.second == L"download") entry.download = phase;
        if (key.second == L"setup") entry.setup = phase;
      }
    }
    // The result is false in the passing cases as well: going on after a failure spares the later
    // entries, but does not turn the run into a success.
    EXPECT_FALSE(RunStage(c.body));
    EXPECT_EQ(journal, c.journal);
    EXPECT_EQ(context.Error.type, c.recorded);
    EXPECT_EQ(context.Error.application, c.application);
    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(stages, c.stages);
    EXPECT_EQ(pauses, c.pauses);
    if (c.body == Body::kSetup) {
      // Only the installations that succeeded are remembered.
      std::vector<std::wstring> installed;
      // Derives the expectation from the entries that really ran: "Second.Setup" is cut at the dot
      // to "Second" and counted when its script succeeded. If Second stops the loop, Third has no
      // journal line and is not expected. This works as long as entry names contain no dot.
      for (const std::wstring& line : journal) {
        const std::wstring name = line.substr(0, line.find(L'.'));
        const ScriptedEntry& entry =
            name == L"Primary" ? Scripted(0) : name == L"Second" ? Scripted(1) : Scripted(2);
        if (entry.setup.result) installed.push_back(name);
      }
      EXPECT_EQ(context.SetUpList, installed);
    }
  }
}

// An exception ends a body differently from a phase that returns false. Second raises although it
// is not the primary application, and the body still stops there, records StageException under its
// name, logs one error line and leaves out both the closing event and the pause.
TEST_F(StageBodiesTest, AnExceptionOfAPhaseEndsTheBodyAsAStageExceptionOfItsEntry) {
  struct Case {
    Body body;
    const wchar_t* phase;
    Raise raise;
    std::wstring line;
    std::vector<std::int32_t> progress;
  };
  // The byte 0xFF of the thrown message appears as a question mark in the log. The second form
  // ends in an exclamation mark because a thrown int carries no message.
  const std::wstring standard = L" Second EXCEPTION: disk ? full";
  const std::wstring other = L" Second EXCEPTION!";
  const Case cases[] = {
      {Body::kCheck, L"check", Raise::kStandard, L"CheckEnvironmentStage" + standard, {33}},
      {Body::kCheck, L"check", Raise::kOther, L"CheckEnvironmentStage" + other, {33}},
      {Body::kDownload, L"before", Raise::kStandard, L"BeforeSetup" + standard, {}},
      {Body::kDownload, L"before", Raise::kOther, L"BeforeSetup" + other, {}},
      {Body::kDownload, L"download", Raise::kStandard, L"DownloadStage" + standard, {}},
      {Body::kDownload, L"download", Raise::kOther, L"DownloadStage" + other, {}},
      {Body::kSetup, L"setup", Raise::kStandard, L"SetupStage" + standard, {}},
      {Body::kSetup, L"setup", Raise::kOther, L"SetupStage" + other, {}},
  };
  // Shared by the cases. The first setup case leaves its folder in place, and create_directories
  // accepts a directory that already exists, so the second one can repeat the preparation.
  TempDir offline;
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.line));
    context.Entries.clear();
    context.SetUpList.clear();
    Forget();
    AddThree();
    ScriptedEntry& second = Scripted(1);
    second.check = second.before = second.download = second.setup = Phase{};
    const Phase raising = Throws(c.raise);
    if (std::wstring(c.phase) == L"check") second.check = raising;
    if (std::wstring(c.phase) == L"before") second.before = raising;
    if (std::wstring(c.phase) == L"download") second.download = raising;
    if (std::wstring(c.phase) == L"setup") {
      second.setup = raising;
      // Gives the setup something to lose: a real folder that a normal end would remove, and one
      // listed name whose progress of 50 has to be posted as 50 of 100 before Second raises.
      context.OfflineArchiveDir = offline.Path() + "/extracted";
      std::filesystem::create_directories(*context.OfflineArchiveDir + "/upd/master");
      context.InstallList = {{L"Primary", 0}};
      Scripted(0).installed = {50};
    } else {
      // With an offline folder set, the download body prepares the entries but downloads none, so
      // a leftover value would keep the raising download from being reached.
      context.OfflineArchiveDir.reset();
    }
    EXPECT_FALSE(RunStage(c.body));
    EXPECT_TRUE(Log().Has(BodyLine(L"ERROR", c.line))) << Log().Texts().size();
    EXPECT_EQ(context.Error.type, ErrorTypes::StageException);
    EXPECT_EQ(context.Error.application, "Second");
    EXPECT_EQ(context.Error.text, "");
    EXPECT_TRUE(context.Error.arguments.empty());
    // An assertion that ends the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().substr(0, 7), L"Second.")
        << "the body returns at once";
    EXPECT_EQ(progress, c.progress);
    EXPECT_TRUE(pauses.empty()) << "no pause after an exception";
    if (c.body == Body::kSetup) {
      // The primary application's progress still reaches the window, but no closing event.
      EXPECT_EQ(stages, (std::vector<Stage>{{1, 50, 100}}));
      EXPECT_TRUE(std::filesystem::exists(*context.OfflineArchiveDir))
          << "the offline archive's folder is kept after an exception";
      // Primary finished before Second raised and stays remembered, so a further setup would skip
      // it.
      EXPECT_EQ(context.SetUpList, std::vector<std::wstring>{L"Primary"});
    } else {
      EXPECT_TRUE(stages.empty()) << "no closing event after an exception";
    }
  }
}

TEST_F(StageBodiesTest, TheDownloadPreparesEveryEntryThenDownloadsAndCloses) {
  // No entries: nothing logged, the closing event and the pause.
  context.FileList = {{L"/old", 5}};
  // Stale values in both lists show that the body empties them at its start and not as a side
  // effect of preparing entries.
  context.InstallList = {{L"Old", 5}};
  EXPECT_TRUE(RunStage(Body::kDownload));
  EXPECT_EQ(stages, std::vector<Stage>{kDownloadClosed});
  EXPECT_EQ(pauses, kOnePause);
  EXPECT_EQ(Log().Count(L"BeforeSetup"), 0u);
  EXPECT_TRUE(context.FileList.empty());
  EXPECT_TRUE(context.InstallList.empty());

  Forget();
  ScriptedEntry& primary = Add(L"Primary");
  primary.files = {{L"/upd-Primary/master/a.deb", 10}, {L"/upd-Primary/master/b.deb", 20}};
  primary.installs = {{L"Primary", 0}};
  ScriptedEntry& second = Add(L"Second");
  second.files = {{L"/upd-Second/master/c.deb", 30}};
  // Left over on purpose: a successful run has to reset an earlier error.
  context.Error.type = ErrorTypes::GetVersionFailed;
  EXPECT_TRUE(RunStage(Body::kDownload));
  EXPECT_EQ(journal, (std::vector<std::wstring>{L"Primary.BeforeSetup", L"Second.BeforeSetup",
                                                L"Primary.Download", L"Second.Download"}));
  EXPECT_EQ(context.Error.type, ErrorTypes::None);
  EXPECT_EQ(context.FileList, (EntryList{{L"/upd-Primary/master/a.deb", 10},
                                         {L"/upd-Primary/master/b.deb", 20},
                                         {L"/upd-Second/master/c.deb", 30}}));
  EXPECT_EQ(context.InstallList, (EntryList{{L"Primary", 0}}));
  // The counts belong to the single entry, not to the growing lists: Second logs 1 file although
  // FileList holds three by then. The number after "qty logs" follows the install list, 1 for
  // Primary and 0 for Second.
  EXPECT_EQ(Log().Matching(L"BeforeSetup qty"),
            (std::vector<std::wstring>{BodyLine(L"DEBUG", L"BeforeSetup qty files: 2"),
                                       BodyLine(L"DEBUG", L"BeforeSetup qty logs: 1"),
                                       BodyLine(L"DEBUG", L"BeforeSetup qty files: 1"),
                                       BodyLine(L"DEBUG", L"BeforeSetup qty logs: 0")}));
  EXPECT_EQ(stages, std::vector<Stage>{kDownloadClosed});
  EXPECT_EQ(pauses, kOnePause);

  // From an offline archive: every entry is prepared, none downloads.
  Forget();
  context.OfflineArchiveDir = dir.Path();
  EXPECT_TRUE(RunStage(Body::kDownload));
  EXPECT_EQ(journal, (std::vector<std::wstring>{L"Primary.BeforeSetup", L"Second.BeforeSetup"}));
  // Three and not six: the second run rebuilds the list from the same entries instead of adding to
  // it.
  EXPECT_EQ(context.FileList.size(), 3u);
  EXPECT_EQ(stages, std::vector<Stage>{kDownloadClosed});
  EXPECT_EQ(pauses, kOnePause);
}

TEST_F(StageBodiesTest, DownloadPercentagesRiseWithinARunAndStartAgainInTheNext) {
  using Received = std::vector<std::pair<std::string, std::uint64_t>>;
  struct Case {
    const char* name;
    EntryList primaryFiles;
    Received primaryReceived;
    EntryList secondFiles;
    Received secondReceived;
    std::vector<Stage> posted;  // by one run, before its closing event
  };
  // A file starts at the sum of the sizes before it in the list. In the first case the later "/a"
  // starts at 100, so 50 bytes post 150 of 400; the following 40 would fall back and post nothing.
  // The Cyrillic path starts at 200, and 600 bytes of it post 800 of 400, so the sum is not
  // capped. In the second case "/\xFF" decodes to "/?", which starts at 100, and 50 bytes give
  // 150.
  const Case cases[] = {
      {"two files of one path count from the later one; a growing percentage only",
       {{L"/a", 100}, {L"/a", 100}},
       {{"/a", 50}, {"/a", 40}, {"/unknown", 10}},
       {{L"/пакет", 200}},
       {{"/\xD0\xBF\xD0\xB0\xD0\xBA\xD0\xB5\xD1\x82", 0},
        {"/\xD0\xBF\xD0\xB0\xD0\xBA\xD0\xB5\xD1\x82", 200},
        {"/\xD0\xBF\xD0\xB0\xD0\xBA\xD0\xB5\xD1\x82", 600}},
       {{0, 150, 400}, {0, 200, 400}, {0, 400, 400}, {0, 800, 400}}},
      {"the first file counts from nothing; names decode lossily",
       {{L"/a", 100}, {L"/?", 100}},
       {{"/a", 100}, {"/a", 1}},
       {{L"/b", 200}},
       {{"/\xFF", 50}, {"/b", 199}},
       {{0, 100, 400}, {0, 150, 400}, {0, 399, 400}}},
      {"a file list of no bytes posts nothing",
       {{L"/a", 0}},
       {{"/a", 10}},
       {},
       {{"/b", 10}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.Entries.clear();
    Forget();
    ScriptedEntry& primary = Add(L"Primary");
    primary.files = c.primaryFiles;
    primary.received = c.primaryReceived;
    ScriptedEntry& second = Add(L"Second");
    second.files = c.secondFiles;
    second.received = c.secondReceived;
    // Both runs must post the same sequence. If the highest percentage were carried over, the
    // second run of the first case would start above 100 percent and post just its closing event.
    std::vector<Stage> twice = c.posted;
    twice.push_back(kDownloadClosed);
    twice.insert(twice.end(), c.posted.begin(), c.posted.end());
    twice.push_back(kDownloadClosed);
    EXPECT_TRUE(RunStage(Body::kDownload));
    EXPECT_TRUE(RunStage(Body::kDownload)) << "a retry in the same process";
    EXPECT_EQ(stages, twice);
  }
}

TEST_F(StageBodiesTest, SetupSkipsWhatThisRunInstalledAndClosesWhateverHappened) {
  AddThree();
  // Type 0 on a secondary entry lets the loop reach Third, which leaves a gap in the middle for
  // the next run to fill.
  Scripted(1).setup = Fails(ErrorTypes::None);
  TempDir offline;
  context.OfflineArchiveDir = offline.Path() + "/extracted";
  std::filesystem::create_directories(*context.OfflineArchiveDir + "/upd-Primary/master");
  context.Error.type = ErrorTypes::GetVersionFailed;
  EXPECT_FALSE(RunStage(Body::kSetup));
  EXPECT_EQ(context.SetUpList, (std::vector<std::wstring>{L"Primary", L"Third"}));
  EXPECT_EQ(context.Error.type, ErrorTypes::None);
  EXPECT_FALSE(std::filesystem::exists(offline.Path() + "/extracted"))
      << "removed after the loop, also when an entry failed";
  EXPECT_EQ(stages, std::vector<Stage>{kSetupClosed});
  EXPECT_EQ(pauses, kOnePause);

  // The next run installs only what failed; an offline folder already gone is no error.
  Forget();
  Scripted(1).setup = Phase{};
  EXPECT_TRUE(RunStage(Body::kSetup));
  EXPECT_EQ(journal, std::vector<std::wstring>{L"Second.Setup"});
  EXPECT_EQ(Log().Matching(L"SetupStage skip install"),
            (std::vector<std::wstring>{BodyLine(L"DEBUG", L"SetupStage skip install: Primary"),
                                       BodyLine(L"DEBUG", L"SetupStage skip install: Third")}));
  // The list follows the order of completion and not that of the entries, so the late Second comes
  // last.
  EXPECT_EQ(context.SetUpList, (std::vector<std::wstring>{L"Primary", L"Third", L"Second"}));

  // Everything installed: nothing runs, the run closes and succeeds.
  Forget();
  context.OfflineArchiveDir.reset();
  EXPECT_TRUE(RunStage(Body::kSetup));
  EXPECT_TRUE(journal.empty());
  EXPECT_EQ(Log().Count(L"SetupStage skip install: "), 3u);
  EXPECT_EQ(stages, std::vector<Stage>{kSetupClosed});
  EXPECT_EQ(pauses, kOnePause);
}

// A run without a window claims its success with its last package only when every entry before
// it succeeded: a stop that comes once that package's tool has exited 0 then ends the run 0, and
// after an earlier failure it ends the run as stopped (143). Each run is a child process that
// really ends; the last entry runs a real installing tool.
TEST_F(StageBodiesTest, OnlyTheWholeInstallationsSuccessIsClaimedForTheRun) {
  // In this style the child starts the test program anew and runs up to the statement. A plain
  // fork would copy the calling thread alone, and the worker that runs the setup body would be
  // missing.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool earlierFails : {false, true}) {
    SCOPED_TRACE(earlierFails ? "an earlier entry failed" : "every entry succeeded");
    // The child sends itself SIGTERM after the setup. 143 is 128 plus 15, the number of SIGTERM.
    // If the stop does not end the process, exit code 91 after two minutes turns a hang into a
    // plain mismatch.
    EXPECT_EXIT(
        {
          remotehelper::StopOnSignals();
          f.options.silent.value = true;
          AddThree();
          if (earlierFails) Scripted(1).setup = Fails(ErrorTypes::None);
          Scripted(2).whileInstalling = [] {
            // /bin/true exits with 0 straight away. Wait comes before Ended, so the tool is really
            // over when the step closes, and the signal sent later finds no tool running.
            remotehelper::PackageStep step;
            Process tool = step.Start(ProcessStartOptions(L"/bin/true", {}).SetFlags(0));
            tool.Wait();
            step.Ended();
          };
          RunStage(Body::kSetup);
          ::kill(::getpid(), SIGTERM);
          std::this_thread::sleep_for(std::chrono::minutes(2));
          std::_Exit(91);
        },
        ::testing::ExitedWithCode(earlierFails ? 143 : 0), "");
  }
}

TEST_F(StageBodiesTest, SetupProgressKeepsEachNamesMaximumComparedUnsigned) {
  ScriptedEntry& primary = Add(L"Primary");
  primary.installed = {10, 60, 30};
  ScriptedEntry& second = Add(L"Second");
  // Narrowed to an int: 2^32 + 5 is 5, 2^32 - 1 is -1, which widens to the largest value.
  second.installed = {(std::uint64_t{1} << 32) + 5, 0xFFFFFFFFu, 70};
  ScriptedEntry& third = Add(L"Third");
  third.installed = {40};
  // Two names make the total 200, 100 for each. Third is left out on purpose, to see what a signal
  // does for a name that is not listed.
  context.InstallList = {{L"Primary", 0}, {L"Second", 0}};
  EXPECT_TRUE(RunStage(Body::kSetup));

  // Adding Primary's 60 to this value wraps around to 59. Unsigned overflow is well defined, and
  // the expected sums below are written as the same addition so that they wrap alike.
  const std::uint64_t largest = ~std::uint64_t{0};
  // The signals carry the raw narrowed values, including the step back from 60 to 30. The maximum
  // is applied later, where the sums are formed, which is why 30 posts 60 again.
  EXPECT_EQ(signals, (std::vector<std::pair<std::wstring, std::int32_t>>{{L"Primary", 10},
                                                                         {L"Primary", 60},
                                                                         {L"Primary", 30},
                                                                         {L"Second", 5},
                                                                         {L"Second", -1},
                                                                         {L"Second", 70},
                                                                         {L"Third", 40}}));
  // The closing event is posted by the body, the progress events by the handler of each signal
  // as it is emitted; each kind keeps its order.
  std::vector<Stage> handled;
  std::size_t closings = 0;
  for (const Stage& stage : stages) {
    if (stage == kSetupClosed) {
      ++closings;
    } else {
      handled.push_back(stage);
    }
  }
  EXPECT_EQ(closings, 1u);
  EXPECT_EQ(handled, (std::vector<Stage>{{1, 10, 200},
                                         {1, 60, 200},
                                         {1, 60, 200},
                                         {1, 65, 200},
                                         {1, 60 + largest, 200},
                                         {1, 60 + largest, 200},
                                         {1, 60 + largest, 200}}))
      << "a name outside the install list posts the unchanged sums";
  EXPECT_EQ(context.InstallList, (EntryList{{L"Primary", 60}, {L"Second", largest}}));

  // After the stage the handler is gone.
  stages.clear();
  // 90 is above Primary's stored 60, so a handler that was still connected would both post an
  // event and raise the stored value.
  appcore::Emit(f.bus, SetupStage::Signal::InstallPackageProgress{L"Primary", 90});
  f.Drain();
  EXPECT_TRUE(stages.empty());
  EXPECT_EQ(context.InstallList.front().second, 60u);

  // An empty install list: the signals post nothing; only the closing event reaches the window.
  Forget();
  // Without this the setup would skip the three installed entries and no signal would be sent at
  // all. The count of 7 is 3 from Primary, 3 from Second and 1 from Third, seen by the fixture's
  // own subscription.
  context.SetUpList.clear();
  context.InstallList.clear();
  EXPECT_TRUE(RunStage(Body::kSetup));
  EXPECT_EQ(signals.size(), 7u);
  EXPECT_EQ(stages, std::vector<Stage>{kSetupClosed});
}

// As a pipeline controller does: its destructor closes the run's gate, then releases the context,
// then the pipeline with the stage's coroutine, which unwinds.
TEST_F(StageBodiesTest, AnOwnerDestroyedWhileTheSetupBodyWaitsWaitsForItAndTouchesNothingLater) {
  // Members are destroyed in reverse order: the context, the executor with its suspended
  // coroutine, the stage that coroutine is running in, and the run control last. Moving the stage
  // behind the executor would destroy it before the coroutine unwinds through it.
  struct Owner {
    explicit Owner(testing::ControllerContextFixture& f)
        : executor("Owner", f.queue, f.coroutines) {}
    // Has to happen in the destructor's body, before members go, because the setup body on the
    // worker still uses the context until it returns.
    ~Owner() { run.StopAndWait(); }

    RunControl run;
    std::unique_ptr<SetupStage> stage;
    appcore::pipeline::CoroutineStageExecutor executor;
    PipelineContext context;
  };
  auto owner = std::make_unique<Owner>(f);
  owner->context.ClosingPauseCall = RecordPause();
  // Primary is listed so that a stage handler still connected would turn the late signal of 40
  // into an event of 40 of 100, which the last expectation would catch.
  owner->context.InstallList = {{L"Primary", 0}};
  TempDir offline;
  owner->context.OfflineArchiveDir = offline.Path() + "/extracted";
  std::filesystem::create_directories(*owner->context.OfflineArchiveDir);
  std::promise<void> started;
  std::promise<void> release;
  std::atomic<bool> installed{false};
  ScriptedEntry& primary = Add(L"Primary", owner->context);
  // Runs on the worker and holds the body there until `release` is set. The flag is set after the
  // wait, so seeing it means that the installation got past the block.
  primary.whileInstalling = [&] {
    started.set_value();
    release.get_future().wait();
    installed = true;
  };
  primary.installed = {40};
  owner->stage = std::make_unique<SetupStage>(f.context, owner->context, owner->run);
  std::optional<bool> result;
  // The coroutine uses a plain pointer because `owner` is already null while reset() destroys the
  // object it pointed to.
  Owner* raw = owner.get();
  owner->executor.Execute([&result, raw] { result = raw->stage->Run(); }, nullptr);
  // Runs the coroutine up to the point where it waits for the worker. Waiting for `started` then
  // makes sure the body is inside the installation before the owner goes.
  f.queue.ProcessTasks();
  started.get_future().wait();

  // The package tool ends a moment after the owner started to go away.
  const StopToken stop = owner->run.Token();
  // A second thread is needed because this one blocks in the destructor. It waits until the stop
  // is requested and lets 20 ms pass, so a destructor that does not wait would return while
  // `installed` is still false.
  std::thread tool([&] {
    stop.StopWaitable()->Wait();
    std::this_thread::sleep_for(milliseconds(20));
    release.set_value();
  });
  owner.reset();
  EXPECT_TRUE(installed) << "destruction returned before the body did";
  EXPECT_EQ(pauses, kOnePause) << "the body ran to its end";
  EXPECT_FALSE(std::filesystem::exists(offline.Path() + "/extracted"));
  tool.join();

  // The tasks the body left: the entry's signal, which no handler of the stage sees any more, the
  // closing event and the resume of a coroutine that is gone.
  f.Drain();
  // The coroutine was unwound instead of resumed, so the assignment after Run never happened.
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(signals, (std::vector<std::pair<std::wstring, std::int32_t>>{{L"Primary", 40}}));
  EXPECT_EQ(stages, std::vector<Stage>{kSetupClosed});
}

}  // namespace
}  // namespace quor::shared::setup::web
