// Window-system detection against real servers: an Xvfb of the test's own, a Unix socket that
// listens where a Wayland compositor would (wl_display_connect only connects), and servers that
// are not there; the TRACE lines of each path, the record and its text, and the guard the
// double-start factory chooses from the record.
#include "appcore/system/window_system.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/system/double_start_preventer.h"
#include "appcore/system/tests/system_test_support.h"
#include "core/runtime/tests/child_test_support.h"

namespace quor::appcore::informers {
namespace {

using testing::ScopedEnv;

// A Unix socket at the path; listening or, for a dead compositor, bound and closed.
class UnixSocket {
 public:
  UnixSocket(const std::string& path, bool listening) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          (!listening || ::listen(fd_, 8) == 0);
    if (!listening && fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~UnixSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

class WindowSystemTest : public appcore::testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    if (x_.Name().empty()) GTEST_SKIP() << "Xvfb could not be started";
    ASSERT_TRUE(live_.Ok());
    ASSERT_TRUE(dead_.Ok());
  }

  std::vector<std::wstring> TraceLines() {
    return Log().Matching(L"<WindowSystemCollector::Collect>");
  }

  testing::PrivateXServer x_;
  // Its sockets' paths must fit a socket's address.
  testing::TempDir runtime_{"quor-runtime", testing_support::SocketScratchRoot()};
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
  UnixSocket live_{(runtime_.path() / "wayland-live").string(), true};
  UnixSocket dead_{(runtime_.path() / "wayland-dead").string(), false};
};

constexpr wchar_t kWaylandSet[] =
    L"TRACE <WindowSystemCollector::Collect> WAYLAND_DISPLAY env is set";
constexpr wchar_t kWayland[] =
    L"TRACE <WindowSystemCollector::Collect> Connection to wayland is success";
constexpr wchar_t kDisplaySet[] = L"TRACE <WindowSystemCollector::Collect> DISPLAY env is set";
constexpr wchar_t kXOrg[] = L"TRACE <WindowSystemCollector::Collect> Connection to XOrg is success";

TEST_F(WindowSystemTest, OnlyAConnectionMadeDecidesInTheFixedOrder) {
  const std::string x_display = x_.Name();
  struct Case {
    const char* wayland;  // WAYLAND_DISPLAY
    const char* display;  // DISPLAY; "X" names the test's X server
    WindowSystemType type;
    std::vector<std::wstring> lines;
  };
  const Case cases[] = {
      {nullptr, "X", WindowSystemType::kXOrgServer, {kDisplaySet, kXOrg}},
      {"wayland-live", "X", WindowSystemType::kWayland, {kWaylandSet, kWayland}},
      {"wayland-live", nullptr, WindowSystemType::kWayland, {kWaylandSet, kWayland}},
      {"wayland-dead", "X", WindowSystemType::kXOrgServer, {kWaylandSet, kDisplaySet, kXOrg}},
      {"", "X", WindowSystemType::kXOrgServer, {kWaylandSet, kDisplaySet, kXOrg}},
      {nullptr, ":31999", WindowSystemType::kUndefined, {kDisplaySet}},
      {"wayland-dead", ":31999", WindowSystemType::kUndefined, {kWaylandSet, kDisplaySet}},
      {nullptr, nullptr, WindowSystemType::kUndefined, {}},
  };
  for (const Case& c : cases) {
    const std::string what =
        std::string(c.wayland ? c.wayland : "-") + " " + (c.display ? c.display : "-");
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    const std::string display = c.display && std::string(c.display) == "X" ? x_display
                                : c.display                                ? c.display
                                                                           : "";
    ScopedEnv display_env("DISPLAY", c.display ? display.c_str() : nullptr);
    Log().Clear();
    WindowSystemCollector collector;
    const std::unique_ptr<InfoData> record =
        static_cast<IInformationCollector&>(collector).Collect();
    const auto* info = dynamic_cast<const WindowSystemInfo*>(record.get());
    ASSERT_NE(info, nullptr) << what;
    EXPECT_EQ(info->Type(), c.type) << what;
    EXPECT_EQ(TraceLines(), c.lines) << what;
    EXPECT_EQ(info->ToString(), L"[WindowSystemInfoData]\n   Window system type: " +
                                    WindowSystemTypeToString(c.type) + L"\n");
    // The type alone, as the guard used to ask for it.
    EXPECT_EQ(WindowSystemCollector::Collect(), c.type) << what;
  }
}

TEST_F(WindowSystemTest, TheDoubleStartGuardFollowsTheRecord) {
  {
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnv display("DISPLAY", x_.Name().c_str());
    auto guard = CreateDoubleStartPreventer("Installer");
    EXPECT_NE(dynamic_cast<X11DoubleStartPreventer*>(guard.get()), nullptr);
  }
  // The Wayland guard connects to the session bus: in a fresh process (libdbus reads the bus
  // address once per process), on a bus of its own.
  testing::PrivateSessionBus bus;
  if (bus.Address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  EXPECT_TRUE(quor::testing_support::RunChildTests(
      "WindowSystemChild.*", "DBUS_SESSION_BUS_ADDRESS='" + bus.Address() + "' DISPLAY='" +
                                 x_.Name() + "' WAYLAND_DISPLAY=wayland-live XDG_RUNTIME_DIR='" +
                                 runtime_.path().string() + "' QUOR_WINDOW_SYSTEM_CHILD=1"));
}

TEST(WindowSystemChild, TheWaylandRecordGivesTheWaylandGuard) {
  if (std::getenv("QUOR_WINDOW_SYSTEM_CHILD") == nullptr) {
    GTEST_SKIP() << "runs only as a child of TheDoubleStartGuardFollowsTheRecord";
  }
  auto guard = CreateDoubleStartPreventer("Installer");
  EXPECT_NE(dynamic_cast<WaylandDoubleStartPreventer*>(guard.get()), nullptr);
}

TEST(WindowSystemCollectorTest, NameDiffersFromTheClassName) {
  WindowSystemCollector collector;
  EXPECT_EQ(collector.GetName(), L"WindowSystemInformationCollector");
}

}  // namespace
}  // namespace quor::appcore::informers
