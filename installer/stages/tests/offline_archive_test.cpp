// The offline archives in-process: creation against nginx (its JSON folder indexes, published
// side files and access log), the archive read back by unzip, zipinfo and Python's zipfile and
// json, and extraction of archives made here or forged with Python's zipfile.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/runtime/tests/claim_race.h"
#include "core/text/encoding.h"
#include "installer/stages/pipeline_context.h"
#include "installer/stages/stages.h"
#include "installer/stages/tests/failure_language.h"
#include "installer/stages/tests/phase_test_support.h"
#include "installer/stages/version_rules.h"
#include "installer/startup/program_options.h"
#include "installer/startup/tests/scoped_config.h"

namespace quor::shared::setup::web::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kPython[] = "/usr/bin/python3";
constexpr char kVersion[] = "2.0.0.0";
constexpr char kRepo[] = "upd-A/2.0.0.0/linux/";
// The repository folders list themselves as nginx's JSON; a test adds locations of its own,
// which nginx prefers (exact ones always, regular expressions when they come first).
constexpr char kListing[] =
    "    location ~ ^/[^/]+/[^/]+/linux/(deb|rpm)_repo(/|$) {\n"
    "      autoindex on;\n"
    "      autoindex_format json;\n"
    "    }\n";

std::size_t CountOf(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos;
       at = text.find(fragment, at + 1)) {
    ++count;
  }
  return count;
}

// The archive's entries as Python's zipfile reads them: "name method size" a line, sorted.
std::string Entries(const std::string& archive) {
  std::string out;
  const int code = RunTool({kPython, "-c",
                            "import sys, zipfile\n"
                            "z = zipfile.ZipFile(sys.argv[1])\n"
                            "for i in sorted(z.infolist(), key=lambda i: i.filename):\n"
                            "    print(i.filename, i.compress_type, i.file_size)\n",
                            archive},
                           &out);
  EXPECT_EQ(code, 0) << out;
  return out;
}

// A smaller file size limit for this process while it lives (it binds root too), so that writes
// past it fail with EFBIG instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : previous_(::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    rlimit small = before_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit before_{};
  sighandler_t previous_;
};

class OfflineArchiveTest : public PhaseTest {
 protected:
  void SetUp() override {
    PhaseTest::SetUp();
    nginx.emplace(extra + kListing);
    ASSERT_TRUE(nginx->Started());
  }

  // Application A: its rules, its shell package with side files, and a deb and an rpm
  // repository with nested folders.
  void PublishA() {
    nginx->Publish("rules/upd-A.json", ActiveVersions({"1.0.0.0", kVersion}), false, false);
    nginx->Publish(std::string(kRepo) + "a.sh", package, true, false);
    nginx->Publish(std::string(kRepo) + "deb_repo/Packages", "Package: a\n", false, false);
    nginx->Publish(std::string(kRepo) + "deb_repo/pool/main/a_2.0.deb", MakeBytes(70000, 3), false,
                   false);
    nginx->Publish(std::string(kRepo) + "rpm_repo/repodata/repomd.xml", "<repomd/>", false, false);
  }
  AppSettings AppA() const {
    return ServedApp(L"A", {Package(L"simple", PackageType::kSh, L"/linux/a.sh")}, nginx->Base(),
                     {L"/rules/upd-A.json"});
  }

  std::string Staging() const { return *OfflineArchiveFolder(f.options); }
  std::string Archive() const { return dir.Path() + "/out/offline.zip"; }

  // Runs the creation body with standard output and error captured.
  bool Create() {
    f.options.create_offline_archive.value = WideText(Archive());
    fs::create_directories(dir.Path() + "/out");
    CreateArchiveStage stage(f.context, context, run);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const bool result = stage.Do();
    out = ::testing::internal::GetCapturedStdout();
    err = ::testing::internal::GetCapturedStderr();
    return result;
  }
  // Runs the extraction body; true when it took the archive.
  bool Extract(const std::string& archive) {
    f.options.offline_archive.value = WideText(archive);
    OfflineArchiveStage stage(f.context, context, run);
    return stage.Do();
  }
  // The created archive unpacked by unzip into a folder of its own.
  std::string Unzipped() {
    const std::string target = dir.Path() + "/unzipped";
    fs::remove_all(target);
    std::string output;
    EXPECT_EQ(RunTool({"/usr/bin/unzip", "-q", Archive(), "-d", target}, &output), 0) << output;
    return target;
  }

  std::string extra;  // more nginx locations, set before SetUp
  std::optional<Nginx> nginx;
  RunControl run;
  std::string package = "#!/bin/sh\necho installed\n" + MakeBytes(5000, 9);
  std::string out, err;
};

