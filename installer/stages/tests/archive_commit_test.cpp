// A new archive's temporary and its commit: the file has no name while it is written (or, where
// the file system refuses unnamed files, a name of this program's own mark), a sweep removes
// only such names that nobody holds, and the rename into place is the run's last act, claimed
// first. Kills and stops run in death tests (child processes that really end); the files beside
// the target, the target's bytes, unzip and the child's exit status are the oracles.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "appcore/deploy/stop_signals.h"
#include "core/runtime/process_start_time.h"
#include "core/runtime/quick_exit.h"
#include "core/text/tests/support/eventually.h"
#include "core/text/tests/support/mounted.h"
#include "installer/stages/stages.h"
#include "installer/stages/tests/phase_test_support.h"
#include "installer/stages/tests/unnamed_file.h"

namespace quor::shared::setup::web::testing {
namespace {

namespace fs = std::filesystem;

const char* NamingOf(ArchiveTemporary temporary) {
  return temporary == ArchiveTemporary::kUnnamed ? "unnamed" : "named";
}

// Writes one "name: value" line on standard error at once, for the parent of a death test.
void TellParent(const std::string& name, const std::string& value) {
  const std::string line = name + ": " + value + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

// The values of the lines "name: value" a child told.
std::vector<std::string> ToldBy(const std::string& told, const std::string& name) {
  std::vector<std::string> values;
  std::istringstream lines(told);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(name + ": ")) values.push_back(line.substr(name.size() + 2));
  }
  return values;
}

// The size of the named temporary of this program's mark beside the target, once there is one.
std::optional<std::uint64_t> MarkedFileSize(const std::string& folder, const std::string& target) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    if (entry.path().filename().string().starts_with("." + target + ".web-installer-")) {
      return static_cast<std::uint64_t>(entry.file_size(ignored));
    }
  }
  return std::nullopt;
}

class ArchiveCommitTest : public appcore::testing::LogCaptureTest,
                          public ::testing::WithParamInterface<ArchiveTemporary> {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LogCaptureTest::SetUp();
    fs::create_directories(tree);
    fs::create_directories(out);
    // Files of the user beside the target, whatever they are named like.
    for (const std::string& name : UserFiles()) WriteFile(out + "/" + name, "the user's " + name);
    WriteFile(archive, "the archive made last time");
  }

  static std::vector<std::string> UserFiles() {
    return {".made.zip.ABCDEF", ".made.zip.backup", ".made.zip.sha256", ".made.zip.web-installer"};
  }

  // Every name beside the target but the target's own, sorted.
  std::vector<std::string> Beside() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) {
      if (entry.path().filename() != "made.zip") names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // A tree large enough that its writing takes a while.
  void FillTree(int files, std::size_t size) {
    for (int i = 0; i < files; ++i) {
      WriteFile(tree + "/part-" + std::to_string(i) + ".bin", MakeBytes(size, i + 1));
    }
  }

  bool Add(ArchiveTemporary temporary) {
    return CreateArchiveStage::AddDirectoryToArchive(tree, archive, &cause, temporary);
  }

  // True when unzip finds the archive whole, with every part of the tree.
  bool WholeArchive(int files) const {
    std::string listing;
    if (RunTool({"/usr/bin/unzip", "-tqq", archive}, &listing) != 0) return false;
    RunTool({"/usr/bin/unzip", "-Z1", archive}, &listing);
    return std::count(listing.begin(), listing.end(), '\n') == files;
  }

  // Two creations of the archive at once, each on a thread of its own; `meanwhile` runs on this
  // thread, again and again, until both have ended.
  struct Creation {
    bool made = false;
    std::wstring cause;
  };
  std::array<Creation, 2> CreateTwiceAtOnce(
      ArchiveTemporary temporary,
      const std::function<void()>& meanwhile = [] { std::this_thread::yield(); }) {
    std::atomic<int> ready{0};
    std::atomic<int> ended{0};
    std::array<Creation, 2> creations;
    std::vector<std::thread> threads;
    for (Creation& creation : creations) {
      threads.emplace_back([&] {
        ++ready;
        while (ready < 2) std::this_thread::yield();
        creation.made =
            CreateArchiveStage::AddDirectoryToArchive(tree, archive, &creation.cause, temporary);
        ++ended;
      });
    }
    do {
      meanwhile();
    } while (ended < 2);
    for (std::thread& thread : threads) thread.join();
    return creations;
  }

  // The parent's folder: a death test's child (the test binary started again) finds it through
  // the environment it inherits, so that both look at the same files.
  static std::string SharedFolder() {
    constexpr char kVariable[] = "QUOR_TEST_ARCHIVE_COMMIT_FOLDER";
    if (const char* given = ::getenv(kVariable)) return given;
    static TempDir* const own = new TempDir;  // outlives every test of the binary
    const std::string folder =
        own->Path() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder);
    ::setenv(kVariable, folder.c_str(), 1);
    return folder;
  }
  void TearDown() override {
    ::unsetenv("QUOR_TEST_ARCHIVE_COMMIT_FOLDER");
    LogCaptureTest::TearDown();
  }

  std::string base = SharedFolder();
  std::string tree = base + "/tree";
  std::string out = base + "/out";
  std::string archive = out + "/made.zip";
  std::wstring cause;
};

