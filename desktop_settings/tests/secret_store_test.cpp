// The desktop secret store against a real gnome-keyring-daemon on a private session bus, and the
// stored proxy choice with its password kept there.
#include "desktop_settings/secret_store.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/tests/support/eventually.h"
#include "desktop_settings/proxy_storage.h"
#include "desktop_settings/tests/settings_test_support.h"

namespace quor::desktop::settings {
namespace {

using appcore::DataContext;
using appcore::DataContextSynchronizer;
using appcore::EventBus;
using communication::InternetProxy;
using shared::ProxySettingsStorage;

// A session bus of its own: no service files, so nothing is ever started on demand.
constexpr char kBusConfig[] =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";

// Starts a program with the given environment added; its standard input and output are pipes
// handed back to the caller (or /dev/null).
pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& extra_env,
            int* stdin_write, int* stdout_read) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  // Close-on-exec keeps the parent's pipe ends out of this child and out of programs spawned
  // later. A stray copy of a write end would keep its reader from ever seeing end of input.
  if (stdin_write && ::pipe2(in, O_CLOEXEC) != 0) return -1;
  if (stdout_read && ::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_write) {
    // The duplicate on descriptor 0 does not carry the close-on-exec flag, so it survives the exec
    // while both original pipe ends close. Descriptor 1 is handled the same way below.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (stdout_read) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The extra entries go before the inherited ones, so when a name such as
  // DBUS_SESSION_BUS_ADDRESS occurs twice, a lookup that stops at the first match, as glibc's
  // getenv does, finds the test's value.
  std::vector<std::string> variables = extra_env;
  for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
  // posix_spawnp wants mutable char pointers, hence the copy. The pointers are collected only once
  // each string vector is complete, because growing it could move the strings and leave the
  // pointers dangling.
  std::vector<std::string> argument_copy = arguments;
  std::vector<char*> argv;
  for (std::string& argument : argument_copy) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH and reports failure through its return value. The pid is
  // unspecified after a failure, so it is set back to -1 for the callers' "<= 0" checks.
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (stdin_write) {
    ::close(in[0]);
    *stdin_write = in[1];
  }
  // The parent must drop its copy of the child's write end. Otherwise a daemon that dies before
  // printing a full line would leave the reading loop in PrivateSession blocked instead of giving
  // it end of file.
  if (stdout_read) {
    ::close(out[1]);
    *stdout_read = out[0];
  }
  return pid;
}

// Terminates the child, reaps it and sets the pid to -1, so a second call does nothing. The guard
// matters because kill() with 0 or -1 would signal a whole process group, or every process the
// user may signal.
void Stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  testing::WaitChild(pid);
  pid = -1;
}

