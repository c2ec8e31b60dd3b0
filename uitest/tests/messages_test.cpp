#include "uitest/messages.h"

#include <gtest/gtest.h>

#include "appcore/framework/event_bus.h"
#include "uitest/serialization_error.h"

namespace quor::appcore {
namespace {

// The records are the events that carry them: each kind reaches only its own subscribers.
TEST(UiTestMessages, EachRecordIsAnEventOfItsOwn) {
  EventBus bus;
  ScopedConnections connections(bus);
  int clicks = 0, clears = 0, errors = 0;
  Subscribe<messages::ClickRequest>(connections, [&](const messages::ClickRequest& m) {
    EXPECT_EQ(m.ElementPath, "root/button");
    ++clicks;
  });
  Subscribe<messages::ClearRequest>(connections, [&](const messages::ClearRequest&) { ++clears; });
  Subscribe<TestingProtocolError<SerializationError>>(
      connections, [&](const TestingProtocolError<SerializationError>& e) {
        EXPECT_EQ(e.error, (SerializationError{SerializationErrorType::UnknownTypeId, 99}));
        ++errors;
      });
  Emit(bus, messages::ClickRequest{"root/button"});
  Emit(bus, TestingProtocolError<SerializationError>{{SerializationErrorType::UnknownTypeId, 99}});
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(clears, 0);
  EXPECT_EQ(errors, 1);
}

TEST(UiTestMessages, DefaultRecordsHoldTheAbsentValues) {
  const messages::WindowMoveRequest move;
  EXPECT_TRUE(move.Window.empty());
  EXPECT_FALSE(move.X || move.Y || move.Width || move.Height || move.State);
  const messages::GenericResponse generic;
  EXPECT_FALSE(generic.Success);
  EXPECT_FALSE(messages::GetElementRectResponse{}.Rect.has_value());
  EXPECT_FALSE(messages::AppActionResponse{}.Data.has_value());
}

}  // namespace
}  // namespace quor::appcore
