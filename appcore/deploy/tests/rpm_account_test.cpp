// Root's per-user rpm run for a desktop user, with an account made for the test (useradd; the
// tests run as root) whose home lies in a folder everyone may read: the run acts with the
// user's ids, so its database and files belong to the user, and it refuses a database folder
// reached through a link or a folder of another account without writing anywhere.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "appcore/deploy/rpm_deployer.h"
#include "appcore/deploy/stop_signals.h"
#include "appcore/deploy/tests/deploy_test_support.h"
#include "appcore/deploy/tests/fake_logind.h"
#include "appcore/deploy/tests/stop_child.h"
#include "appcore/framework/tests/framework_test_support.h"
#include "core/runtime/tests/scoped_environment.h"
#include "core/text/tests/support/eventually.h"

namespace quor::remotehelper {
namespace {

using deployers::DeployResult;
using deployers::PackageType;
using test_support::TellAtChildEnd;
using test_support::TempFolder;
using test_support::Wide;

// An account of the test's own, removed with the object; empty uid when it could not be made.
class TestAccount {
 public:
  explicit TestAccount(const std::string& parent)
      : name_("qrpm" + std::to_string(::getpid())), home_(parent + "/" + name_) {
    if (test_support::Shell("useradd -M -d '" + home_ + "' -s /bin/sh " + name_ +
                            " >/dev/null 2>&1") != 0) {
      return;
    }
    const struct passwd* entry = ::getpwnam(name_.c_str());
    if (entry == nullptr) return;
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
    std::filesystem::create_directories(home_);
    EXPECT_EQ(::chown(home_.c_str(), uid_, gid_), 0);
    EXPECT_EQ(::chmod(home_.c_str(), 0700), 0);
  }
  ~TestAccount() { test_support::Shell("userdel " + name_ + " >/dev/null 2>&1"); }

  bool Made() const { return uid_ != 0; }
  const std::string& Name() const { return name_; }
  uid_t Uid() const { return uid_; }
  gid_t Gid() const { return gid_; }
  const std::string& Home() const { return home_; }

  // A folder of the account's (its levels made for it).
  void MakeFolder(const std::string& path) const {
    std::filesystem::create_directories(path);
    for (std::filesystem::path level = path; level.string().size() > home_.size();
         level = level.parent_path()) {
      EXPECT_EQ(::chown(level.c_str(), uid_, gid_), 0) << level;
    }
  }
  void Link(const std::string& target, const std::string& path) const {
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    ASSERT_EQ(::lchown(path.c_str(), uid_, gid_), 0) << path;
  }

 private:
  std::string name_;
  std::string home_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

struct OwnerAndMode {
  uid_t uid;
  mode_t mode;
  bool operator==(const OwnerAndMode&) const = default;
};
OwnerAndMode Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_mode & 07777};
}

class RpmAccountTest : public appcore::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    ASSERT_EQ(::geteuid(), 0u) << "the account runs need root, and the tests run as root";
    // The packages and the homes lie below a folder everyone may read, as /home is.
    ASSERT_EQ(::chmod(folder_.Path().c_str(), 0755), 0);
    std::filesystem::create_directories(folder_ / "packages");
    package_ = test_support::BuildRpm(folder_ / "packages");
    // The downloaded package lies in root's private folder.
    ASSERT_EQ(::chmod((folder_ / "packages").c_str(), 0700), 0);
    account_.emplace(folder_.Path());
    ASSERT_TRUE(account_->Made()) << "useradd could not make the test's account";
    pkexec_.emplace("PKEXEC_UID", std::to_string(account_->Uid()).c_str());
  }
  void TearDown() override {
    account_.reset();
    LogCaptureTest::TearDown();
  }

  DeployResult Install() {
    return test_support::InstallPackage(PackageType::kRpm, package_, {{"-version", "1.0"}}, true,
                                        Prefix(), folder_ / "logs/install.log");
  }
  std::string Prefix() const { return account_->Home() + "/apps/quortest"; }
  std::string Database() const { return account_->Home() + "/.local/share/local_rpm_db"; }

  TempFolder folder_;
  std::string package_;
  appcore::test_support::FakeLogind no_seats_;
  testing_support::ScopedEnv session_{"XDG_SESSION_ID", nullptr};
  std::optional<TestAccount> account_;
  std::optional<testing_support::ScopedEnv> pkexec_;
};

