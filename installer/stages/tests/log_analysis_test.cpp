// Install-log analysis: a table of small install logs, a log written by the real output pumps of
// a real child, the entry's analysis phase with its options, and the log-analysis and recovery
// stages run through the stage runner.
#include "installer/stages/log_analysis.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "appcore/deploy/log_process.h"
#include "appcore/framework/generic_log.h"
#include "core/config/config.h"
#include "core/log/log_file.h"
#include "core/log/log_pipeline.h"
#include "core/runtime/child_process.h"
#include "installer/stages/entry.h"
#include "installer/stages/pipeline_context.h"
#include "installer/stages/stages.h"
#include "installer/stages/tests/phase_test_support.h"
#include "installer/stages/tests/run_test_support.h"

namespace quor::shared::setup::web {
namespace {

using remotehelper::deployers::LogAnalyzer;
using remotehelper::deployers::MakeShLogAnalyzer;
using testing::App;
using testing::Config;
using testing::FakeEntry;
using testing::Package;
using testing::ReadFile;
using testing::WriteFile;

// Records as the output pumps write them: "o" for the tool's output, "e" for its error stream.
std::string Out(const std::string& line) {
  // The stamp and the bracketed ids are fixed, so records differ only in tag and message. The line
  // feed is added here; a caller that passes "more\r" therefore gets a record ending in "\r\n".
  return "2024-03-05 07:08:09.120 [4711][4713] o: " + line + "\n";
}
std::string Err(const std::string& line) {
  return "2024-03-05 07:08:09.121 [4711][4714] e: " + line + "\n";
}

// The directory dir and the records behind Log() come from the base fixture. Records add up
// through a test until Log().Clear(), so a count also covers the earlier runs of the same test.
class LogAnalysisTest : public testing::RunTest {
 protected:
  // Each call writes its log to the same install.log and analyses it with a new analyser, so a
  // table can run row after row. The path has to stay "/install.log" under dir, because a test
  // below compares the logged path with it.
  LogAnalyzer::Result Analyze(const std::string& log) {
    const std::string path = dir.Path() + "/install.log";
    WriteFile(path, log);
    return MakeShLogAnalyzer(path)->Run();
  }
};

TEST_F(LogAnalysisTest, ErrorMessagesAndToolMarkersFromSmallLogs) {
  // Ten error lines follow the marked one, each with an output line and an untagged line after it.
  // The window counts error lines alone: "detail 1" to "detail 7" are quoted and "detail 8" to
  // "detail 10" are not. If the lines between counted too, the quote would end near "detail 3".
  std::string tenAfterOne = Err("error: cannot open archive");
  for (int i = 1; i <= 10; ++i) {
    tenAfterOne += Err("detail " + std::to_string(i));
    tenAfterOne += Out("progress " + std::to_string(i));  // output lines do not count
    tenAfterOne += "untagged line between\n";
  }
  const std::string seven =
      "detail 1\ndetail 2\ndetail 3\ndetail 4\ndetail 5\ndetail 6\ndetail 7\n";
  // Code and text belong together: in this table 5001 comes with quoted text, while 5002, 5003 and
  // 1 come with an empty one.
  struct Case {
    const char* name;
    std::string log;
    int code;
    std::string text;
  };
  // The quote starts at the marker and not at the message, so "dpkg: Error processing..." loses
  // its "dpkg: ", but the lines after it in the window are quoted whole. Marker order beats
  // position: in "error then Ошибка later" the quote starts at the later word. Each quoted line
  // ends in one line feed, whether the log had "\r\n" or no line end at all. A marker before the
  // tag gives only a code, and the earliest such line in the log decides which.
  const Case cases[] = {
      {"a message beginning with a marker", Err("error: dependency libfoo is missing"), 5001,
       "error: dependency libfoo is missing\n"},
      {"a marker mid-message", Err("dpkg: Error processing package acme (--install)"), 5001,
       "Error processing package acme (--install)\n"},
      {"a Russian marker", Err("dpkg: ошибка при обработке пакета acme"), 5001,
       "ошибка при обработке пакета acme\n"},
      {"markers are tried in order", Err("error then Ошибка later"), 5001, "Ошибка later\n"},
      {"a carriage return before the line feed",
       "2024-03-05 07:08:09.121 [1][2] e: Error: broken\r\n" + Err("more\r"), 5001,
       "Error: broken\nmore\n"},
      {"a last line without a line feed", Out("x") + "2024 [1][2] e: fatal error", 5001, "error\n"},
      {"the window: the marked line and the seven after it", tenAfterOne, 5001,
       "error: cannot open archive\n" + seven},
      {"a second marker opens a new window",
       Err("Error one") + Err("a") + Err("b") + Err("error two") + Err("c") + Err("d"), 5001,
       "Error one\na\nb\nerror two\nc\nd\n"},
      {"lines before any marker are not quoted", Err("before") + Err("Error x") + Err("after"),
       5001, "Error x\nafter\n"},
      {"an empty message is not quoted, and does not close the window",
       Err("Error x") + Err("") + Err("after"), 5001, "Error x\nafter\n"},
      {"the tool's output is never searched", Out("error everywhere") + Out("Ошибка"), 1, ""},
      {"the first tag decides where the message starts", Err("ok e: error in it"), 5001,
       "error in it\n"},
      {"dpkg-deb's marker before the tag, nothing after it",
       "dpkg-deb: ошибка: archive is damaged [1][2] e: \n", 5002, ""},
      {"Ошибка before the tag, nothing after it", "Ошибка [1][2] e: \n", 5003, ""},
      {"the earliest marked line decides (dpkg-deb first)",
       "dpkg-deb: ошибка: x e: \n" + Err("plain") + "Ошибка y e: \n", 5002, ""},
      {"the earliest marked line decides (Ошибка first)",
       "Ошибка y e: \n" + Err("plain") + "dpkg-deb: ошибка: x e: \n", 5003, ""},
      {"error lines without markers or keys", Err("warning: something") + Err("done"), 1, ""},
      {"no error lines at all", Out("installed") + "plain text\n", 1, ""},
      {"an empty log", "", 1, ""},
  };
  for (const Case& c : cases) {
    // The row's name is added to any failure below, since the two expectations alone do not tell
    // the rows apart.
    SCOPED_TRACE(c.name);
    const LogAnalyzer::Result result = Analyze(c.log);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.text, c.text);
  }
}

TEST_F(LogAnalysisTest, WhatTheAnalyserSays) {
  // The marker stands before the tag and the tagged message is empty, so this run takes the
  // execute-code path: code 5003 and no text to quote.
  Analyze("Ошибка [1][2] e: \n" + Err("ok"));
  // The whole list is compared, so one more record from Run, a missing one or another order fails
  // the test. The last record ends right after its colon and space because the error text is
  // empty.
  EXPECT_EQ(Log().Matching(L"<ShLogAnalyzer::Run>"),
            (std::vector<std::wstring>{
                L"DEBUG <ShLogAnalyzer::Run> AnalyzeLog: Path: " +
                    std::wstring(dir.Path().begin(), dir.Path().end()) + L"/install.log",
                L"DEBUG <ShLogAnalyzer::Run> Found execute code: 5003",
                L"DEBUG <ShLogAnalyzer::Run> Return code: 5003",
                L"DEBUG <ShLogAnalyzer::Run> Return error text: ",
            }));
  Analyze(Err("no keys here"));
  // The single record is the one from the first run. Log() was not cleared in between, so a second
  // one would mean that a log without keys had reported a code.
  EXPECT_EQ(Log().Count(L"Found execute code: "), 1u);
  // Bytes that are not UTF-8 are quoted as they are and shown as '?' in the log.
  const LogAnalyzer::Result result = Analyze(Err("error \xff here"));
  EXPECT_EQ(result.text, "error \xff here\n");
  EXPECT_TRUE(Log().Has(L"DEBUG <ShLogAnalyzer::Run> Return error text: error ? here\n"));
}

TEST_F(LogAnalysisTest, AnUnreadableLogIsCode1WithoutText) {
  // Among these are a file that does not exist and a directory, which exists but cannot be read as
  // a log. The analyser has to give an ordinary result for each path and not throw.
  for (const std::string& path : {dir.Path() + "/missing.log", dir.Path(), std::string()}) {
    SCOPED_TRACE(path);
    const LogAnalyzer::Result result = MakeShLogAnalyzer(path)->Run();
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.text, "");
  }
}

