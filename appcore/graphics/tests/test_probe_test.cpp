// The test probe's folder: which folders it refuses, the watching thread's wake-ups, the answer
// files (checked with python3's json as the reader), and the refusal to serve a root process.
#include "appcore/graphics/test_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/graphics/controls_state.h"
#include "appcore/graphics/element.h"
#include "core/log/tests/log_test_support.h"

namespace quor::appcore {
namespace {

namespace fs = std::filesystem;
using quor::log::testing::StartChild;
using quor::log::testing::WaitChild;

// Counts the probe's wake-ups; a test waits for a number of them (the bound guards a hang).
class WakeCounter {
 public:
  // The returned closure keeps a pointer to this counter and may run on the probe's thread, so the
  // counter must outlive the probe. The tests declare it before the probe, which makes it the last
  // of the two to be destroyed.
  TestProbe::WakeFunction Function() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  // The count is a total since construction, not a number of new wake-ups, so this returns at once
  // when the total is already reached. False means ten seconds passed.
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
  }
  // Waits, from wake-up to wake-up, until the condition holds.
  bool WaitUntil(const std::function<bool()>& condition) {
    // The condition runs with mutex_ held, so it must not call Count() or anything else that locks
    // this counter. It is tried once before any waiting, then after each wake-up, and never again
    // once it was true; a condition with a side effect, such as taking a request, therefore
    // succeeds just once.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), condition);
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// A missing file reads as an empty string, so comparing the result with non-empty text also proves
// that the file exists.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the file is both created and
// closed when this returns.
void Touch(const fs::path& path) { std::ofstream(path) << ""; }

// A set, because directory iteration has no fixed order. Names starting with a dot are listed too,
// so a leftover temporary file would show in a comparison.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Gives each test a fresh probe folder of mode 0700 inside a temporary root of its own; the root
// leaves room for sibling folders, files and links outside the probe folder.
class TestProbeTest : public testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/quor-probe-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    folder_ = root_ / "probe";
    ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
    ::chmod(folder_.c_str(), 0700);
  }
  void TearDown() override {
    // The overload with an error code does not throw on a file system error, so the remaining
    // clean-up still runs.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    ::unsetenv("QUOR_TEST_PROBE_DIR");
    LogCaptureTest::TearDown();
  }

  fs::path root_;
  fs::path folder_;
};

TEST_F(TestProbeTest, RefusesAFolderThatIsNotThePrivateFolderOfTheUser) {
  const fs::path open = root_ / "open";
  const fs::path shared = root_ / "shared";
  const fs::path file = root_ / "file";
  const fs::path link = root_ / "link";
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  // The mode given to mkdir is reduced by the umask, so the wider modes of these two folders are
  // set with chmod, which ignores it.
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0770), 0);
  Touch(file);
  fs::create_directory_symlink(folder_, link);
  struct Case {
    fs::path folder;
    uid_t owner;
    std::string reason;
  };
  // Open takes the expected owner as an argument, so asking for me + 1 on a folder owned by me
  // tests the ownership rule without needing a second user.
  const uid_t me = ::geteuid();
  const Case cases[] = {
      {root_ / "missing", me, "No such file or directory"},
      {file, me, "not a directory"},
      {link, me, "not a directory"},  // even a link to a good folder
      {open, me, "its mode is not 0700"},
      {shared, me, "its mode is not 0700"},
      {folder_, me + 1, "not owned by this user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    // Cleared for each case, so the comparison below sees this folder's line alone and fails on a
    // second error line as well as on a missing one.
    Log().Clear();
    WakeCounter wakes;
    EXPECT_EQ(TestProbe::Open(c.folder.string(), wakes.Function(), c.owner), nullptr);
    const std::wstring line = L"ERROR <TestProbe::Open> Test probe folder refused: " +
                              c.folder.wstring() + L" (" +
                              std::wstring(c.reason.begin(), c.reason.end()) + L")";
    EXPECT_EQ(Log().Matching(L"ERROR"), std::vector<std::wstring>{line});
    EXPECT_EQ(wakes.Count(), 0);
  }
}

