// The fixture of the checks' and the entry phases' tests: a run environment with a private
// log_path, a run context whose client trusts the test CA with short time-outs, /usr/share
// redirected into a private folder, and applications served by a test server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "installer/stages/pipeline_context.h"
#include "installer/stages/tests/run_test_support.h"
#include "installer/stages/tests/stages_test_support.h"
#include "installer/startup/installer_helpers.h"
#include "installer/startup/installer_paths.h"
#include "rpc/tests/support/test_servers.h"

namespace quor::shared::setup::web::testing {

inline std::wstring WideText(const std::string& text) { return FromUtf8(text); }

// An application whose update server is the given base ("https://127.0.0.1:<port>") and whose
// versions file is looked for at the given paths.
inline AppSettings ServedApp(const std::wstring& internalName, std::vector<InstallPackage> packages,
                             const std::string& base, std::vector<std::wstring> versionPaths) {
  AppSettings app = App(internalName, std::move(packages));
  const std::size_t colon = base.find("://");
  app.DownloadSettings.Scheme = WideText(base.substr(0, colon));
  app.DownloadSettings.Domain = WideText(base.substr(colon + 3));
  app.AppVersions = std::move(versionPaths);
  app.InstallLogName = L"install_" + internalName + L".log";
  return app;
}

// A versions file with every version "active".
inline std::string ActiveVersions(const std::vector<std::string>& versions) {
  std::string json = "{";
  for (const std::string& version : versions) {
    if (json.size() > 1) json += ",";
    json += "\"" + version + "\":{\"status\":\"active\",\"download_path\":\"x\"}";
  }
  return json + "}";
}

class PhaseTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    ASSERT_NE(TestCertificates(), nullptr);
    HangOnlyTimeouts(context.DownloadManager.timeouts);
    std::filesystem::create_directories(share.Path() + "/share");
    SetUsrSharePrefixForTesting(WideText(share.Path() + "/share/"));
  }
  void TearDown() override {
    SetUsrSharePrefixForTesting(L"");
    RunTest::TearDown();
  }

  // The redirected /usr/share.
  std::string Share() const { return share.Path() + "/share"; }
  // Every captured line, for failure messages.
  std::string Dump() {
    std::string text;
    for (const std::wstring& line : Log().Texts()) text += ToUtf8(line) + "\n";
    return text;
  }

  TempDir share;
  PipelineContext context;
};

}  // namespace quor::shared::setup::web::testing
