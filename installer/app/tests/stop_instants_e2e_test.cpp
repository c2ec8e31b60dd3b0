// The built web-installer stopped by SIGTERM at chosen and at random instants of a creation, an
// install and an offline install: every run ends one way only, and its exit code, its log and
// its files agree. A creation ends 143 with the old archive and nothing beside it, or 0 with the
// whole new archive (unzip is the judge); an install ends 143 with the stop in its log, or 0
// installed without it. The instants are picked over the length of an unstopped run; nothing
// asserts a duration.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "installer/stages/tests/unnamed_file.h"
#include "installer/app/tests/update_server_harness.h"

namespace stop_instants_e2e {
namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;
using quor::Process;
using quor::shared::setup::web::testing::CountOf;
using Clock = std::chrono::steady_clock;

constexpr char kOldArchive[] = "the archive made last time";
// A run that SIGTERM met before its handlers were installed ends by the signal itself: the
// shell's 143 too, and it has done nothing yet.
constexpr int kKilledByTerm = 1000 + SIGTERM;

// The names in the folder, sorted.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The files below `folder` whose names start with `prefix`.
std::size_t CountNamedBelow(const std::string& folder, const std::string& prefix) {
  std::size_t count = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    count += it->path().filename().string().starts_with(prefix);
  }
  return count;
}

// The creation's staging folders below the log folder that still hold anything.
std::size_t StagedLeft(const InstallerSandbox& box) {
  std::size_t count = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(box.Logs(), error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;
    count += it->path().filename().string().starts_with("offline_archive") &&
             fs::is_directory(it->path(), ignored) && !fs::is_empty(it->path(), ignored);
  }
  return count;
}

bool WholeArchive(const std::string& archive) {
  std::string output;
  return RunTool({"/usr/bin/unzip", "-tqq", archive}, &output) == 0;
}

class StopInstantsTest : public ::testing::Test {
 protected:
  // A package of `payload` bytes past its script, and a repository file.
  void Publish(std::size_t payload) {
    ASSERT_TRUE(server.Started());
    PackageScript script = box.Package();
    script.payload = payload;
    server.PublishRules("kavro-desktop");
    server.PublishPackage("kavro-desktop", "kavro-desktop.sh", MakePackage(script), true, false);
    server.PublishRepositoryFile("kavro-desktop", "deb", "Packages", "Package: kavro\n");
  }

  // The out folder with the user's own files beside the target, and the old archive in place.
  void PrepareTarget() {
    fs::create_directories(out);
    for (const char* name : {".kavro.zip.ABCDEF", ".kavro.zip.backup", ".kavro.zip.sha256"}) {
      WriteFile(out + "/" + name, std::string("the user's ") + name);
    }
    WriteFile(archive, kOldArchive);
    beside = NamesIn(out);
  }

  Process StartCreation() {
    return box.StartInstaller({"--config_path=" + box.WriteConfig(server.Domain()),
                               "--create_offline_archive=" + archive, "--offline_package_type",
                               "deb"});
  }

  // Checks the one outcome a stopped creation may have; true when it made the archive.
  bool CheckCreation(int code) {
    EXPECT_EQ(NamesIn(out), beside) << "nothing is left beside the target, and nothing taken";
    if (code == 0) {
      EXPECT_TRUE(WholeArchive(archive)) << "an exit 0 without the whole archive";
      return true;
    }
    EXPECT_TRUE(code == 143 || code == kKilledByTerm) << code;
    EXPECT_TRUE(ReadFile(archive) == kOldArchive) << "a stopped run put its archive in place";
    EXPECT_EQ(StagedLeft(box), 0u) << "the creation's downloads go too";
    return false;
  }

  // How long an unstopped run of `start` takes, to pick instants over; the run must succeed.
  template <class Start>
  std::chrono::microseconds Span(Start start) {
    const Clock::time_point begun = Clock::now();
    Process run = start();
    EXPECT_EQ(InstallerSandbox::Finish(run), 0);
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begun);
  }

  InstallerSandbox box{"Kavro Stop Instants"};
  UpdateServer server;
  std::string out = box.Root() + "/out";
  std::string archive = out + "/kavro.zip";
  std::vector<std::string> beside;
  std::mt19937 random{20261217};
};

// SIGTERM once the new archive holds at least 98 % of its bytes (its writing's end, or the sync
// before the rename), with an old archive in place: 143 leaves the old one and nothing beside it,
// 0 has put the whole new one there; never 143 with the new archive.
TEST_F(StopInstantsTest, ASigtermAtTheEndOfTheArchivesWritingEndsOneWay) {
  constexpr std::size_t kPayload = 48u << 20;
  Publish(kPayload);
  PrepareTarget();
  constexpr int kTries = 3;
  int seen_stops = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt));
    WriteFile(archive, kOldArchive);
    Process run = StartCreation();
    const std::optional<std::uint64_t> seen = AwaitUnnamedFile(run.Pid(), out, kPayload / 100 * 98);
    ::kill(run.Pid(), SIGTERM);
    const int code = InstallerSandbox::Finish(run);
    if (!seen) {
      // The run ended before the writing was seen so far: only an unstopped end can say that.
      EXPECT_EQ(code, 0);
      continue;
    }
    ++seen_stops;
    CheckCreation(code);
  }
  EXPECT_GT(seen_stops, 0) << "no try saw the archive's writing so far";
}