TEST_F(OfflineArchiveTest, AnArchiveHoldsTheRulesTheVerifiedPackageAndTheRepositoryAllStored) {
  PublishA();
  // A second application without a shell package contributes its release JSON only.
  AppSettings b = ServedApp(L"B", {Package(L"simple", PackageType::kDeb, L"/linux/b.deb")},
                            nginx->Base(), {L"/rules/upd-A.json"});
  ScopedConfig config(Config({AppA(), b}));
  context.PackageManager = PacketManagerType::kRpm;
  f.options.offline_package_type.value = L"deb";

  ASSERT_TRUE(Create()) << err << Dump();
  EXPECT_EQ(context.Error.type, ErrorTypes::None) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(Entries(Archive()),
            "rules/upd-A.json 0 " +
                std::to_string(fs::file_size(Unzipped() + "/rules/upd-A.json")) +
                "\n"
                "rules/upd-B.json 0 " +
                std::to_string(fs::file_size(Unzipped() + "/rules/upd-B.json")) +
                "\n"
                "upd-A/master/linux/a.sh 0 " +
                std::to_string(package.size()) +
                "\n"
                "upd-A/master/linux/deb_repo/Packages 0 11\n"
                "upd-A/master/linux/deb_repo/pool/main/a_2.0.deb 0 70000\n");
  const std::string unzipped = Unzipped();
  EXPECT_EQ(ReadFile(unzipped + "/upd-A/master/linux/a.sh"), package);
  EXPECT_EQ(ReadFile(unzipped + "/upd-A/master/linux/deb_repo/pool/main/a_2.0.deb"),
            MakeBytes(70000, 3));
  // zipinfo names every entry's method: stored, none deflated.
  std::string info;
  ASSERT_EQ(RunTool({"/usr/bin/zipinfo", "-v", Archive()}, &info), 0);
  EXPECT_EQ(CountOf(info, "compression method:                             none (stored)"), 5u)
      << info;
  EXPECT_EQ(CountOf(info, "deflated"), 0u);

  // The release JSON as Python reads it: the members in order, the date as written.
  std::string json;
  ASSERT_EQ(RunTool({kPython, "-c",
                     "import json, sys, re\n"
                     "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                     "(v, r), = d.items()\n"
                     "print(v, list(r), r['download_path'], r['rules'], r['status'])\n"
                     "print(bool(re.fullmatch(r'\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d', "
                     "r['released'])))\n",
                     unzipped + "/rules/upd-A.json"},
                    &json),
            0)
      << json;
  EXPECT_EQ(json,
            "2.0.0.0 ['download_path', 'released', 'rules', 'status'] upd-A/master "
            "[{'restriction': 'all', 'values': ['']}] active\nTrue\n");
  EXPECT_EQ(ReadFile(unzipped + "/rules/upd-A.json").substr(0, 18), "{\n  \"2.0.0.0\":{\n  ");

  // What the administrator reads, in order.
  const std::string host = nginx->Base();
  for (const std::string& line :
       {std::string("Creating archive for: DEB\n"),
        std::string("Processing application: Product A\n"), std::string("Version: 2.0.0.0\n"),
        "Creating \"" + Staging() + "/rules/upd-A.json\"\n",
        "Downloading " + host + "/upd-A/2.0.0.0/linux/a.sh\n",
        "Downloading " + host + "/upd-A/2.0.0.0/linux/deb_repo/Packages   0%",
        std::string("Processing application: Product B\n"),
        std::string("Adding files to the archive\n"), "Archive is created: " + Archive() + "\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n---\n" << out;
  }
  EXPECT_NE(out.find("\b\b\b\b100%\n"), std::string::npos) << out;
  // The package was checked against its digest; the rpm folder was never asked for.
  EXPECT_EQ(LogLines(*nginx, "GET /upd-A/2.0.0.0/linux/a.sh.sha256 200", 1).size(), 1u);
  EXPECT_TRUE(LogLines(*nginx, "rpm_repo").empty());
  EXPECT_FALSE(fs::exists(Staging())) << "the staging folder goes once the archive is made";
}

TEST_F(OfflineArchiveTest, TheFormatComesFromTheExactOptionElseFromTheDetectedOne) {
  PublishA();
  ScopedConfig config(Config({AppA()}));
  struct Case {
    std::optional<std::wstring> option;
    std::optional<PacketManagerType> detected;
    std::string shown;
    std::string folder;
  };
  const Case cases[] = {
      {L"rpm", PacketManagerType::kDeb, "RPM", "rpm_repo/repodata/repomd.xml"},
      {L"deb", PacketManagerType::kRpm, "DEB", "deb_repo/Packages"},
      {L"RPM", PacketManagerType::kDeb, "DEB", "deb_repo/Packages"},
      {L"", PacketManagerType::kRpm, "RPM", "rpm_repo/repodata/repomd.xml"},
      {std::nullopt, PacketManagerType::kDeb, "DEB", "deb_repo/Packages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown + " " + c.folder);
    f.options.offline_package_type.value = c.option;
    context.PackageManager = c.detected;
    context.ResetErrorInfo();
    ASSERT_TRUE(Create()) << err;
    EXPECT_EQ(context.Error.type, ErrorTypes::None) << err;
    EXPECT_EQ(out.rfind("Creating archive for: " + c.shown + "\n", 0), 0u) << out;
    EXPECT_NE(Entries(Archive()).find("upd-A/master/linux/" + c.folder + " 0 "), std::string::npos);
  }
}

TEST_F(OfflineArchiveTest, WithoutAnyFormatTheUserIsToldWhatToPassAndNothingIsAsked) {
  PublishA();
  ScopedConfig config(Config({AppA()}));
  context.PackageManager.reset();
  f.options.offline_package_type.value = L"zip";
  ASSERT_TRUE(Create());
  EXPECT_EQ(context.Error.type, ErrorTypes::OsNotSupported);
  EXPECT_EQ(err,
            "Unable to detect package type.\n"
            "Use option '--offline_package_type rpm|deb' to explicitly specify the type.\n");
  EXPECT_EQ(out, "");
  EXPECT_TRUE(nginx->AccessLog().empty());
  EXPECT_FALSE(fs::exists(Archive()));
}

TEST_F(OfflineArchiveTest, AGivenVersionIsUsedWithoutTheVersionsFile) {
  PublishA();
  nginx->Publish("upd-A/7.0.0.0/linux/a.sh", package, true, false);
  nginx->Publish("upd-A/7.0.0.0/linux/deb_repo/Packages", "seven", false, false);
  ScopedConfig config(Config({AppA()}));
  context.PackageManager = PacketManagerType::kDeb;
  f.options.update_version.value = OptionMap{{L"A", L"7.0.0.0"}};
  ASSERT_TRUE(Create()) << err;
  EXPECT_NE(out.find("Version: 7.0.0.0\n"), std::string::npos) << out;
  EXPECT_TRUE(LogLines(*nginx, "/rules/").empty());
  EXPECT_EQ(ReadFile(Unzipped() + "/upd-A/master/linux/deb_repo/Packages"), "seven");
  EXPECT_NE(ReadFile(Unzipped() + "/rules/upd-A.json").find("\"7.0.0.0\""), std::string::npos);
}

TEST_F(OfflineArchiveTest, AnEmptyOptionAsksForNothing) {
  ScopedConfig config(Config({AppA()}));
  f.options.create_offline_archive.value = L"";
  CreateArchiveStage stage(f.context, context, run);
  EXPECT_FALSE(stage.Do());
  EXPECT_EQ(context.Error.type, ErrorTypes::None);
  EXPECT_TRUE(nginx->AccessLog().empty());
  EXPECT_FALSE(fs::exists(Staging()));
}

// nginx's sub_filter takes the length away from the package's answers, HEAD's and GET's alike.
class ChunkedPackageArchiveTest : public OfflineArchiveTest {
 protected:
  void SetUp() override {
    extra =
        "    location ~ \\.sh$ {\n"
        "      sub_filter_types *;\n"
        "      sub_filter 'never-in-the-package' '';\n"
        "    }\n";
    OfflineArchiveTest::SetUp();
  }
};

// Without a length anywhere, a package larger than 64 MiB is bounded by four times its configured
// size, as at an install, and goes into the archive whole.
TEST_F(ChunkedPackageArchiveTest, APackageOver64MiBWithoutAnyLengthIsBoundedByItsConfiguredSize) {
  package = "#!/bin/sh\necho installed\n" + MakeBytes(65 * 1024 * 1024, 9);
  PublishA();
  AppSettings a = AppA();
  a.SetupSettings.InstallTypes.Types[0].Size = 20 * 1024 * 1024;
  ScopedConfig config(Config({a}));
  f.options.offline_package_type.value = L"deb";
  ASSERT_TRUE(Create()) << err << Dump();
  EXPECT_EQ(err, "");
  EXPECT_EQ(Log().Count(L"File: /upd-A/2.0.0.0/linux/a.sh, size (Content-Length): none announced"),
            1u)
      << Dump();
  EXPECT_EQ(fs::file_size(Unzipped() + "/upd-A/master/linux/a.sh"), package.size());
}

// A repository whose server misbehaves: the archive is made without what failed, or not at all.
struct Failure {
  const char* name;
  std::string location;  // an nginx location for the repository's path
  bool made;             // the archive is still made
  std::string recorded;  // in a record of the log; standard error stays empty
};
// Test lists show the case's name, not the record's bytes.
void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

class OfflineArchiveFailureTest : public OfflineArchiveTest,
                                  public ::testing::WithParamInterface<Failure> {
 protected:
  void SetUp() override {
    extra = GetParam().location;
    OfflineArchiveTest::SetUp();
  }
};

std::string Index(const std::string& path, const std::string& body) {
  return "    location = /upd-A/2.0.0.0/linux/deb_repo" + path +
         " {\n      default_type application/json;\n      return 200 '" + body + "';\n    }\n";
}

TEST_P(OfflineArchiveFailureTest, IsReportedAndNothingLandsOutsideTheStagingFolder) {
  const Failure& c = GetParam();
  PublishA();
  nginx->Publish(std::string(kRepo) + "deb_repo/sub/file", "x", false, false);
  ScopedConfig config(Config({AppA()}));
  context.PackageManager = PacketManagerType::kDeb;
  ASSERT_TRUE(Create());
  EXPECT_EQ(err, "");
  EXPECT_GE(Log().Count(FromUtf8(c.recorded)), 1u) << c.recorded;
  if (c.made) {
    EXPECT_EQ(context.Error.type, ErrorTypes::None) << err;
    EXPECT_TRUE(fs::exists(Archive()));
  } else {
    EXPECT_EQ(context.Error.type, ErrorTypes::GetVersionFailed) << err;
    EXPECT_FALSE(fs::exists(Archive()));
    EXPECT_EQ(out.find("Archive is created"), std::string::npos);
  }
  // Nothing was written beside the staging folder or above it.
  const fs::path staging = Staging();
  std::vector<std::string> outside;
  for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
    const std::string path = entry.path().string();
    if (path.rfind(staging.string(), 0) == 0 || path.rfind(dir.Path() + "/out", 0) == 0) continue;
    if (entry.is_regular_file() && path.find("/.tmp/") != std::string::npos &&
        path.find("/upd-A.json") == std::string::npos) {
      outside.push_back(path);
    }
  }
  EXPECT_TRUE(outside.empty()) << ::testing::PrintToString(outside);
  for (const char* name : {"x", "y", "z"}) {
    EXPECT_FALSE(fs::exists(staging.parent_path() / name)) << name;
    EXPECT_FALSE(fs::exists(staging / "upd-A/master/linux" / name)) << name;
  }
}

const std::string kTraversal = "[{\"name\":\"../../x\",\"type\":\"file\"}]";

INSTANTIATE_TEST_SUITE_P(
    Repositories, OfflineArchiveFailureTest,
    ::testing::Values(
        Failure{"SubFolderIndexMissing",
                "    location = /upd-A/2.0.0.0/linux/deb_repo/sub { return 404; }\n", false,
                "Failed to download directory index: "},
        Failure{"FileMissing",
                "    location = /upd-A/2.0.0.0/linux/deb_repo/Packages { return 404; }\n", true,
                "Failed to download file \"https://127.0.0.1:"},
        Failure{"ParentName", Index("", kTraversal), false, "Unsafe name in item: "},
        Failure{"DotDotFolder", Index("", "[{\"name\":\"..\",\"type\":\"directory\"}]"), false,
                "Unsafe name in item: {\"name\":\"..\",\"type\":\"directory\"}"},
        Failure{"Slash", Index("", "[{\"name\":\"a/../../y\",\"type\":\"file\"}]"), false,
                "Unsafe name in item: "},
        Failure{"Dot", Index("", "[{\"name\":\".\",\"type\":\"directory\"}]"), false,
                "Unsafe name in item: "},
        Failure{"Empty", Index("", "[{\"name\":\"\",\"type\":\"file\"}]"), false,
                "Unsafe name in item: "},
        Failure{"Nul", Index("", "[{\"name\":\"z\\\\u0000q\",\"type\":\"file\"}]"), false,
                "Unsafe name in item: "},
        Failure{"NotJson", Index("", "<html>not an index</html>"), false,
                "/deb_repo is not a JSON document: syntax error at line 1, column 1"},
        Failure{"NotAnArray", Index("", "{\"name\":\"z\",\"type\":\"file\"}"), false,
                "is not a JSON array"},
        Failure{"NoName", Index("", "[{\"type\":\"file\"}]"), false,
                "Item without text \"type\" and \"name\""},
        Failure{"NumberName", Index("", "[{\"name\":7,\"type\":\"file\"}]"), false,
                "Item without text \"type\" and \"name\""},
        Failure{"TooDeep", Index("", std::string(300, '[') + std::string(300, ']')), false,
                "/deb_repo is not a JSON document: syntax error at line 1, column 257"},
        Failure{"NotUtf8", Index("", "[{\"name\":\"\xff\",\"type\":\"file\"}]"), false,
                "/deb_repo is not a JSON document"},
        Failure{"UnknownTypeSkipped",
                Index("",
                      "[{\"name\":\"z\",\"type\":\"link\"},{\"name\":\"Packages\",\"type\":"
                      "\"file\"}]"),
                true, "Unknown type in item: {\"name\":\"z\",\"type\":\"link\"}"}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// The archive's path names a folder: the run fails with that, and nothing is fetched or touched.
TEST_F(OfflineArchiveTest, AFolderInTheArchivesPlaceIsRefusedBeforeAnythingIsFetched) {
  PublishA();
  ScopedConfig config(Config({AppA()}));
  context.PackageManager = PacketManagerType::kDeb;
  fs::create_directories(Archive());
  ASSERT_TRUE(Create());
  EXPECT_EQ(context.Error.type, ErrorTypes::GetVersionFailed);
  EXPECT_EQ(context.Error.text, Archive() + " is a folder");
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "");
  EXPECT_TRUE(fs::is_directory(Archive()));
  EXPECT_TRUE(fs::is_empty(Archive()));
  EXPECT_TRUE(nginx->AccessLog().empty());
}

// A creation that fails says why in words as the run's error; the old archive stays whole.
TEST_F(OfflineArchiveTest, AFailedCreationRecordsItsCauseAndKeepsTheOldArchive) {
  PublishA();
  ScopedConfig config(Config({AppA()}));
  context.PackageManager = PacketManagerType::kDeb;
  fs::create_directories(dir.Path() + "/out");
  WriteFile(Archive(), "the archive made last time");
  // Every file fits (the largest is 70000 bytes), the archive holding them all does not.
  bool done = false;
  {
    const FileSizeLimit limit(72000);
    done = Create();
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(context.Error.type, ErrorTypes::GetVersionFailed);
  EXPECT_EQ(context.Error.text.rfind("The file ", 0), 0u) << context.Error.text;
  EXPECT_NE(context.Error.text.find(" could not be added to " + Archive() + ": file too large"),
            std::string::npos)
      << context.Error.text;
  EXPECT_EQ(err.find("filesystem error"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(Archive()), "the archive made last time");
  EXPECT_EQ(out.find("Archive is created"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.Path() + "/out")) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"offline.zip"}) << "no temporary file is left";
}

// A repository file whose transfer breaks off part-way is reported and left out; what it had
// received does not go into the archive under any name.
TEST_F(OfflineArchiveTest, APartlyReceivedRepositoryFileStaysOutOfTheArchive) {
  PublishA();
  ScopedConfig config(Config({AppA()}));
  context.PackageManager = PacketManagerType::kDeb;
  // The repository's package is 70000 bytes, the archive without it less.
  bool done = false;
  {
    const FileSizeLimit limit(40000);
    done = Create();
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(context.Error.type, ErrorTypes::None) << context.Error.text << err;
  EXPECT_EQ(Log().Count(L"WARNING <(anonymous class)::operator()> Failed to download file "
                        L"\"https://127.0.0.1:"),
            1u);
  EXPECT_EQ(err, "");
  const std::string entries = Entries(Archive());
  EXPECT_EQ(entries.find("pool/main/"), std::string::npos) << entries;
  EXPECT_NE(entries.find("deb_repo/Packages"), std::string::npos) << entries;
}

// Whether an archive was asked for is the command line's to say: a creation whose body never ran
// (the run was stopped first) or did not finish has made no archive, and the run ends with that
// rather than going on to install. Without the option the stage says it was not asked.
TEST_F(OfflineArchiveTest, AnArchiveAskedForAndNotMadeAlwaysEndsTheRun) {
  PublishA();
  ScopedConfig config(Config({AppA()}));
  context.PackageManager = PacketManagerType::kDeb;
  const auto runStage = [&] {
    std::optional<bool> asked;
    Spawn([&] { asked = CreateArchiveStage(f.context, context, run).Run(); });
    DrainUntil([&] { return asked.has_value(); });
    return *asked;
  };
  EXPECT_FALSE(runStage());
  EXPECT_EQ(context.Error.type, ErrorTypes::None);

  f.options.create_offline_archive.value = WideText(Archive());
  run.StopAndWait();
  EXPECT_TRUE(runStage());
  EXPECT_EQ(context.Error.type, ErrorTypes::GetVersionFailed);
  EXPECT_EQ(context.Error.text, "The archive " + Archive() + " could not be made");
  EXPECT_FALSE(fs::exists(Archive()));
  EXPECT_TRUE(nginx->AccessLog().empty());
}

TEST_F(OfflineArchiveTest, AWrongPackageDigestKeepsThePackageOutAndFails) {
  PublishA();
  WriteFile(nginx->Root() + "/" + kRepo + "a.sh.sha256", std::string(64, 'a') + "  a.sh\n");
  ScopedConfig config(Config({AppA()}));
  context.PackageManager = PacketManagerType::kDeb;
  ASSERT_TRUE(Create());
  EXPECT_EQ(context.Error.type, ErrorTypes::GetVersionFailed);
  EXPECT_FALSE(fs::exists(Archive()));
  EXPECT_FALSE(fs::exists(Staging() + "/upd-A/master/linux/a.sh"));
  // The repository is not asked for once the package failed.
  EXPECT_TRUE(LogLines(*nginx, "deb_repo").empty());
}

TEST_F(OfflineArchiveTest, FoldersNestedBeyondThirtyTwoLevelsAreRefused) {
  PublishA();
  ScopedConfig config(Config({AppA()}));
  context.PackageManager = PacketManagerType::kDeb;
  for (const int depth : {32, 33}) {
    SCOPED_TRACE(depth);
    std::string path = std::string(kRepo) + "deb_repo";
    for (int i = 0; i < depth; ++i) path += "/d";
    fs::remove_all(nginx->Root() + "/" + kRepo + "deb_repo/d");
    nginx->Publish(path + "/leaf", "deep", false, false);
    context.ResetErrorInfo();
    ASSERT_TRUE(Create());
    if (depth == 32) {
      EXPECT_EQ(context.Error.type, ErrorTypes::None) << err;
      EXPECT_NE(Entries(Archive()).find("/d/leaf 0 4"), std::string::npos);
    } else {
      EXPECT_EQ(context.Error.type, ErrorTypes::GetVersionFailed);
      EXPECT_EQ(Log().Count(L"ERROR <(anonymous class)::operator()> Folders nested too deeply "
                            L"in item: {"),
                1u);
      EXPECT_EQ(err, "");
    }
  }
}

TEST_F(OfflineArchiveTest, NamesArePercentEncodedForTheServerAndKeptAsTheyAreOnDisk) {
  PublishA();
  const std::string name = "a b+c%20d#e?f \xD0\x96.deb";
  nginx->Publish(std::string(kRepo) + "deb_repo/pool/" + name, "odd", false, false);
  ScopedConfig config(Config({AppA()}));
  context.PackageManager = PacketManagerType::kDeb;
  ASSERT_TRUE(Create()) << err;
  EXPECT_EQ(context.Error.type, ErrorTypes::None) << err;
  EXPECT_EQ(ReadFile(Unzipped() + "/upd-A/master/linux/deb_repo/pool/" + name), "odd");
  // nginx found the file under its own name: the name reached it encoded once, whole.
  // (nginx's log writes bytes beyond ASCII as \xHH.)
  EXPECT_EQ(LogLines(*nginx, "/pool/a b+c%20d#e?f \\xD0\\x96.deb 200", 1).size(), 1u)
      << ::testing::PrintToString(nginx->AccessLog());
  EXPECT_TRUE(LogLines(*nginx, " 404 ").empty()) << ::testing::PrintToString(nginx->AccessLog());
}

TEST_F(OfflineArchiveTest, AnArchiveMadeHereIsExtractedIntoAPrivateFolderForTheInstall) {
  PublishA();
  ScopedConfig config(Config({AppA()}));
  context.PackageManager = PacketManagerType::kDeb;
  ASSERT_TRUE(Create()) << err;
  // Leftovers of an earlier run are not mixed in.
  fs::create_directories(Staging() + "/rules");
  WriteFile(Staging() + "/rules/stale.json", "{}");

  ASSERT_TRUE(Extract(Archive()));
  EXPECT_EQ(context.Error.type, ErrorTypes::None);
  ASSERT_EQ(context.OfflineArchiveDir, Staging());
  EXPECT_EQ(ReadFile(Staging() + "/upd-A/master/linux/a.sh"), package);
  EXPECT_FALSE(fs::exists(Staging() + "/rules/stale.json"));
  struct stat info {};
  ASSERT_EQ(::stat(Staging().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(Log().Has(L"DEBUG <(anonymous class)::operator()> Using offline archive: " +
                        WideText(Archive())));
  EXPECT_TRUE(Log().Has(L"DEBUG <(anonymous class)::operator()> Extracting offline archive into: " +
                        WideText(Staging())));
  // The version check reads the rules from it, without the server.
  const std::size_t requests = nginx->AccessLog().size();
  std::wstring version;
  ASSERT_TRUE(Check::CloudVersions(f.context, context, AppA(), version, L"/nonexistent"));
  EXPECT_EQ(version, L"2.0.0.0");
  EXPECT_EQ(nginx->AccessLog().size(), requests);
}

TEST_F(OfflineArchiveTest, AHostileOrBrokenArchiveIsNotUsedAtAll) {
  PublishA();
  ScopedConfig config(Config({AppA()}));
  context.PackageManager = PacketManagerType::kDeb;
  ASSERT_TRUE(Create()) << err;
  const std::string victim = dir.Path() + "/victim";
  struct Case {
    const char* name;
    std::string python;  // adds to `z`, a copy of the good archive; `src` is the good one
    std::string refusal;
  };
  const Case cases[] = {
      {"parent name", "z.writestr('../../../../victim', 'x')\n",
       "is refused: an entry names a place outside its folder, or is a link"},
      {"absolute name", "z.writestr(" + std::string("'") + victim + "', 'x')\n",
       "is refused: an entry names a place outside its folder, or is a link"},
      {"link",
       "i = zipfile.ZipInfo('rules/link')\n"
       "i.create_system = 3\n"
       "i.external_attr = (0o120777 << 16)\n"
       "z.writestr(i, '" +
           victim + "')\n",
       "is refused: an entry names a place outside its folder, or is a link"},
      {"flipped byte", "flip = True\n",
       "is refused: the checksum of its entry upd-A/master/linux/a.sh does not match its data"},
      {"missing", "missing = True\n", "cannot be opened: no such file or directory"},
      {"not an archive", "garbage = True\n", "cannot be opened: it is not a ZIP archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string forged = dir.Path() + "/forged.zip";
    fs::remove(forged);
    std::string output;
    ASSERT_EQ(RunTool({kPython, "-c",
                       "import sys, zipfile\n"
                       "src, dst = sys.argv[1], sys.argv[2]\n"
                       "flip = missing = garbage = False\n"
                       "with zipfile.ZipFile(src) as s, zipfile.ZipFile(dst, 'w') as z:\n"
                       "    for i in s.infolist():\n"
                       "        z.writestr(i, s.read(i))\n" +
                           [&] {
                             std::string indented;
                             std::string line;
                             for (const char ch : c.python) {
                               line += ch;
                               if (ch == '\n') {
                                 indented += "    " + line;
                                 line.clear();
                               }
                             }
                             return indented;
                           }() +
                           "data = bytearray(open(dst, 'rb').read())\n"
                           "if flip:\n"
                           "    at = data.find(b'echo installed')\n"
                           "    data[at] ^= 1\n"
                           "if garbage:\n"
                           "    data = b'not a zip at all'\n"
                           "open(dst, 'wb').write(data)\n"
                           "if missing:\n"
                           "    import os; os.remove(dst)\n",
                       Archive(), forged},
                      &output),
              0)
        << output;
    Log().Clear();
    context.OfflineArchiveDir.reset();
    context.ResetErrorInfo();
    EXPECT_FALSE(Extract(forged));
    EXPECT_EQ(context.OfflineArchiveDir, Staging()) << "recorded all the same";
    EXPECT_TRUE(fs::is_empty(Staging())) << "nothing of a refused archive is used";
    EXPECT_FALSE(fs::exists(victim));
    const std::wstring line = L"Offline archive " + WideText(forged) + L" " + WideText(c.refusal);
    EXPECT_EQ(Log().Count(L"ERROR <(anonymous class)::operator()> " + line), 1u) << Dump();
    // The run fails with that line as its cause.
    EXPECT_EQ(context.Error.type, ErrorTypes::GetVersionFailed);
    EXPECT_EQ(FromUtf8(context.Error.text).rfind(line, 0), 0u) << context.Error.text;
    // So the version check fails, and nothing is installed from it.
    std::wstring version;
    EXPECT_FALSE(Check::CloudVersions(f.context, context, AppA(), version, L"/nonexistent"));
  }
}

// Python writing an archive entry by entry, deflated, with the size each entry declares given
// apart from its data: forged(path, [(name, data, declared), ...]). The end record may state
// another count than the records' (stated), in a ZIP64 end record (zip64), and the directory may
// be padded with zeros to a size (directory): what a reader that walks it would find damaged.
// Every record may point at the first local entry (shared), and every entry be dated so; the
// ZIP64 locator may count other disks than one (disks), and bytes may follow the end record
// (after).
constexpr char kForgedZip[] = R"(
import functools, struct, sys, zlib
# Each compressor costs its own window: thousands of entries of one content compress it once.
@functools.lru_cache(maxsize=None)
def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()
def forged(path, entries, stated=None, zip64=False, directory=0, shared=False, date=0x5021,
           disks=1, after=b''):
    out, central, offset = [], [], 0
    for name, data, declared in entries:
        name, packed = name.encode(), deflate(data)
        fields = (8, 0, date, zlib.crc32(data), len(packed), declared, len(name))
        out.append(struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, *fields, 0) + name + packed)
        central.append(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, *fields, 0, 0,
                                   0, 0, 0, 0 if shared else offset) + name)
        offset += len(out[-1])
    out, central = b''.join(out), b''.join(central)
    central += bytes(max(0, directory - len(central)))
    count = len(entries) if stated is None else stated
    if zip64:
        record = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count,
                             len(central), len(out))
        locator = struct.pack('<IIQI', 0x07064b50, 0, len(out) + len(central), disks)
        end = record + locator + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF,
                                             0xFFFFFFFF, 0xFFFFFFFF, 0)
    else:
        end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(central), len(out), 0)
    open(path, 'wb').write(out + central + end + after)
)";

