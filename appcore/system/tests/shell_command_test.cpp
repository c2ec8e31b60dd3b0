// Shell command helpers against the real /bin/sh: quoted words read back unchanged, whole outputs
// and exit statuses of real commands, and the trimming of path answers.
#include "appcore/system/shell_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/system/tests/system_test_support.h"
#include "core/runtime/tests/child_test_support.h"
#include "core/text/tests/support/eventually.h"

namespace quor::appcore {
namespace {

// More than any command here prints.
constexpr std::uint64_t kOutputBound = 1 << 20;
// Longer than any command here takes: it only ends a hang.
constexpr std::chrono::minutes kNoLimit{10};

// Texts a shell must never read as anything but themselves.
const std::vector<std::string>& HostileTexts() {
  static const std::vector<std::string> texts = {
      "",
      "plain",
      "it's",
      "'",
      "''",
      "'\\''",
      "\"double\" quotes",
      "$(touch /tmp/quor-shell-quote-pwned)",
      "`touch /tmp/quor-shell-quote-pwned`",
      "$HOME ${PATH} $0 $$ $1",
      "a\nb\n",
      "\n",
      "back\\slash\\",
      "; rm -rf /tmp/quor-nothing & | > < *?[a-z]",
      "-n",
      "tab\there  two  blanks ",
      "!event ~user #comment",
      "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0 \xE2\x80\x94 \xF0\x9F\x93\x81",
  };
  return texts;
}

TEST(ShellQuoteTest, WritesEachSingleQuoteAsCloseEscapeOpen) {
  EXPECT_EQ(ShellQuote(""), "''");
  EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(ShellQuote("''"), "''\\'''\\'''");
  EXPECT_EQ(ShellQuote("a b$c"), "'a b$c'");
}

TEST(ShellQuoteTest, TheShellReadsBackEveryTextAsOneUnchangedWord) {
  ::unlink("/tmp/quor-shell-quote-pwned");
  for (const std::string& text : HostileTexts()) {
    std::int32_t status = -2;
    // printf's own escapes never apply: the text is an argument, not the format.
    EXPECT_EQ(ReadCommandOutput(("printf '%s' " + ShellQuote(text)).c_str(), kOutputBound, kNoLimit,
                                &status),
              text)
        << text;
    EXPECT_EQ(status, 0) << text;
    // One word, whatever blanks and line feeds it holds.
    EXPECT_EQ(ReadCommandOutput(("set -- " + ShellQuote(text) + "; printf %s $#").c_str(),
                                kOutputBound, kNoLimit),
              "1")
        << text;
  }
  EXPECT_NE(::access("/tmp/quor-shell-quote-pwned", F_OK), 0) << "a quoted text was run";
  // The line reaches the shell as UTF-8: bytes that are not become "?", still inside the word.
  EXPECT_EQ(ReadCommandOutput(("printf '%s' " + ShellQuote("bad \xFF\xFE'")).c_str(), kOutputBound,
                              kNoLimit),
            "bad ?\?'");
}

TEST(ReadCommandOutputTest, ReturnsTheWholeOutputByteForByte) {
  testing::TempDir dir;
  // 10,000 bytes of every value, NUL and line feed included: several reads of the pipe.
  std::string bytes;
  for (int i = 0; i < 10000; ++i) bytes += static_cast<char>((i * 7 + i / 256) & 0xFF);
  const auto file = dir.Write("bytes", bytes);
  std::int32_t status = -2;
  EXPECT_EQ(ReadCommandOutput(("cat " + ShellQuote(file.string())).c_str(), kOutputBound, kNoLimit,
                              &status),
            bytes);
  EXPECT_EQ(status, 0);
  // More than a pipe holds while the command runs, and nothing is trimmed.
  std::string lines;
  while (lines.size() < 300000) lines += "0123456789abcde\n";
  EXPECT_EQ(ReadCommandOutput("yes 0123456789abcde | head -c 300000", kOutputBound, kNoLimit),
            lines);
  EXPECT_EQ(ReadCommandOutput("printf 'a\\000b\\n\\n'", kOutputBound, kNoLimit),
            std::string("a\0b\n\n", 5));
}

TEST(ReadCommandOutputTest, StandardErrorIsNotPartOfTheOutputAndInputIsEmpty) {
  std::int32_t status = -2;
  EXPECT_EQ(ReadCommandOutput("echo out; echo err >&2; yes err | head -c 200000 >&2; cat",
                              kOutputBound, kNoLimit, &status),
            "out\n");
  EXPECT_EQ(status, 0);
}

TEST(ReadCommandOutputTest, StatusIsTheExitCodeOr128PlusTheSignal) {
  struct Case {
    const char* command;
    std::string output;
    std::int32_t status;
  };
  const Case cases[] = {
      {"true", "", 0},
      {"printf abc; exit 3", "abc", 3},
      {"exit 255", "", 255},
      {"quor-no-such-command-anywhere", "", 127},
      {"/dev/null", "", 126},
      {"printf before; kill -9 $$; printf after", "before", 137},
      {"kill -TERM $$", "", 143},
      {"kill -PIPE $$", "", 141},
      // A command of the shell's killed by a signal: the shell itself reports 128 + n.
      {"sh -c 'kill -9 $$'; exit $?", "", 137},
  };
  for (const Case& c : cases) {
    std::int32_t status = -2;
    EXPECT_EQ(ReadCommandOutput(c.command, kOutputBound, kNoLimit, &status), c.output) << c.command;
    EXPECT_EQ(status, c.status) << c.command;
    // The status is optional.
    EXPECT_EQ(ReadCommandOutput(c.command, kOutputBound, kNoLimit), c.output) << c.command;
  }
}

TEST(ReadCommandOutputTest, AnUnprivilegedShellThatCannotStartGivesMinusOneAndNoOutput) {
  testing_support::InUnprivilegedChild([] {
    // No new process for this user: the shell's process cannot be made.
    const rlimit none{0, 0};
    ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &none), 0);
    std::int32_t status = 0;
    EXPECT_EQ(ReadCommandOutput("echo never", kOutputBound, kNoLimit, &status), "");
    EXPECT_EQ(status, -1);
    EXPECT_EQ(ReadCommandOutput("echo never", kOutputBound, kNoLimit), "");
  });
}

