// The fixture of the update client's tests: captured log lines, a private folder, a manager with
// time-outs that only end a hang, and the trusted test CA in SSL_CERT_FILE.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "core/text/tests/support/eventually.h"
#include "installer/stages/download_manager.h"
#include "rpc/tests/support/test_servers.h"

namespace quor::shared::setup::web::testing {

inline std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Time-outs that only end a hang: a loaded machine may hold a loopback answer for seconds, and
// the retry that caused would change what a test counts. Tests of the time-outs set their own.
inline void HangOnlyTimeouts(http::Timeouts& timeouts) {
  timeouts.connect = timeouts.read = timeouts.write = std::chrono::seconds(30);
}

class StagesTest : public appcore::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    ASSERT_NE(TestCertificates(), nullptr);
    HangOnlyTimeouts(manager.timeouts);
  }

  std::string Dest(const std::string& name) const { return dir.Path() + "/" + name; }
  bool Exists(const std::string& path) const { return std::filesystem::exists(path); }
  // The temporary file's path of a download into the private folder.
  std::string Temporary(const std::string& base, const std::string& path) const {
    return dir.Path() + "/" + TemporaryFileName(base, path);
  }
  bool Download(const std::string& base, const std::string& path, const std::string& target,
                std::uint32_t flags = kVerifyHash, std::uint64_t configuredSize = 0) {
    return manager.DownloadFile(Wide(base), Wide(path), Wide(target), {}, nullptr, flags,
                                configuredSize);
  }
  std::size_t Attempts() { return Log().Count(L"Start download "); }
  // Every file under the test's folder, for "nothing partial stays".
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path())) {
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
    return files;
  }
  // Every captured line, for failure messages.
  std::string Dump() {
    std::string text;
    for (const std::wstring& line : Log().Texts()) {
      for (const wchar_t c : line) text += c < 128 ? static_cast<char>(c) : '?';
      text += '\n';
    }
    return text;
  }

  TempDir dir;
  DownloadManager manager;
};

// Lines of nginx's access log that contain the fragment. nginx writes a request's line after
// the answer has gone out, so this waits until at least `expected` lines are there (the hang
// limit ends the wait); with none expected it reads the log once.
inline std::vector<std::string> LogLines(const Nginx& nginx, const std::string& fragment,
                                         std::size_t expected = 0) {
  std::vector<std::string> found;
  testing_support::Eventually([&] {
    found.clear();
    for (const std::string& line : nginx.AccessLog()) {
      if (line.find(fragment) != std::string::npos) found.push_back(line);
    }
    return found.size() >= expected;
  });
  return found;
}

}  // namespace quor::shared::setup::web::testing
