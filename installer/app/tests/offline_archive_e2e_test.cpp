// The built web-installer making an offline archive from a local HTTPS update server (nginx with
// JSON folder indexes) and installing from it with the server gone. unzip, zipinfo and Python's
// zipfile and json read the archive; the package's own record of its start, nginx's access log
// and the run's events log tell what the runs did.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "installer/app/tests/update_server_harness.h"
#include "installer/app/tests/users_line.h"

namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;

constexpr char kPython[] = "/usr/bin/python3";
constexpr char kPackageFile[] = "kavro-desktop.sh";
constexpr char kRepo[] = "/kavro-desktop/1.1.0.0/linux/deb_repo";
// The lines a request to the update server leaves in the events log.
const char* const kNetworkLines[] = {"Start download ", "Start content len retrieval",
                                     "Error fetching", "Error downloading"};

std::string Tool(const std::vector<std::string>& argv) {
  std::string output;
  EXPECT_EQ(RunTool(argv, &output), 0) << argv[0] << ": " << output;
  return output;
}

// The folders named "offline_archive" below the folder.
std::vector<std::string> StagingFolders(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_directory() && it->path().filename() == "offline_archive") {
      found.push_back(it->path().string());
    }
  }
  return found;
}

class OfflineArchiveE2eTest : public ::testing::Test {
 protected:
  // Each test's product has a name of its own: tests that run at once never share its lock.
  std::string Product(const std::string& suffix = {}) const {
    return std::string("Kavro Offline ") +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
  }

  // The rules, the package with its side files, and a deb repository with nested folders (and an
  // rpm one that a deb archive leaves out).
  static void Publish(UpdateServer& server, const InstallerSandbox& box) {
    server.PublishRules("kavro-desktop");
    server.PublishPackage("kavro-desktop", kPackageFile, MakePackage(box.Package()), true, false);
    server.PublishRepositoryFile("kavro-desktop", "deb", "Packages", "Package: kavro\n");
    server.PublishRepositoryFile("kavro-desktop", "deb", "pool/main/kavro_1.1_amd64.deb",
                                 MakeBytes(50000, 5));
    server.PublishRepositoryFile("kavro-desktop", "deb", "dists/stable/Release", "Suite: stable\n");
    server.PublishRepositoryFile("kavro-desktop", "rpm", "repodata/repomd.xml", "<repomd/>");
  }

  // A started server that publishes what Publish puts there.
  static std::unique_ptr<UpdateServer> PublishingServer(const InstallerSandbox& box) {
    auto server = std::make_unique<UpdateServer>();
    if (server->Started()) Publish(*server, box);
    return server;
  }

  // Runs the creation; its exit code.
  int Create(const InstallerSandbox& box, const UpdateServer& server, const std::string& archive,
             std::vector<std::string> more = {"--offline_package_type", "deb"}) {
    std::vector<std::string> args = {"--config_path=" + box.WriteConfig(server.Domain()),
                                     "--create_offline_archive=" + archive};
    args.insert(args.end(), more.begin(), more.end());
    return box.RunInstallerCapturing(args, out, err);
  }

  std::string out, err;
};