// A name of this program's mark whose maker is gone: this pid with another start time.
std::string GoneMakersName(const std::string& random) {
  return ".made.zip.web-installer-" + std::to_string(::getpid()) + "-" +
         std::to_string(ProcessStartTime(::getpid()) + 1) + "-" + random;
}

// The sweep takes this program's named temporaries whose maker is gone and that nobody holds,
// and nothing else: not the user's files of any name, not a FIFO or a held file of the mark, not
// an older run's name made since the machine started (nothing proves its maker gone).
TEST_P(ArchiveCommitTest, ACreationRemovesOnlyTheUnheldTemporariesOfItsOwnMark) {
  FillTree(3, 1000);
  const std::string killed = GoneMakersName("Ab12Cd");
  const std::string held_name = GoneMakersName("Held00");
  const std::string fifo = GoneMakersName("Fifo00");
  WriteFile(out + "/" + killed, "a killed run's");
  WriteFile(out + "/" + held_name, "a running creation's");
  WriteFile(out + "/.made.zip.web-installer-Older0", "an older run's");
  ASSERT_EQ(::mkfifo((out + "/" + fifo).c_str(), 0600), 0);
  const int held = ::open((out + "/" + held_name).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  EXPECT_TRUE(Add(GetParam())) << ToUtf8(cause);
  ::close(held);
  EXPECT_TRUE(WholeArchive(3));
  std::vector<std::string> kept = UserFiles();
  kept.push_back(fifo);
  kept.push_back(held_name);
  kept.push_back(".made.zip.web-installer-Older0");
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Beside(), kept);
  EXPECT_EQ(Log().Count(L"Removed the unfinished archive " + WideText(out + "/" + killed)), 1u);
}

// Two creations of one archive at once, where unnamed files are refused: neither sweeps the
// other's live temporary, both end with the whole archive in place, nothing beside it.
TEST_F(ArchiveCommitTest, TwoCreationsAtOnceOnAFileSystemWithoutUnnamedFilesBothEndTruly) {
  constexpr int kFiles = 6;
  constexpr int kRounds = 10;
  FillTree(kFiles, 64u << 10);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const Creation& creation : CreateTwiceAtOnce(ArchiveTemporary::kNamed)) {
      EXPECT_TRUE(creation.made) << ToUtf8(creation.cause);
    }
    EXPECT_TRUE(WholeArchive(kFiles));
    EXPECT_EQ(Beside(), UserFiles());
  }
}

// Two creations of one archive at once on a real FAT file system, with the system's calls: FAT
// refuses unnamed files, so both write named temporaries. In every round each ends with the whole
// archive made (never a false "File exists"), nothing is left beside it, and whatever a reader
// found at the target meanwhile was the old archive or a whole new one (unzip's word).
TEST_F(ArchiveCommitTest, TwoCreationsAtOnceOnFatBothEndTrulyAndTheTargetIsAlwaysWhole) {
  testing_support::Mounted fat(testing_support::FatImage{.megabytes = 16});
  SKIP_UNLESS_MOUNTED(fat);
  SCOPED_TRACE(fat.How());
  out = fat.Point() + "/out";
  archive = out + "/made.zip";
  fs::create_directories(out);
  for (const std::string& name : UserFiles()) WriteFile(out + "/" + name, "the user's " + name);
  WriteFile(archive, "the archive made last time");
  constexpr int kFiles = 6;
  constexpr int kRounds = 8;
  FillTree(kFiles, 64u << 10);
  std::set<std::string> seen;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A reader of the target while both write and name. Over FUSE a rename over a file leaves
    // the name missing for an instant (fusefat and bindfs alike); what is found must be whole.
    const auto read = [&] {
      std::ifstream target(archive, std::ios::binary);
      if (target) seen.insert(std::string(std::istreambuf_iterator<char>(target), {}));
    };
    for (const Creation& creation : CreateTwiceAtOnce(ArchiveTemporary::kUnnamed, read)) {
      EXPECT_TRUE(creation.made) << ToUtf8(creation.cause);
      EXPECT_THAT(ToUtf8(creation.cause), ::testing::Not(::testing::HasSubstr("File exists")));
    }
    EXPECT_TRUE(WholeArchive(kFiles));
    EXPECT_EQ(Beside(), UserFiles());
  }
  seen.erase("the archive made last time");
  ASSERT_FALSE(seen.empty());
  for (const std::string& bytes : seen) {
    const std::string copy = base + "/seen.zip";
    WriteFile(copy, bytes);
    std::string said;
    EXPECT_EQ(RunTool({"/usr/bin/unzip", "-tqq", copy}, &said), 0)
        << "a reader found " << bytes.size() << " bytes at the target: " << said;
  }
}

