// What a package's script output costs a dpkg run: the deployer installs a deb into a private root
// (dpkg -i over itself, its status through descriptor 3 and every line of its output through the
// channel into the install log), once with a quiet postinst and once with a postinst writing 50 MB
// (52,429 lines of 1,000 bytes) to standard error. The yardstick is plain `dpkg -i` of the same
// packages in the same root writing the same output into a file. Wall time per run; the counter
// "cpu_s" is the CPU time of this process and of every child it reaped (dpkg, its scripts, the
// channel's reader) per run. The added cost of the output is the printing row less the quiet one,
// on either side.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "appcore/deploy/deployer.h"
#include "appcore/deploy/tool_options.h"
#include "bench/scratch_directory.h"
#include "core/runtime/child_process.h"

namespace {

namespace deployers = quor::remotehelper::deployers;

constexpr int kFloodLines = 52429;

// A private root with the shell dpkg runs the scripts in, and two packages: "quorquiet" and
// "quorloud", whose postinst writes the 50 MB.
struct Packages {
  quor::bench::ScratchDirectory folder{"quor-tool-output-bench"};
  std::string root = folder.Path() + "/root";
  std::string quiet = Build("quorquiet", "exit 0\n");
  std::string loud = Build(
      "quorloud", "l=0123456789\nl=$l$l$l$l$l$l$l$l$l$l\nl=$l$l$l$l$l$l$l$l$l$l\ni=0\nwhile [ $i -lt " +
                      std::to_string(kFloodLines) +
                      " ]; do echo \"$l\" >&2; i=$((i + 1)); done\n");
  bool made = MakeRoot();

  bool MakeRoot() const {
    const std::string command =
        "set -e; mkdir -p '" + root + "/var/lib/dpkg'; for f in /bin/sh $(ldd /bin/sh | grep -o " +
        "'/[^ ]*'); do mkdir -p \"" + root + "$(dirname $f)\"; cp -L $f \"" + root + "$f\"; done";
    return std::system(command.c_str()) == 0;
  }
  std::string Build(const std::string& name, const std::string& script) const {
    const std::string tree = folder.Path() + "/" + name;
    std::filesystem::create_directories(tree + "/DEBIAN");
    std::ofstream(tree + "/DEBIAN/control")
        << "Package: " << name
        << "\nVersion: 1.0\nArchitecture: all\nMaintainer: Bench <b@example.org>\n"
           "Description: bench package\n";
    std::ofstream(tree + "/DEBIAN/postinst") << "#!/bin/sh\n" << script;
    std::filesystem::permissions(tree + "/DEBIAN/postinst", std::filesystem::perms(0755));
    const std::string deb = tree + ".deb";
    const std::string command = "dpkg-deb --root-owner-group -Znone --build '" + tree + "' '" +
                                deb + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? deb : std::string();
  }
};

Packages& ThePackages() {
  static Packages packages;
  return packages;
}

double CpuSeconds() {
  double seconds = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    seconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return seconds;
}

// Runs `run` per iteration, with the CPU time of this process and its reaped children per run.
template <class Run>
void Measure(benchmark::State& state, Run run) {
  if (!ThePackages().made) return state.SkipWithError("no private root");
  const double cpu_before = CpuSeconds();
  for (auto _ : state) {
    if (!run()) return state.SkipWithError("the install failed");
  }
  state.counters["cpu_s"] = (CpuSeconds() - cpu_before) / static_cast<double>(state.iterations());
}

bool InstallThroughTheDeployer(const std::string& deb) {
  deployers::ToolOptions tools;
  tools.package_root = ThePackages().root;
  const auto deployer = deployers::CreateDeployer(deployers::PackageType::kDeb, deb, {}, tools);
  deployers::InstallParams params;
  params.log_file = ThePackages().folder.Path() + "/install.log";
  std::filesystem::remove(*params.log_file);
  return deployer->Install(params).Succeeded();
}

bool InstallWithPlainDpkg(const std::string& deb) {
  const std::string& root = ThePackages().root;
  const std::string output = ThePackages().folder.Path() + "/dpkg.out";
  quor::Process dpkg = quor::Process::Start(
      quor::ProcessStartOptions::ShellCommand(
          L"exec dpkg --root='" + std::wstring(root.begin(), root.end()) + L"' --admindir='" +
          std::wstring(root.begin(), root.end()) + L"/var/lib/dpkg' --log=/dev/null -i '" +
          std::wstring(deb.begin(), deb.end()) + L"' >'" +
          std::wstring(output.begin(), output.end()) + L"' 2>&1")
          .SetFlags(0));
  return dpkg.Wait() && dpkg.ExitCode() == 0;
}

void BM_DeployerDpkgQuietPostinst(benchmark::State& state) {
  Measure(state, [] { return InstallThroughTheDeployer(ThePackages().quiet); });
}
void BM_DeployerDpkg50MBPostinst(benchmark::State& state) {
  Measure(state, [] { return InstallThroughTheDeployer(ThePackages().loud); });
}
void BM_YardstickDpkgQuietPostinstIntoAFile(benchmark::State& state) {
  Measure(state, [] { return InstallWithPlainDpkg(ThePackages().quiet); });
}
void BM_YardstickDpkg50MBPostinstIntoAFile(benchmark::State& state) {
  Measure(state, [] { return InstallWithPlainDpkg(ThePackages().loud); });
}

BENCHMARK(BM_DeployerDpkgQuietPostinst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DeployerDpkg50MBPostinst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_YardstickDpkgQuietPostinstIntoAFile)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_YardstickDpkg50MBPostinstIntoAFile)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