TEST_F(OfflineArchiveE2eTest, AnArchiveMadeFromTheServerInstallsWithTheServerGone) {
  InstallerSandbox box(Product());
  std::unique_ptr<UpdateServer> server = PublishingServer(box);
  ASSERT_TRUE(server->Started());
  const std::string archive = box.Root() + "/kavro-offline.zip";
  const std::string config = box.WriteConfig(server->Domain());

  ASSERT_EQ(Create(box, *server, archive), 0) << out << err << box.LogText("-events.log");
  EXPECT_EQ(err, "");
  // unzip lists the layout, zipinfo shows every entry stored.
  const std::string listing = Tool({"/usr/bin/unzip", "-l", archive});
  for (const char* name :
       {" rules/kavro-desktop.json\n", " kavro-desktop/master/linux/kavro-desktop.sh\n",
        " kavro-desktop/master/linux/deb_repo/Packages\n",
        " kavro-desktop/master/linux/deb_repo/pool/main/kavro_1.1_amd64.deb\n",
        " kavro-desktop/master/linux/deb_repo/dists/stable/Release\n"}) {
    EXPECT_NE(listing.find(name), std::string::npos) << name << listing;
  }
  EXPECT_EQ(CountOf(listing, "rpm_repo"), 0u);
  EXPECT_EQ(CountOf(listing, ".sha256"), 0u) << "side files stay on the server";
  const std::string info = Tool({"/usr/bin/zipinfo", archive});
  EXPECT_EQ(CountOf(info, " stor "), 5u) << info;
  EXPECT_EQ(CountOf(info, " defN "), 0u) << info;
  // Python reads the release JSON: the served version, active, where the package lies.
  const std::string release = Tool(
      {kPython, "-c",
       "import json, sys, zipfile\n"
       "d = json.loads(zipfile.ZipFile(sys.argv[1]).read('rules/kavro-desktop.json'))\n"
       "(v, r), = d.items()\n"
       "print(v, sorted(r), r['status'], r['download_path'], r['rules'][0]['restriction'])\n",
       archive});
  EXPECT_EQ(release,
            "1.1.0.0 ['download_path', 'released', 'rules', 'status'] active "
            "kavro-desktop/master all\n");
  for (const char* line : {"Creating archive for: DEB\n", "Version: 1.1.0.0\n",
                           "Adding files to the archive\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  }
  EXPECT_NE(out.find("Archive is created: " + archive + "\n"), std::string::npos) << out;
  EXPECT_TRUE(StagingFolders(box.Logs()).empty()) << "the staging folder is removed";
  EXPECT_FALSE(fs::exists(box.Package().record)) << "creation installs nothing";

  // The server goes; the install takes everything from the archive. Its lines follow the
  // creation's in the same events log.
  server.reset();
  const std::size_t created = box.LogText("-events.log").size();
  ASSERT_EQ(box.RunInstaller({"--config_path=" + config, "--offline_archive=" + archive}), 0)
      << box.LogText("-events.log");
  const std::string argv = ReadFile(box.Package().record + "/argv");
  EXPECT_NE(argv.find("-scheme\nfile\n"), std::string::npos) << argv;
  const std::size_t domain = argv.find("-domain\n");
  ASSERT_NE(domain, std::string::npos) << argv;
  const std::string folder = argv.substr(domain + 8, argv.find('\n', domain + 8) - domain - 8);
  EXPECT_EQ(fs::path(folder).filename(), "offline_archive");
  EXPECT_EQ(folder.rfind(box.Logs() + "/", 0), 0u) << folder;
  EXPECT_FALSE(fs::exists(folder)) << "the extracted folder goes after the setup";
  EXPECT_TRUE(fs::exists(box.InstallLocation() + "/bin/kavro-desktop"));
  const std::string log = box.LogText("-events.log").substr(created);
  EXPECT_NE(log.find("Using offline archive: " + archive), std::string::npos) << log;
  for (const char* line : kNetworkLines) EXPECT_EQ(CountOf(log, line), 0u) << line << log;
}

// A creation that goes wrong, or a variant of a good one, as nginx and the options make it.
struct Variant {
  const char* name;
  std::string locations;            // more nginx locations
  std::vector<std::string> options;  // after the archive's
  int code;
  std::string outLine;  // on standard output (or empty)
  std::string errLine;  // on standard error (or empty)
  std::string entry;    // an entry the archive has ("" when there is no archive)
  std::string missing;  // an entry it must not have
  std::string notAsked;  // no request's path contains this
};

std::string Index(const std::string& body) {
  return std::string("    location = ") + kRepo +
         " {\n      default_type application/json;\n      return 200 '" + body + "';\n    }\n";
}

void PrintTo(const Variant& v, std::ostream* out) { *out << v.name; }

// "index naming ../x" as "IndexNamingX": a test's name, and a product name without a "/".
std::string CaseName(const std::string& words) {
  std::string name;
  bool upper = true;
  for (const char c : words) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return name;
}

std::vector<Variant> Variants() {
  const std::string deb = "--offline_package_type";
  return {
      {"given version", "", {deb, "deb", "--update_version=KavroDesktop=1.1.0.0"}, 0,
       "Version: 1.1.0.0\n", "", "kavro-desktop/master/linux/kavro-desktop.sh", "",
       "/rules/kavro-desktop.json"},
      // Only "rpm" and "deb" name a format: anything else refuses the line.
      {"upper-case RPM", "", {deb, "RPM"}, 2, "",
       "web-installer: Unable to parse options: the argument ('RPM') for option "
       "'--offline_package_type' is invalid",
       "", "", "/"},
      {"foo", "", {deb, "foo"}, 2, "", "Unable to parse options: ", "", "", "/"},
      {"rpm", "", {deb, "rpm"}, 0, "Creating archive for: RPM\n", "",
       "kavro-desktop/master/linux/rpm_repo/repodata/repomd.xml", "deb_repo", "deb_repo"},
      {"sub-folder index missing",
       std::string("    location = ") + kRepo + "/pool/main { return 404; }\n", {deb, "deb"}, 2,
       "", "Failed to download directory index: ", "", "", ""},
      {"repository file missing",
       // Left out with a WARNING in the log: a run that made its archive prints nothing.
       std::string("    location = ") + kRepo + "/Packages { return 404; }\n", {deb, "deb"}, 0,
       "", "",
       "kavro-desktop/master/linux/deb_repo/pool/main/kavro_1.1_amd64.deb",
       "deb_repo/Packages", ""},
      {"wrong package digest",
       "    location = /kavro-desktop/1.1.0.0/linux/kavro-desktop.sh.sha256 {\n"
       "      return 200 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa  x';\n"
       "    }\n",
       {deb, "deb"}, 2, "", "", "", "", "deb_repo"},
      {"index naming ../x", Index("[{\"name\":\"../x\",\"type\":\"file\"}]"), {deb, "deb"}, 2, "",
       "Unsafe name in item: {\"name\":\"../x\",\"type\":\"file\"}", "", "", "/x"},
      {"index naming a/b", Index("[{\"name\":\"a/b\",\"type\":\"directory\"}]"), {deb, "deb"}, 2,
       "", "Unsafe name in item: ", "", "", "/a"},
      {"index naming .", Index("[{\"name\":\".\",\"type\":\"directory\"}]"), {deb, "deb"}, 2, "",
       "Unsafe name in item: ", "", "", "deb_repo/."},
      {"index that is not JSON", Index("<html>index</html>"), {deb, "deb"}, 2, "",
       "deb_repo is not a JSON document: syntax error at line 1, column 1", "", "", ""},
  };
}

class CreationVariantTest : public OfflineArchiveE2eTest,
                            public ::testing::WithParamInterface<Variant> {};

TEST_P(CreationVariantTest, EndsAsItsOptionsAndServerSay) {
  const Variant& v = GetParam();
  InstallerSandbox box("Kavro Offline Variant " + CaseName(v.name));
  UpdateServer server(0, v.locations);
  ASSERT_TRUE(server.Started()) << server.Server().ErrorLog();
  Publish(server, box);
  const std::string archive = box.Root() + "/out.zip";

  EXPECT_EQ(Create(box, server, archive, v.options), v.code)
      << out << err << box.LogText("-events.log");
  if (!v.outLine.empty()) { EXPECT_NE(out.find(v.outLine), std::string::npos) << out; }
  if (!v.errLine.empty()) { EXPECT_NE(err.find(v.errLine), std::string::npos) << err; }
  // A creation run never installs, whatever became of the archive.
  EXPECT_FALSE(fs::exists(box.Package().record)) << "the package ran";
  if (v.code != 0) {
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_EQ(out.find("Archive is created"), std::string::npos) << out;
    // One line on standard error, the run's own.
    EXPECT_EQ(err.rfind("web-installer: ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  } else {
    EXPECT_EQ(err, "");
    const std::string listing = Tool({"/usr/bin/unzip", "-Z1", archive});
    EXPECT_NE(listing.find(v.entry + "\n"), std::string::npos) << listing;
    if (!v.missing.empty()) { EXPECT_EQ(listing.find(v.missing), std::string::npos) << listing; }
  }
  if (!v.notAsked.empty()) {
    for (const std::string& line : server.AccessLog()) {
      EXPECT_EQ(line.find(v.notAsked), std::string::npos) << line;
    }
  }
  // Nothing of the server's lists was written beside the staging folder: every file the run
  // left is a log, the configuration, the sandbox's own or the archive.
  for (const std::string& file : InstallerSandbox::FilesEndingWith(box.Root(), "")) {
    const bool expected = file.find("/logs/") != std::string::npos ||
                          file.rfind(box.Root() + "/usr-share/", 0) == 0 ||
                          file.rfind(box.Root() + "/bin/", 0) == 0 ||
                          file.find("/offline_archive/") != std::string::npos ||
                          file == archive || file == box.Root() + "/config.json" ||
                          file.rfind(box.Root() + "/installer.", 0) == 0;
    EXPECT_TRUE(expected) << file;
    EXPECT_NE(fs::path(file).filename(), "x") << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Creations, CreationVariantTest, ::testing::ValuesIn(Variants()),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                           return CaseName(info.param.name);
                         });

// Paths are bytes: an archive named with bytes that are not UTF-8 (a Latin-1 "é", 0xFF) is made
// under exactly that name, and installs from it with the server gone.
TEST_F(OfflineArchiveE2eTest, ArchivePathsThatAreNotUtf8AreUsedAsTheyAre) {
  InstallerSandbox box(Product());
  std::unique_ptr<UpdateServer> server = PublishingServer(box);
  ASSERT_TRUE(server->Started());
  const std::string archive = box.Root() + "/arch-\xE9\xFF.zip";
  const std::string config = box.WriteConfig(server->Domain());
  ASSERT_EQ(Create(box, *server, archive), 0) << out << err << box.LogText("-events.log");
  EXPECT_EQ(err, "");
  EXPECT_NE(out.find("Archive is created: " + archive + "\n"), std::string::npos) << out;
  EXPECT_TRUE(fs::is_regular_file(archive));
  EXPECT_FALSE(fs::exists(box.Root() + "/arch-??.zip"));
  EXPECT_NE(Tool({"/usr/bin/unzip", "-Z1", archive}).find("rules/kavro-desktop.json\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(box.Package().record)) << "creation installs nothing";

  server.reset();
  const std::size_t created = box.LogText("-events.log").size();
  ASSERT_EQ(box.RunInstaller({"--config_path=" + config, "--offline_archive=" + archive}), 0)
      << box.LogText("-events.log");
  EXPECT_TRUE(fs::exists(box.InstallLocation() + "/bin/kavro-desktop"));
  const std::string log = box.LogText("-events.log").substr(created);
  // Shown with U+FFFD in the log.
  EXPECT_NE(log.find("Using offline archive: " + box.Root() + "/arch-\xEF\xBF\xBD\xEF\xBF\xBD.zip"),
            std::string::npos)
      << log;
  for (const char* line : kNetworkLines) EXPECT_EQ(CountOf(log, line), 0u) << line;
}

// What is in the archive's place and is not a regular file is the user's or the system's: a
// device node, a FIFO, a socket, a link (to a file, or dangling). Each is refused before anything
// is fetched, with the run's one line, and stays as it was; nothing is installed.
struct Target {
  const char* name;
  // Makes the thing at `path` in the test's own folder `root`.
  std::function<void(const std::string& path, const std::string& root)> make;
};

void PrintTo(const Target& t, std::ostream* out) { *out << t.name; }

class ArchiveTargetTest : public OfflineArchiveE2eTest,
                          public ::testing::WithParamInterface<Target> {};

TEST_P(ArchiveTargetTest, ThatIsNotARegularFileIsRefusedAndLeftAsItIs) {
  const Target& t = GetParam();
  InstallerSandbox box(std::string("Kavro Offline Target ") + t.name);
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  Publish(server, box);
  const std::string archive = box.Root() + "/a.zip";
  t.make(archive, box.Root());
  struct stat before {};
  ASSERT_EQ(::lstat(archive.c_str(), &before), 0);
  std::string linkBefore;
  if (S_ISLNK(before.st_mode)) linkBefore = fs::read_symlink(archive).string();

  EXPECT_EQ(Create(box, server, archive), 2) << out << err;
  // The archive's path may lose its middle in the line, never a word.
  EXPECT_NE(err.find(" (error type 21); log: "), std::string::npos) << err;
  EXPECT_TRUE(ShowsWithMiddlesLeftOut(ShownCause(err), archive + " is not a regular file")) << err;
  EXPECT_TRUE(ShownCause(err).ends_with(" is not a regular file")) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  struct stat after {};
  ASSERT_EQ(::lstat(archive.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_rdev, before.st_rdev);
  if (S_ISLNK(before.st_mode)) {
    EXPECT_EQ(fs::read_symlink(archive).string(), linkBefore);
  }
  if (fs::exists(box.Root() + "/linked")) {
    EXPECT_EQ(ReadFile(box.Root() + "/linked"), "mine\n");
  }
  EXPECT_TRUE(server.AccessLog().empty()) << "nothing is fetched for a refused target";
  EXPECT_FALSE(fs::exists(box.Package().record)) << "the package ran";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ArchiveTargetTest,
    ::testing::Values(
        Target{"CharacterDevice",
               [](const std::string& path, const std::string&) {
                 // The null device's numbers, as a node of the test's own.
                 ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0)
                     << "makes a device node, and the tests run as root";
               }},
        Target{"Fifo",
               [](const std::string& path, const std::string&) {
                 ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
               }},
        Target{"Socket",
               [](const std::string& path, const std::string&) {
                 const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                 ASSERT_GE(fd, 0);
                 // Bound through its folder's descriptor: a socket's address holds at most 107
                 // bytes, whatever the length of the machine's temporary folder.
                 const fs::path where(path);
                 const int folder = ::open(where.parent_path().c_str(), O_PATH | O_DIRECTORY);
                 ASSERT_GE(folder, 0);
                 const std::string shortPath =
                     "/proc/self/fd/" + std::to_string(folder) + "/" + where.filename().string();
                 sockaddr_un address{};
                 address.sun_family = AF_UNIX;
                 ASSERT_LT(shortPath.size(), sizeof address.sun_path);
                 std::memcpy(address.sun_path, shortPath.c_str(), shortPath.size() + 1);
                 EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                 ::close(folder);
                 ::close(fd);
               }},
        Target{"LinkToAFile",
               [](const std::string& path, const std::string& root) {
                 WriteFile(root + "/linked", "mine\n");
                 fs::create_symlink(root + "/linked", path);
               }},
        Target{"DanglingLink",
               [](const std::string& path, const std::string& root) {
                 fs::create_symlink(root + "/nothing-here", path);
               }}),
    [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

TEST_F(OfflineArchiveE2eTest, AForgedOrBrokenArchiveInstallsNothing) {
  InstallerSandbox maker(Product(" maker"));
  UpdateServer server;
  ASSERT_TRUE(server.Started());
  Publish(server, maker);
  const std::string good = maker.Root() + "/good.zip";
  ASSERT_EQ(Create(maker, server, good), 0) << out << err;

  struct Case {
    const char* name;
    std::string python;  // run with `z` open for appending, `victim` a path outside
  };
  const Case cases[] = {
      {"parent name", "z.writestr('../../../../../victim', 'x')\n"},
      {"absolute name", "z.writestr(victim, 'x')\n"},
      {"link", "i = zipfile.ZipInfo('kavro-desktop/master/linux/zz')\n"
               "i.create_system = 3\n"
               "i.external_attr = 0o120777 << 16\n"
               "z.writestr(i, victim)\n"},
      {"flipped byte", "flip = True\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerSandbox box(Product(" " + std::to_string(++n)));
    const std::string forged = box.Root() + "/forged.zip";
    const std::string victim = box.Root() + "/victim";
    fs::copy_file(good, forged);
    Tool({kPython, "-c",
          "import sys, zipfile\n"
          "forged, victim = sys.argv[1], sys.argv[2]\n"
          "flip = False\n"
          "with zipfile.ZipFile(forged, 'a') as z:\n"
          "    pass\n" +
              [&] {
                std::string indented;
                std::size_t start = 0;
                for (std::size_t end; (end = c.python.find('\n', start)) != std::string::npos;
                     start = end + 1) {
                  indented += "    " + c.python.substr(start, end - start + 1);
                }
                return indented;
              }() +
              "if flip:\n"
              "    data = bytearray(open(forged, 'rb').read())\n"
              "    data[data.find(b'record=')] ^= 1\n"
              "    open(forged, 'wb').write(data)\n",
          forged, victim});

    EXPECT_EQ(box.RunInstaller({"--config_path=" + box.WriteConfig(server.Domain()),
                                "--offline_archive=" + forged}),
              2);
    const std::string log = box.LogText("-events.log");
    EXPECT_NE(log.find("Offline archive " + forged + " is refused: "), std::string::npos) << log;
    EXPECT_EQ(log.find("is refused: result"), std::string::npos) << log;
    EXPECT_NE(log.find("Error type: 21"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(box.Package().record)) << "the package ran";
    EXPECT_FALSE(fs::exists(victim));
    EXPECT_FALSE(fs::exists(box.InstallLocation()));
    for (const std::string& folder : StagingFolders(box.Logs())) {
      EXPECT_TRUE(fs::is_empty(folder)) << folder;
    }
    for (const char* line : kNetworkLines) EXPECT_EQ(CountOf(log, line), 0u) << line;
  }
}

}  // namespace
