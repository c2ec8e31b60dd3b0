// The D-Bus connection against a dbus-daemon of the test's own: the name request and its log
// lines, the watch maps and the wake-up pipe, many sends with nobody reading the pipe, a bus that
// dies under the connection, and what destruction releases.
#include "appcore/system/dbus_connection.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/system/tests/system_test_support.h"
#include "core/runtime/tests/child_test_support.h"
#include "core/text/tests/support/eventually.h"

namespace quor::appcore::dbus {
namespace {

namespace fs = std::filesystem;

class NoArguments final : public IMarshallable {
 public:
  bool AppendArguments(AppendContext&) override { return true; }
};

// A method call that nobody answers: without a destination the bus delivers it to nobody.
internals::MethodCallMessage QuietCall() {
  static NoArguments none;
  return internals::MethodCallMessage({"", "/com/quor/Test", "com.quor.Test", "Nothing"}, none);
}

// The bytes waiting in the wake-up pipe, read away; each must be 1.
std::size_t DrainWakeUps(const internals::Watcher& watcher) {
  std::size_t count = 0;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(watcher.WakeUpReadDescriptor(), buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) EXPECT_EQ(buffer[i], 1);
    count += static_cast<std::size_t>(got);
  }
  return count;
}

// "pipe:[inode]" of a descriptor of this process.
std::string Target(int fd) {
  std::error_code error;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

std::set<std::string> OpenTargets() {
  std::set<std::string> targets;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    targets.insert(fs::read_symlink(entry.path(), error).string());
  }
  return targets;
}

// A plain libdbus connection of the test: the other side of the bus.
class Peer {
 public:
  Peer() {
    connection_ = ::dbus_bus_get_private(DBUS_BUS_SESSION, nullptr);
    if (connection_) ::dbus_connection_set_exit_on_disconnect(connection_, FALSE);
  }
  ~Peer() {
    if (connection_) {
      ::dbus_connection_close(connection_);
      ::dbus_connection_unref(connection_);
    }
  }
  DBusConnection* Get() const { return connection_; }
  bool HasOwner(const char* name) const {
    return ::dbus_bus_name_has_owner(connection_, name, nullptr) != 0;
  }

 private:
  DBusConnection* connection_ = nullptr;
};

// The tests that connect run as child entry points in fresh processes of this executable:
// libdbus reads the bus address once per process, and each run must reach the daemon its parent
// started. The parent passes the daemon's address and process id.
constexpr char kBusPid[] = "QUOR_TEST_BUS_PID";

class DbusConnectionChild : public appcore::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    if (std::getenv(kBusPid) == nullptr) GTEST_SKIP() << "runs only as a child of the tests below";
    LogCaptureTest::SetUp();
  }
};

// Starts a daemon of its own, then runs the child entry points that the filter selects.
::testing::AssertionResult RunOnOwnBus(const std::string& filter) {
  testing::PrivateSessionBus bus;
  if (bus.Address().empty()) return ::testing::AssertionFailure() << "no dbus-daemon";
  return quor::testing_support::RunChildTests(filter, "DBUS_SESSION_BUS_ADDRESS='" + bus.Address() +
                                                          "' " + kBusPid + "=" +
                                                          std::to_string(bus.Pid()));
}

TEST(DbusConnectionTest, OnALiveBus) {
  EXPECT_TRUE(RunOnOwnBus("DbusConnectionChild.*:-DbusConnectionChild.ABusThatDies*"));
}

TEST(DbusConnectionTest, OnABusThatDies) {
  EXPECT_TRUE(RunOnOwnBus("DbusConnectionChild.ABusThatDies*"));
}

TEST_F(DbusConnectionChild, OnlyANonEmptyNameIsRequestedAndLogged) {
  Peer peer;
  ASSERT_NE(peer.Get(), nullptr);
  {
    Connection anonymous("", kSessionBus);
    EXPECT_EQ(Log().Count(L"Created new connection to dbus"), 0u);
  }
  Dbus named("com.quor.test.Named", kSessionBus);
  EXPECT_TRUE(peer.HasOwner("com.quor.test.Named"));
  EXPECT_EQ(Log().Matching(L"<Connection::Connection>"),
            std::vector<std::wstring>{
                L"DEBUG <Connection::Connection> Created new connection to dbus with name "
                L"com.quor.test.Named"});
  EXPECT_TRUE(Log().Has(L"INFO <Dbus::Dbus> Create new bus com.quor.test.Named"));
}

TEST_F(DbusConnectionChild, ANameOwnedElsewhereStillGivesAWorkingConnection) {
  Peer owner;
  ASSERT_EQ(::dbus_bus_request_name(owner.Get(), "com.quor.test.Owned", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                    nullptr),
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);
  // The owner does not allow replacement: this request only queues, which is no error.
  Connection queued("com.quor.test.Owned", kSessionBus);
  NoArguments none;
  queued.Send(internals::MethodCallMessage(
      {"com.quor.test.Owned", "/com/quor/Test", "com.quor.Test", "Hello"}, none));
  bool received = false;
  testing_support::Eventually([&] {
    ::dbus_connection_read_write(owner.Get(), 100);
    while (DBusMessage* message = ::dbus_connection_pop_message(owner.Get())) {
      received = received || ::dbus_message_is_method_call(message, "com.quor.Test", "Hello");
      ::dbus_message_unref(message);
    }
    return received;
  });
  EXPECT_TRUE(received);
  EXPECT_EQ(Log().Count(L"DBus message send error!"), 0u);
}