TEST_F(RpmAccountTest, ThePerUserRunActsAsTheUserWithAPrivateDatabaseOfTheUsers) {
  const DeployResult result = Install();
  ASSERT_TRUE(result.Succeeded()) << test_support::ReadFile(folder_ / "logs/install.log");
  const uid_t user = account_->Uid();
  EXPECT_EQ(Stat(Database()), (OwnerAndMode{user, 0700}));
  EXPECT_EQ(Stat(account_->Home() + "/.local").uid, user);
  EXPECT_EQ(Stat(account_->Home() + "/.local/share").uid, user);
  // rpm itself ran as the user: what it wrote belongs to the user.
  for (const auto& entry : std::filesystem::directory_iterator(Database())) {
    EXPECT_EQ(Stat(entry.path()).uid, user) << entry.path();
  }
  EXPECT_EQ(test_support::ReadFile(Prefix() + "/hello.txt"), "hello\n");
  EXPECT_EQ(Stat(Prefix() + "/hello.txt").uid, user);
  EXPECT_EQ(test_support::Shell("rpm --dbpath '" + Database() + "' -q quortest >/dev/null 2>&1"),
            0);
  // rpm read a copy of the package, which is gone with the run.
  const std::vector<std::wstring> start = Log().Matching(L"TRACE <RpmExec::Run> Run rpm cmd");
  ASSERT_EQ(start.size(), 1u);
  std::wsmatch copy;
  ASSERT_TRUE(std::regex_search(start[0], copy, std::wregex(L"(/[^ ,]*/quor-rpm-[^ ,/]+)/")))
      << ToUtf8(start[0]);
  EXPECT_FALSE(std::filesystem::exists(ToUtf8(copy[1].str())));
}

TEST_F(RpmAccountTest, ADatabaseFolderThroughALinkOrOfAnotherAccountIsRefusedUntouched) {
  const std::string home = account_->Home();
  const std::string elsewhere = folder_ / "elsewhere";
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string reason;
    std::function<void()> restore = [] {};
  };
  const Case cases[] = {
      {"the database folder is a link",
       [&] {
         account_->MakeFolder(home + "/.local/share");
         account_->Link(elsewhere, Database());
       },
       Database() + ": it is a symbolic link"},
      {"a folder above it is a link",
       [&] {
         account_->MakeFolder(home + "/.local");
         account_->Link(elsewhere, home + "/.local/share");
       },
       home + "/.local/share: it is a symbolic link"},
      // What a graphical program run with sudo leaves behind: the line names its owner.
      {"a folder above it is root's",
       [&] { std::filesystem::create_directories(home + "/.local/share"); },
       home + "/.local: it belongs to root (uid 0), not to " + account_->Name() + " (uid " +
           std::to_string(account_->Uid()) + ")"},
      // The home is opened level by level too: a link the user could have put there leads the
      // run nowhere.
      {"the home itself is a link of the user's",
       [&] {
         std::filesystem::rename(home, home + ".real");
         account_->Link(elsewhere, home);
       },
       home + ": it is a symbolic link",
       [&] {
         std::filesystem::remove(home);
         std::filesystem::rename(home + ".real", home);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log().Clear();
    std::filesystem::remove_all(home + "/.local");
    std::filesystem::remove_all(elsewhere);
    std::filesystem::create_directories(elsewhere);
    c.plant();
    const DeployResult result = Install();
    EXPECT_EQ(result.ErrorCode(), 1);
    EXPECT_EQ(Log().Count(L"ERROR <RpmExec::Run> The rpm database folder " + Wide(Database()) +
                          L" is refused: " + Wide(c.reason)),
              1u)
        << test_support::ToString(Log().Matching(L"ERROR"));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_EQ(Log().Count(L"Run rpm cmd"), 0u);
    EXPECT_FALSE(std::filesystem::exists(Prefix()));
    c.restore();
  }
}

// A home reached through a link of root's in a folder of root's ("/home -> var/home", as some
// systems have it) is used, the link's target walked level by level; a link of root's in a folder
// the user may change is refused as any other link is.
TEST_F(RpmAccountTest, AHomeReachedThroughALinkOfRootsIsUsedWhereOnlyRootCanChangeIt) {
  struct Case {
    const char* what;
    std::string holder;  // the folder holding the link "home -> ../var/home", made for the case
    bool users;          // the holder is the user's
  };
  const std::string base = folder_ / "linked";
  const Case cases[] = {
      {"a link of root's in a folder of root's", base + "/root", false},
      {"a link of root's in a folder of the user's", base + "/user", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log().Clear();
    std::filesystem::create_directories(base + "/var/home");
    std::filesystem::create_directories(c.holder);
    for (const std::string& level : {base, base + "/var", base + "/var/home", c.holder}) {
      ASSERT_EQ(::chmod(level.c_str(), 0755), 0) << level;
    }
    ASSERT_EQ(::symlink("../var/home", (c.holder + "/home").c_str()), 0);
    // The account's home lies behind the link.
    pkexec_.reset();
    account_.reset();
    account_.emplace(c.holder + "/home");
    ASSERT_TRUE(account_->Made());
    pkexec_.emplace("PKEXEC_UID", std::to_string(account_->Uid()).c_str());
    if (c.users) {
      ASSERT_EQ(::chown(c.holder.c_str(), account_->Uid(), account_->Gid()), 0);
    }
    const std::string real_home = base + "/var/home/" + account_->Name();
    const DeployResult result = Install();
    if (!c.users) {
      EXPECT_TRUE(result.Succeeded()) << test_support::ToString(Log().Matching(L"ERROR"));
      EXPECT_EQ(Stat(real_home + "/.local/share/local_rpm_db"),
                (OwnerAndMode{account_->Uid(), 0700}));
      EXPECT_EQ(test_support::ReadFile(real_home + "/apps/quortest/hello.txt"), "hello\n");
    } else {
      EXPECT_EQ(result.ErrorCode(), 1);
      EXPECT_EQ(Log().Count(L"ERROR <RpmExec::Run> The rpm database folder " + Wide(Database()) +
                            L" is refused: " + Wide(c.holder) + L"/home: it is a symbolic link"),
                1u)
          << test_support::ToString(Log().Matching(L"ERROR"));
      EXPECT_FALSE(std::filesystem::exists(real_home + "/.local"));
    }
    std::filesystem::remove_all(base);
  }
}

// The package copies ("quor-rpm-*") in the folder of the run's temporary files.
std::vector<std::string> PackageCopies(const std::string& folder) {
  std::vector<std::string> copies;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("quor-rpm-")) {
      copies.push_back(entry.path().string());
    }
  }
  return copies;
}