// What an archive's refusal must leave: an empty staging folder, no file of the reader's
// anywhere, the cause recorded as the run's error.
class ArchiveSizeTest : public OfflineArchiveTest {
 protected:
  // The body with the free space the test gives; records what the staging folder held when the
  // free space was read.
  bool ExtractWithFreeSpace(const std::string& archive, std::uint64_t free) {
    freeAsked.clear();
    context.DownloadManager.free_space = [&, free](const std::string& folder) {
      freeAsked.push_back(folder);
      stagingEmptyWhenAsked = fs::is_empty(folder);
      return std::optional<std::uint64_t>(free);
    };
    Log().Clear();
    context.ResetErrorInfo();
    return Extract(archive);
  }
  void ExpectRefused(const std::string& archive, const std::string& cause) {
    EXPECT_EQ(context.Error.type, ErrorTypes::GetVersionFailed);
    EXPECT_EQ(context.Error.text.rfind("Offline archive " + archive + " is refused: " + cause, 0),
              0u)
        << context.Error.text;
    EXPECT_EQ(Log().Count(L"ERROR <(anonymous class)::operator()> " + FromUtf8(context.Error.text)),
              1u)
        << Dump();
    EXPECT_TRUE(fs::is_empty(Staging()));
    EXPECT_EQ(Leftovers(), "");
  }
  // Files the reader writes before an entry is whole, anywhere below the test's folder.
  std::string Leftovers() const {
    std::string found;
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
      if (entry.path().filename().string().rfind(".quor-unzip-", 0) == 0) {
        found += entry.path().string() + "\n";
      }
    }
    return found;
  }
  void Forge(const std::string& archive, const std::string& entries) {
    std::string output;
    ASSERT_EQ(RunTool({kPython, "-c",
                       std::string(kForgedZip) + "forged(sys.argv[1], " + entries + ")\n", archive},
                      &output),
              0)
        << output;
  }

  std::vector<std::string> freeAsked;
  bool stagingEmptyWhenAsked = false;
};

