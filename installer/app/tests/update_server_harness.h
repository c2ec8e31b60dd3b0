// A local update server and silent runs of the built installer against it, for the end-to-end
// tests and the demo. The server is nginx with the test CA on a free loopback port, serving the
// version rules, the packages with their side files and the repository folders. A run starts the
// built executable in a mount namespace of its own whose /usr/share is an overlay with its upper
// layer in the run's folder, so the updater files, markers and flags it writes there never reach
// the machine's /usr/share; stand-ins for systemctl, runuser and pkexec come first on its PATH.
//   UpdateServer server;
//   server.PublishRules("kavro-desktop");
//   server.PublishPackage("kavro-desktop", "kavro-desktop.sh", MakePackage(script));
//   InstallerSandbox box("Kavro Desktop");
//   const int code = box.RunInstaller({"--config_path=" + box.WriteConfig(server.Domain())});
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/child_process.h"
#include "rpc/tests/support/test_servers.h"

namespace quor::shared::setup::web::testing {

// The rules file: two installable versions and a higher one that is blocked, so the one an
// install takes is 1.1.0.0.
inline constexpr char kRulesJson[] =
    "{\n"
    "  \"1.0.0.0\": {\"status\": \"active\"},\n"
    "  \"1.1.0.0\": {\"status\": \"active\"},\n"
    "  \"9.0.0.0\": {\"status\": \"blocked\"}\n"
    "}\n";
inline constexpr char kServedVersion[] = "1.1.0.0";

// nginx serving what an install asks for. Its access log has one line a request:
// "<method> <uri> <status> range=<Range header>".
class UpdateServer {
 public:
  // A package GET without a Range header is sent at `packageRate` bytes a second (0: at full
  // speed), so a test can cut it; a resumed request is never slowed.
  explicit UpdateServer(std::size_t packageRate = 0);
  // The same server with more nginx locations: exact ones ("location = /path") answer before the
  // repository listings, so a test can make a folder's index or a file misbehave.
  UpdateServer(std::size_t packageRate, const std::string& locations);

  bool Started() const { return nginx_->Started(); }
  int Port() const { return nginx_->Port(); }
  // "127.0.0.1:<port>": the configuration's download domain.
  std::string Domain() const;
  std::string Base() const { return nginx_->Base(); }
  const Nginx& Server() const { return *nginx_; }
  std::vector<std::string> AccessLog() const { return nginx_->AccessLog(); }
  // Down and back on the same port, with what it published: the configuration keeps naming it.
  void Stop() { nginx_->Stop(); }
  bool Start() { return nginx_->Start(); }

  // "/rules/<updateUrlName>.json"; its path on the server.
  std::string PublishRules(const std::string& updateUrlName, const std::string& json = kRulesJson);
  // "/<updateUrlName>/<version>/linux/<file>" with ".sha256" and ".md5" made by sha256sum and
  // md5sum when asked; its path on the server.
  std::string PublishPackage(const std::string& updateUrlName, const std::string& file,
                             const std::string& bytes, bool sha256 = true, bool md5 = true,
                             const std::string& version = kServedVersion);
  // A file under "/<updateUrlName>/<version>/linux/<format>_repo/" (format "deb" or "rpm"),
  // whose folders list themselves as JSON arrays of {"name", "type", ...}; its path.
  std::string PublishRepositoryFile(const std::string& updateUrlName, const std::string& format,
                                    const std::string& relative, const std::string& bytes,
                                    const std::string& version = kServedVersion);
  // The changelog of the interface language: "/<updateUrlName>/<version>/changelog/<language>.json"
  // (the configuration's ChangelogDir "/changelog/"); its path on the server.
  std::string PublishChangelog(const std::string& updateUrlName, const std::string& language,
                               const std::string& json,
                               const std::string& version = kServedVersion);
  // Replaces a published side file (a wrong digest) or removes it (empty `text`).
  void ReplaceSideFile(const std::string& path, const std::string& extension,
                       const std::string& text);