// An install log holds at most its limit and one closing record, in lines no longer than the pump
// writes: a file of that size is read, a larger one (a sparse terabyte too) is not read at all, nor
// is one with a line no pump writes, and each counts as a log that says nothing.
TEST_F(LogAnalysisTest, ALogLargerThanAnInstallLogCanBeIsNotRead) {
  // The greatest size still read: the log's own limit and 64 KiB (65536 bytes) for the closing
  // record. The first two rows sit on either side of it, at bound and at bound + 1.
  const std::uint64_t bound = remotehelper::kInstallLogLimit + 64 * 1024;
  // The longest line still read, 4096 bytes above what the pump lets into one line.
  const std::size_t line_bound = remotehelper::kMaxLineBytes + 4096;
  const std::string path = dir.Path() + "/install.log";
  // This record stands at the start of each file and would give 5001 if the file were read. A
  // result of 1 therefore shows that the analyser refused the file, not that it found nothing in
  // it.
  const std::string error = Err("error: the disk is full");
  // The size is that of the whole file, the padding fills what follows the error record, and the
  // reason is the end of the expected warning. In the last row the padding starts after the
  // record's line feed, so the 'x' bytes form one line of line_bound + 1 bytes, one too many. A
  // '\0' padding selects the sparse file.
  const struct {
    std::uint64_t size;
    char padding;
    int code;
    std::wstring reason;
  } cases[] = {
      {bound, '\n', 5001, L""},
      {bound + 1, '\n', 1,
       L"larger than " + std::to_wstring(bound) + L" bytes (" + std::to_wstring(bound + 1) +
           L" bytes)"},
      {std::uint64_t{1} << 40, '\0', 1,
       L"larger than " + std::to_wstring(bound) + L" bytes (1099511627776 bytes)"},
      {error.size() + line_bound + 1, 'x', 1,
       L"a line longer than " + std::to_wstring(line_bound) + L" bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // The warning is counted per row, so the records of the row before must go first.
    Log().Clear();
    if (c.padding == '\0') {
      WriteFile(path, error);
      // Extending the file by truncate makes it 2^40 bytes long without writing them; building
      // that padding in memory as the other rows do would not be possible.
      ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
    } else {
      WriteFile(path, error + std::string(c.size - error.size(), c.padding));
    }
    const LogAnalyzer::Result result = MakeShLogAnalyzer(path)->Run();
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.text, c.code == 1 ? "" : "error: the disk is full\n");
    // The accepted row has an empty reason, so what is searched for there is the warning's
    // beginning alone. Its count of 0 rules out a refusal for any reason.
    EXPECT_EQ(
        Log().Count(L"WARNING <ShLogAnalyzer::Run> The install log " +
                    std::wstring(path.begin(), path.end()) + L" is not analysed: " + c.reason),
        c.code == 1 ? 1u : 0u);
  }
}

