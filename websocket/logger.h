// The logging policy of the WebSocket library's access and error logs: instead of writing to a
// stream, each enabled record goes to a sink with a numeric level taken from its channel.
//   Logger<websocketpp::concurrency::basic> log(websocketpp::log::channel_type_hint::error);
//   log.set_sink([](int level, quor::BinaryStringView text) { ... });
//   log.set_channels(websocketpp::log::elevel::all);
//   log.write(websocketpp::log::elevel::fatal, "lost");  // the sink gets (6, "lost")
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include <websocketpp/logger/levels.hpp>

#include "core/text/string_view.h"

namespace quor::websocket {

using LogSinkFunction = std::function<void(int level, quor::BinaryStringView text)>;

// The level of a record: 0 to 2 for the access log (debug, frames and messages, the rest), 3 to 6
// for the error log (information, warning, error, fatal). A record on several channels counts as
// "any other value".
int LogLevelOfChannel(std::uint32_t channelTypeHint, std::uint32_t channel);

template <class Concurrency>
class Logger {
 public:
  using Level = websocketpp::log::level;
  using Hint = websocketpp::log::channel_type_hint::value;

  explicit Logger(Hint hint = websocketpp::log::channel_type_hint::access)
      : ChannelTypeHint(hint) {}
  Logger(Level staticChannels, Hint hint) : ChannelTypeHint(hint), StaticChannels(staticChannels) {}

  void set_sink(LogSinkFunction sink) {
    typename Concurrency::scoped_lock_type lock(mutex_);
    Sink = std::move(sink);
  }

  // 0 turns every channel off.
  void set_channels(Level mask) {
    typename Concurrency::scoped_lock_type lock(mutex_);
    DynamicChannels = mask == 0 ? 0 : (DynamicChannels | (mask & StaticChannels));
  }
  void clear_channels(Level mask) {
    typename Concurrency::scoped_lock_type lock(mutex_);
    DynamicChannels &= ~mask;
  }
  bool static_test(Level channel) const { return (StaticChannels & channel) != 0; }
  bool dynamic_test(Level channel) {
    typename Concurrency::scoped_lock_type lock(mutex_);
    return (DynamicChannels & channel) != 0;
  }

  void write(Level channel, const std::string& text) {
    Deliver(channel, quor::BinaryStringView(text.data(), text.size()));
  }
  void write(Level channel, const char* text) {
    Deliver(channel, quor::BinaryStringView(text, text ? std::strlen(text) : 0));
  }

 private:
  void Deliver(Level channel, quor::BinaryStringView text) {
    if (!dynamic_test(channel)) return;
    // The sink runs under the logger's mutex, so records of one log never interleave.
    typename Concurrency::scoped_lock_type lock(mutex_);
    if (!Sink) return;
    Sink(LogLevelOfChannel(ChannelTypeHint, channel), text);
  }

  typename Concurrency::mutex_type mutex_;
  const Hint ChannelTypeHint;
  const Level StaticChannels = 0xffffffff;
  Level DynamicChannels = 0;
  LogSinkFunction Sink;
};

}  // namespace quor::websocket