// A stop while rpm runs for the user, in a child process that the stop really ends: the copy of
// the package that the user could read is gone before the run ends, though the run never returns
// to the code that removes it otherwise.
TEST_F(RpmAccountTest, AStopDuringTheRunRemovesTheCopyOfThePackageBeforeItEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string told;
  EXPECT_EXIT(
      {
        const std::string records = folder_ / "records";
        std::filesystem::create_directories(records);
        ::chmod(records.c_str(), 0777);
        const std::string temporary = folder_ / "tmp";
        std::filesystem::create_directories(temporary);
        ::chmod(temporary.c_str(), 01777);
        ::setenv("TMPDIR", temporary.c_str(), 1);
        const std::string package =
            test_support::BuildScriptRpm(folder_ / "packages", "quorwait",
                                         "echo $$ > '" + records + "/started'\nexec sleep 300\n");
        // The child's account and folder go with it: its run ends without destructors.
        TellAtChildEnd([this, temporary] {
          test_support::Tell("copies", std::to_string(PackageCopies(temporary).size()));
          account_.reset();
          std::filesystem::remove_all(folder_.Path());
        });
        // rpm is never cut: the stop waits for it, here a second, then ends the run with its
        // scriptlet still running.
        StopOnSignals({.wait_limit = std::chrono::seconds(1)});
        std::thread([this, package] {
          test_support::InstallPackage(PackageType::kRpm, package, {}, true, std::nullopt,
                                       folder_ / "logs/install.log");
          test_support::Tell("install", "returned");
          QuickExit(2);
        }).detach();
        test_support::ChildAwait(
            [&] { return test_support::ReadFile(records + "/started").ends_with("\n"); },
            "rpm's start");
        test_support::Tell("copies while rpm runs",
                           std::to_string(PackageCopies(temporary).size()));
        test_support::Tell(
            "scriptlet",
            std::to_string(std::atoi(test_support::ReadFile(records + "/started").c_str())));
        ::kill(::getpid(), SIGTERM);
        test_support::ChildAwaitEnd();
      },
      ::testing::ExitedWithCode(128 + SIGTERM), test_support::Into(told));
  EXPECT_EQ(test_support::Told(told, "copies while rpm runs"), std::vector<std::string>{"1"})
      << "rpm runs without a copy\n"
      << told;
  EXPECT_EQ(test_support::Told(told, "copies"), std::vector<std::string>{"0"}) << told;
  EXPECT_EQ(test_support::Told(told, "install"), std::vector<std::string>{}) << told;
  // The scriptlet the run left to finish ends with the test.
  for (const std::string& pid : test_support::Told(told, "scriptlet")) {
    if (std::atoi(pid.c_str()) > 0) ::kill(std::atoi(pid.c_str()), SIGKILL);
  }
}

}  // namespace
}  // namespace quor::remotehelper