// A private dbus-daemon, and optionally gnome-keyring-daemon on it unlocked with a test password
// given on its standard input. The test process talks to that bus while the object lives.
class PrivateSession {
 public:
  // Builds the session in dependency order: folder, bus, then keyring, which needs the bus
  // address. A bus that fails to start ends the constructor early and shows as Started() == false.
  // Started() does not cover the keyring; a keyring that failed to start is noticed by
  // WaitForKeyring in the child.
  explicit PrivateSession(bool with_keyring, bool unlock = true) {
    char pattern[] = "/tmp/quor-keyring-test-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(folder_ + "/run");
    std::filesystem::create_directories(folder_ + "/data");
    ::chmod((folder_ + "/run").c_str(), 0700);
    testing::WriteBytes(folder_ + "/bus.conf", kBusConfig);

    int output = -1;
    // With --nofork the daemon stays the direct child, so bus_ is the process that Stop signals
    // and reaps. The address goes to descriptor 1, which Spawn connected to the output pipe.
    bus_ = Spawn(
        {"dbus-daemon", "--config-file=" + folder_ + "/bus.conf", "--nofork", "--print-address=1"},
        {}, nullptr, &output);
    if (bus_ <= 0) return;
    // Reading up to the newline also waits for the bus to announce itself. If the daemon exits
    // first, the read reports end of file and the line stays empty, which Started() treats as a
    // failure.
    std::string line;
    char c = 0;
    while (::read(output, &c, 1) == 1 && c != '\n') line += c;
    ::close(output);
    address_ = line;
    if (!with_keyring) return;

    int input = -1;
    std::vector<std::string> command = {"gnome-keyring-daemon", "--foreground",
                                        "--components=secrets"};
    if (unlock) command.push_back("--unlock");
    // HOME and the XDG folders point into the temporary folder, so the daemon starts with no
    // keyrings and the user's own are not touched.
    keyring_ = Spawn(command,
                     {"DBUS_SESSION_BUS_ADDRESS=" + address_, "HOME=" + folder_,
                      "XDG_DATA_HOME=" + folder_ + "/data", "XDG_RUNTIME_DIR=" + folder_ + "/run"},
                     unlock ? &input : nullptr, nullptr);
    const std::string password = "test-keyring-password";
    // The descriptor is still -1 when no pipe was requested, that is, for a keyring left locked.
    // Closing the write end marks the end of the password, which is sent without a newline so that
    // none becomes part of it.
    if (input >= 0) {
      (void)!::write(input, password.data(), password.size());
      ::close(input);
    }
  }
  // A copy would make two destructors stop the same processes and delete the same folder.
  PrivateSession(const PrivateSession&) = delete;
  PrivateSession& operator=(const PrivateSession&) = delete;
  ~PrivateSession() {
    // The keyring is a client of the bus, so it goes first. The folder is removed last because
    // both daemons use it while they run, and the error_code overload keeps a failed removal from
    // throwing out of the destructor.
    Stop(keyring_);
    Stop(bus_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  bool Started() const { return bus_ > 0 && !address_.empty(); }
  const std::string& Address() const { return address_; }
  const std::string& Folder() const { return folder_; }

  // Runs child tests of this executable on the session's bus; true when they passed.
  bool RunChild(const std::string& filter, std::string* output) const {
    const std::string log = folder_ + "/child.out";
    const pid_t child = testing::StartChild(
        filter, {"DBUS_SESSION_BUS_ADDRESS=" + address_, "QUOR_TEST_BUS=1"}, log);
    if (child <= 0) return false;
    const int status = testing::WaitChild(child);
    *output = testing::ReadBytes(log);
    // Exit code 0 is not enough: a run whose test was skipped, or whose filter matched nothing,
    // also exits with 0 but reports 0 passed tests. The summary line proves that the one requested
    // test really ran.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           output->find("[  PASSED  ] 1 test") != std::string::npos;
  }

 private:
  std::string folder_;
  std::string address_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
};

// Waits until the keyring answers on the bus (it registers its name a moment after starting).
bool WaitForKeyring(ISecretStore& store) {
  // A lookup of an unknown entry leaves the reason empty when the service answers, so an empty
  // reason, not the lookup result, means ready. The string is new on each attempt, so an earlier
  // error cannot linger.
  return testing_support::Eventually([&] {
    std::wstring why;
    store.Lookup(L"probe", L"probe", why);
    return why.empty();
  });
}

// Entry points run on a private bus in fresh processes: GLib keeps one session connection per
// process, and a bus that goes away must not take the test executable with it.
class SecretStoreChild : public testing::SettingsTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so an ordinary run of the executable neither prepares the
    // base fixture nor enters the test body. The parent tests set the variable for their children.
    if (!std::getenv("QUOR_TEST_BUS")) GTEST_SKIP() << "run by a parent test";
    SettingsTest::SetUp();
  }
};

