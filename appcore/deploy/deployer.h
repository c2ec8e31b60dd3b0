// Deployers: install one downloaded package file with the system's own package tool (rpm, dpkg,
// or the package itself when it is a self-installing shell script) and report the outcome.
//   auto deployer = CreateDeployer(PackageType::kDeb, "/tmp/app.deb", {{"-version", "1.2"}});
//   InstallParams params;  params.log_file = "/home/u/.Kavro/logs/install.log";
//   params.progress = [](int percent) { ... };       // called on an output pump's thread
//   DeployResult result = deployer->Install(params);  // blocks until dpkg has ended
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "appcore/deploy/package_type.h"
#include "appcore/deploy/tool_options.h"

namespace quor::remotehelper::deployers {

// Names and values the setup phase hands to the package (among them "-version" and "-scheme"),
// as UTF-8 bytes, in byte-wise name order.
using PackageParameters = std::map<std::string, std::string>;

// Installation progress in percent.
using ProgressCallback = std::function<void(int percent)>;

struct InstallParams {
  // The run is per-user ("local") when both are true; only rpm changes its behaviour for it.
  bool local_run = false;
  bool local_run_allowed = false;
  // Empty: no progress reports.
  ProgressCallback progress;
  // Where every line the package tool writes is appended (see log_process.h).
  std::optional<std::filesystem::path> log_file;
  // rpm's relocation prefix; returned as the success text.
  std::optional<std::string> install_dir;
};

// Either a success text or an error code: 1 the package was not installed, 2 it was not
// unpacked.
class DeployResult {
 public:
  static DeployResult Success(std::string text) { return DeployResult(std::move(text)); }
  // `exit_code`: the package tool's own non-zero exit code, when it ended with one.
  static DeployResult Failure(int code, std::optional<int> exit_code = std::nullopt) {
    DeployResult result(code);
    result.exit_code_ = exit_code;
    return result;
  }

  bool Succeeded() const noexcept { return std::holds_alternative<std::string>(value_); }
  // The success text; empty for a failure.
  const std::string& Text() const noexcept;
  // The error code; 0 for a success.
  int ErrorCode() const noexcept;
  // The package tool's exit code of a failure, when it ended with one.
  std::optional<int> ToolExitCode() const noexcept { return exit_code_; }
  // A failure of the run's own (code 1): what it could not make for the tool, and why. The
  // package and its tool had no part in it.
  static DeployResult RunFailure(std::string cause) {
    DeployResult result(1);
    result.run_failure_ = std::move(cause);
    return result;
  }
  const std::optional<std::string>& RunFailureText() const noexcept { return run_failure_; }

 private:
  explicit DeployResult(std::variant<std::string, int> value) : value_(std::move(value)) {}
  std::variant<std::string, int> value_;
  std::optional<int> exit_code_;
  std::optional<std::string> run_failure_;
};

class Deployer {
 public:
  virtual ~Deployer() = default;
  // Installs the package and blocks until the package tool has ended. Errors of the process
  // layer and of the file system (an install log folder that cannot be made) are thrown.
  virtual DeployResult Install(const InstallParams& params) = 0;
  // Unpacks the package's files under the folder without installing it (rpm only; the others
  // do nothing and succeed).
  virtual DeployResult Extract(const std::string& target_folder) = 0;
};

// What every deployer keeps: the package file, the parameters handed to it and what its tools'
// runs are given.
class PackageDeployer : public Deployer {
 public:
  PackageDeployer(std::string package_path, PackageParameters parameters, ToolOptions tools = {})
      : package_path_(std::move(package_path)),
        parameters_(std::move(parameters)),
        tools_(std::move(tools)) {}

 protected:
  std::string package_path_;
  PackageParameters parameters_;
  ToolOptions tools_;
};

// The deployer of the package type: rpm, deb and sh have one, every other type none. Only
// copies its arguments.
std::unique_ptr<Deployer> CreateDeployer(PackageType type, std::string package_path,
                                         PackageParameters parameters, ToolOptions tools = {});

}  // namespace quor::remotehelper::deployers
