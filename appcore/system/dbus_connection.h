// A thin layer over libdbus: a private bus connection that may own a well-known name, and
// method calls sent without waiting for a reply. The connection keeps its watches and timeouts
// and a wake-up pipe up to date for an event loop that would serve it; none reads them yet.
//   Dbus bus("com.example.Name", kSessionBus);
//   StringArgument script("...");
//   bus.Send(internals::MethodCallMessage({"org.dest", "/path", "org.iface", "Member"}, script));
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/runtime/descriptor.h"

namespace quor::appcore::dbus {

inline constexpr int kSessionBus = 0;
inline constexpr int kSystemBus = 1;

// Where an argument list is appended: the message and its append iterator (libdbus types).
struct AppendContext;

// The argument list of a message.
class IMarshallable {
 public:
  virtual ~IMarshallable() = default;
  virtual bool AppendArguments(AppendContext& context) = 0;
};

struct MethodCallAddress {
  std::string destination;
  std::string path;
  std::string interface;
  std::string member;
};

namespace internals {

// One typed argument.
class MTypeBase {
 public:
  virtual ~MTypeBase() = default;
  virtual bool AppendTo(AppendContext& context) = 0;
};

template <class T>
class MType;

// A D-Bus string ("s"). The text must be valid UTF-8 without NUL.
template <>
class MType<std::string> final : public MTypeBase {
 public:
  explicit MType(const std::string& value) noexcept : value_(value) {}
  bool AppendTo(AppendContext& context) override;

 private:
  const std::string& value_;
};

class MessageBase {
 public:
  MessageBase(const MessageBase&) = delete;
  MessageBase& operator=(const MessageBase&) = delete;
  virtual ~MessageBase();
  void* Handle() const noexcept { return handle_; }

 protected:
  MessageBase() = default;
  void* handle_ = nullptr;
};

// Throws std::runtime_error when the message cannot be made or the arguments not appended.
class MethodCallMessage final : public MessageBase {
 public:
  MethodCallMessage(const MethodCallAddress& address, IMarshallable& arguments);
};

// The connection's watches (libdbus DBusWatch handles) with the enabled ones apart, and the
// wake-up pipe that tells a loop to look at them again. Guarded by a recursive lock: adding a
// watch toggles it under the same lock.
class Watcher {
 public:
  struct Watch {
    void* handle;
  };

  // Throws std::runtime_error "Unable to create watch wake up pipe".
  Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  // Wakes the loop a last time, closes the pipe (read end first) and forgets the watches.
  ~Watcher();

  // The libdbus callbacks' work.
  bool AddWatch(void* watch);
  void RemoveWatch(void* watch);
  void ToggleWatch(void* watch);

  // Writes one byte into the pipe. Nothing reads it yet: once it is full a byte is dropped
  // rather than blocking the caller.
  void WakeUp() noexcept;

  std::size_t WatchCount() const;
  std::size_t EnabledWatchCount() const;
  bool WatchesChanged() const noexcept { return watches_changed_.load() != 0; }
  int WakeUpReadDescriptor() const noexcept { return read_end_.Get(); }
  int WakeUpWriteDescriptor() const noexcept { return write_end_.Get(); }

 private:
  mutable std::recursive_mutex mutex_;
  std::map<void*, std::shared_ptr<Watch>> watches_;
  std::map<void*, std::shared_ptr<Watch>> enabled_;
  FileDescriptor read_end_;
  FileDescriptor write_end_;
  std::atomic<std::uint8_t> watches_changed_{0};
};

// The connection's timeouts (libdbus DBusTimeout handles) with the enabled ones apart.
class TimeoutHandler {
 public:
  struct Timeout {
    void* handle;
  };

  bool AddTimeout(void* timeout);
  void RemoveTimeout(void* timeout);
  void ToggleTimeout(void* timeout);
  // Forgets every timeout, the enabled ones first.
  void Clear();

  std::size_t TimeoutCount() const;
  std::size_t EnabledTimeoutCount() const;

 private:
  mutable std::recursive_mutex mutex_;
  std::map<void*, std::shared_ptr<Timeout>> timeouts_;
  std::map<void*, std::shared_ptr<Timeout>> enabled_;
};

}  // namespace internals

class Connection {
 public:
  // A private connection to the bus; a non-empty name is requested with replacement allowed.
  // Throws std::runtime_error when the bus cannot be reached or the request fails.
  Connection(const std::string& name, int bus_type);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  virtual ~Connection();

  // Queues the message, then blocks until the outgoing queue is written. A message the bus does
  // not get (no memory, the bus gone) is only logged.
  void Send(const internals::MessageBase& message);
  // Queues the message and wakes the loop; a failure (no memory, a connection already lost) is
  // only logged.
  void SendMesage(void* message_handle);

  internals::Watcher& GetWatcher() noexcept { return watcher_; }
  internals::TimeoutHandler& GetTimeoutHandler() noexcept { return timeouts_; }

 private:
  bool QueueMessage(void* message_handle);

  void* connection_ = nullptr;
  internals::Watcher watcher_;
  internals::TimeoutHandler timeouts_;
};

class Dbus final : public Connection {
 public:
  Dbus(const std::string& name, int bus_type);
};

}  // namespace quor::appcore::dbus