TEST_F(TestProbeTest, ARequestWakesTheWindowAndIsAnsweredWithWholeFiles) {
  WakeCounter wakes;
  auto probe = TestProbe::Open(folder_.string(), wakes.Function(), ::geteuid());
  ASSERT_NE(probe, nullptr);
  // The first frame looks once; with no request there is nothing to do until one comes.
  EXPECT_FALSE(probe->TakeRequest());
  EXPECT_FALSE(probe->TakeRequest());
  const int before = wakes.Count();

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Read before the request is made: read afterwards, it could already include this round's
    // wake-up, and the wait for woken + 1 might then wait for one that never comes.
    const int woken = wakes.Count();
    Touch(folder_ / "request");
    // A request is taken once the thread saw it; the thread wakes the window for it. (Making the
    // file may wake it twice: once when it appears and once when it is closed.)
    ASSERT_TRUE(wakes.WaitUntil([&] { return probe->TakeRequest(); }));
    // The condition above is tried before any wake-up arrives, so the request may be taken before
    // its wake-up is counted. This waits for that count to catch up.
    ASSERT_TRUE(wakes.WaitFor(woken + 1));
    EXPECT_GT(wakes.Count(), before);
    // The text differs in each round, so reading it back shows that this round's answer replaced
    // the previous file.
    const std::string png = "picture " + std::to_string(round);
    ASSERT_TRUE(probe->Answer({png, "{\"elements\": []}\n", "{\"frames\": 1}\n"}));
    EXPECT_EQ(Read(folder_ / "frame.png"), png);
    EXPECT_EQ(Read(folder_ / "elements.json"), "{\"elements\": []}\n");
    EXPECT_EQ(Read(folder_ / "window.json"), "{\"frames\": 1}\n");
    // Nothing is left aside, and the request is gone, so the next frame does nothing.
    EXPECT_EQ(Names(folder_), (std::set<std::string>{"elements.json", "frame.png", "window.json"}));
    EXPECT_FALSE(probe->TakeRequest());
  }
}

TEST_F(TestProbeTest, ARequestMadeBeforeTheProbeIsAnsweredOnTheFirstFrame) {
  Touch(folder_ / "request");
  WakeCounter wakes;
  auto probe = TestProbe::Open(folder_.string(), wakes.Function(), ::geteuid());
  ASSERT_NE(probe, nullptr);
  // Read without waiting: the wake-up for a request that is already there has to come before Open
  // returns.
  EXPECT_GE(wakes.Count(), 1);
  ASSERT_TRUE(probe->TakeRequest());
  // Without a picture (nothing could be captured) the other files still come.
  ASSERT_TRUE(probe->Answer({"", "{}\n", "{}\n"}));
  EXPECT_EQ(Names(folder_), (std::set<std::string>{"elements.json", "window.json"}));
}

TEST_F(TestProbeTest, AFileThatCannotBeWrittenIsLoggedAndTheRequestStillEnds) {
  WakeCounter wakes;
  auto probe = TestProbe::Open(folder_.string(), wakes.Function(), ::geteuid());
  ASSERT_NE(probe, nullptr);
  // A folder where the answer must go makes the rename fail.
  fs::create_directories(folder_ / "window.json" / "inside");
  Touch(folder_ / "request");
  ASSERT_TRUE(wakes.WaitUntil([&] { return probe->TakeRequest(); }));
  EXPECT_FALSE(probe->Answer({"png", "{}\n", "{}\n"}));
  // Only window.json is reported. The checks below show that one failed file neither keeps the
  // request alive, which would leave a tester waiting for it to vanish, nor stops frame.png from
  // being written.
  EXPECT_EQ(Log().Count(L"ERROR <TestProbe::Answer> Test probe could not write window.json"), 1u);
  EXPECT_FALSE(fs::exists(folder_ / "request"));
  EXPECT_FALSE(fs::exists(folder_ / ".window.json.tmp"));
  EXPECT_EQ(Read(folder_ / "frame.png"), "png");
}

