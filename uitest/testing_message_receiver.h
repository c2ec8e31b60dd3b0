// The entry of every text the UI-testing driver sends: parsed as JSON, read into its message
// record and emitted on the event bus under the record's type. Whatever cannot be read is logged
// and emitted as TestingProtocolError<SerializationError>.
#pragma once

#include <string_view>

#include "appcore/framework/application.h"
#include "appcore/framework/event_bus.h"
#include "uitest/message_reader.h"
#include "websocket/framework_connection.h"

namespace quor::appcore {

struct TestingMessageHandler {
  // Logs "SerializationError [type = %1%; index = %2%]" at ERROR and emits the error event.
  static void Handle(EventBus& bus, const SerializationError& error);
};

struct ParseErrorCatchingDataProcessor {
  // One UTF-8 JSON text; never throws.
  static void Read(EventBus& bus, std::string_view text);
};

// Emits a decoded record on the bus under its own type (the error goes to the handler).
void PublishTestingMessage(EventBus& bus, const DecodedTestingMessage& message);

// Reads the text and binary messages of one connection; those of other connections are ignored.
class TestingMessageReceiver {
 public:
  TestingMessageReceiver(EventBus& bus, QuorWebSocketConnection& connection);
  TestingMessageReceiver(const TestingMessageReceiver&) = delete;
  TestingMessageReceiver& operator=(const TestingMessageReceiver&) = delete;

 private:
  EventBus& bus_;
  QuorWebSocketConnection& connection_;
  ScopedConnections connections_;
};

}  // namespace quor::appcore
