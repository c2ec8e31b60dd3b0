// Helpers of the deployer tests: private folders, files and scripts, packages built with the real
// rpmbuild and dpkg-deb, the install log's records, the error sink's texts, and the test seams
// set for one test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "appcore/deploy/deployer.h"
#include "appcore/deploy/error_sink.h"
#include "core/text/encoding.h"
#include "core/text/string_view.h"
#include "core/text/tests/support/temp_dir.h"

namespace quor::remotehelper::test_support {

using TempFolder = testing_support::TempDir;

// The tool options the test under way hands to the deployers InstallPackage makes (SeamsGuard
// sets them for one test): the test's own state, not the product's.
inline deployers::ToolOptions& TestTools() {
  static deployers::ToolOptions tools;
  return tools;
}

// Installs the package with the deployer of its type, per-user runs allowed (a per-user run when
// `per_user`), every line of the package tool appended to `log_file`; `progress` gets the reports.
// The deployer is given TestTools().
inline deployers::DeployResult InstallPackage(deployers::PackageType type,
                                              const std::string& package,
                                              const deployers::PackageParameters& parameters,
                                              bool per_user, std::optional<std::string> install_dir,
                                              const std::string& log_file,
                                              deployers::ProgressCallback progress = nullptr) {
  auto deployer = deployers::CreateDeployer(type, package, parameters, TestTools());
  deployers::InstallParams params;
  params.local_run = per_user;
  params.local_run_allowed = true;
  params.install_dir = std::move(install_dir);
  params.log_file = log_file;
  params.progress = std::move(progress);
  return deployer->Install(params);
}

// A progress callback that collects the reports in `progress`; none when it is null.
inline deployers::ProgressCallback CollectProgress(std::vector<int>* progress) {
  if (progress == nullptr) return nullptr;
  return [progress](int value) { progress->push_back(value); };
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Runs a shell command line of the test's own making; its exit code.
inline int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Builds the rpm of the recipe <folder>/<name>.recipe with rpmbuild, below <folder>/top, without
// the distribution's post-install steps and compression (a test package needs none); its path.
inline std::string RunRpmbuild(const std::string& folder, const std::string& name) {
  const std::string command =
      "rpmbuild -bb --quiet --define '_topdir " + folder +
      "/top' --define '_build_id_links none'"
      " --define '__os_install_post %{nil}'"
      " --define '__check_files %{nil}' --define '_binary_payload w.ufdio' '" +
      folder + "/" + name + ".recipe' >'" + folder + "/rpmbuild.log' 2>&1";
  EXPECT_EQ(Shell(command), 0) << ReadFile(folder + "/rpmbuild.log");
  return folder + "/top/RPMS/noarch/" + name + "-1.0-1.noarch.rpm";
}

// A relocatable noarch rpm "quortest" 1.0 holding <prefix>/hello.txt ("hello\n") and
// <prefix>/data/more.txt, prefix /opt/quortest, built by rpmbuild from its own build recipe.
inline std::string BuildRpm(const std::string& folder) {
  WriteFile(folder + "/quortest.recipe",
            "Name: quortest\nVersion: 1.0\nRelease: 1\nSummary: test package\nLicense: MIT\n"
            "BuildArch: noarch\nPrefix: /opt/quortest\n%description\ntest package\n"
            "%install\nmkdir -p %{buildroot}/opt/quortest/data\n"
            "echo hello > %{buildroot}/opt/quortest/hello.txt\n"
            "echo more > %{buildroot}/opt/quortest/data/more.txt\n"
            "%files\n/opt/quortest/hello.txt\n/opt/quortest/data/more.txt\n");
  return RunRpmbuild(folder, "quortest");
}

// A noarch rpm <name> 1.0 without files whose pre-install script is `script`.
inline std::string BuildScriptRpm(const std::string& folder, const std::string& name,
                                  const std::string& script) {
  WriteFile(folder + "/" + name + ".recipe",
            "Name: " + name +
                "\nVersion: 1.0\nRelease: 1\nSummary: test package\nLicense: MIT\n"
                "BuildArch: noarch\n%description\ntest package\n%pre\n" +
                script + "\n%files\n");
  return RunRpmbuild(folder, name);
}

// Builds the deb of the tree (its control files under DEBIAN/) with dpkg-deb, uncompressed;
// its path.
inline std::string RunDpkgDeb(const std::string& tree, const std::string& deb) {
  EXPECT_EQ(Shell("dpkg-deb --root-owner-group -Znone --build '" + tree + "' '" + deb +
                  "' >/dev/null 2>&1"),
            0);
  return deb;
}

// A deb "quortest" 1.0 (all) holding /opt/quortest/hello.txt, built by dpkg-deb.
inline std::string BuildDeb(const std::string& folder) {
  const std::string tree = folder + "/debtree";
  WriteFile(tree + "/DEBIAN/control",
            "Package: quortest\nVersion: 1.0\nArchitecture: all\nMaintainer: Test <t@example.org>\n"
            "Description: test package\n");
  WriteFile(tree + "/opt/quortest/hello.txt", "hello\n");
  return RunDpkgDeb(tree, folder + "/quortest.deb");
}

// The standard output of a shell command line of the test's own making; empty when it failed.
inline std::string CommandOutput(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

// A private root in which dpkg can run maintainer scripts: it runs them chrooted there, so the
// root holds the programs they run with the libraries those load.
inline void MakeScriptRoot(const std::string& root,
                           const std::vector<std::string>& programs = {"/bin/sh", "/bin/sleep"}) {
  namespace fs = std::filesystem;
  fs::create_directories(root + "/var/lib/dpkg");
  for (const std::string& program : programs) {
    const std::string real = fs::canonical(program);
    std::string files = program;
    files += "\n" + CommandOutput("ldd '" + real + "' | grep -o '/[^ ]*'");
    std::size_t at = 0;
    while (at < files.size()) {
      std::size_t end = files.find('\n', at);
      if (end == std::string::npos) end = files.size();
      const std::string file = files.substr(at, end - at);
      at = end + 1;
      if (file.empty()) continue;
      fs::create_directories(fs::path(root + file).parent_path());
      fs::copy_file(fs::canonical(file), root + file, fs::copy_options::overwrite_existing);
      fs::permissions(root + file, fs::perms::owner_all | fs::perms::group_exec |
                                       fs::perms::others_exec);
    }
  }
}

// A copy of the file cut after `bytes` bytes.
inline std::string Truncated(const std::string& path, std::size_t bytes) {
  const std::string cut = path + ".truncated";
  WriteFile(cut, ReadFile(path).substr(0, bytes));
  return cut;
}

// A stand-in for a package tool in the folder: it writes its arguments to <folder>/<name>.args
// and the environment it was started with to <folder>/<name>.env (as the kernel holds it: the
// shell itself passes on no name like "-version"), one a line, then runs the body.
inline void WriteStandInTool(const std::string& folder, const std::string& name,
                             const std::string& body) {
  WriteFile(folder + "/" + name,
            "#!/bin/sh\nhere=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" >\"$here/" + name +
                ".args\"\ntr '\\0' '\\n' </proc/$$/environ >\"$here/" + name + ".env\"\n" + body +
                "\n",
            0755);
}

// The lines of a text file, without their line feeds.
inline std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The "NAME=VALUE" entries of this process's locale (LANG, LANGUAGE, LC_*), which the tools get.
inline std::vector<std::string> LocaleEntries() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.starts_with("LANG=") || text.starts_with("LANGUAGE=") || text.starts_with("LC_")) {
      entries.push_back(text);
    }
  }
  return entries;
}