// The thread ends when asked, also after its folder went away.
TEST_F(TestProbeTest, StopsWhetherOrNotItsFolderIsStillThere) {
  // The pass that removes the folder must come last, since Open needs the folder to exist. The
  // second pass also shows that a folder can be opened again after an earlier probe on it ended.
  for (const bool remove : {false, true}) {
    WakeCounter wakes;
    auto probe = TestProbe::Open(folder_.string(), wakes.Function(), ::geteuid());
    ASSERT_NE(probe, nullptr);
    if (remove) fs::remove_all(folder_);
    // The check is that this call returns; a stop that never finishes would show as a hang.
    probe.reset();
  }
}

TEST_F(TestProbeTest, TheEnvironmentTurnsItOnExceptForRoot) {
  WakeCounter wakes;
  EXPECT_EQ(TestProbe::FromEnvironment(wakes.Function()), nullptr);
  ::setenv("QUOR_TEST_PROBE_DIR", "", 1);
  EXPECT_EQ(TestProbe::FromEnvironment(wakes.Function()), nullptr);
  EXPECT_TRUE(Log().Lines().empty());
  ::setenv("QUOR_TEST_PROBE_DIR", folder_.c_str(), 1);
  // The outcome depends on who runs the tests: root must be refused with a warning, while any
  // other user gets a probe.
  if (::geteuid() == 0) {
    EXPECT_EQ(TestProbe::FromEnvironment(wakes.Function()), nullptr);
    EXPECT_EQ(Log().Matching(L"WARNING"),
              std::vector<std::wstring>{L"WARNING <TestProbe::FromEnvironment> Test probe "
                                        L"ignored: the process runs as root"});
    EXPECT_EQ(wakes.Count(), 0);
    // An ordinary user's process with the same folder of its own is served.
    ASSERT_EQ(::chown(root_.c_str(), 65534, 65534), 0);
    // Both folders change owner: the probe folder because its owner is checked, and the root above
    // it because mkdtemp made it accessible to its owner only, so the child could not reach the
    // probe folder through it.
    ASSERT_EQ(::chown(folder_.c_str(), 65534, 65534), 0);
    // A child process drops the privileges, since the test process could not take them back and
    // still needs them to clean up.
    const pid_t child = StartChild([] {
      // The group goes first: once the user ID is given up, the process may no longer change its
      // group.
      CHILD_CHECK(::setresgid(65534, 65534, 65534) == 0);
      CHILD_CHECK(::setresuid(65534, 65534, 65534) == 0);
      CHILD_CHECK(TestProbe::FromEnvironment(nullptr) != nullptr);
    });
    EXPECT_EQ(WaitChild(child), 0);
  } else {
    EXPECT_NE(TestProbe::FromEnvironment(wakes.Function()), nullptr);
  }
}

// ---- the answer files -------------------------------------------------------------------------

// Runs python3 on the file and returns what the script prints.
std::string PythonReads(const fs::path& file, const std::string& script) {
  const fs::path out = file.string() + ".out";
  // The script and the paths stand between single quotes in the shell command, so none of them may
  // contain a single quote; the scripts use double quotes throughout.
  const std::string command =
      "python3 -c '" + script + "' '" + file.string() + "' > '" + out.string() + "'";
  // The returned text matches none of the expected outputs, so a missing python3 or JSON it cannot
  // parse fails the calling test with a readable message.
  if (std::system(command.c_str()) != 0) return "python3 failed";
  return Read(out);
}

TEST_F(TestProbeTest, ElementsAreListedDepthFirstWithPathsAndStampsAsJson) {
  // The root is never stamped, so it is listed with frame 0. Siblings come out by name and not by
  // creation: Another precedes Installer although it is added later.
  Element root("/");
  Element& window = root.GetChild("Installer", 41);
  window.GetChild("Next \"quoted\" \\ back", 41);
  window.GetChild("Язык\tтаб", 40);
  root.GetChild("Another", 7).GetChild("deep", 7).GetChild("deeper", 6);
  const fs::path file = folder_ / "elements.json";
  std::ofstream(file) << ElementsJson(root, 42);
  // The unicode_escape step keeps the output ASCII whatever the locale. It also doubles
  // backslashes, so the single one in the element's name is expected as two.
  const std::string listed = PythonReads(file,
                                         "import json, sys\n"
                                         "d = json.load(open(sys.argv[1], encoding=\"utf-8\"))\n"
                                         "print(d[\"frame\"])\n"
                                         "for e in d[\"elements\"]: print(e[\"frame\"], "
                                         "e[\"path\"].encode(\"unicode_escape\").decode())");
  EXPECT_EQ(listed,
            "42\n"
            "0 /\n"
            "7 /Another\n"
            "7 /Another/deep\n"
            "6 /Another/deep/deeper\n"
            "41 /Installer\n"
            "41 /Installer/Next \"quoted\" \\\\ back\n"
            "40 /Installer/\\u042f\\u0437\\u044b\\u043a\\t\\u0442\\u0430\\u0431\n");
}

