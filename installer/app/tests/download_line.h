// The one line of a failed download that a run of the built web-installer ends with, checked in
// each language: its lead before the file's address, the record of the log it is made from, and
// the line as standard error has it (its addresses may lose the middles of their paths, never a
// word).
//   std::string err;
//   EXPECT_EQ(RunIn(box, server.Domain(), "ru", err), 2);
//   ExpectTheDownloadLine(err, kLeads[1], server.Base() + "/pkg.sh", "HTTP-статус 404");
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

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

// Every address a text names ("https://" up to a blank or a closing bracket).
inline const std::regex& AnAddress() {
  static const std::regex address("https://[^ )]+");
  return address;
}

// The text with each address it names left out: its words, which a line keeps whole.
inline std::string WordsOf(const std::string& text) {
  return std::regex_replace(text, AnAddress(), "<>");
}

// The scheme, host and port of each address the text names, which a line keeps whole.
inline std::vector<std::string> OriginsOf(const std::string& text) {
  std::vector<std::string> origins;
  const std::regex origin("https://[^/ )]+");
  for (std::sregex_iterator at(text.begin(), text.end(), origin), end; at != end; ++at) {
    origins.push_back(at->str());
  }
  return origins;
}

// The line's cause (between "web-installer: " and " (error type") holds the record's text: its
// words all whole, and its addresses with their schemes, hosts and ports, which may have lost
// the middles of their paths.
inline void ExpectTheRecordWhole(const std::string& cause, const std::string& record) {
  EXPECT_EQ(WordsOf(cause), WordsOf(record)) << "line: " << cause << "\nrecord: " << record;
  EXPECT_EQ(OriginsOf(cause), OriginsOf(record)) << "line: " << cause << "\nrecord: " << record;
}

// The run failed with the one line of a failed download of `address`: the record says it whole,
// and the line, whose addresses may lose their middles, holds every word of it.
inline void ExpectTheDownloadLine(const std::string& err, const Lead& lead,
                                  const std::string& address, const std::string& reason) {
  ExpectAUsersLine(err, lead.language);
  const std::string record = LastDownloadRecord(err);
  EXPECT_EQ(record, lead.download + address + lead.failed + reason) << err;
  EXPECT_EQ(err.rfind(std::string("web-installer: ") + lead.download + "https://", 0), 0u) << err;
  const std::size_t end = err.find(" (error type ");
  ASSERT_NE(end, std::string::npos) << err;
  ExpectTheRecordWhole(err.substr(std::string_view("web-installer: ").size(),
                                  end - std::string_view("web-installer: ").size()),
                       record);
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