// One record of the install log.
struct Record {
  std::string time;
  int pid = 0;
  int tid = 0;
  char marker = 0;
  std::string line;
};

// The install log's records; a line that is no record fails the test.
inline std::vector<Record> ReadRecords(const std::string& log) {
  // The head is matched alone: the line itself may be long, and may hold a carriage return.
  static const std::regex kHead(
      R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(?:\.\d{3}|\.\d{6})?) \[(\d+)\]\[(\d+)\] ([oeis]): )");
  std::vector<Record> records;
  const std::string text = ReadFile(log);
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last record is cut short";
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string head = text.substr(at, std::min<std::size_t>(end - at, 64));
    std::smatch match;
    if (std::regex_search(head, match, kHead)) {
      records.push_back({match[1], std::stoi(match[2]), std::stoi(match[3]), match[4].str()[0],
                         text.substr(at + match.length(0), end - at - match.length(0))});
    } else {
      ADD_FAILURE() << "not a record: " << text.substr(at, std::min<std::size_t>(end - at, 200));
    }
    at = end + 1;
  }
  return records;
}

// The lines of one stream's records, in order.
inline std::vector<std::string> Lines(const std::vector<Record>& records, char marker) {
  std::vector<std::string> lines;
  for (const Record& record : records) {
    if (record.marker == marker) lines.push_back(record.line);
  }
  return lines;
}

// The texts handed to the error sink while an object lives.
class SinkCapture {
 public:
  SinkCapture() { previous_ = deployers::SetErrorSink(&Capture); }
  ~SinkCapture() {
    deployers::SetErrorSink(previous_);
    std::lock_guard lock(Mutex());
    Texts().clear();
  }
  std::vector<std::wstring> Seen() const {
    std::lock_guard lock(Mutex());
    return Texts();
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::wstring>& Texts() {
    static std::vector<std::wstring> texts;
    return texts;
  }
  static void Capture(StringView text) noexcept {
    std::lock_guard lock(Mutex());
    Texts().emplace_back(text.data(), text.size());
  }
  deployers::ErrorSink previous_ = nullptr;
};

// The tool options of one test (TestTools()), put back to the product's at its end.
class SeamsGuard {
 public:
  ~SeamsGuard() { TestTools() = {}; }
  void PackageRoot(const std::string& root) const { TestTools().package_root = root; }
  void ToolFolders(std::vector<std::wstring> folders) const {
    TestTools().tool_folders = std::move(folders);
  }
  void HomeFolder(std::optional<std::string> home) const {
    TestTools().home_folder = std::move(home);
  }
  void OutputTailLimit(std::chrono::milliseconds limit) const {
    TestTools().output_tail_limit = limit;
  }
  void InstallLogLimit(std::uint64_t bytes) const { TestTools().install_log_limit = bytes; }
};

// ASCII text as wide text.
inline std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The texts as one line for failure messages.
inline std::string ToString(const std::vector<std::wstring>& texts) {
  std::string joined;
  for (const std::wstring& text : texts) joined += (joined.empty() ? "" : " | ") + ToUtf8(text);
  return joined;
}

}  // namespace quor::remotehelper::test_support
