// Install-log analysis: after a failed installation, the lines that the package tool wrote to
// its error stream are searched for error messages and for the package tool's own error markers,
// so that the error page can say what went wrong.
//   LogAnalyzer::Result r = MakeShLogAnalyzer("/home/u/.tmp/logs/20240305/..._install.log")->Run();
//   // r.code: 5001 with r.text holding the messages, 5002/5003 for a tool marker, else 1
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace quor::remotehelper::deployers {

class LogAnalyzer {
 public:
  struct Result {
    std::string text;          // UTF-8: the error messages found, each ended by a line feed
    int code = kNothingFound;  // an installer error type
  };
  // Neither an error message nor a tool marker in the log.
  static constexpr int kNothingFound = 1;

  virtual ~LogAnalyzer() = default;
  virtual Result Run() = 0;
};

// Reads an install log written by the package-tool output pumps (rpm, deb and sh packages).
class ShLogAnalyzer final : public LogAnalyzer {
 public:
  explicit ShLogAnalyzer(std::string path) : path_(std::move(path)) {}
  // A log that cannot be read gives code 1 and no text.
  Result Run() override;

 private:
  std::string path_;
};

std::unique_ptr<LogAnalyzer> MakeShLogAnalyzer(const std::string& path);

}  // namespace quor::remotehelper::deployers

namespace quor::shared::setup::web {

// What the run says of a package that failed without an error message in its log: "the
// package's installer ended with exit code 7" ("was ended by signal 9", or "failed" when no code
// is known).
std::string PackageFailureText(std::optional<int> exitCode);

}  // namespace quor::shared::setup::web
