// The run's one line on standard error: a tail that must be read whole (where an elevated run's
// logs stayed) keeps its place within the cause's limit, and the cause before it is fitted into
// the rest, its paths shortened in their middles before any word goes.
#include "installer/app/report_to_stderr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "installer/app/tests/run_end_line.h"
#include "installer/stages/error_info.h"

namespace {

TEST(RunFailureLineTest, ATailStaysWholeAndTheCauseIsCutForIt) {
  const std::wstring folder = L"/var/tmp/kavro-elevated-AbC123";
  const std::wstring tail = L"the elevated run's logs stayed in " + folder;
  const std::wstring log = L"/h/.tmp/web-events.log";
  const std::wstring longPath = L"/home/ann/" + std::wstring(300, L'x');
  const std::wstring longCause = L"cannot open " + longPath;
  struct Case {
    const char* name;
    std::wstring what;
    std::wstring tail;
    std::wstring shown;  // between "web-installer: " and " (error type"
  };
  // The path keeps a third of what stays from its start and the rest from its end.
  const auto shortened = [&](std::size_t room) {
    const std::size_t keep = room - 12 - 1;  // "cannot open " and the ellipsis
    return L"cannot open " + longPath.substr(0, keep / 3) + L"\u2026" +
           longPath.substr(longPath.size() - (keep - keep / 3));
  };
  const std::vector<Case> cases = {
      {"no tail", L"the run failed", L"", L"the run failed"},
      {"a short cause", L"cannot open /u", tail, L"cannot open /u; " + tail},
      {"a cause fitted for the tail", longCause, tail,
       shortened(::web::kCauseLimit - tail.size() - 2) + L"; " + tail},
      {"a line break in the cause", L"one\ntwo", tail, L"one two; " + tail},
      {"a cause fitted without a tail", longCause, L"", shortened(::web::kCauseLimit)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring line = ::web::RunFailureLine(c.what, 1, log, c.tail);
    EXPECT_EQ(line, L"web-installer: " + c.shown + L" (error type 1); log: " + log);
    EXPECT_LE(c.shown.size(), ::web::kCauseLimit);
  }
}

// A cause too long for the line keeps its reason and the addresses it names: the paths it names
// lose their middles first (a path the text repeats before the others, then the longest; an
// address only in its path, never in its host or port), and only then is the text cut, before a
// word and never inside one.
struct FitCase {
  const char* name;
  std::wstring text;
  std::size_t limit;
  std::wstring fitted;
};

void PrintTo(const FitCase& c, std::ostream* out) { *out << c.name; }

class FitCauseTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitCauseTest, KeepsTheReasonAndWholeWords) {
  const FitCase& c = GetParam();
  const std::wstring fitted = ::web::FitCause(c.text, c.limit);
  EXPECT_EQ(fitted, c.fitted);
  EXPECT_LE(fitted.size(), c.limit);
}

const std::wstring kDeep = L"/tmp/quor-run-truth-Ab12Cd/" + std::wstring(150, L'd') + L"/logs";
const std::wstring kOther = L"/srv/archives/" + std::wstring(80, L'a') + L"/out.zip";
const std::wstring kFitAddress = L"https://127.0.0.1:19301";
const std::wstring kFitLongHost = L"https://updates.mirror-of-the-kavro-packages.example.org:19301";
const std::wstring kFitPackage =
    L"/kavro-desktop/1.1.0.0/linux/kavro-desktop-" + std::wstring(40, L'x') + L".sh";
const std::wstring kFitAnnounced = L" was announced with 3145791 bytes, but its answer has 3145790";

// `path` shortened in its middle to `size` characters: a third of what stays from its start.
std::wstring FitMiddle(const std::wstring& path, std::size_t size) {
  const std::size_t head = (size - 1) / 3;
  return path.substr(0, head) + L"\u2026" + path.substr(path.size() - (size - 1 - head));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FitCauseTest,
    ::testing::Values(
        FitCase{"ShortTextStays", L"cannot write the log to /a: Read-only file system", 200,
                L"cannot write the log to /a: Read-only file system"},
        FitCase{"TheHeaderExample",
                L"cannot write /home/ann/" + std::wstring(300, L'x') + L"/f: Read-only", 60,
                L"cannot write /home/ann/x\u2026" + std::wstring(22, L'x') + L"/f: Read-only"},
        // 200 exactly: the reason "No space left on device" stays whole.
        FitCase{"ThePathGivesWayToTheReason",
                L"The archive " + kDeep + L"/out.zip could not be written: No space left on device",
                200,
                L"The archive " + kDeep.substr(0, 47) + L"\u2026" +
                    (kDeep + L"/out.zip").substr((kDeep + L"/out.zip").size() - 94) +
                    L" could not be written: No space left on device"},
        // Two paths: the longer one goes first, the shorter one stays when that is enough.
        FitCase{"TheLongestPathGoesFirst",
                L"The file " + kDeep + L" could not be added to " + kOther + L": No space", 170,
                L"The file " + kDeep.substr(0, 8) + L"\u2026" + kDeep.substr(kDeep.size() - 17) +
                    L" could not be added to " + kOther + L": No space"},
        // An address keeps its scheme, host and port; its path gives way.
        FitCase{"AnAddressKeepsItsHostAndPort",
                L"Error downloading https://127.0.0.1:8443/" + std::wstring(120, L'p') +
                    L"/kavro.sh: Read timeout",
                80,
                L"Error downloading https://127.0.0.1:8443/" + std::wstring(7, L'p') + L"\u2026" +
                    std::wstring(8, L'p') + L"/kavro.sh: Read timeout"},
        FitCase{"AnAddressWithoutAPathStaysWhole",
                L"Error downloading " + kFitLongHost + L": " + std::wstring(30, L'r') + L" " +
                    std::wstring(30, L'r'),
                120,
                L"Error downloading " + kFitLongHost + L": " + std::wstring(30, L'r') + L"\u2026"},
        // The run's failure line in each language: the path the reason repeats goes first, then
        // the address's own path; its host and port stay whole.
        FitCase{"EnglishRepeatedPathFirst",
                L"File download at address " + kFitAddress + kFitPackage + L" failed: the file " +
                    kFitPackage + kFitAnnounced,
                200,
                L"File download at address " + kFitAddress + FitMiddle(kFitPackage, 49) +
                    L" failed: the file " + FitMiddle(kFitPackage, 24) + kFitAnnounced},
        FitCase{"EnglishRepeatEnough",
                L"File download at address " + kFitAddress + kFitPackage + L" failed: the file " +
                    kFitPackage + kFitAnnounced,
                250,
                L"File download at address " + kFitAddress + kFitPackage + L" failed: the file " +
                    FitMiddle(kFitPackage, 37) + kFitAnnounced},
        FitCase{"RussianRepeatedPathFirst",
                L"Скачать файл по адресу " + kFitLongHost + kFitPackage + L" не удалось: файл " +
                    kFitPackage + L" короче, чем объявил HEAD: 3145790 из 3145791 байт",
                220,
                L"Скачать файл по адресу " + kFitLongHost + FitMiddle(kFitPackage, 43) +
                    L" не удалось: файл " + FitMiddle(kFitPackage, 24) +
                    L" короче, чем объявил HEAD: 3145790 из 3145791 байт"},
        FitCase{"KazakhAddressFirst",
                kFitAddress + kFitPackage + L" мекенжайындағы файлды жүктеу сәтсіз аяқталды: " +
                    kFitPackage + L" файлы үшін жауап 3145791 байттан асады",
                180,
                kFitAddress + FitMiddle(kFitPackage, 47) +
                    L" мекенжайындағы файлды жүктеу сәтсіз аяқталды: " +
                    FitMiddle(kFitPackage, 24) + L" файлы үшін жауап 3145791 байттан асады"},
        FitCase{"KazakhIPv6Address",
                L"https://[::1]:19301" + kFitPackage +
                    L" мекенжайындағы файлды жүктеу сәтсіз аяқталды: байланыс үзілді",
                120,
                L"https://[::1]:19301" + FitMiddle(kFitPackage, 39) +
                    L" мекенжайындағы файлды жүктеу сәтсіз аяқталды: байланыс үзілді"},
        // No path to shorten: the text ends before the first word that does not fit.
        FitCase{"WordsAreNeverCutInTwo",
                L"the package printed more than the install log takes, of which 64 MiB stayed", 50,
                L"the package printed more than the install log\u2026"},
        FitCase{"OneWordLongerThanTheLimit", std::wstring(30, L'w'), 10,
                std::wstring(9, L'w') + L"\u2026"}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

// The line carries the recorded cause in the user's terms: never the scope of the record that
// gave it, nor a tag of the code at its start; a bracket that is part of the text stays.
TEST(RunFailureLineTest, TheCauseNamesNoCode) {
  using quor::shared::setup::web::ErrorInfo;
  using quor::shared::setup::web::ErrorTypes;
  struct Case {
    const char* name;
    std::string scope;
    std::wstring record;     // the last ERROR record's text
    std::string errorText;   // the error page's own text
    bool withCause = false;  // the configuration's failure, with the recorded cause
    std::string line;        // before " (error type N); log: "
  };
  const std::vector<Case> cases = {
      {"a scope", "Entry::Analyze", L"the package's installer was ended by signal 9", "", false,
       "web-installer: the package's installer was ended by signal 9"},
      {"a tag after a scope", "DownloadManager::DownloadFile",
       L"[DownloadFile] File download at address https://h/r.json failed: HTTP status 404", "",
       false, "web-installer: File download at address https://h/r.json failed: HTTP status 404"},
      {"a bracket that is no tag", "Impl::Connect", L"[::1]:8443 refused the connection", "", false,
       "web-installer: [::1]:8443 refused the connection"},
      {"a tag in the error's own text", "Stage::Run", L"something else",
       "[HTTP] connection error: Read timeout", false,
       "web-installer: connection error: Read timeout"},
      {"the configuration's cause", "Helper::GetConfigByPath",
       L"Cannot read config 'c.json': No such file or directory", "", true,
       "web-installer: the configuration that --config_path names could not be had: cannot read "
       "config 'c.json': No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::web::ResetRunEndForTesting();
    ::web::ForgetRecordedCause();
    ::web::NoteErrorRecord(c.scope, c.record);
    if (c.withCause) {
      ::web::NoteRunFailureWithCause(L"the configuration that --config_path names could not be had",
                                     1);
    } else {
      ::web::NoteRunFailure(ErrorInfo{ErrorTypes::GetVersionFailed, c.errorText, {}, {}});
    }
    const std::string written = RunEndLine(2);
    EXPECT_EQ(written.rfind(
                  c.line + (c.withCause ? " (error type 1); log: " : " (error type 21); log: "), 0),
              0u)
        << written;
  }
  ::web::ResetRunEndForTesting();
}

}  // namespace