TEST_F(TestProbeTest, ElementsCarryTheFieldsTheirStateRecordHolds) {
  Element root("/");
  Element& button = root.GetChild("Install", 3);
  ui::ElementState& state = ui::ControlStateMap::TryEmplace(button);
  // Larger than 2147483647, so an ID written as a signed 32-bit number would come out negative.
  state.itemId = 3735928559u;
  state.SetText("Установить \"now\"");
  state.size = ImVec2(120.5f, 40.0f);
  // 0.1f must be written as 0.1; widened to double and printed in full it would be read back as
  // 0.10000000149011612.
  state.localPosition = ImVec2(0.1f, -2.0f);
  // JSON has no NaN, so this coordinate is expected as null, which Python shows as None, while its
  // neighbour 7 is kept.
  state.globalPosition = ImVec2(std::nanf(""), 7.0f);
  state.state = ui::kControlDisabled;
  // A false that was set is still written, whereas the Empty element below lists no checked field
  // at all: set and unset must stay distinct.
  state.checked = false;
  // A record with nothing set adds nothing.
  ui::ControlStateMap::TryEmplace(root.GetChild("Empty", 3));
  const fs::path file = folder_ / "elements.json";
  std::ofstream(file) << ElementsJson(root, 3);
  // Sorting the items makes the comparison independent of the order of the fields in the file.
  // Whole numbers must be written without a fraction, or Python would print 40.0 instead of 40.
  EXPECT_EQ(PythonReads(file,
                        "import json, sys\n"
                        "d = json.load(open(sys.argv[1], encoding=\"utf-8\"))\n"
                        "for e in d[\"elements\"]: print(ascii(sorted(e.items())))"),
            "[('frame', 0), ('path', '/')]\n"
            "[('frame', 3), ('path', '/Empty')]\n"
            "[('checked', False), ('frame', 3), ('global_position', [None, 7]), "
            "('item_id', 3735928559), ('local_position', [0.1, -2]), ('path', '/Install'), "
            "('size', [120.5, 40]), ('state', 2), "
            "('text', '\\u0423\\u0441\\u0442\\u0430\\u043d\\u043e\\u0432\\u0438\\u0442\\u044c "
            "\"now\"')]\n");
}

TEST_F(TestProbeTest, WindowFactsAreOneJsonObject) {
  // The values are positional and all different, so two swapped fields would show. The window ID
  // is expected in decimal, 0x1a00007 being 27262983; x is negative to check the sign, and the
  // first-frame time needs more than 32 bits.
  ProbeWindowFacts facts{0x1a00007,        -3,       25, 640, 560, 1280, 1120, 12, 40,
                         1765700000123456, 987654321};
  const fs::path file = folder_ / "window.json";
  std::ofstream(file) << WindowJson(facts);
  EXPECT_EQ(PythonReads(file,
                        "import json, sys\n"
                        "d = json.load(open(sys.argv[1]))\n"
                        "print(sorted(d.items()))"),
            "[('built_frames', 40), ('first_frame_monotonic_us', 987654321), "
            "('first_frame_time_us', 1765700000123456), ('framebuffer_height', 1120), "
            "('framebuffer_width', 1280), ('frames', 12), ('height', 560), ('width', 640), "
            "('window', 27262983), ('x', -3), "
            "('y', 25)]\n");
}

}  // namespace
}  // namespace quor::appcore