TEST_F(SecretStoreChild, PasswordsRoundTrip) {
  // libsecret is loaded by the store's first use, not with the program.
  const auto loaded = [] {
    // RTLD_NOLOAD returns a handle only if the library is already in the process, so the probe
    // cannot itself cause the loading it checks for.
    return ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_NOLOAD) != nullptr;
  };
  EXPECT_FALSE(loaded());
  const std::shared_ptr<ISecretStore> store = MakeDesktopSecretStore();
  EXPECT_FALSE(loaded());
  ASSERT_TRUE(WaitForKeyring(*store));
  EXPECT_TRUE(loaded());
  struct Case {
    std::wstring url;
    std::wstring login;
    std::wstring password;
  };
  // The first two cases share a url and differ in login, which shows that both form the key. The
  // second also takes non-ASCII text through the store, and the third has an empty login.
  const std::vector<Case> cases = {
      {L"socks5://127.0.0.1:1080", L"user", L"s3cr3t"},
      {L"socks5://127.0.0.1:1080", L"другой", L"Пароль с пробелом"},
      {L"http://proxy:3128", L"", L"only-password"},
  };
  for (const Case& c : cases) {
    std::wstring why;
    EXPECT_TRUE(store->Store(c.url, c.login, c.password, why)) << ToUtf8(why);
  }
  // Storing again replaces the password of the same url and login.
  std::wstring why;
  EXPECT_TRUE(store->Store(cases[0].url, cases[0].login, L"changed", why)) << ToUtf8(why);
  EXPECT_EQ(store->Lookup(cases[0].url, cases[0].login, why), L"changed");
  // Starts at 1 because case 0 now holds "changed". Case 1, with the same url and another login,
  // must have kept its own password.
  for (std::size_t i = 1; i < cases.size(); ++i) {
    EXPECT_EQ(store->Lookup(cases[i].url, cases[i].login, why), cases[i].password);
    EXPECT_EQ(why, L"");
  }
  // Absence is an answer, not an error: no value, and an empty reason. WaitForKeyring depends on
  // this distinction.
  EXPECT_EQ(store->Lookup(L"socks5://127.0.0.1:1080", L"nobody", why), std::nullopt);
  EXPECT_EQ(why, L"");
  // Removing forgets that url and login only; removing what is not kept succeeds.
  EXPECT_TRUE(store->Remove(cases[0].url, cases[0].login, why)) << ToUtf8(why);
  EXPECT_EQ(store->Lookup(cases[0].url, cases[0].login, why), std::nullopt);
  EXPECT_EQ(store->Lookup(cases[1].url, cases[1].login, why), cases[1].password);
  EXPECT_TRUE(store->Remove(cases[0].url, cases[0].login, why)) << ToUtf8(why);
  EXPECT_EQ(why, L"");
}