 private:
  std::unique_ptr<Nginx> nginx_;
};

// A self-installing package: a shell script that records its arguments and environment, then
// installs a program into the location it is given (INSTALLLOCATION) and describes it for the
// updater in /usr/share/<manufacturer>/Updater/<product>.ini, beside "integrity.checked".
struct PackageScript {
  std::string record;  // folder that receives "argv" (one argument a line) and "environ"
  std::string manufacturer = "Kavro";
  std::string product = "Kavro Desktop";
  std::string exe_name = "kavro-desktop";
  std::string version = kServedVersion;  // the version the ini names
  std::string install_type = "simple";
  // Not empty: the script prints this line on its error stream and ends with code 1 before it
  // installs anything.
  std::string failure;
  // Bytes after the script's end, which the shell never reads: a package large enough to cut.
  std::size_t payload = 0;
};
std::string MakePackage(const PackageScript& script);

// One test's folder for silent runs: HOME, the log folder, the install prefix, the upper layer
// of the private /usr/share, the records of the stand-ins and of the package, and the
// configuration. Everything goes with the object. Its own folder is made under SharedScratchRoot:
// a window run gives it to nobody, who must reach it. Inside, /usr/share/Kavro starts out missing
// (when run as root), whatever the machine holds there.
class InstallerSandbox {
 public:
  // `product` names the product in the configuration. Runs in the sandbox keep their named locks
  // (the products' update locks among them) in Locks(), so tests that run at once never hold
  // each other's.
  explicit InstallerSandbox(std::string product = "Kavro Desktop");
  // In a folder of the caller's, which stays when the object goes (the demo shows it after).
  InstallerSandbox(std::string product, std::string folder);

  const std::string& Root() const { return root_; }
  const std::string& Product() const { return product_; }
  std::string Home() const { return Root() + "/home"; }
  std::string Logs() const { return Root() + "/logs"; }
  std::string Prefix() const { return Root() + "/prefix"; }
  std::string Records() const { return Root() + "/records"; }
  std::string Locks() const { return Root() + "/locks"; }
  // Where a path under /usr/share lands when a run writes it.
  std::string UsrShareLayer() const { return Root() + "/usr-share/upper"; }
  // prefix/<manufacturer>/<product>: where the package is told to install.
  std::string InstallLocation() const { return Prefix() + "/Kavro/" + product_; }

  // The package script's settings for this sandbox's product, recording into Records().
  PackageScript Package() const;

  // A copy of the default configuration for a product served by `domain` ("127.0.0.1:<port>"):
  // version rules "/rules/kavro-desktop.json", one install type "simple" whose sh package is
  // "/linux/kavro-desktop.sh" with INSTALLLOCATION taken from the install location (Prefix()),
  // written by Python's json. `edit` is more Python run on `d` (the document) and `app` (its
  // application) before it is written. Returns the file's path.
  std::string WriteConfig(const std::string& domain, const std::string& edit = {}) const;

  // Starts a program in the sandbox: its own mount namespace with the private /usr/share, the
  // stand-ins first on PATH, HOME and SSL_CERT_FILE (the test CA) set, plus `environment`
  // ("NAME=VALUE", replacing an inherited one). Its output goes to the test's own.
  Process Start(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& environment = {}) const;
  // The built installer with `--silent --multi_start --log_path=<Logs()>` and `args`.
  Process StartInstaller(const std::vector<std::string>& args,
                         const std::vector<std::string>& environment = {}) const;
  // Runs to the end; the exit code (1000 + n after signal n), or -1 (and a test failure) when it
  // did not end within the limit and was killed.
  static int Finish(Process& process, std::chrono::milliseconds limit = std::chrono::minutes(2));
  int RunInstaller(const std::vector<std::string>& args,
                   const std::vector<std::string>& environment = {}) const;
  // The built installer with `--multi_start --log_path=<Logs()>` and `args` only (a run that
  // needs no --silent to go without a window), its standard output and error kept in `out` and
  // `err`; its exit code as Finish gives it. `environment` as Start takes it.
  int RunInstallerCapturing(const std::vector<std::string>& args, std::string& out,
                            std::string& err,
                            const std::vector<std::string>& environment = {}) const;

  // The text of every log file whose path ends so, anywhere under the log folder, in path order.
  std::string LogText(const std::string& suffix) const;
  // The files under `folder` whose paths end so ("/name" for a whole name), in path order.
  static std::vector<std::string> FilesEndingWith(const std::string& folder,
                                                  const std::string& suffix);
  // What a stand-in recorded: one line a call, "<program> <arguments>".
  std::string StandInCalls(const std::string& program) const;

 private:
  void Prepare();

  std::optional<TempDir> own_;
  std::string root_;
  std::string product_;
};

// How many times the fragment occurs in the text.
std::size_t CountOf(const std::string& text, const std::string& fragment);

}  // namespace quor::shared::setup::web::testing