TEST_F(DbusConnectionChild, WatchesAndWakeUpBytesAfterConstructionAndSends) {
  Connection connection("", kSessionBus);
  const internals::Watcher& watcher = connection.GetWatcher();
  // Registration added the socket's watches (reading, writing); reading is enabled.
  EXPECT_GE(watcher.WatchCount(), 1u);
  EXPECT_GE(watcher.EnabledWatchCount(), 1u);
  EXPECT_LE(watcher.EnabledWatchCount(), watcher.WatchCount());
  EXPECT_TRUE(watcher.WatchesChanged());
  // Each added watch wrote two bytes: one for its toggle, one for the addition.
  EXPECT_GE(DrainWakeUps(watcher), 2 * watcher.WatchCount());
  for (const int fd : {watcher.WakeUpReadDescriptor(), watcher.WakeUpWriteDescriptor()}) {
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  }

  connection.SendMesage(QuietCall().Handle());
  EXPECT_GE(DrainWakeUps(watcher), 1u);
  connection.Send(QuietCall());
  EXPECT_GE(DrainWakeUps(watcher), 1u);
  EXPECT_EQ(connection.GetTimeoutHandler().EnabledTimeoutCount(),
            connection.GetTimeoutHandler().TimeoutCount());
  EXPECT_EQ(Log().Count(L"DBus message send error!"), 0u);
}

TEST_F(DbusConnectionChild, HundredThousandSendsWithNobodyReadingThePipeReturn) {
  Connection connection("", kSessionBus);
  const internals::MethodCallMessage message = QuietCall();
  for (int i = 1; i <= 100000; ++i) {
    if (i % 100 == 0) {
      connection.Send(message);  // written out now and then, so the queue stays small
    } else {
      connection.SendMesage(message.Handle());
    }
  }
  // The pipe is full, not more.
  const int capacity = ::fcntl(connection.GetWatcher().WakeUpWriteDescriptor(), F_GETPIPE_SZ);
  EXPECT_EQ(DrainWakeUps(connection.GetWatcher()), static_cast<std::size_t>(capacity));
  EXPECT_EQ(Log().Count(L"DBus message send error!"), 0u);
}

TEST_F(DbusConnectionChild, ABusThatDiesIsASendErrorAndTheProcessLives) {
  auto connection = std::make_unique<Connection>("com.quor.test.Dying", kSessionBus);
  const std::string read_end = Target(connection->GetWatcher().WakeUpReadDescriptor());
  const std::string write_end = Target(connection->GetWatcher().WakeUpWriteDescriptor());
  // The daemon is the parent's child: this one only sees it end.
  const int daemon = std::atoi(std::getenv(kBusPid));
  ::kill(daemon, SIGKILL);
  ASSERT_TRUE(testing::Eventually([&] { return testing::ProcessGone(daemon); }));
  connection->Send(QuietCall());
  connection->Send(QuietCall());
  connection->SendMesage(QuietCall().Handle());
  EXPECT_EQ(
      Log().Matching(L"DBus message send error!"),
      std::vector<std::wstring>(3, L"ERROR <Connection::SendMesage> DBus message send error!"));
  // Destroying it after the failures still releases both ends of the pipe.
  connection.reset();
  const std::set<std::string> open = OpenTargets();
  EXPECT_FALSE(open.contains(read_end)) << read_end;
  EXPECT_FALSE(open.contains(write_end)) << write_end;
}

TEST_F(DbusConnectionChild, DestructionClosesTheConnectionAndBothPipeEnds) {
  Peer peer;
  auto connection = std::make_unique<Dbus>("com.quor.test.Closing", kSessionBus);
  const std::string read_end = Target(connection->GetWatcher().WakeUpReadDescriptor());
  const std::string write_end = Target(connection->GetWatcher().WakeUpWriteDescriptor());
  ASSERT_EQ(read_end.rfind("pipe:", 0), 0u);
  EXPECT_EQ(read_end, write_end);
  EXPECT_TRUE(peer.HasOwner("com.quor.test.Closing"));
  connection.reset();
  EXPECT_TRUE(testing::Eventually([&] { return !peer.HasOwner("com.quor.test.Closing"); }));
  EXPECT_FALSE(OpenTargets().contains(read_end)) << read_end;
}

TEST(MethodCallMessageTest, EmptyDestinationAndInterfaceStayUnset) {
  NoArguments none;
  internals::MethodCallMessage bare({"", "/p", "", "M"}, none);
  auto* message = static_cast<DBusMessage*>(bare.Handle());
  EXPECT_EQ(::dbus_message_get_destination(message), nullptr);
  EXPECT_EQ(::dbus_message_get_interface(message), nullptr);
  EXPECT_STREQ(::dbus_message_get_path(message), "/p");
  EXPECT_STREQ(::dbus_message_get_member(message), "M");
  EXPECT_FALSE(::dbus_message_get_no_reply(message));
  EXPECT_TRUE(::dbus_message_get_auto_start(message));
}

}  // namespace
}  // namespace quor::appcore::dbus