TEST_F(SecretStoreChild, TheProxyPasswordLivesInTheKeyringOnly) {
  const std::shared_ptr<ISecretStore> store = MakeDesktopSecretStore();
  ASSERT_TRUE(WaitForKeyring(*store));
  const std::wstring section = L"VaultSection";
  const std::wstring password = L"Keyring-Пароль-42";
  {
    // The inner scope destroys the saver and its context before anything is loaded, so the value
    // read below has to come from the files and the keyring.
    EventBus bus;
    DataContext data;
    StorageSaver saver(data, bus, section, store);
    DataContextSynchronizer sync(bus, data);
    sync.Sync(ProxySettingsStorage(
        std::in_place_index<2>, InternetProxy{L"socks5://127.0.0.1:1080", L"user", password, 5}));
    // The second choice changes only the port, from 1080 to 1081. It moves the password to a new
    // url key and makes a second save, so that a backup file exists to be searched as well.
    sync.Sync(ProxySettingsStorage(
        std::in_place_index<2>, InternetProxy{L"socks5://127.0.0.1:1081", L"user", password, 5}));
  }
  DataContext fresh;
  StorageLoader loader(fresh, section, store);
  const std::optional<ProxySettingsStorage> loaded = loader.LoadValue(section);
  ASSERT_TRUE(loaded);
  // The alternative is asserted first because std::get throws when the variant holds another one.
  ASSERT_EQ(loaded->index(), 2u);
  const InternetProxy& proxy = std::get<2>(*loaded);
  EXPECT_EQ(proxy.url, L"socks5://127.0.0.1:1081");
  EXPECT_EQ(proxy.login, L"user");
  EXPECT_EQ(proxy.password, password);
  EXPECT_EQ(proxy.type, 5);

  // Unzipped by Python, neither file holds the password, nor does any log line.
  const std::vector<std::string> views =
      testing::PythonZipViews({PathOf("_settings"), PathOf("_settings.bac")});
  ASSERT_EQ(views.size(), 2u);
  for (const std::string& view : views) {
    // rfind with position 0 matches at the start only. The check comes before the searches for
    // absent text, which would pass on a view that carries no data.
    EXPECT_EQ(view.rfind("data ", 0), 0u) << view;
    EXPECT_EQ(view.find(testing::Hex(ToUtf8(password))), std::string::npos);
    // The full password would be missed if its Cyrillic part were stored in another form, such as
    // JSON escapes; the plain ASCII beginning would still be found.
    EXPECT_EQ(view.find(testing::Hex("Keyring")), std::string::npos);
  }
  EXPECT_EQ(Log().Matching(L"Keyring-"), std::vector<std::wstring>{});
  EXPECT_EQ(Log().Count(L"\"password\":\"HIDDEN\""), 2u);
  EXPECT_EQ(Log().Count(L"WARNING"), 0u);

  // The user clears the password: the keyring forgets it, and the next start has none.
  {
    // With a new bus and context, the removal cannot rely on the password held in memory during
    // the first block.
    EventBus bus;
    DataContext data;
    StorageSaver saver(data, bus, section, store);
    DataContextSynchronizer(bus, data).Sync(ProxySettingsStorage(
        std::in_place_index<2>, InternetProxy{L"socks5://127.0.0.1:1081", L"user", L"", 5}));
  }
  std::wstring why;
  EXPECT_EQ(store->Lookup(L"socks5://127.0.0.1:1081", L"user", why), std::nullopt);
  EXPECT_EQ(why, L"");
  // The same loader is asked again and must report the cleared record, not the value it returned
  // earlier.
  const std::optional<ProxySettingsStorage> cleared = loader.LoadValue(section);
  ASSERT_TRUE(cleared);
  ASSERT_EQ(cleared->index(), 2u);
  EXPECT_EQ(std::get<2>(*cleared).password, L"");
  // The address chosen before is no longer stored, and its password has left the keyring.
  EXPECT_EQ(store->Lookup(L"socks5://127.0.0.1:1080", L"user", why), std::nullopt);
  EXPECT_EQ(why, L"");
}

// The parent test runs this twice: on a bus without a keyring, and with an address where no bus
// listens. It does not call WaitForKeyring, since no service will ever answer.
TEST_F(SecretStoreChild, WithoutAServiceNothingIsKeptAndTheRecordStays) {
  const std::shared_ptr<ISecretStore> store = MakeDesktopSecretStore();
  std::wstring why;
  EXPECT_FALSE(store->Store(L"socks5://h:1", L"u", L"p", why));
  EXPECT_NE(why, L"");
  // Cleared so that the check after the lookup sees that call's own reason, not the one left by
  // Store.
  why.clear();
  EXPECT_EQ(store->Lookup(L"socks5://h:1", L"u", why), std::nullopt);
  EXPECT_NE(why, L"");

  const std::wstring section = L"NoService";
  EventBus bus;
  DataContext data;
  StorageSaver saver(data, bus, section, store);
  // The save is expected to go through without the password: url, login and type are stored, the
  // password reads back empty, and one warning is logged.
  DataContextSynchronizer(bus, data).Sync(ProxySettingsStorage(
      std::in_place_index<2>, InternetProxy{L"socks5://h:1", L"u", L"no-keyring-pw", 5}));
  EXPECT_EQ(Log().Count(L"WARNING <StorageSaver::SaveValue> the proxy password is not kept"), 1u);
  StorageLoader loader(data, section, store);
  const std::optional<ProxySettingsStorage> loaded = loader.LoadValue(section);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->index(), 2u);
  EXPECT_EQ(std::get<2>(*loaded).url, L"socks5://h:1");
  EXPECT_EQ(std::get<2>(*loaded).login, L"u");
  EXPECT_EQ(std::get<2>(*loaded).type, 5);
  EXPECT_EQ(std::get<2>(*loaded).password, L"");
  EXPECT_EQ(Log().Matching(L"no-keyring-pw"), std::vector<std::wstring>{});
}