TEST_F(LogAnalysisTest, ALogWrittenByTheOutputPumpsOfARealChild) {
  const std::string log = dir.Path() + "/logs/pumped.log";
  // A tool that explains its failure on its error stream, with CR line ends on some lines.
  Process child = Process::Start(ProcessStartOptions(
      L"/bin/sh", {L"-c",
                   L"echo 'Unpacking acme'; echo 'dpkg: ошибка при обработке архива acme.deb "
                   L"(--install):' >&2; printf ' unexpected end of file\\r\\n' >&2; "
                   L"echo 'Errors were encountered while processing:' >&2; echo ' acme.deb' >&2; "
                   L"exit 1"}));
  remotehelper::LogProcess(child, log, nullptr);
  // The analysis below reads the file, so the child has to end first; otherwise the log could
  // still lack the lines that explain the failure.
  ASSERT_TRUE(child.Wait(kInfiniteWait));
  const LogAnalyzer::Result result = MakeShLogAnalyzer(log)->Run();
  EXPECT_EQ(result.code, 5001) << ReadFile(log);
  // "dpkg: " is gone because the quote starts at the marker. The leading spaces of the following
  // lines stay, the carriage return does not, and "Unpacking acme" is absent because it came on
  // the output stream.
  EXPECT_EQ(result.text,
            "ошибка при обработке архива acme.deb (--install):\n unexpected end of file\n"
            "Errors were encountered while processing:\n acme.deb\n")
      << ReadFile(log);
}

