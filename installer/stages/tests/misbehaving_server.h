// misbehaving_server.py started by a test on a free loopback port: it serves the files of its
// folder over HTTPS with the test CA's certificate and spoils the answers its fault file names
// (connections reset mid-answer, endless header lines, a trickle, endless or oversized bodies).
//   MisbehavingServer server;
//   server.Publish("/pkg.sh", bytes);
//   server.SetFaults(R"({"/pkg.sh": {"reset_after": 200000, "times": 1}})");
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/text/tests/support/eventually.h"
#include "rpc/tests/support/test_servers.h"

namespace quor::shared::setup::web::testing {

class MisbehavingServer {
 public:
  // An empty certificate means the trusted server certificate.
  explicit MisbehavingServer(std::string cert = {}, std::string key = {}) {
    const Certificates* certificates = TestCertificates();
    if (certificates == nullptr) return;
    std::filesystem::create_directories(dir_.Path() + "/root");
    WriteFile(dir_.Path() + "/faults.json", "{}");
    port_ = FreePort();
    const std::string script = QUOR_MISBEHAVING_SERVER_SCRIPT;
    process_ = ChildProcess(
        {FindTool("python3"), script, "--root", dir_.Path() + "/root", "--faults",
         dir_.Path() + "/faults.json", "--cert", cert.empty() ? certificates->server_cert : cert,
         "--key", key.empty() ? certificates->server_key : key, "--port", std::to_string(port_),
         "--log", dir_.Path() + "/requests.log"},
        dir_.Path() + "/output.log");
    started_ = WaitForPort(port_, process_, quor::testing_support::kHangLimit);
    if (!started_) ADD_FAILURE() << "misbehaving_server.py did not start: " << Output();
  }

  bool Started() const { return started_; }
  int Port() const { return port_; }
  std::string Base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string Domain() const { return "127.0.0.1:" + std::to_string(port_); }
  // Writes a file under the served folder; its path on the server.
  std::string Publish(const std::string& path, const std::string& bytes) const {
    const std::filesystem::path file = dir_.Path() + "/root" + path;
    std::filesystem::create_directories(file.parent_path());
    WriteFile(file.string(), bytes);
    return path;
  }
  // The fault file (JSON): read again for every request.
  void SetFaults(const std::string& json) const {
    WriteFile(dir_.Path() + "/faults.json.new", json);
    std::filesystem::rename(dir_.Path() + "/faults.json.new", dir_.Path() + "/faults.json");
  }
  // "<method> <path> range=<Range>" per request, in order.
  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    std::string text = ReadFile(dir_.Path() + "/requests.log");
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }
  std::string Output() const { return ReadFile(dir_.Path() + "/output.log"); }

 private:
  // This header's folder. The compiler may name it relative to the build directory, which is the
  // test executable's folder or one of its parents.
  TempDir dir_{"quor-misbehaving"};
  int port_ = 0;
  bool started_ = false;
  ChildProcess process_;
};

}  // namespace quor::shared::setup::web::testing