// 200 MiB of zeros, honestly declared, in an archive of some 200 KB: refused while the folder
// could not take it and keep 64 MiB free, before a byte is written; taken once it could.
TEST_F(ArchiveSizeTest, AnArchiveLargerThanTheFreeSpaceIsRefusedBeforeAnythingIsUnpacked) {
  ScopedConfig config(Config({AppA()}));
  const std::string bomb = dir.Path() + "/bomb.zip";
  Forge(bomb,
        "[('rules/upd-A.json', b'{}', 2), ('upd-A/master/linux/a.sh', bytes(200 << 20), "
        "200 << 20)]");
  ASSERT_LT(fs::file_size(bomb), 1u << 20);
  const std::uint64_t total = (200 * kMiB) + 2;
  for (const std::uint64_t free : {std::uint64_t{0}, 100 * kMiB, total + 64 * kMiB - 1}) {
    SCOPED_TRACE(free);
    EXPECT_FALSE(ExtractWithFreeSpace(bomb, free));
    ExpectRefused(bomb, "its files take " + std::to_string(total) + " bytes unpacked, more than ");
    EXPECT_EQ(freeAsked, std::vector<std::string>{Staging()});
    EXPECT_TRUE(stagingEmptyWhenAsked);
    EXPECT_EQ(Log().Count(L"The data of the file"), 0u) << "no entry was begun";
  }
  // With room for every byte and 64 MiB besides, it is unpacked.
  EXPECT_TRUE(ExtractWithFreeSpace(bomb, total + 64 * kMiB)) << Dump();
  EXPECT_EQ(context.Error.type, ErrorTypes::None);
  EXPECT_EQ(fs::file_size(Staging() + "/upd-A/master/linux/a.sh"), 200 * kMiB);
}

