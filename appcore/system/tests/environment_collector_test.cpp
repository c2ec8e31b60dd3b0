// The environment collector in child runs of this executable with an exact environment, as the
// user nobody, as a user id without an account and as root (setpriv, when the tests run as root):
// the whole text block, with USER missing, empty and given twice, and secrets masked.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "appcore/system/software_info.h"
#include "appcore/system/tests/system_test_support.h"
#include "core/text/encoding.h"

namespace quor::appcore::informers {
namespace {

constexpr char kChildFlag[] = "QUOR_ENVIRONMENT_CHILD";

TEST(EnvironmentCollectorChild, PrintsItsRecord) {
  if (std::getenv(kChildFlag) == nullptr) GTEST_SKIP() << "runs only as a child of the tests below";
  const auto record = EnvironmentCollector().Collect();
  std::cout << "<<<" << ToUtf8(record->ToString()) << ">>>" << std::endl;
}

std::string UserText(uid_t id) {
  const passwd* entry = ::getpwuid(id);
  return entry ? std::to_string(id) + " (" + entry->pw_name + ")" : std::to_string(id);
}

std::string GroupText(gid_t id) {
  const group* entry = ::getgrgid(id);
  return entry ? std::to_string(id) + " (" + entry->gr_name + ")" : std::to_string(id);
}

// An id that neither the user nor the group database knows.
unsigned UnknownId() {
  unsigned id = 54321;
  while (::getpwuid(id) != nullptr || ::getgrgid(id) != nullptr) ++id;
  return id;
}

// The block a child with these ids and this environment prints; "PID" stands for its id.
std::string ExpectedBlock(const std::string& user, uid_t uid, gid_t gid,
                          const std::vector<std::string>& environ_lines) {
  std::string block = "[EnvironmentInfoData]\n   PID: PID\n   SID: 1\n   User: " + user + "\n";
  block +=
      "   UID: " + UserText(uid) + ", EUID: " + UserText(uid) + ", SUID: " + UserText(uid) + "\n";
  block += "   GID: " + GroupText(gid) + ", EGID: " + GroupText(gid) + ", SGID: " + GroupText(gid) +
           "\n";
  block += "   Environ:\n";
  for (const std::string& line : environ_lines) block += "      " + line + "\n";
  return block;
}

TEST(EnvironmentCollectorTest, TheRecordOfAChildWithAnExactEnvironment) {
  if (::geteuid() != 0) {
    // Only root can switch users: the child runs as this user, without supplementary groups
    // only when it has none.
    if (::getgroups(0, nullptr) != 0) GTEST_SKIP() << "needs root, or a user without groups";
    const std::vector<std::string> environment = {std::string(kChildFlag) + "=1", "USER="};
    const auto [code, output] = testing::RunSelf("EnvironmentCollectorChild.*", environment);
    ASSERT_EQ(code, 0) << output;
    const std::string block = std::regex_replace(testing::Between(output, "<<<", ">>>"),
                                                 std::regex("PID: \\d+"), "PID: PID");
    EXPECT_EQ(block, ExpectedBlock("_USER_NOT_FOUND_", ::getuid(), ::getgid(), environment));
    return;
  }
  const unsigned unknown = UnknownId();
  struct Case {
    unsigned id;
    std::vector<std::string> environment;
    std::string user;
    std::vector<std::string> environ_lines;  // as the block shows them
  };
  const std::string flag = std::string(kChildFlag) + "=1";
  const Case cases[] = {
      {65534,
       {flag, "B=x=y", "USER=", "USER=first", "USER=second", "http_proxy=http://u:pw@proxy:3128"},
       "first",
       {flag, "B=x=y", "USER=", "USER=first", "USER=second", "http_proxy=http://***@proxy:3128"}},
      {unknown, {flag}, "_USER_NOT_FOUND_", {flag}},
      {0,
       {"USER=", flag, "DB_PASSWORD=hunter2"},
       "_USER_NOT_FOUND_",
       {"USER=", flag, "DB_PASSWORD=***"}},
  };
  for (const Case& c : cases) {
    const std::wstring id = std::to_wstring(c.id);
    const auto [code, output] = testing::RunSelf(
        "EnvironmentCollectorChild.*", c.environment,
        {L"/usr/bin/setpriv", L"--reuid=" + id, L"--regid=" + id, L"--clear-groups"});
    ASSERT_EQ(code, 0) << output;
    const std::string printed = testing::Between(output, "<<<", ">>>");
    EXPECT_TRUE(std::regex_search(printed, std::regex("\n   PID: [1-9]\\d*\n"))) << printed;
    EXPECT_EQ(std::regex_replace(printed, std::regex("PID: \\d+"), "PID: PID"),
              ExpectedBlock(c.user, c.id, c.id, c.environ_lines))
        << c.id;
  }
}

}  // namespace
}  // namespace quor::appcore::informers