// The entry's analysis phase, on a real entry of a one-application configuration.
class AnalyzeTest : public LogAnalysisTest {
 protected:
  // The configuration is stored in the fixture before the entry is built from it. The returned
  // reference is to the entry held in the fixture, so the next call of Make ends its life; tests
  // that loop take a new one each time.
  Entry& Make(PackageType type) {
    config = Config({App(L"A", {Package(L"simple", type, L"/a/pkg")})});
    entry = std::make_unique<Entry>(f.context, config.Apps.front(), config);
    entry->Init(context);
    return *entry;
  }
  std::string WriteLog(const std::string& name, const std::string& bytes) {
    const std::string path = dir.Path() + "/" + name;
    WriteFile(path, bytes);
    return path;
  }

  // Declared before entry and so destroyed after it: the entry is built from this object and its
  // first application.
  ParseConfig config;
  std::unique_ptr<Entry> entry;
  PipelineContext context;
};

TEST_F(AnalyzeTest, TheLogOfAnRpmDebOrShPackageBecomesTheRunsError) {
  const std::string log = WriteLog("given.log", Err("error: conflicts with acme-old"));
  f.options.analyze_log_path.value = std::wstring(log.begin(), log.end());
  for (const PackageType type : {PackageType::kRpm, PackageType::kDeb, PackageType::kSh}) {
    SCOPED_TRACE(static_cast<int>(type));
    Entry& e = Make(type);
    // All four fields start with stale values, the arguments too, so the checks below show that
    // the analysis replaces the whole error and not just its type and text.
    context.Error = ErrorInfo{ErrorTypes::SetupFailed, "before", "x", {"y"}};
    EXPECT_TRUE(e.Analyze(context));
    EXPECT_EQ(context.Error.type, ErrorTypes::InstallLogError);
    EXPECT_EQ(context.Error.text, "error: conflicts with acme-old\n");
    EXPECT_EQ(context.Error.application, "A");
    EXPECT_TRUE(context.Error.arguments.empty());
    // The option's log stays the entry's install log.
    EXPECT_EQ(e.InstallLogPath(), log);
    EXPECT_TRUE(Log().Has(L"DEBUG <Entry::Analyze> PackageType: " +
                          std::to_wstring(static_cast<int>(type))));
  }
  // One record for each of the three types, as the log is not cleared between them.
  EXPECT_EQ(Log().Count(L"DEBUG <Entry::Analyze> Analyze: Product A"), 3u);
}

TEST_F(AnalyzeTest, OtherPackageTypesAreInstallErrorsWithoutAnalysis) {
  // The log holds a marked error and its path is given, so an analysis would find "error: x". The
  // empty text and the count of 0 at the end show that these types never get that far.
  const std::string log = WriteLog("given.log", Err("error: x"));
  f.options.analyze_log_path.value = std::wstring(log.begin(), log.end());
  for (const PackageType type : {PackageType::kMsi, PackageType::kPkg, PackageType::kDmg}) {
    Entry& e = Make(type);
    EXPECT_TRUE(e.Analyze(context));
    EXPECT_EQ(context.Error.type, ErrorTypes::InstallError);
    EXPECT_EQ(context.Error.text, "");
    EXPECT_EQ(context.Error.application, "A");
  }
  EXPECT_EQ(Log().Count(L"AnalyzeLog: Path: "), 0u);
}

