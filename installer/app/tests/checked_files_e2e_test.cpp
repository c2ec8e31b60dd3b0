// The built web-installer against what a user or a killed run leaves in the way: a FIFO, a device
// or a link where it reads a file (the offline archive, the package and the versions file in the
// work folder; a silent run reads no settings file, whose reader desktop_settings' tests hold to
// the same), an install path that is no folder, a package that fails
// without a word, and stops while an archive is written or unpacked. Each node is made in the
// test's own folder; each run's limit only ends a hang.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "installer/app/tests/program_run.h"
#include "installer/stages/tests/unnamed_file.h"
#include "installer/app/tests/update_server_harness.h"
#include "installer/app/tests/users_line.h"

// A namespace of its own: the unity build joins this file's anonymous namespace with others'.
namespace checked_files_e2e {
namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;
using quor::Process;

constexpr char kPackageFile[] = "kavro-desktop.sh";
constexpr char kPackageGet[] = "GET /kavro-desktop/1.1.0.0/linux/kavro-desktop.sh ";

// What stands at a path instead of a file: made by the test in its own folder.
enum class Node { Fifo, LinkToFifo, LinkToDevZero, File, DanglingLink, LinkLoop, HundredGigabytes };

void Make(Node node, const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::error_code ignored;
  fs::remove(path, ignored);
  switch (node) {
    case Node::Fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
      break;
    case Node::LinkToFifo:
      ASSERT_EQ(::mkfifo((path + ".fifo").c_str(), 0600), 0) << path;
      fs::create_symlink(path + ".fifo", path);
      break;
    case Node::LinkToDevZero:
      fs::create_symlink("/dev/zero", path);
      break;
    case Node::File:
      WriteFile(path, "a file");
      break;
    case Node::DanglingLink:
      fs::create_symlink(path + ".nowhere", path);
      break;
    case Node::LinkLoop:
      fs::create_symlink(path, path);
      break;
    case Node::HundredGigabytes:
      // Sparse: no disk, but a reader that read it would not end within the test.
      WriteFile(path, "a file");
      ASSERT_EQ(::truncate(path.c_str(), 100ll << 30), 0) << path;
      break;
  }
}

// The files below `folder` whose names start so, in path order.
std::vector<std::string> NamedLike(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().rfind(prefix, 0) == 0) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Waits (within a limit that only ends a hang) until a file below `folder` starts so; its path.
std::optional<std::string> AwaitNamedLike(const std::string& folder, const std::string& prefix) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < limit) {
    const std::vector<std::string> found = NamedLike(folder, prefix);
    if (!found.empty()) return found.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// The product of the test: tests that run at once never share a product's lock.
std::string Product() {
  std::string name = TestName();
  for (char& c : name) {
    if (c == '/') c = ' ';
  }
  return "Kavro Checked " + name;
}

// ---- The offline archive given on the command line ------------------------------------------

struct ArchiveCase {
  const char* name;
  std::function<std::string(const InstallerSandbox&)> make;  // the path to give
  std::string kind;
  std::string ru_kind;  // as a Russian run names it
};
void PrintTo(const ArchiveCase& c, std::ostream* out) { *out << c.name; }

class OfflineArchiveKindTest : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(OfflineArchiveKindTest, IsRefusedAtOnceWithItsKindNamed) {
  const ArchiveCase& c = GetParam();
  InstallerSandbox box(Product());
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  const std::string archive = c.make(box);
  for (const std::string lang : {"en", "ru"}) {
    SCOPED_TRACE(lang);
    std::string out, err;
    const int code = box.RunInstallerCapturing(
        {"--silent", "--lang=" + lang, "--config_path=" + box.WriteConfig(server.Domain()),
         "--offline_archive=" + archive},
        out, err);
    EXPECT_EQ(code, 2) << err;
    const std::string words = lang == "en"
                                  ? " cannot be opened: not a regular file (" + c.kind + ")"
                                  : " не удаётся открыть: не обычный файл (" + c.ru_kind + ")";
    const std::string line =
        (lang == "en" ? "Offline archive " : "Офлайн-архив ") + archive + words;
    // The archive's path may lose its middle in the line, never a word.
    EXPECT_TRUE(ShowsWithMiddlesLeftOut(ShownCause(err), line)) << err;
    EXPECT_TRUE(ShownCause(err).ends_with(words)) << err;
    EXPECT_FALSE(fs::exists(box.Package().record));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OfflineArchiveKindTest,
    ::testing::Values(
        ArchiveCase{"Fifo",
                    [](const InstallerSandbox& box) {
                      Make(Node::Fifo, box.Root() + "/archive.zip");
                      return box.Root() + "/archive.zip";
                    },
                    "a FIFO", "именованный канал"},
        ArchiveCase{"LinkToFifo",
                    [](const InstallerSandbox& box) {
                      Make(Node::LinkToFifo, box.Root() + "/archive.zip");
                      return box.Root() + "/archive.zip";
                    },
                    "a FIFO", "именованный канал"},
        ArchiveCase{"DevZero", [](const InstallerSandbox&) { return std::string("/dev/zero"); },
                    "a character device", "символьное устройство"},
        ArchiveCase{"LinkToDevZero",
                    [](const InstallerSandbox& box) {
                      Make(Node::LinkToDevZero, box.Root() + "/archive.zip");
                      return box.Root() + "/archive.zip";
                    },
                    "a character device", "символьное устройство"},
        ArchiveCase{"Folder", [](const InstallerSandbox& box) { return box.Root() + "/records"; },
                    "a folder", "папка"}),
    [](const ::testing::TestParamInfo<ArchiveCase>& info) { return info.param.name; });

// ---- What stands at a name the run reads in its work folder ---------------------------------

constexpr char kDebFile[] = "kavro-desktop.deb";
constexpr char kDebGet[] = "GET /kavro-desktop/1.1.0.0/linux/kavro-desktop.deb ";
const std::string kDebBytes = MakeBytes(5000, 7);

// The rules, the package and the optional .deb that a run on a dpkg system downloads beside it.
void PublishWithDeb(UpdateServer& server, const InstallerSandbox& box) {
  server.PublishRules("kavro-desktop");
  server.PublishPackage("kavro-desktop", kPackageFile, MakePackage(box.Package()));
  server.PublishPackage("kavro-desktop", kDebFile, kDebBytes);
}

// The configuration with the shipped one's optional .deb entry back, at the published name.
std::string ConfigWithDeb(const InstallerSandbox& box, const UpdateServer& server) {
  return box.WriteConfig(server.Domain(),
                         "deb = [t for t in json.load(open(sys.argv[1], encoding='utf-8'))"
                         "['AppSettings'][0]['SetupSettings']['InstallTypes']['Types'] "
                         "if t['PackageType'] == 'deb'][0]\n"
                         "deb['Url'] = '/linux/kavro-desktop.deb'\n"
                         "deb['Size'] = 5000\n"
                         "app['SetupSettings']['InstallTypes']['Types'].append(deb)\n");
}

// Where a run puts its files below its log folder, relative to it: learnt once from a whole
// install in a sandbox of its own.
struct WorkNames {
  std::string package;   // the package's final name
  std::string deb;       // the optional .deb's
  std::string versions;  // the versions file
};

const WorkNames& LearnWorkNames() {
  static const WorkNames names = [] {
    WorkNames learnt;
    InstallerSandbox box("Kavro Checked Work");
    UpdateServer server;
    EXPECT_TRUE(server.Started());
    PublishWithDeb(server, box);
    EXPECT_EQ(box.RunInstaller({"--config_path=" + ConfigWithDeb(box, server)}), 0)
        << box.LogText("-events.log");
    const auto relative = [&](const std::string& suffix) {
      const std::vector<std::string> found = InstallerSandbox::FilesEndingWith(box.Logs(), suffix);
      EXPECT_EQ(found.size(), 1u) << suffix << "\n" << Joined(found) << box.LogText("-events.log");
      return found.empty() ? std::string()
                           : fs::path(found.front()).lexically_relative(box.Logs()).string();
    };
    learnt.package = relative(std::string("/") + kPackageFile);
    learnt.deb = relative(std::string("/") + kDebFile);
    learnt.versions = relative("/kavro-desktop.json");
    return learnt;
  }();
  return names;
}

struct WorkCase {
  const char* name;
  std::string WorkNames::*where;
  Node node;
};
void PrintTo(const WorkCase& c, std::ostream* out) { *out << c.name; }

class WorkFolderKindTest : public ::testing::TestWithParam<WorkCase> {};

// A wrong kind in the work folder is as good as a missing file, and so is a file larger than the
// server announced: the run downloads again without reading it, puts the file in the entry's
// place (never writing through it) and installs.
TEST_P(WorkFolderKindTest, IsReplacedAndTheRunInstalls) {
  const WorkCase& c = GetParam();
  const std::string relative = LearnWorkNames().*c.where;
  ASSERT_FALSE(relative.empty());
  InstallerSandbox box("Kavro Checked Work");
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  PublishWithDeb(server, box);
  const std::string node = box.Logs() + "/" + relative;
  Make(c.node, node);
  std::string out, err;
  EXPECT_EQ(box.RunInstallerCapturing({"--silent", "--config_path=" + ConfigWithDeb(box, server)},
                                      out, err),
            0)
      << err << box.LogText("-events.log");
  EXPECT_TRUE(fs::exists(box.Package().record)) << "the package ran";
  const std::string log = Joined(server.AccessLog());
  if (c.where == &WorkNames::package) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(node))) << node;
    EXPECT_EQ(quor::testing::ReadFileBytes(node), MakePackage(box.Package()));
    EXPECT_EQ(CountOf(log, kPackageGet), 1u) << log;
  }
  if (c.where == &WorkNames::deb) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(node))) << node;
    EXPECT_EQ(quor::testing::ReadFileBytes(node), kDebBytes);
    EXPECT_EQ(CountOf(log, kDebGet), 1u) << log;
  }
  // A file larger than the server announced was judged by its size, not read.
  if (c.node == Node::HundredGigabytes && c.where != &WorkNames::versions) {
    EXPECT_EQ(
        CountOf(box.LogText("-events.log"), node + " holds 107374182400 bytes, more than the"), 1u)
        << box.LogText("-events.log");
  }
  // The target of a link stays as it was.
  if (c.node == Node::LinkToFifo) {
    struct stat target {};
    EXPECT_EQ(::lstat((node + ".fifo").c_str(), &target), 0);
    EXPECT_TRUE(S_ISFIFO(target.st_mode));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, WorkFolderKindTest,
    ::testing::Values(
        WorkCase{"PackageFifo", &WorkNames::package, Node::Fifo},
        WorkCase{"PackageLinkToDevZero", &WorkNames::package, Node::LinkToDevZero},
        WorkCase{"PackageLinkToFifo", &WorkNames::package, Node::LinkToFifo},
        WorkCase{"DebFifo", &WorkNames::deb, Node::Fifo},
        WorkCase{"DebLinkToDevZero", &WorkNames::deb, Node::LinkToDevZero},
        WorkCase{"PackageHundredGigabytes", &WorkNames::package, Node::HundredGigabytes},
        WorkCase{"DebHundredGigabytes", &WorkNames::deb, Node::HundredGigabytes},
        WorkCase{"VersionsFifo", &WorkNames::versions, Node::Fifo},
        WorkCase{"VersionsLinkToDevZero", &WorkNames::versions, Node::LinkToDevZero},
        WorkCase{"VersionsHundredGigabytes", &WorkNames::versions, Node::HundredGigabytes}),
    [](const ::testing::TestParamInfo<WorkCase>& info) { return info.param.name; });

