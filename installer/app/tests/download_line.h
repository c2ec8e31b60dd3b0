// The one line of a failed download that a run of the built web-installer ends with, checked in
// each language: its lead before the file's address, the record of the log it is made from, and
// the line as standard error has it (its addresses may lose their middles).
//   std::string err;
//   EXPECT_EQ(RunIn(box, server.Domain(), "ru", err), 2);
//   ExpectTheDownloadLine(err, kLeads[1], server.Base() + "/pkg.sh", "HTTP-статус 404");
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/log/tests/log_test_support.h"
#include "installer/app/tests/program_run.h"
#include "installer/app/tests/update_server_harness.h"
#include "installer/app/tests/users_line.h"
#include "installer/stages/tests/misbehaving_server.h"

namespace quor::shared::setup::web::testing {

// The run's line in each language: its lead before the file's address, and the words after it.
struct Lead {
  const char* lang;
  Language language;
  const char* download;  // "File download at address "
  const char* failed;    // " failed: "
};
inline const Lead kLeads[] = {
    {"en", Language::kEnglish, "File download at address ", " failed: "},
    {"ru", Language::kRussian, "Скачать файл по адресу ", " не удалось: "},
};

// The text of the last ERROR record of the log the line names.
inline std::string LastDownloadRecord(const std::string& err) {
  std::smatch named;
  if (!std::regex_search(err, named, std::regex("; log: (/[^\n]+)\n$"))) return {};
  return LastRecordedError(quor::testing::ReadFileBytes(named[1].str()));
}

// Runs the installer silently in the language against the configuration's domain.
inline int RunIn(const InstallerSandbox& box, const std::string& domain, const std::string& lang,
                 std::string& err) {
  std::string out;
  return box.RunInstallerCapturing(
      {"--silent", "--lang=" + lang, "--config_path=" + box.WriteConfig(domain)}, out, err);
}

// The run failed with the one line of a failed download of `address`: the record says it whole,
// and the line, whose addresses may lose their middles, ends as the record does.
inline void ExpectTheDownloadLine(const std::string& err, const Lead& lead,
                                  const std::string& address, const std::string& reason) {
  ExpectAUsersLine(err, lead.language);
  const std::string record = LastDownloadRecord(err);
  EXPECT_EQ(record, lead.download + address + lead.failed + reason) << err;
  EXPECT_EQ(err.rfind(std::string("web-installer: ") + lead.download + "https://", 0), 0u) << err;
  // A line over its length loses its last words after its paths' middles: it then ends in "…"
  // after a whole word of the reason.
  const std::string tail = reason.substr(reason.rfind(' ') + 1);
  const std::size_t end = err.find(" (error type ");
  ASSERT_NE(end, std::string::npos) << err;
  const std::string shown = err.substr(0, end);
  if (!shown.ends_with(tail)) {
    const std::string cut = "\u2026";
    ASSERT_TRUE(shown.ends_with(cut)) << err;
    const std::string kept = shown.substr(0, shown.size() - cut.size());
    const std::string word = kept.substr(kept.rfind(' ') + 1);
    EXPECT_NE(reason.find(word + " "), std::string::npos) << err;
  }
  EXPECT_EQ(err.find("msg:"), std::string::npos) << err;
  EXPECT_EQ(err.find("Failed to retrieve"), std::string::npos) << err;
}

// Publishes the rules and the sandbox's package at `path`, with its ".sha256" side file.
inline void PublishWithItsDigest(const MisbehavingServer& server, const InstallerSandbox& box,
                                 const std::string& path) {
  server.Publish("/rules/kavro-desktop.json", kRulesJson);
  const std::string bytes = MakePackage(box.Package());
  server.Publish(path, bytes);
  WriteFile(box.Root() + "/reference", bytes);
  server.Publish(path + ".sha256",
                 ToolDigest("sha256sum", box.Root() + "/reference") + "  kavro-desktop.sh\n");
}

}  // namespace quor::shared::setup::web::testing
