// The event bus: synchronous publish and subscribe on the logic thread, keyed by each event
// type's 64-bit identity. Handlers run inside Emit, in connection order; they may connect,
// disconnect and emit themselves. No lock: other threads post a task that emits.
//   ScopedConnections connections(bus);
//   Subscribe<Events::System::Exit>(connections, [&](const Events::System::Exit& e) { ... });
//   Emit(bus, Events::System::Exit{3});
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "appcore/framework/type_identity.h"
#include "appcore/framework/unique_function.h"

namespace quor::appcore {

using ConnectionId = std::uint64_t;
using EventId = std::uint64_t;
using EventHandler = UniqueFunction<void(const void*)>;

// The handlers of one event type.
class ConnectionList {
 public:
  ConnectionList() = default;
  ConnectionList(const ConnectionList&) = delete;
  ConnectionList& operator=(const ConnectionList&) = delete;

  // Returns the new connection's id (0, 1, 2, ... per list). During an emission of this list
  // the handler is first called by the next emission.
  ConnectionId Connect(EventHandler handler);
  // During an emission the handler is not called again and is erased when it ends. Unknown ids
  // are ignored.
  void Disconnect(ConnectionId id);
  // Calls every handler with the payload; handler exceptions are logged and swallowed.
  void Emit(const void* payload, std::string_view type_name);
  // The trace record of every emission; off for events emitted many times a second.
  void SetLogging(bool enabled) noexcept { logging_ = enabled; }
  bool IsConnected(ConnectionId id) const;

 private:
  using Slot = std::pair<ConnectionId, EventHandler>;

  void FinishEmission();

  std::vector<Slot> slots_;
  ConnectionId next_id_ = 0;
  bool logging_ = true;
  int depth_ = 0;
  std::vector<Slot> pending_;
  std::unordered_set<ConnectionId> removed_;
};

class EventBus {
 public:
  EventBus() = default;
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  // Creates the list on first use; the reference stays valid as long as the bus.
  ConnectionList& GetConnectionList(EventId event);
  // Does not create a list.
  bool IsConnected(ConnectionId connection, EventId event) const;

 private:
  // Node-based: lists never move when others are added.
  std::unordered_map<EventId, ConnectionList> lists_;
};

// A subscriber's connections; all of them go away with it.
class ScopedConnections {
 public:
  explicit ScopedConnections(EventBus& bus) noexcept : bus_(bus) {}
  ScopedConnections(const ScopedConnections&) = delete;
  ScopedConnections& operator=(const ScopedConnections&) = delete;
  ~ScopedConnections() { DisconnectAll(); }

  void Add(ConnectionId connection, EventId event) { connections_.emplace_back(connection, event); }
  void DisconnectAll();
  EventBus& Bus() const noexcept { return bus_; }

 private:
  EventBus& bus_;
  std::vector<std::pair<ConnectionId, EventId>> connections_;
};

// Connects f (called with const E&) to E and records the connection in `connections`.
template <class E, class F>
ConnectionId Subscribe(ScopedConnections& connections, F&& f) {
  constexpr EventId id = TypeId<E>();
  const ConnectionId connection = connections.Bus().GetConnectionList(id).Connect(
      [f = std::forward<F>(f)](const void* payload) mutable {
        f(*static_cast<const E*>(payload));
      });
  connections.Add(connection, id);
  return connection;
}

template <class E>
void Emit(EventBus& bus, const E& event) {
  bus.GetConnectionList(TypeId<E>()).Emit(&event, TypeName<E>());
}

template <class E>
ConnectionList& GetConnectionList(EventBus& bus) {
  return bus.GetConnectionList(TypeId<E>());
}

}  // namespace quor::appcore