// ---- The install path -----------------------------------------------------------------------

struct InstallPathCase {
  const char* name;
  Node node;
  std::string words;
  std::string below = "";  // the install path below the node, else the node itself
};
void PrintTo(const InstallPathCase& c, std::ostream* out) { *out << c.name; }

class InstallPathKindTest : public ::testing::TestWithParam<InstallPathCase> {};

TEST_P(InstallPathKindTest, IsRefusedBeforeThePackageIsFetched) {
  const InstallPathCase& c = GetParam();
  InstallerSandbox box(Product());
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  server.PublishRules("kavro-desktop");
  server.PublishPackage("kavro-desktop", kPackageFile, MakePackage(box.Package()));
  const std::string path = box.Root() + "/target";
  Make(c.node, path);
  std::string out, err;
  EXPECT_EQ(
      box.RunInstallerCapturing({"--silent", "--config_path=" + box.WriteConfig(server.Domain()),
                                 "--install_path=" + path + c.below},
                                out, err),
      2)
      << err;
  const std::string line = c.below.empty() ? "the install path " + path + " is " + c.words
                                           : "the install path " + path + c.below + " lies below " +
                                                 path + ", which is " + c.words;
  // The paths may lose their middles in the line, never a word.
  EXPECT_NE(err.find(" (error type 7); log: "), std::string::npos) << err;
  EXPECT_TRUE(ShowsWithMiddlesLeftOut(ShownCause(err), line)) << err;
  EXPECT_TRUE(
      ShownCause(err).ends_with(c.below.empty() ? " is " + c.words : ", which is " + c.words))
      << err;
  // Only the rules the version check reads come before the install path is judged: no package,
  // no hash file.
  for (const std::string& request : server.AccessLog()) {
    EXPECT_EQ(request.rfind("GET /rules/", 0), 0u) << Joined(server.AccessLog());
  }
  EXPECT_FALSE(fs::exists(box.Package().record));
  // What was there stays.
  struct stat after {};
  EXPECT_EQ(::lstat(path.c_str(), &after), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, InstallPathKindTest,
    ::testing::Values(
        InstallPathCase{"File", Node::File, "not a folder (a regular file)"},
        InstallPathCase{"Fifo", Node::Fifo, "not a folder (a FIFO)"},
        InstallPathCase{"LinkToDevZero", Node::LinkToDevZero, "not a folder (a character device)"},
        InstallPathCase{"DanglingLink", Node::DanglingLink, "a symbolic link to nothing"},
        InstallPathCase{"LinkLoop", Node::LinkLoop,
                        "not usable: too many levels of symbolic links"},
        InstallPathCase{"BelowAFile", Node::File, "not a folder (a regular file)", "/sub"},
        InstallPathCase{"BelowAFifo", Node::Fifo, "not a folder (a FIFO)", "/sub/dir"}),
    [](const ::testing::TestParamInfo<InstallPathCase>& info) { return info.param.name; });

// ---- A package that fails without a word ----------------------------------------------------

TEST(PackageResultE2eTest, ASilentExitCodeIsNamedInTheLine) {
  InstallerSandbox box(Product());
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  server.PublishRules("kavro-desktop");
  server.PublishPackage("kavro-desktop", kPackageFile, "#!/bin/sh\nexit 7\n");
  std::string out, err;
  EXPECT_EQ(box.RunInstallerCapturing(
                {"--silent", "--config_path=" + box.WriteConfig(server.Domain())}, out, err),
            2);
  EXPECT_NE(err.find("the package's installer ended with exit code 7 (error type 22); log: "),
            std::string::npos)
      << err;
  EXPECT_NE(box.LogText("-events.log").find("the package's installer ended with exit code 7"),
            std::string::npos);
}

// ---- Stops and kills while an archive is written or unpacked --------------------------------

class ArchiveTemporariesTest : public ::testing::Test {
 protected:
  // A package of about 48 MB, so that writing and unpacking take a while.
  void SetUp() override {
    ASSERT_TRUE(server.Started());
    fs::create_directories(box.Root() + "/out");
    PackageScript script = box.Package();
    script.payload = 48u << 20;
    server.PublishRules("kavro-desktop");
    server.PublishPackage("kavro-desktop", kPackageFile, MakePackage(script), true, false);
    server.PublishRepositoryFile("kavro-desktop", "deb", "Packages", "Package: kavro\n");
  }

  Process StartCreation() {
    return box.StartInstaller({"--config_path=" + box.WriteConfig(server.Domain()),
                               "--create_offline_archive=" + archive, "--offline_package_type",
                               "deb"});
  }

  // The run's staging and unpack folder below the log folder, when it is there.
  std::vector<std::string> Staged() const {
    std::vector<std::string> found;
    for (const std::string& folder : NamedLike(box.Logs(), "offline_archive")) {
      if (!fs::is_empty(folder)) found.push_back(folder);
    }
    return found;
  }

  // The user's own files beside the target, whatever they are named like; their paths, sorted.
  std::vector<std::string> UsersFilesBeside() const {
    for (const char* name : {".kavro.zip.ABCDEF", ".kavro.zip.backup", ".kavro.zip.sha256"}) {
      WriteFile(box.Root() + "/out/" + name, std::string("the user's ") + name);
    }
    return NamedLike(box.Root() + "/out", ".");
  }

  InstallerSandbox box{Product()};
  UpdateServer server;
  std::string archive = box.Root() + "/out/kavro.zip";
};

TEST_F(ArchiveTemporariesTest, AStopWhileTheArchiveIsWrittenLeavesNothingBesideIt) {
  const std::vector<std::string> users = UsersFilesBeside();
  // On a loaded machine the writing may end before the signal lands: such a try (the archive
  // whole in its place) says nothing of a stop while it is written, so the stop is tried again.
  // Whichever way a try ends, nothing new stays beside the target and nothing of the user's goes.
  bool stopped_while_written = false;
  for (int attempt = 0; attempt < 5 && !stopped_while_written; ++attempt) {
    SCOPED_TRACE(attempt);
    WriteFile(archive, "the archive made last time");
    Process run = StartCreation();
    // The new archive has no name until it is whole: it is found among the run's descriptors.
    ASSERT_TRUE(AwaitUnnamedFile(run.Pid(), box.Root() + "/out", 1));
    ASSERT_EQ(::kill(run.Pid(), SIGTERM), 0);
    const int code = InstallerSandbox::Finish(run);
    EXPECT_EQ(Joined(NamedLike(box.Root() + "/out", ".")), Joined(users));
    stopped_while_written = code == 143;
    if (stopped_while_written) {
      EXPECT_TRUE(ReadFile(archive) == "the archive made last time");
      EXPECT_EQ(Joined(Staged()), "") << "the creation's downloads go too";
    } else {
      EXPECT_EQ(code, 0);
    }
  }
  EXPECT_TRUE(stopped_while_written) << "every stop came after the archive was whole";
}

TEST_F(ArchiveTemporariesTest, AKillWhileTheArchiveIsWrittenLeavesNoNameAndTakesNoFileOfTheUsers) {
  // The user's files of any name, a FIFO among them, stay through a kill and the next creation.
  Make(Node::Fifo, box.Root() + "/out/.kavro.zip.FIFO00");
  Make(Node::Fifo, box.Root() + "/out/.kavro.zip.web-installer-FIFO00");
  const std::vector<std::string> users = UsersFilesBeside();
  Process run = StartCreation();
  ASSERT_TRUE(AwaitUnnamedFile(run.Pid(), box.Root() + "/out", 1));
  ASSERT_EQ(::kill(run.Pid(), SIGKILL), 0);
  InstallerSandbox::Finish(run);
  EXPECT_EQ(Joined(NamedLike(box.Root() + "/out", ".")), Joined(users)) << "a kill leaves no name";
  std::string out, err;
  EXPECT_EQ(box.RunInstallerCapturing(
                {"--config_path=" + box.WriteConfig(server.Domain()),
                 "--create_offline_archive=" + archive, "--offline_package_type", "deb"},
                out, err),
            0)
      << err;
  EXPECT_TRUE(fs::is_regular_file(archive));
  EXPECT_EQ(Joined(NamedLike(box.Root() + "/out", ".")), Joined(users));
  EXPECT_EQ(box.LogText("-events.log").find("Removed the unfinished archive"), std::string::npos);
}

TEST_F(ArchiveTemporariesTest, AStopWhileTheArchiveIsUnpackedLeavesNoPartOfIt) {
  fs::create_directories(box.Root() + "/out");
  std::string out, err;
  ASSERT_EQ(box.RunInstallerCapturing(
                {"--config_path=" + box.WriteConfig(server.Domain()),
                 "--create_offline_archive=" + archive, "--offline_package_type", "deb"},
                out, err),
            0)
      << err;
  Process run = box.StartInstaller(
      {"--config_path=" + box.WriteConfig(server.Domain()), "--offline_archive=" + archive});
  ASSERT_TRUE(AwaitNamedLike(box.Logs(), ".quor-unzip-"));
  ASSERT_EQ(::kill(run.Pid(), SIGTERM), 0);
  EXPECT_EQ(InstallerSandbox::Finish(run), 143);
  EXPECT_EQ(Joined(NamedLike(box.Logs(), ".quor-unzip-")), "");
  EXPECT_EQ(Joined(Staged()), "");
  EXPECT_FALSE(fs::exists(box.Package().record));
}

}  // namespace
}  // namespace checked_files_e2e
