// The driver controller against a real driver (python3-websockets) on a loopback port, with the
// installer's side in-process on the framework's logic queue, event bus and WebSocket pool:
// connection attempts and their timing, protocol errors, forwarding, application actions and the
// driver's proof.
#include "uitest/driver_controller.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appcore/framework/tests/framework_test_support.h"
#include "appcore/framework/tests/support/manual_task_clock.h"
#include "core/text/tests/support/eventually.h"
#include "core/text/tests/support/temp_dir.h"
#include "core/values/mixed_array.h"
#include "data/serialization/json_object_reader.h"
#include "uitest/message_reader.h"
#include "uitest/tests/support/driver_harness.h"
#include "websocket/framework_connection.h"

namespace quor::appcore {
namespace {

using uitest_testing::DriverProcess;
using uitest_testing::LogicThread;
using Signal = UiTestingDriverController::Signal;
using Slot = UiTestingDriverController::Slot;

class UiTestDriver : public testing::LogCaptureTest {
 protected:
  void SetUp() override {
    LogCaptureTest::SetUp();
    folder_ = dir_ / "logs";
    WriteUiTestingToken(token_, folder_);
    logic_ = std::make_unique<LogicThread>();
  }
  void TearDown() override {
    logic_->Run([this] {
      controller_.reset();
      subscriptions_.reset();
      registry_.reset();
    });
    logic_.reset();
    driver_.reset();
    ::unsetenv("QUOR_UITEST_DRIVER_PORT");
    LogCaptureTest::TearDown();
  }

  std::string TokenFile() const { return folder_ + "/uitest.token"; }

  void StartDriver(std::vector<std::string> arguments) {
    driver_ = std::make_unique<DriverProcess>(arguments);
    ASSERT_GT(driver_->Port(), 0);
    ::setenv("QUOR_UITEST_DRIVER_PORT", std::to_string(driver_->Port()).c_str(), 1);
  }
  void StartDriverWithToken() { StartDriver({"--proof", "token", "--token-file", TokenFile()}); }

  // The controller, with a test action and a stand-in for the inspection side.
  void StartController(std::chrono::nanoseconds retry = std::chrono::milliseconds(200),
                       const task_queue::ITaskClock& clock = task_queue::SteadyTaskClock()) {
    logic_->Run([this, &clock, retry] {
      registry_ = std::make_unique<AppActionRegistry>("ру.установщик");
      registry_->Register("both", {"", "{}", [](const AnyValue& params) {
                                     return AppActionResult{params, "failed anyway"};
                                   }});
      registry_->Register("nothing", {"", "{}", [](const AnyValue&) { return AppActionResult{}; }});
      subscriptions_ = std::make_unique<ScopedConnections>(logic_->Bus());
      EventBus& bus = logic_->Bus();
      Subscribe<Signal::Click>(*subscriptions_, [this, &bus](const Signal::Click& click) {
        Record("click:" + click.ElementPath);
        Emit(bus, Slot::GenericResponse{{true, ""}});
      });
      Subscribe<Signal::WindowInfoRequest>(*subscriptions_,
                                           [this, &bus](const Signal::WindowInfoRequest& request) {
                                             Record("window:" + request.Window);
                                             Slot::WindowInfoResponse window;
                                             window.Success = true;
                                             window.Title = "Окно";
                                             window.AppId = "app";
                                             window.X1 = 10;
                                             window.Y1 = 20;
                                             window.X2 = 110;
                                             window.Y2 = 70;
                                             Emit(bus, window);
                                           });
      Subscribe<Signal::KillRequest>(*subscriptions_,
                                     [this](const Signal::KillRequest&) { Record("kill"); });
      controller_ = std::make_unique<UiTestingDriverController>(logic_->Context(), *registry_,
                                                                token_, clock, retry);
      // After the controller's own handler: once counted, the controller has seen the close.
      Subscribe<QuorWebSocketConnection::Closed>(
          *subscriptions_, [this](const QuorWebSocketConnection::Closed&) { ++closes_seen_; });
    });
  }

  // Moves the controller's clock, then lets the logic thread make two passes: by then a retry
  // the move made due has run.
  void Advance(std::chrono::nanoseconds by) {
    clock_.Advance(by);
    logic_->Queue().WakeUp();
    for (int i = 0; i < 2; ++i) logic_->Run([] {});
  }
  // The connections the installer has begun.
  std::size_t AttemptsMade() { return LinesWith(L"Create quor websocket connection"); }
  // Waits until the controller has seen `count` connections close.
  bool WaitForClosesSeen(int count) {
    return testing_support::Eventually([&] {
      logic_->Run([] {});
      return closes_seen_ >= count;
    });
  }

