// The built web-installer making an offline archive from a local HTTPS update server (nginx with
// JSON folder indexes) and installing from it with the server gone. unzip, zipinfo and Python's
// zipfile and json read the archive; the package's own record of its start, nginx's access log
// and the run's events log tell what the runs did.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "installer/app/tests/update_server_harness.h"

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
  // The "/" before a parameterised test's case becomes a blank, as the product names folders.
  std::string Product(const std::string& suffix = {}) const {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', ' ');
    return "Kavro Offline " + name + suffix;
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
  auto server = std::make_unique<UpdateServer>();
  ASSERT_TRUE(server->Started());
  Publish(*server, box);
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
  const char* name;                 // the case's name
  std::string locations;            // more nginx locations
  std::vector<std::string> options;  // after the archive's
  int code;
  std::string outLine;  // on standard output (or empty)
  std::string errLine;  // on standard error (or empty)
  std::string entry;    // an entry the archive has ("" when there is no archive)
  std::string missing;  // an entry it must not have
  std::string notAsked;  // no request's path contains this
};

void PrintTo(const Variant& v, std::ostream* out) { *out << v.name; }

std::string Index(const std::string& body) {
  return std::string("    location = ") + kRepo +
         " {\n      default_type application/json;\n      return 200 '" + body + "';\n    }\n";
}

std::vector<Variant> Variants() {
  const std::string deb = "--offline_package_type";
  return {
      {"GivenVersion", "", {deb, "deb", "--update_version=KavroDesktop=1.1.0.0"}, 0,
       "Version: 1.1.0.0\n", "", "kavro-desktop/master/linux/kavro-desktop.sh", "",
       "/rules/kavro-desktop.json"},
      {"UpperCaseRpmTakesTheDetectedDeb", "", {deb, "RPM"}, 0, "Creating archive for: DEB\n",
       "", "kavro-desktop/master/linux/deb_repo/Packages", "rpm_repo", "rpm_repo"},
      {"Rpm", "", {deb, "rpm"}, 0, "Creating archive for: RPM\n", "",
       "kavro-desktop/master/linux/rpm_repo/repodata/repomd.xml", "deb_repo", "deb_repo"},
      {"SubFolderIndexMissing",
       std::string("    location = ") + kRepo + "/pool/main { return 404; }\n", {deb, "deb"}, 2,
       "", "Failed to download directory index: ", "", "", ""},
      {"RepositoryFileMissing",
       std::string("    location = ") + kRepo + "/Packages { return 404; }\n", {deb, "deb"}, 0,
       "", "Failed to download file \"https://127.0.0.1:",
       "kavro-desktop/master/linux/deb_repo/pool/main/kavro_1.1_amd64.deb",
       "deb_repo/Packages", ""},
      {"WrongPackageDigest",
       "    location = /kavro-desktop/1.1.0.0/linux/kavro-desktop.sh.sha256 {\n"
       "      return 200 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa  x';\n"
       "    }\n",
       {deb, "deb"}, 2, "", "", "", "", "deb_repo"},
      {"IndexNamingDotDotX", Index("[{\"name\":\"../x\",\"type\":\"file\"}]"), {deb, "deb"}, 2, "",
       "Unsafe name in item: {\"name\":\"../x\",\"type\":\"file\"}", "", "", "/x"},
      {"IndexNamingASlashB", Index("[{\"name\":\"a/b\",\"type\":\"directory\"}]"), {deb, "deb"}, 2,
       "", "Unsafe name in item: ", "", "", "/a"},
      {"IndexNamingDot", Index("[{\"name\":\".\",\"type\":\"directory\"}]"), {deb, "deb"}, 2, "",
       "Unsafe name in item: ", "", "", "deb_repo/."},
      {"IndexThatIsNotJson", Index("<html>index</html>"), {deb, "deb"}, 2, "",
       "Malformed directory index ", "", "", ""},
  };
}

class OfflineArchiveCreationTest : public OfflineArchiveE2eTest,
                                   public ::testing::WithParamInterface<Variant> {};

// One run of the real binary a case: the cases run side by side.
TEST_P(OfflineArchiveCreationTest, EndsAsTheCaseSays) {
  const Variant& v = GetParam();
  InstallerSandbox box(Product());
  UpdateServer server(0, v.locations);
  ASSERT_TRUE(server.Started()) << server.Server().ErrorLog();
  Publish(server, box);
  const std::string archive = box.Root() + "/out.zip";

  EXPECT_EQ(Create(box, server, archive, v.options), v.code)
      << out << err << box.LogText("-events.log");
  if (!v.outLine.empty()) { EXPECT_NE(out.find(v.outLine), std::string::npos) << out; }
  if (!v.errLine.empty()) { EXPECT_NE(err.find(v.errLine), std::string::npos) << err; }
  if (v.code != 0) {
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_EQ(out.find("Archive is created"), std::string::npos) << out;
  } else {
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

INSTANTIATE_TEST_SUITE_P(Creation, OfflineArchiveCreationTest, ::testing::ValuesIn(Variants()),
                         [](const auto& info) { return std::string(info.param.name); });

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
    EXPECT_NE(log.find("Offline archive " + forged + " is refused: result "), std::string::npos)
        << log;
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
