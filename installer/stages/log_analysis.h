// Install-log analysis: after a failed installation, the lines that the package tool wrote to
// its error stream are searched for error messages and for the package tool's own error markers,
// so that the error page can say what went wrong.
//   LogAnalyzer::Result r = MakeShLogAnalyzer("/home/u/.tmp/logs/20240305/..._install.log")->Run();
//   // r.code: 5001 with r.text holding the messages, 5002/5003 for a tool marker, else 1
#pragma once

#include <memory>
#include <string>

namespace quor::remotehelper::deployers {

class LogAnalyzer {
 public:
  struct Result {
    std::string text;  // UTF-8: the error messages found, each ended by a line feed
    int code = 1;      // an installer error type
  };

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
