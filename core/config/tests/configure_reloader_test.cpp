// Tests of configuration reloaders: what they are called with, Stop and destruction, the
// tracking log lines, and tracking exactly what a computation read.
#include "core/config/configure_reloader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/config/config.h"
#include "core/config/tests/config_test_support.h"

namespace quor {
namespace {

using testing_support::LogCapture;
using testing_support::UniqueName;

using testing_support::Store;
using testing_support::Set;

class RecordingReloader : public ConfigureReloader {
 public:
  ~RecordingReloader() override { Stop(); }
  void Reload(const Names& changed) override {
    calls.push_back(changed);
    if (on_reload) on_reload();
  }
  std::vector<Names> calls;
  std::function<void()> on_reload;
};

TEST(ConfigureReloaderTest, CalledWithTrackedChangesOnly) {
  const std::wstring a = UniqueName(L"A");
  const std::wstring b = UniqueName(L"B");
  RecordingReloader tracks_a;
  tracks_a.SetParameters({a});
  RecordingReloader tracks_all;
  tracks_all.TrackAll();
  Set(a, L"1");
  Set(b, L"1");
  EXPECT_EQ(tracks_a.calls, std::vector<ConfigureReloader::Names>{{a}});
  EXPECT_EQ(tracks_all.calls, (std::vector<ConfigureReloader::Names>{{a}, {b}}));
}

TEST(ConfigureReloaderTest, StopDropsLaterNotifications) {
  const std::wstring a = UniqueName(L"A");
  RecordingReloader reloader;
  reloader.SetParameters({a});
  reloader.Stop();
  Set(a, L"1");
  EXPECT_TRUE(reloader.calls.empty());
}

TEST(ConfigureReloaderTest, StopWaitsForAReloadRunningOnAnotherThread) {
  const std::wstring a = UniqueName(L"A");
  RecordingReloader reloader;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  reloader.on_reload = [&] {
    entered.set_value();
    released.wait();
    finished = true;
  };
  reloader.SetParameters({a});
  std::thread setter([&] { Set(a, L"1"); });
  entered.get_future().wait();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    reloader.Stop();
    stopped = true;
    EXPECT_TRUE(finished.load()) << "Stop returned while Reload was still running";
  });
  release.set_value();
  stopper.join();
  setter.join();
  EXPECT_TRUE(stopped.load());
}

TEST(ConfigureReloaderTest, StopInsideOwnReloadIsABugNotADeadlock) {
  const std::wstring a = UniqueName(L"A");
  RecordingReloader reloader;
  std::wstring details;
  reloader.on_reload = [&] {
    try {
      reloader.Stop();
    } catch (const Exception& e) {
      details = e.Details();
      throw;
    }
  };
  reloader.SetParameters({a});
  LogCapture log;
  Set(a, L"1");  // the handler's error is logged by the store and swallowed
  EXPECT_EQ(details.rfind(L"BUG! ", 0), 0u);
  bool logged = false;
  for (const auto& text : log.TextsOfType(kErrorRecordType)) {
    logged = logged || text.find(L"Ошибка в обработчике изменения конфигурации: BUG! ") == 0;
  }
  EXPECT_TRUE(logged);
  // The reloader still works, and the destructor's Stop does not wait for itself.
  reloader.on_reload = nullptr;
  Set(a, L"2");
  EXPECT_EQ(reloader.calls.size(), 2u);
}

TEST(ConfigureReloaderTest, TrackingLogLines) {
  const std::wstring a = UniqueName(L"A");
  const std::wstring b = UniqueName(L"B");
  LogCapture log(1);
  {
    RecordingReloader reloader;
    reloader.RemoveSubscription();  // not subscribed: nothing
    EXPECT_TRUE(log.Take().empty());
    reloader.SetParameters({b});
    reloader.AddParameters({b});  // already tracked: nothing
    reloader.AddParameters({a, b});
    reloader.RemoveSubscription();
    reloader.TrackAll();
    const auto lines = log.Take();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, L"#### Tracking changes of following configuration parameters:\n" + b);
    EXPECT_EQ(lines[1].text, L"#### Tracking changes of following configuration parameters:\n" +
                                 std::min(a, b) + L"\n" + std::max(a, b));
    EXPECT_EQ(lines[2].text,
              L"#### Turning off tracking changes of following configuration parameters:\n" +
                  std::min(a, b) + L"\n" + std::max(a, b));
    EXPECT_EQ(lines[3].text.substr(0, 13), L"#### Tracking");
    for (const auto& line : lines) EXPECT_EQ(line.level, 1);
  }
  EXPECT_TRUE(log.Take().empty()) << "destruction writes no line";
  {
    RecordingReloader all;
    all.TrackAll();
    all.RemoveSubscription();
  }
  EXPECT_EQ(log.Take().size(), 2u);
  {
    LogCapture quiet(0);
    RecordingReloader reloader;
    reloader.TrackAll();
    EXPECT_TRUE(quiet.Take().empty());
  }
}

TEST(ConfigureReloaderTest, AllLinesNameEveryParameterOrAll) {
  LogCapture log(1);
  RecordingReloader reloader;
  reloader.TrackAll();
  reloader.RemoveSubscription();
  const auto lines = log.Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, L"#### Tracking changes of all configurations paramteres");
  EXPECT_EQ(lines[1].text, L"#### Turning off tracking changes of all configurations paramteres");
}

TEST(ConfigureReloaderTest, DestroyedReloaderIsNeverCalled) {
  const std::wstring a = UniqueName(L"A");
  auto reloader = std::make_unique<RecordingReloader>();
  reloader->SetParameters({a});
  const std::wstring key = reloader->SubscriptionKey();
  EXPECT_EQ(key.size(), 36u);
  reloader.reset();
  Set(a, L"1");  // would crash or be caught by sanitizers if the handler reached it
}

// A reloader that tracks exactly the parameters its last computation read, as the RPC client's
// user agent does.
class ComputedReloader : public ConfigureReloader {
 public:
  ComputedReloader(std::wstring switch_name, std::wstring first, std::wstring second)
      : switch_(std::move(switch_name)), first_(std::move(first)), second_(std::move(second)) {
    Recompute();
  }
  ~ComputedReloader() override { Stop(); }
  void Reload(const Names&) override { Recompute(); }
  std::wstring value;

 private:
  void Recompute() {
    RemoveSubscription();
    auto registration = Config::Instance().MakeContextRegistration();
    value = Config::Instance().GetBoolOr(switch_, false)
                ? Config::Instance().GetStringOr(second_, L"-")
                : Config::Instance().GetStringOr(first_, L"-");
    SetParameters(registration->ReadNames());
  }
  std::wstring switch_;
  std::wstring first_;
  std::wstring second_;
};

TEST(ConfigureReloaderTest, TracksWhatTheLastComputationRead) {
  const std::wstring use_second = UniqueName(L"switch");
  const std::wstring first = UniqueName(L"first");
  const std::wstring second = UniqueName(L"second");
  LogCapture log(0);
  ComputedReloader reloader(use_second, first, second);
  EXPECT_EQ(reloader.TrackedNames(), (ConfigureReloader::Names{use_second, first}));
  Set(first, L"one");
  EXPECT_EQ(reloader.value, L"one");
  Set(use_second, L"true");
  EXPECT_EQ(reloader.TrackedNames(), (ConfigureReloader::Names{use_second, second}));
  EXPECT_EQ(reloader.value, L"-");
  Set(second, L"two");
  EXPECT_EQ(reloader.value, L"two");
  Set(first, L"ignored now");
  EXPECT_EQ(reloader.value, L"two");
}

}  // namespace
}  // namespace quor