TEST_F(SecretStoreChild, AKeyringWithoutAnUnlockedCollectionKeepsNothing) {
  const std::shared_ptr<ISecretStore> store = MakeDesktopSecretStore();
  // The wait succeeds although nothing is unlocked, because it needs only an answer from the
  // service, not a usable collection.
  ASSERT_TRUE(WaitForKeyring(*store));
  std::wstring why;
  EXPECT_FALSE(store->Store(L"socks5://h:1", L"u", L"p", why));
  EXPECT_NE(why, L"");
  why.clear();
  // Only the missing password is pinned down here; whether a locked keyring also gives a reason is
  // left open.
  EXPECT_EQ(store->Lookup(L"socks5://h:1", L"u", why), std::nullopt);
}

TEST(SecretStoreTest, AKeyringThatWasNeverUnlockedAsksNobodyAndKeepsNothing) {
  // With unlock set to false, the daemon gets neither the --unlock option nor a password on its
  // input.
  PrivateSession session(true, false);
  ASSERT_TRUE(session.Started());
  std::string output;
  // The child's assertions are printed in its own process, so its whole log becomes the failure
  // message here.
  EXPECT_TRUE(
      session.RunChild("SecretStoreChild.AKeyringWithoutAnUnlockedCollectionKeepsNothing", &output))
      << output;
}

TEST(SecretStoreTest, PasswordsRoundTripThroughGnomeKeyring) {
  PrivateSession session(true);
  ASSERT_TRUE(session.Started());
  std::string output;
  EXPECT_TRUE(session.RunChild("SecretStoreChild.PasswordsRoundTrip", &output)) << output;
}

TEST(SecretStoreTest, TheStoredProxyChoiceKeepsItsPasswordInTheKeyringOnly) {
  PrivateSession session(true);
  ASSERT_TRUE(session.Started());
  std::string output;
  EXPECT_TRUE(session.RunChild("SecretStoreChild.TheProxyPasswordLivesInTheKeyringOnly", &output))
      << output;
}

TEST(SecretStoreTest, WithoutASecretServiceNothingIsKeptAndTheRecordStays) {
  // A bus without a keyring.
  {
    PrivateSession session(false);
    ASSERT_TRUE(session.Started());
    std::string output;
    EXPECT_TRUE(
        session.RunChild("SecretStoreChild.WithoutAServiceNothingIsKeptAndTheRecordStays", &output))
        << output;
  }
  // No bus at all.
  char pattern[] = "/tmp/quor-no-bus-XXXXXX";
  // The folder exists but holds no socket named "no-bus", so connecting fails. Giving an explicit
  // address also keeps the child away from the session bus of the user running the tests.
  const std::string folder = ::mkdtemp(pattern);
  const pid_t child = testing::StartChild(
      "SecretStoreChild.WithoutAServiceNothingIsKeptAndTheRecordStays",
      {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder + "/no-bus", "QUOR_TEST_BUS=1"},
      folder + "/child.out");
  ASSERT_GT(child, 0);
  const int status = testing::WaitChild(child);
  const std::string output = testing::ReadBytes(folder + "/child.out");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
              output.find("[  PASSED  ] 1 test") != std::string::npos)
      << output;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace quor::desktop::settings