// Sizes that the headers declare beyond their data: 1.5 GB in one entry, or in two that each
// would fit; a rules file beyond the small-document limit, however much room there is.
TEST_F(ArchiveSizeTest, DeclaredSizesAreSummedAndRulesFilesAreSmallDocuments) {
  ScopedConfig config(Config({AppA()}));
  struct Case {
    const char* name;
    std::string entries;
    std::uint64_t free;
    std::string cause;
  };
  const Case cases[] = {
      {"one", "[('rules/upd-A.json', b'{}', 2), ('upd-A/master/a.sh', b'x', 1500000000)]",
       1024 * kMiB,
       "its files take 1500000002 bytes unpacked, more than the " + std::to_string(960 * kMiB) +
           " bytes the folder " + Staging() + " can take while 64 MiB stay free"},
      {"summed", "[('a', b'x', 800000000), ('b', b'x', 800000000)]", 1024 * kMiB,
       "its files take 1600000000 bytes unpacked"},
      {"rules", "[('rules/upd-A.json', b'{}', (16 << 20) + 1)]", ~std::uint64_t{0} >> 1,
       "its entry rules/upd-A.json of 16777217 bytes is larger than 16 MiB"},
      {"rules spelled oddly", "[('./rules//upd-A.json', b'{}', (16 << 20) + 1)]",
       ~std::uint64_t{0} >> 1, "its entry ./rules//upd-A.json of 16777217 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = dir.Path() + "/forged.zip";
    Forge(archive, c.entries);
    EXPECT_FALSE(ExtractWithFreeSpace(archive, c.free));
    ExpectRefused(archive, c.cause);
  }
}

// The entry count is bounded far above a real archive's: one entry more is refused with its
// count before any entry is begun, and the bound itself is unpacked.
TEST_F(ArchiveSizeTest, MoreThanTenThousandEntriesAreRefusedWithTheirCount) {
  ScopedConfig config(Config({AppA()}));
  const std::string archive = dir.Path() + "/many.zip";
  Forge(archive, "[('e%05d' % i, b'', 0) for i in range(10001)]");
  EXPECT_FALSE(ExtractWithFreeSpace(archive, ~std::uint64_t{0} >> 1));
  ExpectRefused(archive, "it holds 10001 entries, more than 10000");
  EXPECT_EQ(Log().Count(L"The data of the file"), 0u) << "no entry was begun";
  Forge(archive, "[('e%05d' % i, b'', 0) for i in range(10000)]");
  EXPECT_TRUE(ExtractWithFreeSpace(archive, ~std::uint64_t{0} >> 1)) << Dump();
  EXPECT_TRUE(fs::is_regular_file(Staging() + "/e09999"));
}

// The count and the directory's size are taken from the end record before the directory is
// walked: behind each of these end records stands one record and then zeros, which a walk past
// the first record would find damaged, so a refusal that names the count or the size read
// nothing of the directory. Within the bounds the walk must find what the end record states.
TEST_F(ArchiveSizeTest, TheEndRecordIsJudgedBeforeTheDirectoryIsWalked) {
  ScopedConfig config(Config({AppA()}));
  const std::string one = "[('e', b'', 0)]";
  struct Case {
    const char* name;
    std::string arguments;
    std::string cause;  // empty: not refused for its count or size
    bool unpacked;
  };
  const Case cases[] = {
      {"10001 stated", one + ", stated=10001", "it holds 10001 entries, more than 10000", false},
      {"65535 stated", one + ", stated=0xFFFF", "it holds 65535 entries, more than 10000", false},
      {"a million in the ZIP64 end record", one + ", stated=1000000, zip64=True",
       "it holds 1000000 entries, more than 10000", false},
      {"2^64-1 in the ZIP64 end record", one + ", stated=(1 << 64) - 1, zip64=True",
       "it holds 18446744073709551615 entries, more than 10000", false},
      {"a directory of 16 MiB and a byte", one + ", directory=(16 << 20) + 1",
       "its directory of 16777217 bytes is larger than 16 MiB", false},
      {"the same in the ZIP64 end record", one + ", directory=(16 << 20) + 1, zip64=True",
       "its directory of 16777217 bytes is larger than 16 MiB", false},
      // Within the bounds, the walk finds one record where the end record states more, or one
      // record and zeros where it states one: the figures disagree.
      {"10000 stated", one + ", stated=10000",
       "its end record states 10000 entries in 47 bytes of directory, which do not agree with "
       "the directory: its walk read 1 entry in 47 bytes",
       false},
      {"a directory of 16 MiB", one + ", directory=16 << 20",
       "its end record states 1 entry in 16777216 bytes of directory, which do not agree with "
       "the directory: its walk read 1 entry in 47 bytes",
       false},
      {"the same in the ZIP64 end record", one + ", directory=16 << 20, zip64=True",
       "its end record states 1 entry in 16777216 bytes of directory", false},
      {"as stated", one, "", true},
      {"as stated in the ZIP64 end record", one + ", zip64=True", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = dir.Path() + "/stated.zip";
    Forge(archive, c.arguments);
    EXPECT_EQ(ExtractWithFreeSpace(archive, ~std::uint64_t{0} >> 1), c.unpacked) << Dump();
    if (!c.cause.empty()) {
      ExpectRefused(archive, c.cause);
      EXPECT_EQ(Log().Count(L"The data of the file"), 0u) << "no entry was begun";
    } else {
      EXPECT_EQ(context.Error.text.find("entries, more than"), std::string::npos);
      EXPECT_EQ(context.Error.text.find("its directory of"), std::string::npos);
      EXPECT_EQ(context.Error.text.empty(), c.unpacked) << context.Error.text;
    }
  }
}

// Each refusal names the disagreement that was seen: bytes after the end record (zeros as a file
// extended while it is read has them, or others), a ZIP64 locator that counts 0 disks in front
// of an end record whose figures are escapes, an entry that claims 4 GiB and holds 1,000 bytes.
TEST_F(ArchiveSizeTest, TheDisagreementSeenIsNamed) {
  ScopedConfig config(Config({AppA()}));
  const std::string four =
      "[('rules/upd-A.json', b'{}', 2), ('a', b'x', 1), ('b', b'y', 1), ('c', b'z', 1)]";
  struct Case {
    const char* name;
    std::string arguments;
    std::string cause;
  };
  const Case cases[] = {
      {"a mebibyte of zeros after", four + ", after=bytes(1 << 20)",
       "1048576 bytes follow its end record"},
      {"other bytes after", four + ", after=b'appended'", "8 bytes follow its end record"},
      {"a locator of 0 disks", four + ", zip64=True, disks=0",
       "its ZIP64 locator counts 0 disks, and only an archive on one disk is read"},
      {"4 GiB claimed", "[('upd-A/master/linux/a.sh', b'x' * 1000, 4294967294)]",
       "its entry upd-A/master/linux/a.sh claims 4294967294 bytes, but its data holds only 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = dir.Path() + "/forged.zip";
    Forge(archive, c.arguments);
    EXPECT_FALSE(ExtractWithFreeSpace(archive, ~std::uint64_t{0} >> 1));
    ExpectRefused(archive, c.cause);
    EXPECT_EQ(context.Error.text.find("cannot be read"), std::string::npos);
  }
}

// Figures that disagree with each other or with the walk, and records that share a local entry,
// refuse the archive with those figures before any entry is begun (unzip -t refuses each of
// them too); an entry dated 0 is named with its date. Nothing of any of them is left.
TEST_F(ArchiveSizeTest, ArchivesWhoseFiguresDisagreeAreRefusedWhole) {
  ScopedConfig config(Config({AppA()}));
  const std::string three =
      "[('first.txt', b'one' * 20, 60), ('second.txt', b'two' * 20, 60), "
      "('third.txt', b'three' * 20, 100)]";
  // The three records take 46 bytes and their names each.
  const std::string size = std::to_string(3 * 46 + 9 + 10 + 9);
  struct Case {
    const char* name;
    std::string arguments;
    std::string cause;
    bool unzip_refuses;
  };
  const Case cases[] = {
      {"two of three stated", three + ", stated=2",
       "its end record states 2 entries in " + size +
           " bytes of directory, which do not agree with the directory: its walk read 3 entries "
           "in " +
           size + " bytes",
       true},
      {"two of three in the ZIP64 end record", three + ", stated=2, zip64=True",
       "its end record states 2 entries in " + size + " bytes of directory", true},
      {"none stated", three + ", stated=0",
       "its end record states 0 entries in " + size +
           " bytes of directory, which do not agree with the directory: its walk read 1 entry in "
           "55 bytes",
       true},
      {"one local entry for all", "[('a', b'x', 1), ('b', b'x', 1), ('c', b'x', 1)], shared=True",
       "its entries overlap at offset 0", true},
      {"dated 0", three + ", date=0", "the date of the entry first.txt is invalid (1980-00-00)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = dir.Path() + "/forged.zip";
    Forge(archive, c.arguments);
    EXPECT_FALSE(ExtractWithFreeSpace(archive, ~std::uint64_t{0} >> 1));
    ExpectRefused(archive, c.cause);
    if (c.unzip_refuses) {
      std::string output;
      EXPECT_NE(RunTool({"/usr/bin/unzip", "-tq", archive}, &output), 0) << output;
      EXPECT_EQ(Log().Count(L"The data of the file"), 0u) << "no entry was begun";
    }
  }
}

// The archive is read only when it is a regular file: a FIFO (what /dev/stdin or a process
// substitution names) or a device would hold the run, so they are refused by their kind.
TEST_F(ArchiveSizeTest, AnArchiveThatIsNoRegularFileIsRefusedByItsKindUnread) {
  ScopedConfig config(Config({AppA()}));
  const std::string fifo = dir.Path() + "/fifo.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir.Path() + "/zero.zip";
  fs::create_symlink("/dev/zero", link);
  const std::pair<std::string, std::string> cases[] = {
      {fifo, "not a regular file (a FIFO)"},
      {link, "not a regular file (a character device)"},
      {dir.Path(), "not a regular file (a folder)"},
  };
  for (const auto& [path, kind] : cases) {
    SCOPED_TRACE(path);
    Log().Clear();
    context.ResetErrorInfo();
    EXPECT_FALSE(Extract(path));
    EXPECT_EQ(context.Error.type, ErrorTypes::GetVersionFailed);
    EXPECT_EQ(context.Error.text, "Offline archive " + path + " cannot be opened: " + kind);
    EXPECT_TRUE(fs::is_empty(Staging()));
  }
}

// A Russian run names each of those causes in Russian, its values as they are: figures that
// disagree, shared records, a date of 0, too many entries, a name leaving its folder, no ZIP
// archive at all, and a FIFO in the archive's place.
TEST_F(ArchiveSizeTest, ARussianRunNamesTheRefusalsInRussian) {
  ScopedConfig config(Config({AppA()}));
  const std::string three =
      "[('first.txt', b'one' * 20, 60), ('second.txt', b'two' * 20, 60), "
      "('third.txt', b'three' * 20, 100)]";
  const std::string size = std::to_string(3 * 46 + 9 + 10 + 9);
  const std::pair<std::string, std::string> cases[] = {
      {three + ", stated=2",
       "его запись конца указывает для каталога записей — 2, байт — " + size +
           ", что не согласуется с каталогом: при его обходе прочитано записей — 3, байт — " +
           size},
      {"[('a', b'x', 1), ('b', b'x', 1)], shared=True", "его записи перекрываются по смещению 0"},
      {three + ", date=0", "дата записи first.txt недопустима (1980-00-00)"},
      {"[('e', b'', 0)], stated=10001", "записей в нём 10001, больше 10000"},
      {"[('../x', b'x', 1)]", "запись указывает место вне его папки или является ссылкой"},
  };
  ScopedFailureLanguage russian(L"ru");
  const std::string archive = dir.Path() + "/forged.zip";
  for (const auto& [arguments, cause] : cases) {
    SCOPED_TRACE(arguments);
    Forge(archive, arguments);
    EXPECT_FALSE(ExtractWithFreeSpace(archive, ~std::uint64_t{0} >> 1));
    EXPECT_EQ(context.Error.text, "Офлайн-архив " + archive + " отклонён: " + cause);
    EXPECT_TRUE(fs::is_empty(Staging()));
  }
  WriteFile(archive, "not a ZIP archive at all");
  EXPECT_FALSE(ExtractWithFreeSpace(archive, ~std::uint64_t{0} >> 1));
  EXPECT_EQ(context.Error.text,
            "Офлайн-архив " + archive + " не удаётся открыть: это не ZIP-архив");
  const std::string fifo = dir.Path() + "/fifo.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ExtractWithFreeSpace(fifo, ~std::uint64_t{0} >> 1));
  EXPECT_EQ(context.Error.text,
            "Офлайн-архив " + fifo + " не удаётся открыть: не обычный файл (именованный канал)");
}

// The unpacking against a stop's claim of the run's end, in a child that really ends as the
// stop would: the claim comes before the stage begins (a stop met while earlier stages ran), or
// as the entries are judged, the folder made and noted for the stop to remove. From the claim
// on nothing is made: no folder, no entry's file, no folder made again by a refusal.
class UnpackClaimTest : public ArchiveSizeTest {};

TEST_F(UnpackClaimTest, NothingIsUnpackedOnceAStopHoldsTheEnd) {
  ScopedConfig config(Config({AppA()}));
  const std::string archive = dir.Path() + "/small.zip";
  Forge(archive, "[('rules/upd-A.json', b'{}', 2), ('upd-A/master/linux/a.sh', b'#!/bin/sh', 9)]");
  constexpr std::uint64_t kRoom = ~std::uint64_t{0} >> 1;
  struct Case {
    const char* instant;
    bool as_judged;
    std::uint64_t free;
    bool folder_left;  // empty, for the stop to remove
  };
  const Case cases[] = {
      {"before the stage", false, kRoom, false},
      {"as the entries are judged", true, kRoom, true},
      {"as the entries are judged, which refuses them", true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instant);
    fs::remove_all(Staging());
    const int code = testing_support::ActAroundAClaim([&](const std::function<void()>& claim) {
      if (c.as_judged) {
        context.DownloadManager.free_space = [&](const std::string&) {
          claim();
          return std::optional<std::uint64_t>(c.free);
        };
      } else {
        claim();
      }
      Extract(archive);
    });
    EXPECT_EQ(code, 143) << "the stage went on after the claim (4), or never blocked (90)";
    EXPECT_EQ(fs::exists(Staging()), c.folder_left);
    EXPECT_TRUE(!c.folder_left || fs::is_empty(Staging()));
    EXPECT_EQ(Leftovers(), "");
  }
}

}  // namespace
}  // namespace quor::shared::setup::web::testing

namespace quor::shared::setup::web::testing {
namespace {

// Packing a folder on its own: what the walk takes, what replaces what, and how failures end.
class AddDirectoryTest : public appcore::testing::LogCaptureTest {
 protected:
  bool Add(const std::string& archive) {
    cause.clear();
    ::testing::internal::CaptureStderr();
    try {
      const bool added = CreateArchiveStage::AddDirectoryToArchive(tree, archive, &cause);
      err = ::testing::internal::GetCapturedStderr();
      return added;
    } catch (...) {
      err = ::testing::internal::GetCapturedStderr();
      throw;
    }
  }
  // Names in the folder that the archive's making may have left: hidden temporary files.
  static std::vector<std::string> Hidden(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().front() == '.') names.push_back(entry.path());
    }
    return names;
  }

  TempDir dir;
  std::string tree = dir.Path() + "/tree";
  std::string err;
  std::wstring cause;
};

TEST_F(AddDirectoryTest, StoresEveryRegularFileUnderItsRelativePathAndFollowsNoLink) {
  fs::create_directories(tree + "/a/b/c");
  fs::create_directories(tree + "/empty");
  fs::create_directories(dir.Path() + "/outside");
  WriteFile(tree + "/top.txt", "top");
  WriteFile(tree + "/a/b/c/deep.bin", MakeBytes(300000, 1));
  WriteFile(tree + "/a/\xD0\x96 name.deb", "utf8");
  WriteFile(dir.Path() + "/outside/secret", "secret");
  fs::create_symlink(dir.Path() + "/outside", tree + "/a/linked-folder");
  fs::create_symlink(dir.Path() + "/outside/secret", tree + "/a/linked-file");
  ::chmod((tree + "/top.txt").c_str(), 0750);
  // An archive already at the path is replaced, not appended to.
  const std::string archive = dir.Path() + "/out.zip";
  WriteFile(archive, "an old archive");

  ASSERT_TRUE(Add(archive)) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(Hidden(dir.Path()), std::vector<std::string>{}) << "no temporary file is left";
  EXPECT_EQ(Entries(archive),
            "a/b/c/deep.bin 0 300000\n"
            "a/\xD0\x96 name.deb 0 4\n"
            "top.txt 0 3\n");
  std::string output;
  EXPECT_EQ(RunTool({"/usr/bin/unzip", "-tqq", archive}, &output), 0) << output;
  const std::string copy = dir.Path() + "/copy";
  ASSERT_EQ(RunTool({"/usr/bin/unzip", "-q", archive, "-d", copy}, &output), 0) << output;
  EXPECT_EQ(ReadFile(copy + "/a/b/c/deep.bin"), MakeBytes(300000, 1));
  EXPECT_EQ(ReadFile(copy + "/a/\xD0\x96 name.deb"), "utf8");
  // Permission bits travel with the entry, as unzip restores them.
  struct stat info {};
  ASSERT_EQ(::stat((copy + "/top.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0750u);
}

TEST_F(AddDirectoryTest, AnEmptyFolderMakesAnEmptyArchiveAndAMissingTargetFolderFails) {
  fs::create_directories(tree);
  ASSERT_TRUE(Add(dir.Path() + "/empty.zip")) << err;
  EXPECT_EQ(Entries(dir.Path() + "/empty.zip"), "");

  WriteFile(tree + "/file", "x");
  EXPECT_FALSE(Add(dir.Path() + "/missing/out.zip"));
  EXPECT_EQ(cause, L"The archive " + WideText(dir.Path()) +
                       L"/missing/out.zip cannot be created: no such file or directory");
  EXPECT_EQ(err, "") << "the cause is the run's error, not a line of its own";
  EXPECT_FALSE(fs::exists(dir.Path() + "/missing"));
}

TEST_F(AddDirectoryTest, APipeIsSkippedAndAFolderInTheArchivesPlaceIsRefusedUntouched) {
  fs::create_directories(tree);
  WriteFile(tree + "/a", "a");
  // A named pipe is no regular file: reading it would wait for a writer that never comes.
  ASSERT_EQ(::mkfifo((tree + "/pipe").c_str(), 0600), 0);
  ASSERT_TRUE(Add(dir.Path() + "/pipe.zip")) << err;
  EXPECT_EQ(Entries(dir.Path() + "/pipe.zip"), "a 0 1\n");
  // A folder in the archive's place, empty or not, is the user's: it stays as it is.
  fs::create_directories(dir.Path() + "/busy/inner");
  fs::create_directories(dir.Path() + "/empty");
  fs::create_directory_symlink(dir.Path() + "/empty", dir.Path() + "/link");
  for (const char* name : {"busy", "empty"}) {
    SCOPED_TRACE(name);
    const std::string target = dir.Path() + "/" + name;
    EXPECT_FALSE(Add(target));
    EXPECT_EQ(cause, WideText(target) + L" is a folder");
    EXPECT_EQ(err, "");
  }
  // A link, to a folder or not, is no regular file: it stays as it is too.
  EXPECT_FALSE(Add(dir.Path() + "/link"));
  EXPECT_EQ(cause, WideText(dir.Path() + "/link") + L" is not a regular file");
  EXPECT_TRUE(fs::is_directory(dir.Path() + "/busy/inner"));
  EXPECT_TRUE(fs::is_directory(dir.Path() + "/empty"));
  EXPECT_TRUE(fs::is_empty(dir.Path() + "/empty"));
  EXPECT_TRUE(fs::is_symlink(dir.Path() + "/link"));
  EXPECT_EQ(Hidden(dir.Path()), std::vector<std::string>{});
}

// A creation that fails part-way (here the file size limit, which binds root too) leaves the
// archive that was there whole, and nothing of the new one.
TEST_F(AddDirectoryTest, AFailedCreationLeavesTheOldArchiveWhole) {
  fs::create_directories(tree);
  WriteFile(tree + "/big.bin", MakeBytes(300000, 5));
  const std::string archive = dir.Path() + "/out.zip";
  WriteFile(archive, "the archive made last time");
  bool added = true;
  {
    const FileSizeLimit limit(100000);
    added = Add(archive);
  }
  EXPECT_FALSE(added);
  EXPECT_EQ(ReadFile(archive), "the archive made last time");
  EXPECT_EQ(Hidden(dir.Path()), std::vector<std::string>{});
  EXPECT_NE(cause.find(L"file too large"), std::wstring::npos) << cause;
  // The writer's own lines go to the log: the cause is the run's one line.
  EXPECT_EQ(err, "");
  EXPECT_EQ(Log().Count(L"WARNING <(anonymous class)::operator()> Failed to add file "), 1u);
}

}  // namespace
}  // namespace quor::shared::setup::web::testing