// A log without an error message: the package's own exit code is the cause (error type 22),
// whatever the log holds; without a code known, the installer "failed".
TEST_F(AnalyzeTest, WithoutAnErrorMessageThePackagesExitCodeIsTheCause) {
  // No log path is given and Setup has not run, so there is neither a message to quote nor an exit
  // code to name, and the general text is what remains.
  Entry& e = Make(PackageType::kSh);
  EXPECT_TRUE(e.Analyze(context));
  EXPECT_EQ(context.Error.type, ErrorTypes::SetupFailed);
  EXPECT_EQ(context.Error.text, "the package's installer failed");
  EXPECT_EQ(context.Error.application, "A");
  EXPECT_TRUE(Log().Has(L"ERROR <Entry::Analyze> the package's installer failed"));

  // A code of 0 explains nothing and reads like no code at all. 1009 is 1000 plus the signal's
  // number, hence signal 9, while 255 and 10000 are plain exit codes: being above 1000 does not
  // alone make a code a signal.
  const std::pair<std::optional<int>, std::string> codes[] = {
      {std::nullopt, "the package's installer failed"},
      {0, "the package's installer failed"},
      {7, "the package's installer ended with exit code 7"},
      {255, "the package's installer ended with exit code 255"},
      {1009, "the package's installer was ended by signal 9"},
      {10000, "the package's installer ended with exit code 10000"},
  };
  for (const auto& [code, text] : codes) {
    EXPECT_EQ(PackageFailureText(code), text);
  }
}

TEST_F(AnalyzeTest, TheErrorOptionReplacesTheAnalysis) {
  const std::string log = WriteLog("given.log", Err("error: x"));
  f.options.analyze_log_path.value = std::wstring(log.begin(), log.end());
  // The digits are read as decimal even with a leading zero, so "0102" is 102. The last value is
  // the largest that 32 bits hold; one more is refused further down.
  const std::pair<std::wstring, std::uint32_t> numbers[] = {
      {L"7", 7}, {L"0102", 102}, {L"5003", 5003}, {L"4294967295", 0xffffffffu}};
  for (const auto& [text, type] : numbers) {
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    f.options.error.value = text;
    Entry& e = Make(PackageType::kSh);
    EXPECT_TRUE(e.Analyze(context));
    // The number becomes the error type as it is, whether or not ErrorTypes has a name for it, so
    // it is compared as an integer.
    EXPECT_EQ(static_cast<std::uint32_t>(context.Error.type), type);
    EXPECT_EQ(context.Error.text, "");
    EXPECT_EQ(context.Error.application, "");
  }
  EXPECT_TRUE(Log().Has(L"DEBUG <Entry::Analyze> Testing error: 102"));
  EXPECT_EQ(Log().Count(L"AnalyzeLog: Path: "), 0u);

  // Not a number, read strictly: a WARNING, and the log is analysed as without the option.
  for (const std::wstring text :
       {L"pages", L"  +102 pages", L"-1", L"99999999999", L"4294967296", L"7 "}) {
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    f.options.error.value = text;
    Entry& e = Make(PackageType::kSh);
    context.Error = ErrorInfo{ErrorTypes::SetupFailed, "before", "A", {}};
    EXPECT_NO_THROW(e.Analyze(context));
    EXPECT_EQ(context.Error.type, ErrorTypes::InstallLogError);
    EXPECT_EQ(context.Error.text, "error: x\n");
    EXPECT_TRUE(
        Log().Has(L"WARNING <Entry::Analyze> Testing error is not a number, not used: " + text));
  }

  // An empty option is not given.
  f.options.error.value = L"";
  Make(PackageType::kSh).Analyze(context);
  EXPECT_EQ(context.Error.type, ErrorTypes::InstallLogError);
}

