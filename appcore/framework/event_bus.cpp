// The event bus: connection lists with deferred changes while they emit.
#include "appcore/framework/event_bus.h"

#include <algorithm>
#include <boost/context/detail/exception.hpp>
#include <exception>
#include <iterator>

#include "appcore/framework/generic_log.h"
#include "core/text/format.h"

namespace quor::appcore {

namespace {

using generic::logging::GenericLogLevel;
using generic::logging::Log;

constexpr char kEmitScope[] = "ConnectionList::Emit";

bool IdLess(const std::pair<ConnectionId, EventHandler>& slot, ConnectionId id) {
  return slot.first < id;
}

}  // namespace

// New ids are higher than those already held, so the insertion lands at the end and the slots stay
// sorted by id, which the binary searches rely on. During an emission the handler waits in
// pending_, because growing slots_ could move the handler that is running.
ConnectionId ConnectionList::Connect(EventHandler handler) {
  const ConnectionId id = next_id_++;
  if (depth_ > 0) {
    pending_.emplace_back(id, std::move(handler));
  } else {
    const auto at = std::lower_bound(slots_.begin(), slots_.end(), id, IdLess);
    slots_.emplace(at, id, std::move(handler));
  }
  return id;
}

void ConnectionList::Disconnect(ConnectionId id) {
  if (depth_ > 0) {
    // A connection made during the running emission is not in the slots yet: drop it now so
    // that it cannot outlive its subscriber.
    const auto pending = std::find_if(pending_.begin(), pending_.end(),
                                      [id](const Slot& slot) { return slot.first == id; });
    if (pending != pending_.end()) {
      // Moved out before the erase, so the handler is destroyed on return, when pending_ is
      // consistent again.
      EventHandler handler = std::move(pending->second);
      pending_.erase(pending);
      return;
    }
    // The slot is only marked, since it may hold the handler that is running now and destroying it
    // would free its captures under it. FinishEmission erases it and ignores marked ids that match
    // no slot.
    removed_.insert(id);
    return;
  }
  const auto at = std::lower_bound(slots_.begin(), slots_.end(), id, IdLess);
  if (at != slots_.end() && at->first == id) {
    // Destroyed after the erase, so a handler whose destruction disconnects finds the list whole.
    EventHandler handler = std::move(at->second);
    slots_.erase(at);
  }
}

bool ConnectionList::IsConnected(ConnectionId id) const {
  // Must come first: a marked slot stays in slots_ until the emission ends, but already counts as
  // disconnected.
  if (removed_.count(id)) return false;
  const auto at = std::lower_bound(slots_.begin(), slots_.end(), id, IdLess);
  if (at != slots_.end() && at->first == id) return true;
  return std::any_of(pending_.begin(), pending_.end(),
                     [id](const Slot& slot) { return slot.first == id; });
}

void ConnectionList::Emit(const void* payload, std::string_view type_name) {
  if (logging_) {
    try {
      Log(GenericLogLevel::kTrace, Format(L"RECEIVED EVENT: %1%", type_name), kEmitScope);
    } catch (...) {
    }
  }
  if (slots_.empty()) return;
  // Counts nested emissions of this list. A handler that emits the same event raises it from 1 to
  // 2, and deferred changes wait until the outermost walk brings it back to 0.
  ++depth_;
  // The slots do not change while depth_ > 0, so this walk is stable.
  const std::size_t count = slots_.size();
  for (std::size_t i = 0; i < count; ++i) {
    Slot& slot = slots_[i];
    // Skips a handler that an earlier one disconnected during this walk.
    if (!removed_.empty() && removed_.count(slot.first)) continue;
    try {
      slot.second(payload);
    } catch (const boost::context::detail::forced_unwind&) {
      // A coroutine suspended inside a handler is being unwound: let it pass.
      FinishEmission();
      // Boost.Context needs this exception to reach the coroutine's entry, so it is not swallowed
      // like the others. Without the FinishEmission before it, depth_ would stay raised and later
      // changes would never be applied.
      throw;
    } catch (const std::exception& e) {
      // Formatting can throw too; the inner try keeps that from ending the walk for the remaining
      // handlers.
      try {
        Log(GenericLogLevel::kError,
            Format(L"EVENT HANDLE EXCEPTION %1%: %2%", type_name, std::string_view(e.what())),
            kEmitScope);
      } catch (...) {
      }
    } catch (...) {
      try {
        Log(GenericLogLevel::kError, Format(L"EVENT HANDLE UNKNOWN EXCEPTION %1%", type_name),
            kEmitScope);
      } catch (...) {
      }
    }
  }
  FinishEmission();
}

void ConnectionList::FinishEmission() {
  if (--depth_ > 0) return;
  if (!removed_.empty()) {
    // Keeps removed handlers alive until the loop is over and removed_ is cleared. Destroying one
    // may call Disconnect, which at depth 0 changes slots_ at once.
    std::vector<EventHandler> doomed;
    for (const ConnectionId id : removed_) {
      const auto at = std::lower_bound(slots_.begin(), slots_.end(), id, IdLess);
      if (at != slots_.end() && at->first == id) {
        doomed.push_back(std::move(at->second));
        slots_.erase(at);
      }
    }
    removed_.clear();
  }
  if (!pending_.empty()) {
    // Marks where the two sorted runs meet. With slots 0 and 2 and pending 3 and 5, middle is 2
    // and the merged order is 0, 2, 3, 5.
    const std::size_t middle = slots_.size();
    slots_.insert(slots_.end(), std::make_move_iterator(pending_.begin()),
                  std::make_move_iterator(pending_.end()));
    std::inplace_merge(slots_.begin(), slots_.begin() + middle, slots_.end(),
                       [](const Slot& a, const Slot& b) { return a.first < b.first; });
    pending_.clear();
  }
}

ConnectionList& EventBus::GetConnectionList(EventId event) { return lists_[event]; }

bool EventBus::IsConnected(ConnectionId connection, EventId event) const {
  const auto list = lists_.find(event);
  return list != lists_.end() && list->second.IsConnected(connection);
}

void ScopedConnections::DisconnectAll() {
  std::vector<std::pair<ConnectionId, EventId>> connections;
  // Takes the list away first, so a handler whose destruction calls back here finds it empty and
  // cannot disturb the loop.
  connections.swap(connections_);
  for (const auto& [connection, event] : connections) {
    // The check also avoids creating a list for an event that has none.
    if (bus_.IsConnected(connection, event)) bus_.GetConnectionList(event).Disconnect(connection);
  }
}

}  // namespace quor::appcore