  // Waits until the installer answers on a connection: an attempt still in its handshake when
  // the next one is due is abandoned, so the driver's first open connection may not be the one
  // that is served. The probes' clicks are not recorded.
  void WaitUntilServed() {
    const std::string probe =
        R"({"type_id":1,"data":{"ElementPath":")" + std::string(kProbe) + R"("}})";
    for (int i = 0; i < 20; ++i) {
      driver_->WaitFor("open");
      const std::size_t before = driver_->Events("message").size();
      driver_->SendText(probe);
      if (driver_->WaitFor("message", before + 1, std::chrono::milliseconds(500)).size() > before) {
        // Later texts find the answers of slow probes gone.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        served_after_ = driver_->Events("message").size();
        return;
      }
    }
    FAIL() << "the installer never answered";
  }

  // Sends the text and returns the driver's next received message.
  std::string Ask(const std::string& text, bool binary = false) {
    const std::size_t before = std::max(driver_->Events("message").size(), served_after_);
    driver_->SendText(text, binary);
    const auto messages = driver_->WaitFor("message", before + 1);
    return messages.size() > before ? messages[before].text : std::string("(no answer)");
  }

  std::vector<std::string> Signals() {
    std::lock_guard lock(mutex_);
    return signals_;
  }
  std::size_t LinesWith(const std::wstring& fragment) {
    std::size_t count = 0;
    for (const auto& line : Log().Lines()) count += line.text.find(fragment) != std::wstring::npos;
    return count;
  }

  testing_support::TempDir dir_{"quor-uitest"};
  std::string folder_;
  UiTestingDriverToken token_ = UiTestingDriverToken::Generate();
  std::unique_ptr<LogicThread> logic_;
  std::unique_ptr<DriverProcess> driver_;
  std::unique_ptr<AppActionRegistry> registry_;
  std::unique_ptr<ScopedConnections> subscriptions_;
  std::unique_ptr<UiTestingDriverController> controller_;
  testing::ManualTaskClock clock_;
  std::atomic<int> closes_seen_{0};
  std::size_t served_after_ = 0;
  static constexpr const char* kProbe = "probe";

 private:
  void Record(const std::string& signal) {
    if (signal == "click:" + std::string(kProbe)) return;
    std::lock_guard lock(mutex_);
    signals_.push_back(signal);
  }