// Waits until the file exists: the command has reached that point.
bool ShellCommandReached(const std::filesystem::path& marker) {
  return testing_support::Eventually([&] { return std::filesystem::exists(marker); });
}

// A cancel takes back the answer of the run it meets: the one it kills (with the program the
// command started, partial output and all) and one whose command answered and closed its output
// but had not ended yet. Every later run starts nothing.
TEST(ReadCommandOutputTest, ACancelTakesBackTheAnswerOfTheRunItMeets) {
  testing::TempDir dir;
  const std::string marker = (dir.path() / "reached").string();
  const std::string fifo = (dir.path() / "go-on").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string command;
    bool released_by_the_test;  // the command waits for a line on the FIFO after the cancel
    // The second may come when the cancel still finds the command's group: never 0.
    std::vector<std::int32_t> statuses;
  };
  const Case cases[] = {
      {"killed while it runs",
       "printf '/partial\\n'; : > " + ShellQuote(marker) + "; /bin/sleep 600",
       false,
       {137}},
      {"answered before the cancel, ended after it",
       "printf '/late\\n'; exec >&- 2>&-; : > " + ShellQuote(marker) + "; read line < " +
           ShellQuote(fifo),
       true,
       {-1, 137}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(marker);
    CommandCanceller canceller;
    std::string output = "not returned";
    std::int32_t status = -2;
    std::thread running([&] {
      output = ReadCommandOutput(c.command.c_str(), kOutputBound, kNoLimit, &status, &canceller);
    });
    const bool reached = ShellCommandReached(marker);
    canceller.Cancel();
    // Opened for both directions, so neither the test nor a command still on its way to the
    // FIFO (or killed before it) can block the other.
    int release = -1;
    if (c.released_by_the_test) {
      release = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
      EXPECT_EQ(::write(release, "go on\n", 6), 6);
    }
    running.join();
    if (release >= 0) ::close(release);
    ASSERT_TRUE(reached);
    EXPECT_EQ(output, "");
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), status), c.statuses.end()) << status;
    EXPECT_TRUE(canceller.IsCancelled());
  }
  std::filesystem::remove(marker);
  std::int32_t status = -2;
  EXPECT_EQ(ReadCommandOutput((": > " + ShellQuote(marker)).c_str(), kOutputBound, kNoLimit,
                              &status, nullptr),
            "");
  EXPECT_EQ(status, 0) << "a run without the canceller is not touched";
  std::filesystem::remove(marker);
  CommandCanceller cancelled;
  cancelled.Cancel();
  EXPECT_EQ(ReadCommandOutput(("printf x; : > " + ShellQuote(marker)).c_str(), kOutputBound,
                              kNoLimit, &status, &cancelled),
            "");
  EXPECT_EQ(status, -1);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "a cancelled canceller started a command";
}

