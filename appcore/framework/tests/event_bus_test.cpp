// Event bus tests: order, re-entrant connects, disconnects and emissions, handler failures,
// scoped connections and the type identities that key the bus.
#include "appcore/framework/event_bus.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "appcore/framework/events.h"
#include "appcore/framework/tests/framework_test_support.h"

namespace quor::appcore {
namespace {

struct Ping {
  int value = 0;
};
struct Pong {};

namespace other {
// Has the same short name as the Ping above, so the identity check below fails if identities are
// built without the namespace.
struct Ping {};
}  // namespace other

static_assert(TypeName<Events::System::Exit>() == "quor::appcore::Events::System::Exit");
static_assert(TypeName<Events::System::Signal::ExitRequested>() ==
              "quor::appcore::Events::System::Signal::ExitRequested");
static_assert(TypeId<Ping>() != TypeId<other::Ping>());
// One type has two identities, main and alternative. If they were equal, an entry under one would
// overwrite the entry under the other.
static_assert(TypeId<Ping>() != AlternativeTypeId<Ping>());
static_assert(TypeId<Events::System::Exit>() != TypeId<Events::System::RedrawUiEvent>());

class EventBusTest : public testing::LogCaptureTest {
 protected:
  // The bus is declared before the connections, so it is destroyed after them and is still there
  // when they disconnect in their destructor.
  EventBus bus;
  ScopedConnections connections{bus};
  std::string calls;
};

TEST_F(EventBusTest, EmittingWithoutSubscribersLogsAndCreatesTheList) {
  const EventId id = TypeId<Pong>();
  EXPECT_FALSE(bus.IsConnected(0, id));
  // An emission that nobody listens to must neither fail nor go unseen: the received line is
  // written even with no handlers.
  Emit(bus, Pong{});
  EXPECT_TRUE(
      Log().Has(L"TRACE <ConnectionList::Emit> RECEIVED EVENT: quor::appcore::{anonymous}::Pong"));
  // Logging is switched off for this event type's list. The captured log is then cleared, so that
  // the count of 0 speaks of the second emission alone.
  GetConnectionList<Pong>(bus).SetLogging(false);
  Log().Clear();
  Emit(bus, Pong{});
  EXPECT_EQ(Log().Count(L"RECEIVED EVENT"), 0u);
}

TEST_F(EventBusTest, HandlersRunInConnectionOrderWithThePayload) {
  Subscribe<Ping>(connections, [&](const Ping& p) { calls += "A" + std::to_string(p.value); });
  Subscribe<Ping>(connections, [&](const Ping& p) { calls += "B" + std::to_string(p.value); });
  // The Pong handler sits between the Ping handlers to show that each type has its own list: it
  // neither runs on a Ping nor disturbs the order of A, B and C.
  Subscribe<Pong>(connections, [&](const Pong&) { calls += "P"; });
  Subscribe<Ping>(connections, [&](const Ping& p) { calls += "C" + std::to_string(p.value); });
  Emit(bus, Ping{1});
  Emit(bus, Ping{2});
  EXPECT_EQ(calls, "A1B1C1A2B2C2");
}

TEST_F(EventBusTest, ConnectionIdsStartAtZeroAndAreNeverReused) {
  ConnectionList& list = GetConnectionList<Ping>(bus);
  // Connecting directly on the list takes an untyped handler, which gets the payload as a const
  // void pointer.
  EXPECT_EQ(list.Connect([](const void*) {}), 0u);
  EXPECT_EQ(list.Connect([](const void*) {}), 1u);
  list.Disconnect(1);
  // Id 1 is free again but is not handed out. A subscriber that still holds an old id can
  // therefore never disconnect somebody else's newer handler.
  EXPECT_EQ(list.Connect([](const void*) {}), 2u);
  EXPECT_FALSE(bus.IsConnected(1, TypeId<Ping>()));
  EXPECT_TRUE(bus.IsConnected(2, TypeId<Ping>()));
}

TEST_F(EventBusTest, HandlerDisconnectingALaterHandlerStopsItAtOnce) {
  // Captured by reference, because the handler that uses the id must be connected first to run
  // first, while the id exists only after the second Subscribe. It is set before any emission.
  ConnectionId later = 0;
  Subscribe<Ping>(connections, [&](const Ping&) {
    calls += "A";
    GetConnectionList<Ping>(bus).Disconnect(later);
  });
  later = Subscribe<Ping>(connections, [&](const Ping&) { calls += "B"; });
  Emit(bus, Ping{});
  EXPECT_EQ(calls, "A");
  EXPECT_FALSE(bus.IsConnected(later, TypeId<Ping>()));
  // The first handler now disconnects an id that is already gone, which must do nothing. The trace
  // grows by one more A and no B.
  Emit(bus, Ping{});
  EXPECT_EQ(calls, "AA");
}

TEST_F(EventBusTest, HandlerDisconnectingItselfRunsToItsEnd) {
  ConnectionId self = 0;
  // The string lives inside the closure and is read after the disconnect, so destroying the
  // handler at once would leave this read on freed memory. The second emission finds no handler
  // and adds nothing.
  self = Subscribe<Ping>(connections, [&, keep = std::string("alive")](const Ping&) {
    GetConnectionList<Ping>(bus).Disconnect(self);
    calls += keep;  // the closure is not destroyed while it runs
  });
  Emit(bus, Ping{});
  Emit(bus, Ping{});
  EXPECT_EQ(calls, "alive");
}

TEST_F(EventBusTest, HandlerConnectedDuringAnEmissionRunsFromTheNextOne) {
  // Makes the handler connect N only once. The first emission gives "AB" without N, the second
  // "ABN", together "ABABN".
  bool added = false;
  Subscribe<Ping>(connections, [&](const Ping&) {
    calls += "A";
    if (!added) {
      added = true;
      Subscribe<Ping>(connections, [&](const Ping&) { calls += "N"; });
    }
  });
  Subscribe<Ping>(connections, [&](const Ping&) { calls += "B"; });
  Emit(bus, Ping{});
  EXPECT_EQ(calls, "AB");
  Emit(bus, Ping{});
  EXPECT_EQ(calls, "ABABN");
}

TEST_F(EventBusTest, NestedEmissionCallsTheCurrentSetAndDefersChangesToTheOuterEnd) {
  int depth = 0;
  ConnectionId c = 0;
  Subscribe<Ping>(connections, [&](const Ping& p) {
    calls += "A" + std::to_string(p.value);
    // Only the outer Ping with value 1 enters this branch; the nested one has value 2, so the
    // recursion ends after one level.
    if (p.value == 1 && depth++ == 0) {
      GetConnectionList<Ping>(bus).Disconnect(c);
      Subscribe<Ping>(connections, [&](const Ping& q) { calls += "N" + std::to_string(q.value); });
      // The nested emission runs to its end inside handler A: A2 and B2 are recorded before the
      // outer emission reaches B1.
      Emit(bus, Ping{2});
    }
  });
  Subscribe<Ping>(connections, [&](const Ping& p) { calls += "B" + std::to_string(p.value); });
  c = Subscribe<Ping>(connections, [&](const Ping& p) { calls += "C" + std::to_string(p.value); });
  Emit(bus, Ping{1});
  // The nested emission skips the removed C and does not see N; the outer one continues with B.
  EXPECT_EQ(calls, "A1A2B2B1");
  calls.clear();
  Emit(bus, Ping{3});
  EXPECT_EQ(calls, "A3B3N3");
}

TEST_F(EventBusTest, HandlerExceptionsAreLoggedAndTheNextHandlerStillRuns) {
  Subscribe<Ping>(connections, [&](const Ping&) { throw std::runtime_error("broken handler"); });
  // An int is not a std::exception, so it has no message to log and must take the separate unknown
  // branch. The third handler proves that neither throw ends the emission.
  Subscribe<Ping>(connections, [&](const Ping&) { throw 42; });
  Subscribe<Ping>(connections, [&](const Ping&) { calls += "after"; });
  EXPECT_NO_THROW(Emit(bus, Ping{}));
  EXPECT_EQ(calls, "after");
  EXPECT_TRUE(
      Log().Has(L"ERROR <ConnectionList::Emit> EVENT HANDLE EXCEPTION "
                L"quor::appcore::{anonymous}::Ping: broken handler"));
  EXPECT_TRUE(
      Log().Has(L"ERROR <ConnectionList::Emit> EVENT HANDLE UNKNOWN EXCEPTION "
                L"quor::appcore::{anonymous}::Ping"));
}

TEST_F(EventBusTest, DisconnectAllDuringAnEmissionStopsTheSubscriberAtOnce) {
  std::optional<ScopedConnections> subscriber;
  subscriber.emplace(bus);
  Subscribe<Ping>(connections, [&](const Ping&) {
    calls += "A";
    // The subscriber's two handlers come later in the list that is being walked, and both must be
    // skipped in this same emission. On the second emission DisconnectAll finds nothing left, and
    // only A runs.
    subscriber->DisconnectAll();
  });
  Subscribe<Ping>(*subscriber, [&](const Ping&) { calls += "S"; });
  Subscribe<Ping>(*subscriber, [&](const Ping&) { calls += "T"; });
  Emit(bus, Ping{});
  Emit(bus, Ping{});
  EXPECT_EQ(calls, "AA");
}

TEST_F(EventBusTest, PendingConnectionOfADestroyedSubscriberIsNotLeftBehind) {
  int calls_to_dead = 0;
  Subscribe<Ping>(connections, [&](const Ping&) {
    calls += "A";
    // A connection made during an emission becomes active only after it. This subscriber dies
    // earlier, so its destructor has to drop the pending connection as well, or the next emission
    // would call the handler.
    ScopedConnections short_lived(bus);
    Subscribe<Ping>(short_lived, [&](const Ping&) { ++calls_to_dead; });
  });  // short_lived is destroyed while its connection is still pending
  Emit(bus, Ping{});
  Emit(bus, Ping{});
  EXPECT_EQ(calls_to_dead, 0);
}

TEST_F(EventBusTest, ScopedConnectionsDisconnectOnDestruction) {
  {
    ScopedConnections subscriber(bus);
    Subscribe<Ping>(subscriber, [&](const Ping&) { calls += "S"; });
    Emit(bus, Ping{});
  }
  Emit(bus, Ping{});
  EXPECT_EQ(calls, "S");
}

TEST_F(EventBusTest, ListsStayInPlaceWhileHandlersCreateOthers) {
  Subscribe<Ping>(connections, [&](const Ping&) {
    // Asks the bus for 1999 other lists while the Ping list is being walked. If growth moved the
    // existing lists in memory, the running emission would continue on a stale one and B might not
    // run.
    for (EventId id = 1; id < 2000; ++id) bus.GetConnectionList(id).SetLogging(false);
    calls += "A";
  });
  Subscribe<Ping>(connections, [&](const Ping&) { calls += "B"; });
  Emit(bus, Ping{});
  EXPECT_EQ(calls, "AB");
}

}  // namespace
}  // namespace quor::appcore
