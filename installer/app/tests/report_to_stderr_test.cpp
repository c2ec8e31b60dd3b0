// The run's one line on standard error: the words that say what happened and why stay whole in
// every language, paths and addresses lose their middles first (an address never its scheme,
// host or port), a part that must be read whole (where an elevated run's logs stayed) keeps its
// paths too, and a line that is still too long runs past the limit rather than lose its cause.
#include "installer/app/report_to_stderr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "appcore/deploy/stop_signals.h"
#include "core/text/encoding.h"
#include "installer/app/tests/run_end_line.h"
#include "installer/stages/error_info.h"

namespace {

constexpr wchar_t kCut[] = L"\u2026";

TEST(RunFailureLineTest, APartKeptWholeStaysAndTheCauseIsFittedAroundIt) {
  const std::wstring folder = L"/var/tmp/kavro-elevated-AbC123";
  const std::wstring tail = L"the elevated run's logs stayed in " + folder;
  const std::wstring longFolder = L"/var/tmp/" + std::wstring(190, L'f') + L"/kavro-elevated";
  const std::wstring log = L"/h/.tmp/web-events.log";
  const std::wstring longPath = L"/home/ann/" + std::wstring(300, L'x');
  const std::wstring longCause = L"cannot open " + longPath;
  struct Case {
    const char* name;
    std::wstring what;
    std::wstring tail;   // kept whole after "; "
    std::wstring shown;  // between "web-installer: " and " (error type"
  };
  // The path keeps a third of what stays from its start and the rest from its end.
  const auto shortened = [&](std::size_t room) {
    const std::size_t keep = room - 12 - 1;  // "cannot open " and the ellipsis
    return L"cannot open " + longPath.substr(0, keep / 3) + kCut +
           longPath.substr(longPath.size() - (keep - keep / 3));
  };
  const std::vector<Case> cases = {
      {"no tail", L"the run failed", L"", L"the run failed"},
      {"a short cause", L"cannot open /u", tail, L"cannot open /u; " + tail},
      {"a cause fitted for the tail", longCause, tail,
       shortened(::web::kCauseLimit - tail.size() - 2) + L"; " + tail},
      {"a line break in the cause", L"one\ntwo", tail, L"one two; " + tail},
      {"a cause fitted without a tail", longCause, L"", shortened(::web::kCauseLimit)},
      // The folder alone is longer than the limit: it stays whole, the cause's path goes down to
      // its shortest and the line runs long.
      {"a folder longer than the limit", longCause,
       L"the elevated run's logs stayed in " + longFolder,
       shortened(12 + 24) + L"; the elevated run's logs stayed in " + longFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<::web::LinePart> parts{{c.what}};
    if (!c.tail.empty()) parts.push_back({L"; " + c.tail, false});
    const std::wstring line = ::web::RunFailureLine(parts, 1, log);
    EXPECT_EQ(line, L"web-installer: " + c.shown + L" (error type 1); log: " + log);
  }
}

// A stop that ended the wait for a package manager's tool: the line begins with the signal's
// words, whole, and names the tool that still runs by its program; only the paths of its command
// lose their middles, however long the machine's folders are.
TEST(StopLineTest, TheSignalAndTheToolThatStillRunsStayWhole) {
  using quor::remotehelper::LeftProcess;
  const std::string folder = "/tmp/" + std::string(95, 't') + "/web-installer-Xy12/kavro";
  struct Case {
    const char* name;
    int signal;
    std::vector<LeftProcess> left;
    std::wstring begins;  // the line's start, whole
    std::wstring tool;    // the program the line names, then " ... (pid P) still runs"
  };
  const std::vector<Case> cases = {
      {"dpkg after SIGTERM",
       15,
       {{4242, "dpkg", "/usr/bin/dpkg --status-fd=3 -i " + folder + "/pre2.deb", true},
        {4250, "sh", ""}},
       L"web-installer: stopped by signal 15; /usr/bin/dpkg --status-fd=3 -i /tmp/",
       L"/pre2.deb (pid 4242) still runs; whether the package gets installed is not known yet; "
       L"the package's processes 4242, 4250 still run (error type 22); log: /l/e.log"},
      {"rpm with its root after SIGINT",
       2,
       {{77, "rpm", "/usr/bin/rpm -U --root=" + folder + "/root " + folder + "/kavro-1.2.rpm",
         true}},
       L"web-installer: stopped by signal 2; /usr/bin/rpm -U --root=/tmp/",
       L"/kavro-1.2.rpm (pid 77) still runs; whether the package gets installed is not known "
       L"yet; the package's processes 77 still run (error type 22); log: /l/e.log"},
      // A tool that only prepares the database: nothing installs after it, so no outcome is
      // pending and it is no process of the package.
      {"rpmdb after SIGTERM",
       15,
       {{9, "rpmdb", "/usr/bin/rpmdb --initdb --dbpath " + folder + "/db", false}},
       L"web-installer: stopped by signal 15; /usr/bin/rpmdb --initdb --dbpath /tmp/",
       L"/db (pid 9) still runs (error type 22); log: /l/e.log"},
      {"a package's own processes after SIGHUP",
       1,
       {{5, "sh", ""}, {6, "sleep", ""}},
       L"web-installer: stopped by signal 1; the package's processes 5, 6 still run (error type "
       L"22); log: /l/e.log",
       L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring line = ::web::StopLine(c.signal, c.left, L"/l/e.log");
    EXPECT_EQ(line.rfind(c.begins, 0), 0u) << quor::ToUtf8(line);
    EXPECT_TRUE(line.ends_with(c.tool)) << quor::ToUtf8(line);
    if (c.tool.empty()) continue;
    // The command's long folder gave up its middle: the line is as short as that makes it.
    const std::size_t cause = line.size() - std::wstring_view(L"web-installer: ").size() -
                              std::wstring_view(L" (error type 22); log: /l/e.log").size();
    EXPECT_NE(line.find(kCut), std::wstring::npos) << quor::ToUtf8(line);
    EXPECT_EQ(line.find(quor::FromUtf8(folder)), std::wstring::npos) << quor::ToUtf8(line);
    EXPECT_LT(cause, ::web::kCauseLimit + 60) << quor::ToUtf8(line);
  }
}

// A failed download after a redirect from an address of 150 characters and more, in each
// language: both addresses keep their scheme, host and port, their paths give way, and the cause
// after them is whole; the line runs past the limit rather than lose a word of it.
TEST(FitCauseLanguagesTest, ARedirectsCauseStaysWholeInEveryLanguage) {
  const std::wstring from = L"https://127.0.0.1:19301/kavro-desktop/1.1.0.0/linux/" +
                            std::wstring(110, L'r') + L"/kavro-desktop.sh";
  const std::wstring to = L"https://127.0.0.1:40017";
  const std::wstring toName = L"https://no-such-mirror-of-the-kavro-packages.invalid:8443";
  struct Case {
    const char* name;
    std::wstring text;                // the record's text
    std::wstring cause;               // whole in the line
    std::vector<std::wstring> hosts;  // each whole in the line
  };
  const std::vector<Case> cases = {
      {"en closed port",
       L"File download at address " + from + L" failed: " + to + L"/m/kavro-desktop.sh" +
           L" (redirected from " + from + L"): could not establish connection",
       L"): could not establish connection",
       {L"https://127.0.0.1:19301/", to + L"/"}},
      {"en side file",
       L"File download at address " + from + L".sha256 failed: its hash could not be downloaded: " +
           to + L" (redirected from " + from + L".sha256): could not establish connection",
       L"): could not establish connection",
       {L"https://127.0.0.1:19301/", to + L" "}},
      {"ru unresolvable name",
       L"Скачать файл по адресу " + from + L" не удалось: " + toName + L"/kavro-desktop.sh" +
           L" (перенаправление с " + from + L"): не удалось найти адрес узла",
       L"): не удалось найти адрес узла",
       {L"https://127.0.0.1:19301/", toName + L"/"}},
      {"kk closed port",
       from + L" мекенжайындағы файлды жүктеу сәтсіз аяқталды: " + to + L"/kavro-desktop.sh (" +
           from + L" мекенжайынан қайта бағытталды): байланыс орнату мүмкін болмады",
       L" мекенжайынан қайта бағытталды): байланыс орнату мүмкін болмады",
       {L"https://127.0.0.1:19301/", to + L"/"}},
      {"tk unresolvable name",
       from + L" salgysyndaky faýly ýüklemek başartmady: " + toName + L"/kavro-desktop.sh (" +
           from + L" salgysyndan gönükdirildi): birikme gurup bolmady",
       L" salgysyndan gönükdirildi): birikme gurup bolmady",
       {L"https://127.0.0.1:19301/", toName + L"/"}},
      {"uz side file",
       from +
           L".sha256 manzilidagi faylni yuklab olib bo\u2018lmadi: uning xeshini yuklab olib "
           L"bo\u2018lmadi: " +
           to + L" (" + from +
           L".sha256 manzilidan qayta yo\u2018naltirildi): ulanishni "
           L"o\u2018rnatib bo\u2018lmadi",
       L" manzilidan qayta yo\u2018naltirildi): ulanishni o\u2018rnatib bo\u2018lmadi",
       {L"https://127.0.0.1:19301/", to + L" "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring fitted = ::web::FitCause(c.text, ::web::kCauseLimit);
    EXPECT_TRUE(fitted.ends_with(c.cause)) << quor::ToUtf8(fitted);
    for (const std::wstring& host : c.hosts) {
      EXPECT_NE(fitted.find(host), std::wstring::npos) << quor::ToUtf8(fitted);
    }
    // Only the addresses' paths gave way: the words between them are all still there.
    std::wstring words = fitted;
    std::wstring original = c.text;
    for (std::wstring* text : {&words, &original}) {
      for (std::size_t at = text->find(L"https://"); at != std::wstring::npos;
           at = text->find(L"https://", at)) {
        text->erase(at, text->find_first_of(L" )", at) - at);
      }
    }
    EXPECT_EQ(words, original) << quor::ToUtf8(fitted);
    EXPECT_EQ(fitted.find(from), std::wstring::npos) << quor::ToUtf8(fitted);
  }
}

// A cause too long for the line keeps its reason and the addresses it names: the paths it names
// lose their middles (a path the text repeats before the others, then the longest; an address
// only in its path, never in its host or port), and its words stay whole, past the limit if need
// be; only a runaway text is cut, before a word.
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
        FitCase{"AnAddressWithoutAPathAndTheWordsStayWhole",
                L"Error downloading " + kFitLongHost + L": " + std::wstring(30, L'r') + L" " +
                    std::wstring(30, L'r'),
                120,
                L"Error downloading " + kFitLongHost + L": " + std::wstring(30, L'r') + L" " +
                    std::wstring(30, L'r')},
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
        // No path to shorten: the words stay, past the limit.
        FitCase{"WordsStayPastTheLimit",
                L"the package printed more than the install log takes, of which 64 MiB stayed", 50,
                L"the package printed more than the install log takes, of which 64 MiB stayed"},
        // Paths go down to their shortest, and then the words still stay.
        FitCase{
            "PathsAtTheirShortestThenTheWordsStay",
            L"stopped by signal 15; " + kDeep + L"/dpkg (pid 7) still runs", 40,
            L"stopped by signal 15; " + FitMiddle(kDeep + L"/dpkg", 24) + L" (pid 7) still runs"},
        // A runaway text is cut before its last word that does not fit the ceiling.
        FitCase{"ARunawayTextIsCutBeforeAWord",
                std::wstring(::web::kLongestCause - 20, L'w') + L" runaway words and more", 10,
                std::wstring(::web::kLongestCause - 20, L'w') + L" runaway words and\u2026"},
        FitCase{"ARunawayWordIsCutAtTheCeiling", std::wstring(::web::kLongestCause + 30, L'w'), 10,
                std::wstring(::web::kLongestCause - 1, L'w') + L"\u2026"}),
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