TEST_F(AnalyzeTest, SkipsThatLeaveTheErrorReset) {
  // The error option stays set to show which comes first: with skip_analyze the type ends as None
  // and not as 7.
  f.options.error.value = L"7";
  f.options.skip_analyze.value = true;
  Entry& e = Make(PackageType::kSh);
  context.Error = ErrorInfo{ErrorTypes::SetupFailed, "before", "A", {}};
  EXPECT_TRUE(e.Analyze(context));
  EXPECT_EQ(context.Error.type, ErrorTypes::None);
  EXPECT_TRUE(Log().Has(L"DEBUG <Entry::Analyze> Skip analyze by config"));

  // No package of the install type: nothing was installed, so there is nothing to explain.
  f.options.skip_analyze.value = false;
  f.options.error.value.reset();
  // Make always configures a package named "simple", so this entry is built by hand with only a
  // "full" one. Init then finds no package to install, which the ASSERT on ResultCode confirms
  // before the analysis is tried.
  config = Config({App(L"A", {Package(L"full", PackageType::kSh, L"/a/pkg")})});
  entry = std::make_unique<Entry>(f.context, config.Apps.front(), config);
  entry->Init(context);
  ASSERT_EQ(entry->ResultCode(), ErrorTypes::NoPackage);
  context.Error = ErrorInfo{ErrorTypes::SetupFailed, "before", "A", {}};
  EXPECT_TRUE(entry->Analyze(context));
  EXPECT_EQ(context.Error.type, ErrorTypes::None);
  EXPECT_TRUE(Log().Has(L"DEBUG <Entry::Analyze> Skip analyze: no package for this type"));
  // Both skips return before the package type is logged, so no such record exists for either entry
  // of this test.
  EXPECT_EQ(Log().Count(L"<Entry::Analyze> PackageType: "), 0u);
}

// The stages, run through the stage runner as the pipeline runs them.
class LogStagesTest : public testing::PhaseTest {
 protected:
  // The stage is built and run inside the spawned function, while this one drains until the result
  // is there. The lambda holds result and the fixture by reference, so returning before it has
  // finished would leave it writing to a dead local.
  template <class Stage>
  bool RunStage() {
    std::optional<bool> result;
    Spawn([&] {
      Stage stage(f.context, context, run);
      result = stage.Run();
    });
    DrainUntil([&] { return result.has_value(); });
    return *result;
  }
  FakeEntry& Add(const std::wstring& name, ErrorTypes type) {
    auto entry = std::make_unique<FakeEntry>(name, type);
    // The reference is taken before the move, which leaves the local pointer null. The entry
    // itself stays where it was allocated, so the reference survives growth of Entries and ends
    // only when the entry is removed.
    FakeEntry& added = *entry;
    context.Entries.push_back(std::move(entry));
    return added;
  }

  RunControl run;
};

