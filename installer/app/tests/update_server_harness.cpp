// The local update server, the package script and the sandbox of a silent run.
#include "installer/app/tests/update_server_harness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "core/text/encoding.h"

extern char** environ;

namespace quor::shared::setup::web::testing {

namespace fs = std::filesystem;

namespace {

// The folders of the package repositories list themselves; a package GET without a Range header
// is slowed when asked ($limit_rate is nginx's own variable for it).
std::string ServerLocations(std::size_t packageRate) {
  std::string locations =
      "    location ~ ^/[^/]+/[^/]+/linux/(deb|rpm)_repo(/|$) {\n"
      "      autoindex on;\n"
      "      autoindex_format json;\n"
      "    }\n";
  if (packageRate > 0) {
    // The rate is in bytes per second and holds for each request by itself. A request with a Range
    // header finds $http_range filled and runs at full speed, so a resumed download is not slowed.
    // A packageRate of 0 leaves the block out.
    locations +=
        "    location ~ \\.sh$ {\n"
        "      if ($http_range = \"\") { set $limit_rate " +
        std::to_string(packageRate) +
        "; }\n"
        "    }\n";
  }
  return locations;
}

// Text inside single quotes of a shell script.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so the text is closed, an escaped quote
  // is added and the text is opened again: it's becomes 'it'\''s'. Everything else, $ and
  // backslashes included, stays literal for the shell.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Text inside single quotes of a Python script.
std::string PythonText(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    // Backslash and quote each get a backslash in front, so C:\a becomes 'C:\\a'. Line breaks are
    // copied unchanged, and a Python literal in single quotes cannot span lines, so the text must
    // be a single line.
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

void MakeExecutable(const std::string& path, const std::string& text) {
  WriteFile(path, text);
  // The mode becomes 0755. It replaces the one the file was created with, so the umask of the test
  // run does not matter.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// Arguments and variables may name paths, which are bytes.
std::wstring Wide(const std::string& text) { return PathBytesToWide(text); }

}  // namespace

// ---- The server ----------------------------------------------------------------------------

UpdateServer::UpdateServer(std::size_t packageRate)
    : nginx_(std::make_unique<Nginx>(ServerLocations(packageRate))) {}

// The caller's locations stand before the built-in ones: among regular-expression locations nginx
// takes the first match, so a caller's pattern wins over the repository and .sh rules for the same
// path.
UpdateServer::UpdateServer(std::size_t packageRate, const std::string& locations)
    : nginx_(std::make_unique<Nginx>(locations + ServerLocations(packageRate))) {}

std::string UpdateServer::Domain() const { return "127.0.0.1:" + std::to_string(Port()); }

// WriteConfig points the installer at /rules/kavro-desktop.json, so a run set up by it looks for
// rules published under the name kavro-desktop. The file is published by a relative path, while
// the returned path begins with a slash, ready to follow the server's address.
std::string UpdateServer::PublishRules(const std::string& updateUrlName, const std::string& json) {
  const std::string path = "rules/" + updateUrlName + ".json";
  nginx_->Publish(path, json, false, false);
  return "/" + path;
}

std::string UpdateServer::PublishChangelog(const std::string& updateUrlName,
                                           const std::string& language, const std::string& json,
                                           const std::string& version) {
  const std::string path = updateUrlName + "/" + version + "/changelog/" + language + ".json";
  nginx_->Publish(path, json, false, false);
  return "/" + path;
}

std::string UpdateServer::PublishPackage(const std::string& updateUrlName, const std::string& file,
                                         const std::string& bytes, bool sha256, bool md5,
                                         const std::string& version) {
  const std::string path = updateUrlName + "/" + version + "/linux/" + file;
  nginx_->Publish(path, bytes, sha256, md5);
  return "/" + path;
}

std::string UpdateServer::PublishRepositoryFile(const std::string& updateUrlName,
                                                const std::string& format,
                                                const std::string& relative,
                                                const std::string& bytes,
                                                const std::string& version) {
  // The _repo folder sits directly under linux because the listing rule in ServerLocations matches
  // that very depth: name, version, linux, then deb_repo or rpm_repo.
  const std::string path = updateUrlName + "/" + version + "/linux/" + format + "_repo/" + relative;
  nginx_->Publish(path, bytes, false, false);
  return "/" + path;
}

void UpdateServer::ReplaceSideFile(const std::string& path, const std::string& extension,
                                   const std::string& text) {
  // The path must begin with a slash, as the Publish methods return it, since it is joined
  // straight to the server's root. Empty text deletes the side file, and deleting one that is not
  // there is no error.
  const std::string file = nginx_->Root() + path + extension;
  if (text.empty()) {
    fs::remove(file);
  } else {
    WriteFile(file, text);
  }
}

// ---- The package ---------------------------------------------------------------------------

std::string MakePackage(const PackageScript& p) {
  // The package writes this file under /usr/share. In a sandboxed run that is the overlay, so the
  // file ends up in UsrShareLayer() and the machine's own folder stays unchanged.
  const std::string ini = "/usr/share/" + p.manufacturer + "/Updater/" + p.product + ".ini";
  std::string script =
      "#!/bin/sh\n"
      "# A self-installing test package: it records how it was started, then installs.\n"
      "set -e\n"
      "record=" +
      Quoted(p.record) +
      "\n"
      "mkdir -p \"$record\"\n"
      ": > \"$record/argv\"\n"
      "for argument in \"$@\"; do printf '%s\\n' \"$argument\" >> \"$record/argv\"; done\n"
      // The environment as it was handed over: the shell itself drops names such as "-version".
      "tr '\\000' '\\n' < /proc/$$/environ > \"$record/environ\"\n"
      "echo 'install progress: 10'\n";
  // The failure comes after the arguments and environment are recorded and progress 10 is printed,
  // but before anything is installed. A test can thus see both that the package ran and that it
  // left no program.
  if (!p.failure.empty()) script += "echo " + Quoted(p.failure) + " >&2\nexit 1\n";
  // Without INSTALLLOCATION the script ends with code 3, distinct from the 1 of a requested
  // failure. The installed program is itself a small script that echoes product and version. The
  // ini is written after the program exists, so its ExePath names a file already in place.
  script +=
      "location=\"$INSTALLLOCATION\"\n"
      "if [ -z \"$location\" ]; then echo 'no INSTALLLOCATION given'; exit 3; fi\n"
      "mkdir -p \"$location/bin\"\n"
      "program=\"$location/bin/\"" +
      Quoted(p.exe_name) +
      "\n"
      "printf '#!/bin/sh\\necho %s\\n' " +
      Quoted(p.product + " " + p.version) +
      " > \"$program\"\n"
      "chmod 755 \"$program\"\n"
      ": > \"$location/bin/integrity.checked\"\n"
      "echo 'install progress: 60'\n"
      "mkdir -p \"$(dirname " +
      Quoted(ini) +
      ")\"\n"
      "{\n"
      "  echo '[ExternalAppConfig]'\n"
      "  echo \"ExePath=$program\"\n"
      "  echo " +
      Quoted("Version=" + p.version) +
      "\n"
      "  echo " +
      Quoted("Type=" + p.install_type) +
      "\n"
      "} > " +
      Quoted(ini) +
      "\n"
      "echo 'install progress: 100'\n"
      "exit 0\n";
  // The payload follows exit 0, so the shell never runs it and its bytes need not be valid shell.
  // It makes the download larger without changing what the package does.
  if (p.payload > 0) script += MakeBytes(p.payload, 31);
  return script;
}

// ---- The sandbox ---------------------------------------------------------------------------

InstallerSandbox::InstallerSandbox(std::string product)
    : own_(std::in_place, "quor-test", testing_support::SharedScratchRoot()),
      root_(own_->Path()),
      product_(std::move(product)) {
  // root_ is read from own_ in the initialiser list, so own_ must be declared before root_ in the
  // class: members are initialised in declaration order, not in the order written here.
  Prepare();
}

InstallerSandbox::InstallerSandbox(std::string product, std::string folder)
    : root_(std::move(folder)), product_(std::move(product)) {
  // own_ stays empty here: the folder is the caller's. Prepare accepts folders that already exist,
  // so a second sandbox can be opened on the same tree and find what the first one left.
  Prepare();
}

void InstallerSandbox::Prepare() {
  for (const char* folder : {"/home", "/logs", "/prefix", "/records", "/usr-share/upper",
                             "/usr-share/work", "/bin", "/locks"}) {
    // The overlay's upper and work folders must lie on one file system, which is why both are made
    // under the same root.
    fs::create_directories(Root() + folder);
  }
  // Open to every user of a run, as /tmp is, where the locks go outside a sandbox.
  fs::permissions(Locks(), fs::perms::all | fs::perms::sticky_bit);
  // The manufacturer's folder starts empty whatever the machine's /usr/share holds (a product
  // installed there, or what a run outside a sandbox left): an overlay whiteout hides it. Only
  // root may make one; elsewhere the folder shows through.
  ::mknod((UsrShareLayer() + "/Kavro").c_str(), S_IFCHR, ::makedev(0, 0));
  // The stand-ins record each call. runuser then runs what follows "--", as the user would.
  const std::string record =
      "echo \"$(basename \"$0\") $*\" >> " + Quoted(Records()) + "/\"$(basename \"$0\")\".calls\n";
  MakeExecutable(Root() + "/bin/systemctl", "#!/bin/sh\n" + record + "exit 0\n");
  // Code 127 is what the real pkexec returns when authorization is not obtained, so a request for
  // more rights is recorded and then refused.
  MakeExecutable(Root() + "/bin/pkexec", "#!/bin/sh\n" + record + "exit 127\n");
  MakeExecutable(Root() + "/bin/runuser",
                 "#!/bin/sh\n" + record +
                     "while [ $# -gt 0 ] && [ \"$1\" != -- ]; do shift; done\n"
                     "[ $# -gt 0 ] && shift\n"
                     "[ $# -gt 0 ] && exec \"$@\"\n"
                     "exit 0\n");
}

PackageScript InstallerSandbox::Package() const {
  PackageScript script;
  // The package creates this folder when it starts, so its absence after a run shows that the
  // package was never run.
  script.record = Records() + "/package";
  script.product = product_;
  return script;
}

std::string InstallerSandbox::WriteConfig(const std::string& domain,
                                          const std::string& edit) const {
  const std::string target = Root() + "/config.json";
  // The default configuration is cut down to a single install type, sh, aimed at the sandbox's
  // prefix. The edit is Python source placed after these settings and before the dump, so it can
  // use d, app and sh and override what was set. It must start at the left margin.
  const std::string script =
      "import json, sys\n"
      "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "app = d['AppSettings'][0]\n"
      "app['ProductName'] = " +
      PythonText(product_) +
      "\n"
      "app['AppVersions'] = ['/rules/kavro-desktop.json']\n"
      "app['DownloadSettings'] = {'Scheme': 'https', 'Domain': " +
      PythonText(domain) +
      ", 'Port': 443}\n"
      "sh = [t for t in app['SetupSettings']['InstallTypes']['Types'] "
      "if t['PackageType'] == 'sh'][0]\n"
      "sh['Url'] = '/linux/kavro-desktop.sh'\n"
      "sh['InstallPath'] = " +
      PythonText(Prefix()) +
      "\n"
      "sh['Params'] = {'INSTALLLOCATION': 'InstallLocation'}\n"
      "app['SetupSettings']['InstallTypes']['Types'] = [sh]\n"
      "d['WebSetupSettings']['WelcomeInfo']['IsLeftVersionChoosen'] = False\n"
      "d['WebSetupSettings']['WelcomeInfo']['InstallTypeRight'] = 'simple'\n" +
      edit +
      "\njson.dump(d, open(sys.argv[2], 'w', encoding='utf-8'), ensure_ascii=False, indent=1)\n";
  std::string output;
  // A Python error, such as a default configuration without an sh type, fails the test here, but
  // the path is still returned and the caller goes on.
  EXPECT_EQ(RunTool({"/usr/bin/python3", "-c", script, QUOR_DEFAULT_CONFIG, target}, &output), 0)
      << "python3 could not write the configuration: " << output;
  return target;
}

Process InstallerSandbox::Start(const std::string& program, const std::vector<std::string>& args,
                                const std::vector<std::string>& environment) const {
  // Names the run gets from the sandbox or from `environment`, never from the test's own.
  std::set<std::string> replaced = {"HOME",          "PATH",
                                    "SSL_CERT_FILE", "SSL_CERT_DIR",
                                    "DISPLAY",       "WAYLAND_DISPLAY",
                                    "PKEXEC_UID",    "XDG_RUNTIME_DIR",
                                    "QUOR_K8S_HOST", "QUOR_MUTEXDIR"};
  // Only the name before the equals sign is kept: LANG=ru adds LANG, so the test's own LANG is
  // dropped below and the run sees one value.
  for (const std::string& entry : environment) replaced.insert(entry.substr(0, entry.find('=')));
  std::vector<std::wstring> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (replaced.count(entry.substr(0, entry.find('='))) == 0) env.push_back(Wide(entry));
  }
  env.push_back(Wide("HOME=" + Home()));
  env.push_back(Wide("PATH=" + Root() + "/bin:/usr/sbin:/usr/bin:/sbin:/bin"));
  if (const Certificates* certificates = TestCertificates()) {
    env.push_back(Wide("SSL_CERT_FILE=" + certificates->ca));
  }
  // Named locks go where a container's do: under $QUOR_MUTEXDIR, here the sandbox's own folder.
  env.push_back(Wide("QUOR_K8S_HOST=installer-sandbox"));
  env.push_back(Wide("QUOR_MUTEXDIR=" + Locks()));
  for (const std::string& entry : environment) env.push_back(Wide(entry));

  // The overlay is mounted inside the new namespace by a shell that then becomes the program,
  // so the process started is the program itself (a test may signal it). Without root a user
  // namespace lends the rights to mount.
  const std::string unshare = FindTool("unshare");
  EXPECT_FALSE(unshare.empty()) << "unshare is missing: scripts/install-deps installs util-linux";
  std::vector<std::wstring> argv;
  if (::geteuid() != 0) {
    // The program then sees itself as user 0 although the test is not root. These options must
    // precede the "--" that ends unshare's own.
    argv.insert(argv.end(), {L"--user", L"--map-root-user"});
  }
  // The word "sandbox" passed below fills $0, so $1 and $2 are the overlay's folders; after shift
  // 2, "$@" is the program with its arguments. A failed mount ends with 125 before the program
  // starts.
  const std::string mount =
      "upper=$1; work=$2; shift 2\n"
      "mount -t overlay overlay -o \"lowerdir=/usr/share,upperdir=$upper,workdir=$work\" "
      "/usr/share || { echo 'the private /usr/share could not be mounted' >&2; exit 125; }\n"
      "exec \"$@\"\n";
  argv.insert(argv.end(), {L"--mount", L"--", L"/bin/sh", L"-c", Wide(mount), L"sandbox",
                           Wide(UsrShareLayer()), Wide(Root() + "/usr-share/work"), Wide(program)});
  for (const std::string& a : args) argv.push_back(Wide(a));
  return Process::Start(ProcessStartOptions(Wide(unshare), argv)
                            .SetEnvironment(env)
                            .SetFlags(ProcessStartOptions::kInheritStdOut));
}

Process InstallerSandbox::StartInstaller(const std::vector<std::string>& args,
                                         const std::vector<std::string>& environment) const {
  std::vector<std::string> all = {"--silent", "--multi_start", "--log_path=" + Logs()};
  // The caller's arguments follow the fixed ones.
  all.insert(all.end(), args.begin(), args.end());
  return Start(QUOR_WEB_INSTALLER, all, environment);
}

int InstallerSandbox::Finish(Process& process, std::chrono::milliseconds limit) {
  // A bound on a hang, not a speed check.
  if (!process.Wait(limit)) {
    ::kill(process.Pid(), SIGKILL);
    // SIGKILL cannot be caught, so this wait has no limit; it collects the ended process. The -1
    // returned next cannot be mistaken for a normal exit code, which lies between 0 and 255.
    process.Wait();
    ADD_FAILURE() << "the program did not end";
    return -1;
  }
  return process.ExitCode();
}

int InstallerSandbox::RunInstaller(const std::vector<std::string>& args,
                                   const std::vector<std::string>& environment) const {
  Process installer = StartInstaller(args, environment);
  return Finish(installer);
}

// Unlike StartInstaller this does not add --silent, so a caller that wants a silent run passes it.
// The files have fixed names and each run truncates them, so the texts belong to the latest run.
int InstallerSandbox::RunInstallerCapturing(const std::vector<std::string>& args, std::string& out,
                                            std::string& err,
                                            const std::vector<std::string>& environment) const {
  const std::string outFile = Root() + "/installer.out";
  const std::string errFile = Root() + "/installer.err";
  // The shell inside the sandbox sends the streams to files and becomes the installer.
  std::vector<std::string> all = {
      "-c", "exec \"$0\" \"$@\" > " + Quoted(outFile) + " 2> " + Quoted(errFile),
      QUOR_WEB_INSTALLER, "--multi_start", "--log_path=" + Logs()};
  all.insert(all.end(), args.begin(), args.end());
  Process installer = Start("/bin/sh", all, environment);
  const int code = Finish(installer);
  // The files are read only after Finish, when the installer has stopped writing. A mount failure
  // is reported before the redirection, so its message is not in err.
  out = ReadFile(outFile);
  err = ReadFile(errFile);
  return code;
}

std::vector<std::string> InstallerSandbox::FilesEndingWith(const std::string& folder,
                                                           const std::string& suffix) {
  std::vector<std::string> files;
  std::error_code error;
  // A missing folder sets the error code instead of throwing, the loop is skipped and the list
  // comes back empty.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string path = it->path().string();
    if (it->is_regular_file() && path.size() >= suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
      files.push_back(path);
    }
  }
  // Directory order is unspecified; sorting gives LogText the same order each time.
  std::sort(files.begin(), files.end());
  return files;
}

std::string InstallerSandbox::LogText(const std::string& suffix) const {
  std::string text;
  for (const std::string& file : FilesEndingWith(Logs(), suffix)) text += ReadFile(file);
  return text;
}

std::string InstallerSandbox::StandInCalls(const std::string& program) const {
  // Each call is one line, for instance "systemctl daemon-reload".
  return ReadFile(Records() + "/" + program + ".calls");
}

// Matches do not overlap: "aa" is counted twice in "aaaa", at 0 and 2. The fragment must not be
// empty, since the search moves on by its length.
std::size_t CountOf(const std::string& text, const std::string& fragment) {
  std::size_t count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos;
       at = text.find(fragment, at + fragment.size())) {
    ++count;
  }
  return count;
}

}  // namespace quor::shared::setup::web::testing
