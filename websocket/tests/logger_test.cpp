#include "websocket/logger.h"

#include <gtest/gtest.h>
#include <websocketpp/concurrency/basic.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quor::websocket {
namespace {

namespace wlog = websocketpp::log;
using TestLogger = Logger<websocketpp::concurrency::basic>;

struct Record {
  int level;
  std::string text;
};

// A logger whose sink keeps what it gets.
struct Recorded {
  explicit Recorded(TestLogger::Hint hint) : log(hint) {
    log.set_sink([this](int level, BinaryStringView text) { records.push_back({level, text.str()}); });
  }
  TestLogger log;
  std::vector<Record> records;
};

TEST(WebsocketLogLevel, MapsEveryChannelOfEveryLog) {
  const std::uint32_t access = wlog::channel_type_hint::access;
  const std::uint32_t error = wlog::channel_type_hint::error;
  const std::uint32_t none = wlog::channel_type_hint::none;
  const struct {
    std::uint32_t hint, channel;
    int level;
  } cases[] = {
      {access, 256, 0}, {access, 512, 0}, {access, 1024, 0},
      {access, 8, 1}, {access, 16, 1}, {access, 32, 1}, {access, 64, 1},
      {access, 1, 2}, {access, 2, 2}, {access, 4, 2}, {access, 128, 2}, {access, 2048, 2},
      {access, 4096, 2}, {access, 8192, 2},
      // Several bits at once are "any other value".
      {access, 8 | 256, 2}, {access, 16 | 64, 2},
      {none, 1, 0}, {none, 32, 0}, {none, 4096, 0},
      {error, 1, 3}, {error, 2, 3}, {error, 4, 3}, {error, 8, 4}, {error, 16, 5}, {error, 32, 6},
      {error, 64, 5}, {error, 8 | 32, 5}, {error, 1 | 2, 5},
      // A hint the library does not define reads as the error log.
      {7, 4, 3}, {7, 8, 4}, {7, 32, 6}, {7, 4096, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogLevelOfChannel(c.hint, c.channel), c.level)
        << "hint " << c.hint << " channel " << c.channel;
  }
}

TEST(WebsocketLogger, WritesOnlyEnabledChannelsWithTheirLevel) {
  Recorded access(wlog::channel_type_hint::access);
  access.log.write(wlog::alevel::http, "before any channel");  // dynamic channels start at 0
  EXPECT_TRUE(access.records.empty());

  access.log.set_channels(wlog::alevel::http | wlog::alevel::frame_header);
  EXPECT_TRUE(access.log.dynamic_test(wlog::alevel::http));
  EXPECT_FALSE(access.log.dynamic_test(wlog::alevel::devel));
  access.log.write(wlog::alevel::http, std::string("GET /"));
  access.log.write(wlog::alevel::devel, "not enabled");
  access.log.write(wlog::alevel::frame_header | wlog::alevel::debug_handshake, "either bit");
  access.log.write(wlog::alevel::http, static_cast<const char*>(nullptr));
  ASSERT_EQ(access.records.size(), 3u);
  EXPECT_EQ(access.records[0].level, 2);
  EXPECT_EQ(access.records[0].text, "GET /");
  EXPECT_EQ(access.records[1].level, 2);
  EXPECT_EQ(access.records[1].text, "either bit");
  EXPECT_EQ(access.records[2].text, "");

  Recorded error(wlog::channel_type_hint::error);
  error.log.set_channels(wlog::elevel::all);
  error.log.write(wlog::elevel::rerror, "recoverable");
  error.log.write(wlog::elevel::fatal, "fatal");
  ASSERT_EQ(error.records.size(), 2u);
  EXPECT_EQ(error.records[0].level, 5);
  EXPECT_EQ(error.records[1].level, 6);
}

TEST(WebsocketLogger, MasksFollowTheLibrarysRules) {
  // set_channels(0) turns everything off.
  Recorded a(wlog::channel_type_hint::access);
  a.log.set_channels(8);
  a.log.set_channels(0);
  a.log.write(8, "off");
  EXPECT_FALSE(a.log.dynamic_test(8));
  EXPECT_TRUE(a.records.empty());

  // Only static channels can be enabled; clear_channels removes some of the enabled ones.
  TestLogger limited(0x0f, wlog::channel_type_hint::access);
  EXPECT_TRUE(limited.static_test(0x04));
  EXPECT_FALSE(limited.static_test(0x10));
  limited.set_channels(0xffffffff);
  EXPECT_TRUE(limited.dynamic_test(0x01));
  EXPECT_FALSE(limited.dynamic_test(0x10));
  limited.clear_channels(0x01);
  EXPECT_FALSE(limited.dynamic_test(0x01));
  EXPECT_TRUE(limited.dynamic_test(0x02));

  // Without a sink nothing happens.
  TestLogger silent(wlog::channel_type_hint::error);
  silent.set_channels(wlog::elevel::all);
  silent.write(wlog::elevel::fatal, "nowhere");
}

TEST(WebsocketLogger, SinkCallsOfOneLoggerNeverOverlap) {
  TestLogger log(wlog::channel_type_hint::access);
  log.set_channels(wlog::alevel::all);
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> calls{0};
  log.set_sink([&](int, BinaryStringView) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    // A while inside widens the window another writer would come in through. It spins rather
    // than yields: on a loaded machine a yield hands the core away for a whole time slice on
    // every call.
    for (int spin = 0; spin < 256; ++spin) {
      if (inside.load() != 1) overlapped = true;
    }
    inside.fetch_sub(1);
    calls.fetch_add(1);
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) log.write(wlog::alevel::connect, "x");
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(calls, 8000);
}

}  // namespace
}  // namespace quor::websocket