  std::mutex mutex_;
  std::vector<std::string> signals_;
};

// Attempts the driver refuses (no proof) come one second apart by the controller's clock, the
// first one second after construction, each after the previous one has ended; what such a
// driver sends is never read.
TEST_F(UiTestDriver, AttemptsComeOneSecondApartAndNeverOverlap) {
  StartDriver({"--proof", "none", "--greet", R"({"type_id":1,"data":{"ElementPath":"x"}})"});
  StartController(std::chrono::seconds(1), clock_);
  for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
    Advance(std::chrono::milliseconds(999));
    EXPECT_EQ(AttemptsMade(), attempt - 1) << attempt;
    Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(AttemptsMade(), attempt) << attempt;
    ASSERT_EQ(driver_->WaitFor("attempt", attempt).size(), attempt);
    // The installer ends a refused attempt itself.
    ASSERT_EQ(driver_->WaitFor("close", attempt).size(), attempt);
  }
  const auto attempts = driver_->Events("attempt");
  const auto closes = driver_->Events("close");
  for (std::size_t i = 1; i < 3; ++i) {
    // The previous attempt had ended before this one began.
    EXPECT_LE(closes[i - 1].time, attempts[i].time) << i;
  }
  EXPECT_TRUE(Signals().empty());
  EXPECT_TRUE(driver_->Messages().empty());
  EXPECT_GE(LinesWith(L"UI-testing driver rejected: bad proof"), 2u);
}

// Once a connection is open no attempt is made, however long it stays; after the driver closes
// it, the next attempt comes one second later by the controller's clock, and is served.
TEST_F(UiTestDriver, ReconnectsOneSecondAfterTheDriverCloses) {
  StartDriverWithToken();
  StartController(std::chrono::seconds(1), clock_);
  Advance(std::chrono::seconds(1));
  WaitUntilServed();
  Advance(std::chrono::minutes(1));
  EXPECT_EQ(AttemptsMade(), 1u);
  EXPECT_EQ(driver_->Events("attempt").size(), 1u);
  driver_->Command(R"({"close": true})");
  ASSERT_EQ(driver_->WaitFor("close").size(), 1u);
  ASSERT_TRUE(WaitForClosesSeen(1));
  Advance(std::chrono::milliseconds(999));
  EXPECT_EQ(AttemptsMade(), 1u);
  Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(AttemptsMade(), 2u);
  ASSERT_EQ(driver_->WaitFor("attempt", 2).size(), 2u);
  ASSERT_EQ(driver_->WaitFor("open", 2).size(), 2u);
  // The new connection is served.
  WaitUntilServed();
  EXPECT_EQ(Ask(R"({"type_id":1,"data":{"ElementPath":"again"}})"),
            R"({"type_id":6,"data":{"Success":true,"Error":""}})");
}

TEST_F(UiTestDriver, AnswersUnreadableTextsWithRequestErrors) {
  StartDriverWithToken();
  StartController();
  WaitUntilServed();
  const std::size_t closes_before = driver_->Events("close").size();
  EXPECT_EQ(Ask("abc"), R"({"type_id":0,"data":{"Error":"SerializationError 1 null"}})");
  EXPECT_EQ(LinesWith(L"json parse error"), 1u);
  EXPECT_EQ(LinesWith(L"SerializationError [type = 1; index = null]"), 1u);
  EXPECT_EQ(Ask("abc", /*binary=*/true),
            R"({"type_id":0,"data":{"Error":"SerializationError 1 null"}})");
  EXPECT_EQ(Ask(R"({"type_id":99,"data":{}})"),
            R"({"type_id":0,"data":{"Error":"SerializationError 0 99"}})");
  EXPECT_EQ(LinesWith(L"SerializationError [type = 0; index = 99]"), 1u);
  EXPECT_EQ(Ask(R"({"type_id":"x"})"),
            R"({"type_id":0,"data":{"Error":"SerializationError 1 4294967295"}})");
  EXPECT_EQ(Ask(R"({"type_id":26,"data":{"Actions":[{"Type":"pointer"}]}})", true),
            R"({"type_id":0,"data":{"Error":"SerializationError 1 26"}})");
  // A kind the installer itself sends is not echoed; the next text is read as usual.
  driver_->SendText(R"({"type_id":6,"data":{"Success":true}})");
  driver_->SendText(R"({"type_id":0,"data":{"Error":"x"}})");
  EXPECT_EQ(Ask(R"({"type_id":1,"data":{"ElementPath":"after"}})"),
            R"({"type_id":6,"data":{"Success":true,"Error":""}})");
  EXPECT_EQ(Signals(), (std::vector<std::string>{"click:after"}));
  EXPECT_EQ(driver_->Events("close").size(), closes_before) << "the connection stays up";
}

TEST_F(UiTestDriver, ForwardsRequestsAndSendsTheAnswers) {
  StartDriverWithToken();
  StartController();
  WaitUntilServed();
  EXPECT_EQ(Ask(R"({"type_id":1,"data":{"ElementPath":"Окно/Кнопка"}})", true),
            R"({"type_id":6,"data":{"Success":true,"Error":""}})");
  EXPECT_EQ(Ask(R"({"type_id":10,"data":{"Window":"main"}})"),
            R"({"type_id":11,"data":{"Success":true,"Title":"Окно","AppId":"app","State":0,)"
            R"("X":10,"Y":20,"Width":100,"Height":50}})");
  driver_->SendText(R"({"type_id":25,"data":{}})");
  EXPECT_EQ(Ask(R"({"type_id":1,"data":{}})"),
            R"({"type_id":6,"data":{"Success":true,"Error":""}})");
  EXPECT_EQ(Signals(),
            (std::vector<std::string>{"click:Окно/Кнопка", "window:main", "kill", "click:"}));
}

// Before any connection, an answer has nowhere to go and is dropped; a controller destroyed before
// its first attempt makes none.
TEST_F(UiTestDriver, DropsAnswersWithoutAConnectionAndStopsWithTheController) {
  ::setenv("QUOR_UITEST_DRIVER_PORT", "1", 1);
  StartController(std::chrono::seconds(1), clock_);
  logic_->Run([this] {
    Emit(logic_->Bus(), Slot::GenericResponse{{true, ""}});
    controller_.reset();
  });
  Advance(std::chrono::minutes(1));
  EXPECT_EQ(LinesWith(L"no open connection to the UI-testing driver: the message is dropped"), 1u);
  EXPECT_EQ(LinesWith(L"Create quor websocket connection"), 0u);
}

// The AppAction response of a request, read back.
messages::AppActionResponse ReadAppActionResponse(const std::string& text) {
  auto root = rpc::JsonParseUtf8(text.data(), text.size(), 0);
  const DecodedTestingMessage message = ReadTestingMessage(*root);
  const auto* response = std::get_if<messages::AppActionResponse>(&message);
  if (response == nullptr) {
    ADD_FAILURE() << "not an AppAction response: " << text;
    return {};
  }
  return *response;
}

std::string AppAction(const std::string& name, const std::string& params) {
  return R"({"type_id":27,"data":{"Name":")" + name + R"(","Params":)" +
         DriverProcess::JsonString(params) + "}}";
}

TEST_F(UiTestDriver, RunsApplicationActions) {
  StartDriverWithToken();
  StartController();
  WaitUntilServed();

  const auto list = ReadAppActionResponse(Ask(AppAction("list_app_actions", "{}")));
  ASSERT_TRUE(list.Data.has_value());
  EXPECT_EQ(list.Error, "");
  const AnyValue listed = AnyValue::FromString(FromUtf8(*list.Data));
  const MixedArray& items = listed.GetArray();
  ASSERT_EQ(items.Size(), 4u) << *list.Data;
  EXPECT_EQ(items.At(0).At(L"name").GetText(), L"app_id");
  EXPECT_EQ(items.At(0).At(L"params"), AnyValue(L"{}"));
  EXPECT_EQ(items.At(3).At(L"name").GetText(), L"nothing");

  const std::string app_id = Ask(AppAction("app_id", "null"));
  EXPECT_EQ(app_id, R"({"type_id":28,"data":{"Data":"\"ру.установщик\"","Error":""}})");

  EXPECT_EQ(Ask(AppAction("APP_ID", "{}")),
            R"({"type_id":28,"data":{"Data":null,"Error":"unknown action: APP_ID"}})");

  const auto invalid = ReadAppActionResponse(Ask(AppAction("app_id", "x")));
  EXPECT_FALSE(invalid.Data.has_value());
  EXPECT_EQ(invalid.Error.rfind("invalid params(x): ", 0), 0u) << invalid.Error;
  EXPECT_GT(invalid.Error.size(), std::string("invalid params(x): ").size());

  EXPECT_EQ(Ask(AppAction("both", "[1]")),
            R"({"type_id":28,"data":{"Data":null,"Error":"failed anyway"}})");
  EXPECT_EQ(Ask(AppAction("nothing", "{}")), R"({"type_id":28,"data":{"Data":null,"Error":""}})");
}