// A kill while the archive is written: an unnamed temporary leaves no name; a named one leaves
// its marked name, which the next creation removes. The user's files stay through both.
TEST_P(ArchiveCommitTest, AKillWhileTheArchiveIsWrittenLeavesNoOtherNameThanItsMark) {
  constexpr int kFiles = 8;
  FillTree(kFiles, 2u << 20);
  const ArchiveTemporary temporary = GetParam();
  EXPECT_EXIT(
      {
        std::thread([this, temporary] {
          // Killed once a part is written, long before the whole.
          const bool writing = testing_support::Eventually([&] {
            const std::optional<std::uint64_t> size = temporary == ArchiveTemporary::kUnnamed
                                                          ? UnnamedFileSize(::getpid(), out)
                                                          : MarkedFileSize(out, "made.zip");
            return size && *size > (1 << 20);
          });
          if (writing) ::kill(::getpid(), SIGKILL);
          TellParent("gave up", "the writing was never seen");
          ::_exit(90);
        }).detach();
        Add(temporary);
        TellParent("written", "before the kill");
        ::_exit(91);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  EXPECT_EQ(ReadFile(archive), "the archive made last time");
  const std::vector<std::string> beside = Beside();
  std::vector<std::string> expected = UserFiles();
  if (temporary == ArchiveTemporary::kNamed) {
    ASSERT_EQ(beside.size(), expected.size() + 1) << ::testing::PrintToString(beside);
  } else {
    EXPECT_EQ(beside, expected) << "nothing of the unnamed temporary has a name";
  }
  // The next creation goes the unnamed way, and sweeps what the killed one left of its mark.
  EXPECT_TRUE(Add(ArchiveTemporary::kUnnamed)) << ToUtf8(cause);
  EXPECT_TRUE(WholeArchive(kFiles));
  EXPECT_EQ(Beside(), expected);
}

// A stop that has claimed the run's end comes before the rename: the rename never happens, and
// the run ends 143 with the old archive and nothing beside it. At random instants, the creation
// may claim the end first instead: the run then ends 0 with the whole new archive. Nothing else.
TEST_P(ArchiveCommitTest, AStopAndTheArchivesRenameEndTheRunOneWayOnly) {
  constexpr int kFiles = 4;
  constexpr int kRuns = 8;
  FillTree(kFiles, 1u << 20);
  const ArchiveTemporary temporary = GetParam();
  std::mt19937 random(4242);
  for (int run = 0; run < kRuns; ++run) {
    // The first runs start writing only once the stop is ending the run.
    const bool after_stop = run < 2;
    const std::chrono::microseconds delay(random() % 20000);
    SCOPED_TRACE("run " + std::to_string(run) + ", " + std::to_string(delay.count()) + " us");
    WriteFile(archive, "the archive made last time");
    std::string told;
    int code = -1;
    EXPECT_EXIT(
        {
          remotehelper::StopOnSignals();
          // A temporary of the run that takes the stop a while to remove.
          const std::string noted = base + "/noted";
          fs::create_directories(noted);
          for (int i = 0; i < 3000; ++i) WriteFile(noted + "/" + std::to_string(i), "x");
          remotehelper::RemoveOnStop(noted);
          std::thread([this, temporary, after_stop] {
            if (after_stop) {
              testing_support::Eventually(
                  [this] { return Log().Count(L"stopped by signal 15") > 0; });
            }
            if (Add(temporary)) TellParent("made", "yes");
            QuickExit(0);
          }).detach();
          if (!after_stop) std::this_thread::sleep_for(delay);
          ::kill(::getpid(), SIGTERM);
          std::this_thread::sleep_for(testing_support::kHangLimit);
          ::_exit(91);
        },
        [&code](int status) {
          code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
          return code == 0 || code == 143;
        },
        ::testing::Truly([&told](const std::string& err) {
          told = err;
          return true;
        }));
    fs::remove_all(base + "/noted");
    EXPECT_EQ(Beside(), UserFiles());
    if (code == 143) {
      EXPECT_TRUE(ReadFile(archive) == "the archive made last time")
          << "a stopped run put its new archive in place\n"
          << told;
      EXPECT_EQ(ToldBy(told, "made"), std::vector<std::string>{}) << told;
    } else {
      EXPECT_TRUE(WholeArchive(kFiles));
      EXPECT_EQ(ToldBy(told, "made"), std::vector<std::string>{"yes"}) << told;
      EXPECT_FALSE(after_stop) << "the creation went on after the stop: " << told;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Namings, ArchiveCommitTest,
                         ::testing::Values(ArchiveTemporary::kUnnamed, ArchiveTemporary::kNamed),
                         [](const ::testing::TestParamInfo<ArchiveTemporary>& info) {
                           return std::string(NamingOf(info.param));
                         });

}  // namespace
}  // namespace quor::shared::setup::web::testing