// A command that prints past its caller's bound, on either stream, is ended there: the call
// returns with no output and the status of a kill, whatever the command would still print.
TEST(ReadCommandOutputTest, OutputPastTheBoundEndsTheCommand) {
  const struct {
    const char* command;
    std::int32_t status;
    std::string output;
  } cases[] = {
      {"head -c 65536 /dev/zero", 0, std::string(65536, '\0')},
      {"head -c 65537 /dev/zero", 128 + 9, ""},
      {"yes", 128 + 9, ""},
      {"yes >&2", 128 + 9, ""},
      {"yes | cat", 128 + 9, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::int32_t status = -2;
    EXPECT_EQ(ReadCommandOutput(c.command, 65536, kNoLimit, &status), c.output);
    EXPECT_EQ(status, c.status);
  }
}

// Past the bound the command goes with what it started, with or without a canceller: a program
// left in the background, its output elsewhere, is gone too.
TEST(ReadCommandOutputTest, OutputPastTheBoundEndsWhatTheCommandStarted) {
  for (const bool cancellable : {false, true}) {
    SCOPED_TRACE(cancellable ? "with a canceller" : "without a canceller");
    testing::TempDir dir;
    const std::string pid_file = (dir.path() / "pid").string();
    CommandCanceller canceller;
    std::int32_t status = -2;
    EXPECT_EQ(ReadCommandOutput(("sleep 100000 > /dev/null 2>&1 & echo $! > " +
                                 ShellQuote(pid_file) + "; exec yes")
                                    .c_str(),
                                65536, kNoLimit, &status, cancellable ? &canceller : nullptr),
              "");
    EXPECT_EQ(status, 128 + 9);
    const int grandchild = std::stoi(testing::ReadFile(pid_file));
    EXPECT_TRUE(testing::Eventually([&] { return testing::ProcessGone(grandchild); }))
        << grandchild;
  }
}

class ReadCommandOutputLogTest : public testing::LogCaptureTest {};

// A command that keeps its output open past the caller's limit is ended there with what it
// started, with or without a canceller: no output (not even what it printed first), the status of
// a kill, and a WARNING naming the command and the limit.
TEST_F(ReadCommandOutputLogTest, AtTheLimitTheCommandEndsWithWhatItStarted) {
  for (const bool cancellable : {false, true}) {
    SCOPED_TRACE(cancellable ? "with a canceller" : "without a canceller");
    testing::TempDir dir;
    const std::string pid_file = (dir.path() / "pid").string();
    const std::string command = "sleep 100000 > /dev/null 2>&1 & echo $! > " +
                                ShellQuote(pid_file + ".new") + "; mv " +
                                ShellQuote(pid_file + ".new") + " " + ShellQuote(pid_file) +
                                "; printf /partial; exec sleep 100000";
    // A loaded machine may end the command before it started the background program: the limit
    // then grows until the program was started within it, for the test to see it go.
    for (std::chrono::milliseconds limit(250); !std::filesystem::exists(pid_file); limit *= 4) {
      ASSERT_LE(limit, std::chrono::minutes(1));
      Log().Clear();
      CommandCanceller canceller;
      std::int32_t status = -2;
      EXPECT_EQ(ReadCommandOutput(command.c_str(), kOutputBound, limit, &status,
                                  cancellable ? &canceller : nullptr),
                "");
      EXPECT_EQ(status, 128 + 9);
      EXPECT_EQ(Log().Matching(L"WARNING <appcore::ReadCommandOutput>"),
                std::vector<std::wstring>{L"WARNING <appcore::ReadCommandOutput> \"" +
                                          std::wstring(command.begin(), command.end()) +
                                          L"\" is not used: it did not end within " +
                                          std::to_wstring(limit.count()) + L" ms"});
    }
    const int grandchild = std::stoi(testing::ReadFile(pid_file));
    EXPECT_TRUE(testing::Eventually([&] { return testing::ProcessGone(grandchild); }))
        << grandchild;
  }
}

TEST(StripTrailingSlashesAndNewlinesTest, TrimsOnlyTheTailAndKeepsTheRoot) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/user/chosen\n", "/home/user/chosen"},
      {"/home/user/chosen/\n", "/home/user/chosen"},
      {"/home/user/chosen/\n/\n//", "/home/user/chosen"},
      {"/home/user/chosen", "/home/user/chosen"},
      {"a\nb/c", "a\nb/c"},
      {"/", "/"},
      {"/\n", "/"},
      {"///\n\n", "/"},
      {"\n", ""},
      {"\n\n/", ""},
      {"", ""},
      {"relative/", "relative"},
      {"name \n", "name "},
  };
  for (const auto& [text, expected] : cases) {
    std::string changed = text;
    std::string& result = StripTrailingSlashesAndNewlines(changed);
    EXPECT_EQ(&result, &changed) << "not changed in place";
    EXPECT_EQ(changed, expected) << text;
  }
}

}  // namespace
}  // namespace quor::appcore