// A driver without the right proof is never served, and the attempts go on; the token lies in a
// private file and never in the log.
TEST_F(UiTestDriver, ServesOnlyTheDriverThatKnowsTheToken) {
  struct stat file {};
  ASSERT_EQ(::stat(TokenFile().c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  struct stat folder {};
  ASSERT_EQ(::stat(folder_.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  const std::string other_folder = dir_ / "other";
  WriteUiTestingToken(UiTestingDriverToken::Generate(), other_folder);
  const std::vector<std::vector<std::string>> impostors = {
      {"--proof", "none"},
      {"--proof", "other"},
      {"--proof", "token", "--token-file", other_folder + "/uitest.token"},
  };
  const std::string click = R"({"type_id":1,"data":{"ElementPath":"x"}})";
  const std::wstring rejected = L"UI-testing driver rejected: bad proof";
  for (const auto& arguments : impostors) {
    std::vector<std::string> greeting = arguments;
    greeting.insert(greeting.end(), {"--greet", click});
    StartDriver(greeting);
    const std::size_t warnings = LinesWith(rejected);
    // The controller's clock makes each attempt due only once the last one was refused, so no
    // attempt is abandoned in its handshake however slowly the machine answers.
    StartController(std::chrono::seconds(1), clock_);
    for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
      Advance(std::chrono::seconds(1));
      ASSERT_EQ(driver_->WaitFor("attempt", attempt).size(), attempt) << arguments[1];
      // The installer ends a refused attempt itself, after its warning.
      ASSERT_EQ(driver_->WaitFor("close", attempt).size(), attempt) << arguments[1];
      EXPECT_TRUE(testing_support::Eventually([&] {
        return LinesWith(rejected) >= warnings + attempt;
      })) << arguments[1]
          << " attempt " << attempt;
    }
    logic_->Run([this] { controller_.reset(); });
    EXPECT_TRUE(Signals().empty()) << arguments[1];
    EXPECT_TRUE(driver_->Messages().empty()) << arguments[1];
    driver_.reset();
  }

  StartDriverWithToken();
  // One attempt, never abandoned in its handshake: the clock moves no further.
  StartController(std::chrono::seconds(1), clock_);
  Advance(std::chrono::seconds(1));
  WaitUntilServed();
  EXPECT_EQ(Ask(click), R"({"type_id":6,"data":{"Success":true,"Error":""}})");
  EXPECT_EQ(Signals(), (std::vector<std::string>{"click:x"}));
  EXPECT_EQ(driver_->Events("attempt").size(), 1u);

  const std::wstring hex = FromUtf8(token_.Hex());
  EXPECT_EQ(LinesWith(hex), 0u);
  EXPECT_EQ(LinesWith(FromUtf8(TokenFile())), 1u) << "the token file's path is logged";
}

}  // namespace
}  // namespace quor::appcore