TEST_F(LogStagesTest, TheFirstEntryWhoseSetupFailedIsAnalysed) {
  // types has one setup result per entry, and analysed has the expected number of Analyze calls in
  // the same order, so {0, 1, 0} means the second entry once and the others not at all.
  struct Case {
    const char* name;
    std::optional<std::wstring> analyzeLogPath, error;
    std::vector<ErrorTypes> types;
    std::vector<int> analysed;
  };
  // Without options only SetupFailed selects an entry; GetVersionFailed and InstallError do not.
  // With either option given the first entry is taken whatever its result, which is why {1, 0} is
  // expected although the second one failed.
  const Case cases[] = {
      {"none failed", {}, {}, {ErrorTypes::None, ErrorTypes::GetVersionFailed}, {0, 0}},
      {"the first of two failed",
       {},
       {},
       {ErrorTypes::None, ErrorTypes::SetupFailed, ErrorTypes::SetupFailed},
       {0, 1, 0}},
      {"error given", {}, L"7", {ErrorTypes::None, ErrorTypes::SetupFailed}, {1, 0}},
      {"analyze_log_path given",
       L"/x.log",
       {},
       {ErrorTypes::None, ErrorTypes::SetupFailed},
       {1, 0}},
      {"empty options are not given",
       L"",
       L"",
       {ErrorTypes::None, ErrorTypes::InstallError},
       {0, 0}},
      {"no entries", L"/x.log", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.options.analyze_log_path.value = c.analyzeLogPath;
    f.options.error.value = c.error;
    // This destroys the entries of the row before, so the list of pointers is built anew in each
    // row.
    context.Entries.clear();
    std::vector<FakeEntry*> entries;
    for (std::size_t i = 0; i < c.types.size(); ++i) {
      entries.push_back(&Add(L"E" + std::to_wstring(i), c.types[i]));
    }
    context.Error = ErrorInfo{ErrorTypes::SetupFailed, "kept", "E1", {}};
    EXPECT_TRUE(RunStage<AnalyzeLogStage>());
    std::vector<int> analysed;
    for (const FakeEntry* entry : entries) analysed.push_back(entry->analysed);
    EXPECT_EQ(analysed, c.analysed);
    // Only the entry's analysis writes the run's error.
    EXPECT_EQ(context.Error.text, "kept");
  }
}

TEST_F(LogStagesTest, AnAnalysisThatThrowsStillEndsTheStage) {
  // An entry whose analysis resets the error, as Entry::Analyze does, and then throws.
  class ThrowingEntry : public FakeEntry {
   public:
    using FakeEntry::FakeEntry;
    bool Analyze(PipelineContext& context) override {
      // The reset comes before the throw, so the error is already empty when the exception leaves.
      // The test therefore expects None and not the "before" it put in.
      context.ResetErrorInfo();
      throw std::invalid_argument("the analysis failed");
    }
  };
  context.Entries.push_back(std::make_unique<ThrowingEntry>(L"A", ErrorTypes::SetupFailed));
  context.Error = ErrorInfo{ErrorTypes::SetupFailed, "before", "A", {}};
  EXPECT_TRUE(RunStage<AnalyzeLogStage>());
  EXPECT_EQ(context.Error.type, ErrorTypes::None);
  EXPECT_EQ(Log().Count(L"EXCEPTION"), 1u);
  EXPECT_EQ(Log().Count(L"the analysis failed"), 1u);
}

// A testing error that is not a number no longer throws out of the stage: the entry's log is
// analysed as without the option.
TEST_F(LogStagesTest, ATestingErrorThatIsNoNumberIsNotUsed) {
  f.options.error.value = L"not a number";
  const ParseConfig config = Config({App(L"A", {Package(L"simple", PackageType::kSh, L"/a")})});
  // A real Entry is needed here, as the option's text is read in Entry::Analyze, which FakeEntry
  // replaces. Setup never ran, so it is the given option that makes the stage choose this entry.
  context.Entries.push_back(std::make_unique<Entry>(f.context, config.Apps.front(), config));
  context.Entries.back()->Init(context);
  context.Error = ErrorInfo{ErrorTypes::SetupFailed, "before", "A", {}};
  EXPECT_TRUE(RunStage<AnalyzeLogStage>());
  // Once the option is dropped the normal analysis runs. It has no message and no exit code to go
  // by, so it ends in the general failure text.
  EXPECT_EQ(context.Error.type, ErrorTypes::SetupFailed);
  EXPECT_EQ(context.Error.text, "the package's installer failed");
  EXPECT_EQ(Log().Count(L"EXCEPTION"), 0u);
  EXPECT_EQ(Log().Count(L"Testing error is not a number, not used: not a number"), 1u);
}

TEST_F(LogStagesTest, TheLogOfAFailedScriptExplainsTheFailure) {
  AppSettings app = App(L"A", {Package(L"simple", PackageType::kSh, L"/l/app.sh")});
  app.InstallLogName = L"setup.log";
  const ParseConfig config = Config({app});
  context.Entries.push_back(std::make_unique<Entry>(f.context, app, config));
  auto& entry = static_cast<Entry&>(*context.Entries.back());
  // Init comes before the script is written, because the file goes to the path the initialised
  // entry gives for its installer.
  ASSERT_TRUE(entry.Init(context));
  // A script that explains its failure on its error stream, as tar does.
  WriteFile(entry.InstallerPath(),
            "#!/bin/sh\n"
            "echo 'Unpacking into the prefix'\n"
            "echo 'tar: Unexpected EOF in archive' >&2\n"
            "echo 'tar: Error is not recoverable: exiting now' >&2\n"
            "echo 'cleaning up' >&2\n"
            "exit 1\n");
  std::int64_t errorCode = 0;
  EXPECT_FALSE(entry.Setup(context, errorCode, nullptr)) << Dump();
  // With neither option set, the stage picks an entry by this result alone. Without SetupFailed it
  // would analyse nothing and the checks below would say nothing about the log.
  ASSERT_EQ(entry.ResultCode(), ErrorTypes::SetupFailed);
  ASSERT_EQ(errorCode, 1);
  context.Error = ErrorInfo{ErrorTypes::SetupFailed, "", "A", {}};

  EXPECT_TRUE(RunStage<AnalyzeLogStage>());
  EXPECT_EQ(context.Error.type, ErrorTypes::InstallLogError) << Dump();
  // The "Unexpected EOF" line has no marker and comes before the first marked one, so it is left
  // out. "tar: " is cut off before "Error", and "cleaning up" follows because it is inside the
  // window.
  EXPECT_EQ(context.Error.text, "Error is not recoverable: exiting now\ncleaning up\n")
      << ReadFile(entry.InstallLogPath());
  EXPECT_EQ(context.Error.application, "A");
  EXPECT_TRUE(context.Error.arguments.empty());
}

// The logging's global settings, restored after the test.
class RecoveryTest : public LogStagesTest {
 protected:
  // The base fixture is set up first and the settings are read after it, so what is saved is the
  // state the test itself starts from. TearDown goes the other way: settings first, then the base.
  void SetUp() override {
    LogStagesTest::SetUp();
    savedName = log::GetApplicationName();
    savedDirectory = Config::Instance().GetStringOrEmpty(kDataDirectory);
    savedLevel = appcore::generic::logging::DefaultPlatformLevel().load();
  }
  void TearDown() override {
    appcore::generic::logging::DefaultPlatformLevel().store(savedLevel);
    log::SetApplicationName(savedName);
    Config::Instance().Set(kDataDirectory, savedDirectory, ConfigLayer::Runtime);
    LogStagesTest::TearDown();
  }

  static constexpr wchar_t kDataDirectory[] = L"Ядро.Сервер приложений.КаталогДанных";
  std::wstring savedName;
  std::wstring savedDirectory;
  std::int32_t savedLevel = 0;
};

TEST_F(RecoveryTest, TheLoggerIsLeftAsItWasFound) {
  const std::wstring data(dir.Path().begin(), dir.Path().end());
  Config::Instance().Set(kDataDirectory, data, ConfigLayer::Runtime);
  log::SetApplicationName(L"web");
  // Taken before the stage runs, so that the comparison afterwards can tell a pipeline set up anew
  // from the one the test started with.
  const auto pipeline = log::GetLogPipelineHolder().Current();
  EXPECT_TRUE(RunStage<RecoveryStage>());
  // Set up again (a pipeline of its own replaced the test's), with the same directory and name.
  EXPECT_NE(log::GetLogPipelineHolder().Current(), pipeline);
  EXPECT_EQ(log::GetApplicationName(), L"web");
  EXPECT_EQ(Config::Instance().GetStringOrEmpty(kDataDirectory), data);
  // The log directory is derived from the data directory by adding "/logs", so it also shows which
  // data directory the new set-up used.
  EXPECT_EQ(log::GetLogDirectory(), data + L"/logs");
}

TEST_F(RecoveryTest, WithoutADataDirectoryNothingIsTouched) {
  Config::Instance().Set(kDataDirectory, L"", ConfigLayer::Runtime);
  log::SetApplicationName(L"web");
  const auto pipeline = log::GetLogPipelineHolder().Current();
  // Having no directory to work with is not a failure: the stage still returns true, and the run
  // would go on.
  EXPECT_TRUE(RunStage<RecoveryStage>());
  EXPECT_EQ(log::GetApplicationName(), L"web");
  // The test's own pipeline is still the one in force: the logger was never set up again.
  EXPECT_EQ(log::GetLogPipelineHolder().Current(), pipeline);
}

}  // namespace
}  // namespace quor::shared::setup::web
