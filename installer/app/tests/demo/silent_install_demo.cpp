// The installer's main job shown end to end: the local HTTPS update server of the tests serves a
// demo package, the built web-installer installs it silently into a prefix inside the given
// folder (its /usr/share private, as in the tests), and what it did is printed. The folder stays.
//   silent-install-demo <folder>
// Ends with the installer's exit code (1 when the server or the folder could not be had).
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "installer/app/tests/update_server_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace quor::shared::setup::web::testing;

void ListFiles(const std::string& title, const std::string& folder) {
  std::cout << "demo: " << title << " (" << folder << "):\n";
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    std::cout << "demo:   " << fs::relative(it->path(), folder).string() << "  ("
              << it->file_size() << " bytes)\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The harness reports its problems as test failures: they are printed.
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::cerr << "usage: silent-install-demo <folder>\n";
    return 1;
  }
  const std::string folder = fs::absolute(argv[1]).string();
  fs::create_directories(folder);

  UpdateServer server;
  if (!server.Started()) return 1;
  InstallerSandbox box("Kavro Desktop", folder);
  const std::string rules = server.PublishRules("kavro-desktop");
  const std::string package =
      server.PublishPackage("kavro-desktop", "kavro-desktop.sh", MakePackage(box.Package()));
  std::cout << "demo: update server " << server.Base() << " serves " << rules << " and "
            << package << " (with .sha256 and .md5)\n";

  const std::string config = box.WriteConfig(server.Domain());
  std::cout << "demo: web-installer --silent --multi_start --log_path=" << box.Logs()
            << " --config_path=" << config << "\n"
            << "demo:   in a mount namespace of its own whose /usr/share writes go to "
            << box.UsrShareLayer() << "\n"
            << std::flush;
  const int code = box.RunInstaller({"--config_path=" + config});
  std::cout << "demo: web-installer exited with code " << code << "\n";

  ListFiles("installed files", box.Prefix());
  ListFiles("written under the private /usr/share", box.UsrShareLayer());
  // The package writes one argument a line.
  std::string arguments = ReadFile(box.Package().record + "/argv");
  if (!arguments.empty() && arguments.back() == '\n') arguments.pop_back();
  for (char& c : arguments) c = c == '\n' ? ' ' : c;
  std::cout << "demo: the package was started with: " << arguments << "\n"
            << "demo: requests the server saw:\n";
  for (const std::string& line : server.AccessLog()) std::cout << "demo:   " << line << "\n";
  std::cout << "demo: logs are under " << box.Logs() << "\n";
  for (const std::string& log : InstallerSandbox::FilesEndingWith(box.Logs(), "_install")) {
    std::cout << "demo: the install log is " << log << "\n";
  }
  return code;
}
