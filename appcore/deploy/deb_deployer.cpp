// deb packages: the dpkg run.
#include "appcore/deploy/deb_deployer.h"

#include <unistd.h>

#include "appcore/deploy/detail/deploy_steps.h"
#include "appcore/deploy/log_process.h"
#include "appcore/deploy/progress_lines.h"
#include "appcore/deploy/tool_environment.h"
#include "appcore/framework/generic_log.h"
#include "core/text/encoding.h"

namespace quor::remotehelper {

namespace {

using appcore::generic::logging::GenericLogLevel;
using appcore::generic::logging::Log;
using appcore::generic::logging::LogFormatted;

constexpr char kExecScope[] = "DebExec::Run";
constexpr char kRunScope[] = "DebInstall::Run";
constexpr char kInstallScope[] = "DebDeployer::Install";

// The private file-system root's database and log, or nothing.
std::vector<std::wstring> RootArguments(const std::string& root) {
  // Without a private root no option is added and dpkg uses its default database.
  if (root.empty()) return {};
  const std::wstring wide = PathBytesToWide(root);
  // A root of /tmp/r gives --root=/tmp/r, --admindir=/tmp/r/var/lib/dpkg and
  // --log=/tmp/r/dpkg.log, so the database and the log stay inside that root.
  std::vector<std::wstring> arguments = {
      L"--root=" + wide, L"--admindir=" + wide + L"/var/lib/dpkg", L"--log=" + wide + L"/dpkg.log"};
  // dpkg refuses to install for an ordinary user unless told otherwise; this line is reached only
  // with a private root, so the option is not added for the system's own database.
  if (::geteuid() != 0) arguments.push_back(L"--force-not-root");
  return arguments;
}

// The first PATH entry without "/sbin" anywhere in it gets the sbin folders appended.
std::vector<std::wstring> WithSbin(std::vector<std::wstring> environment) {
  for (std::wstring& entry : environment) {
    if (!entry.starts_with(L"PATH=")) continue;
    // PATH=/usr/bin becomes PATH=/usr/bin:/sbin:/usr/sbin, while PATH=/usr/local/sbin:/usr/bin
    // stays as it is, because the text /sbin is found inside its first folder.
    if (entry.find(L"/sbin") == std::wstring::npos) entry += L":/sbin:/usr/sbin";
    break;
  }
  return environment;
}

}  // namespace

DebInstall::DebInstall(const std::string& package, std::optional<std::filesystem::path> log_file,
                       const deployers::PackageParameters& parameters,
                       deployers::ProgressCallback progress, deployers::ToolOptions tools)
    : package_(package),
      log_file_(std::move(log_file)),
      arguments_{L"--status-fd=" + std::to_wstring(ToolOutput::kStatusDescriptor), L"-i",
                 PathBytesToWide(package)},
      progress_(std::move(progress)),
      tools_(std::move(tools)) {
  deployers::MakeChildEnvironment(parameters, environment_);
}

bool DebInstall::Run() {
  // Opened first, so that an exception from the log leaves the function before the step begins or
  // a child exists.
  const InstallLog log(log_file_, tools_.install_log_limit);
  PackageStep step(PackageStep::Transaction{});
  std::optional<ToolOutput> output = deployers::detail::MakeToolOutput(
      kRunScope, ToolOutput::kStatusPipe, tools_.output_tail_limit, run_failure_);
  // Stays empty when the output channel could not be made; FinishToolRun treats that like a failed
  // start, so the step is ended on both paths.
  std::optional<Process> child;
  if (output) child = DebExec::Run(arguments_, environment_, *output, step, tools_);
  return deployers::detail::FinishToolRun(std::move(child), output, log, DebStatusLines(progress_),
                                          kRunScope, step, tools_.output_tail_limit);
}

std::optional<Process> DebExec::Run(const std::vector<std::wstring>& arguments,
                                    const std::vector<std::wstring>& environment,
                                    const ToolOutput& output, PackageStep& step,
                                    const deployers::ToolOptions& tools) {
  try {
    std::vector<std::wstring> full = RootArguments(tools.package_root);
    // The root options go before the caller's arguments, ahead of the -i action and its package.
    full.insert(full.end(), arguments.begin(), arguments.end());
    // Logged before the arguments are moved into the options below; the environment in the log is
    // the caller's, without the sbin folders that WithSbin adds.
    deployers::LogToolStart(L"dpkg", full, environment, kExecScope);
    ProcessStartOptions options(deployers::FindPackageTool(L"dpkg", tools.tool_folders),
                                std::move(full));
    options.SetEnvironment(WithSbin(environment));
    // Its output and its status lines (a pipe of their own: dpkg closes its status descriptors
    // in the scripts it runs) go into a channel no end of the run's can make fail. In a session
    // of its own: no terminal to reach.
    output.Give(options);
    return step.Start(std::move(options));
  } catch (...) {
    // An exception from building the options or starting the child ends here as a log line and an
    // empty result, which FinishToolRun reads as no child.
    LogFormatted(GenericLogLevel::kError, kExecScope, L"DebExec::Run error %1%",
                 deployers::detail::DescribeCurrentException().message);
    return std::nullopt;
  }
}

namespace deployers {

DeployResult DebDeployer::Install(const InstallParams& params) {
  DebInstall run(package_path_, params.log_file, parameters_, params.progress, tools_);
  const bool installed = run.Run();
  // RunFailure is set only when the channel could not be made, so a dpkg that failed to start or
  // ended non-zero is reported as a package failure.
  return detail::InstallOutcome(installed, package_path_, params.install_dir, kInstallScope,
                                run.RunFailure());
}

DeployResult DebDeployer::Extract(const std::string&) { return DeployResult::Success({}); }

}  // namespace deployers

}  // namespace quor::remotehelper
