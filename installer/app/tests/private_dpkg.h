// dpkg with a database of a run's own: private folders bound over /var/lib/dpkg, /var/log and
// /opt in the run's mount namespace, so the machine's database is never touched.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "installer/app/tests/update_server_harness.h"

namespace quor::shared::setup::web::testing {

// dpkg's database, log folder and /opt private to the runs of one sandbox, and the runs started
// with them bound over the machine's, their standard error in a file.
class PrivateDpkg {
 public:
  explicit PrivateDpkg(const InstallerSandbox& box) : box_(box) { Reset(); }

  // An empty database again, with nothing installed.
  void Reset() const {
    for (const std::string& folder : {Admin(), Folder() + "/log", Folder() + "/opt"}) {
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
    }
    for (const char* folder : {"/info", "/updates", "/triggers"}) {
      std::filesystem::create_directories(Admin() + folder);
    }
    WriteFile(Admin() + "/status", "");
    WriteFile(Admin() + "/available", "");
    std::filesystem::remove(Err());
  }

  // The installer in the sandbox with --multi_start, the log folder and `args`, with the private
  // folders bound over the machine's; the process started becomes the installer.
  // A non-empty `tmpfs` is a folder that gets a 4 MiB tmpfs of its own in that namespace.
  Process Start(const std::vector<std::string>& args,
                const std::vector<std::string>& environment = {},
                const std::string& tmpfs = {}) const {
    const std::string script =
        "admin=$1; logs=$2; opt=$3; err=$4; tmp=$5; shift 5\n"
        "if [ -n \"$tmp\" ]; then mount -t tmpfs -o size=4m tmpfs \"$tmp\" || "
        "{ echo 'the small temporary folder could not be mounted' >&2; exit 125; }; fi\n"
        "mount --bind \"$admin\" /var/lib/dpkg && mount --bind \"$logs\" /var/log && "
        "mount --bind \"$opt\" /opt || { echo 'the private dpkg folders could not be mounted' "
        ">&2; exit 125; }\n"
        "exec \"$@\" 2> \"$err\"\n";
    std::vector<std::string> all = {"-c",
                                    script,
                                    "private-dpkg",
                                    Admin(),
                                    Folder() + "/log",
                                    Folder() + "/opt",
                                    Err(),
                                    tmpfs,
                                    QUOR_WEB_INSTALLER,
                                    "--multi_start",
                                    "--log_path=" + box_.Logs()};
    all.insert(all.end(), args.begin(), args.end());
    return box_.Start("/bin/sh", all, environment);
  }

  std::string Stderr() const { return ReadFile(Err()); }
  // What dpkg's database says of the package: its status line.
  std::string Status(const std::string& package = "kavro-stop") const {
    std::string output;
    RunTool({"/usr/bin/dpkg-query", "--admindir=" + Admin(), "-W", "-f=${Status}", package},
            &output);
    return output;
  }

 private:
  std::string Folder() const { return box_.Root() + "/dpkg"; }
  std::string Admin() const { return Folder() + "/admin"; }
  std::string Err() const { return box_.Root() + "/installer.err"; }

  const InstallerSandbox& box_;
};

}  // namespace quor::shared::setup::web::testing