// SIGTERM at random instants over a creation's whole length.
TEST_F(StopInstantsTest, ACreationStoppedAtAnyInstantEndsOneWay) {
  Publish(4u << 20);
  PrepareTarget();
  const std::chrono::microseconds span = Span([this] { return StartCreation(); });
  constexpr int kRuns = 8;
  for (int run = 0; run < kRuns; ++run) {
    const std::chrono::microseconds at(random() % (span.count() + 1));
    SCOPED_TRACE("run " + std::to_string(run) + " at " + std::to_string(at.count()) + " us");
    WriteFile(archive, kOldArchive);
    Process creation = StartCreation();
    std::this_thread::sleep_for(at);
    ::kill(creation.Pid(), SIGTERM);
    CheckCreation(InstallerSandbox::Finish(creation));
  }
}

// Checks the one outcome a stopped install may have in its sandbox: 0 installed (a stop after the
// package tool's success told as outranked by it), or 143 with the stop in its log, no success
// of the package tool read and nothing left of an unpacked archive.
void CheckInstall(const InstallerSandbox& box, int code) {
  const std::string log = box.LogText("-events.log");
  // The published package is the same for every sandbox: what it installs is in the run's own.
  const bool installed = fs::exists(box.InstallLocation() + "/bin/integrity.checked");
  if (code == 0) {
    EXPECT_TRUE(installed) << "an exit 0 without the package";
    // A stop that met the package tool still running only ends 0 when the tool then succeeded.
    EXPECT_LE(CountOf(log, "stopped by signal"),
              CountOf(log, "signal 15: the package is installed; the run ends as it succeeded"))
        << log;
    return;
  }
  EXPECT_TRUE(code == 143 || code == kKilledByTerm) << code;
  EXPECT_EQ(CountOf(log, "Installation result:"), 0u) << "a stopped run's package succeeded\n"
                                                       << log;
  if (code == 143) {
    EXPECT_EQ(CountOf(log, "stopped by signal 15"), 1u) << log;
  }
  EXPECT_EQ(CountNamedBelow(box.Logs(), ".quor-unzip-"), 0u);
  EXPECT_EQ(CountNamedBelow(box.Logs(), "offline_archive"), 0u) << "the unpack folder goes too";
}

// An install in a sandbox of its own, stopped by SIGTERM `at` after its start; it must end one
// way.
template <class Start>
void StopInstallAt(const Start& start, std::chrono::microseconds at) {
  InstallerSandbox own("Kavro Stop Instants");
  Process install = start(own);
  std::this_thread::sleep_for(at);
  ::kill(install.Pid(), SIGTERM);
  CheckInstall(own, InstallerSandbox::Finish(install));
}

// `runs` installs, each stopped at an instant drawn within `span`, the length of one whole run
// of `start`.
template <class Start>
void StopInstallsAtRandomInstants(const Start& start, std::chrono::microseconds span,
                                  std::mt19937& draw, int runs) {
  for (int run = 0; run < runs; ++run) {
    const std::chrono::microseconds at(draw() % (span.count() + 1));
    SCOPED_TRACE("run " + std::to_string(run) + " at " + std::to_string(at.count()) + " us");
    StopInstallAt(start, at);
  }
}

// One stop a test, each at its own instant over an install's whole length: the instant is drawn
// from the test's seed.
class StopInstantTest : public StopInstantsTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopInstantTest, AnInstallStoppedAtAnyInstantEndsOneWay) {
  Publish(0);
  const auto start = [this](const InstallerSandbox& in) {
    return in.StartInstaller({"--config_path=" + in.WriteConfig(server.Domain())});
  };
  const std::chrono::microseconds span = Span([&] { return start(box); });
  const std::uint32_t seed = 20261217u + static_cast<std::uint32_t>(GetParam());
  std::mt19937 draw(seed);
  const std::chrono::microseconds at(draw() % (span.count() + 1));
  SCOPED_TRACE("seed " + std::to_string(seed) + ": SIGTERM " + std::to_string(at.count()) +
               " us after the start, of " + std::to_string(span.count()) + " us");
  StopInstallAt(start, at);
}

INSTANTIATE_TEST_SUITE_P(ThirtyInstants, StopInstantTest, ::testing::Range(0, 30));

// SIGTERM at random instants over an offline install's whole length (the archive's checks, its
// unpacking and the package's run): two stops a test, each test with instants of its own seed, so
// that the eight stops run side by side rather than one after another.
class OfflineStopInstantsTest : public StopInstantsTest,
                                public ::testing::WithParamInterface<int> {};

TEST_P(OfflineStopInstantsTest, AnOfflineInstallStoppedAtAnyInstantEndsOneWay) {
  const std::uint32_t seed = 20261217u + static_cast<std::uint32_t>(GetParam());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 draw(seed);
  Publish(4u << 20);
  fs::create_directories(out);
  {
    Process creation = StartCreation();
    ASSERT_EQ(InstallerSandbox::Finish(creation), 0);
  }
  const auto start = [this](const InstallerSandbox& in) {
    return in.StartInstaller(
        {"--config_path=" + in.WriteConfig(server.Domain()), "--offline_archive=" + archive});
  };
  StopInstallsAtRandomInstants(start, Span([&] { return start(box); }), draw, 2);
}

INSTANTIATE_TEST_SUITE_P(FourSeeds, OfflineStopInstantsTest, ::testing::Range(0, 4));

}  // namespace
}  // namespace stop_instants_e2e
