// A thin layer over libdbus: a private bus connection that may own a well-known name, and
// method calls sent without waiting for a reply.
//   Dbus bus("com.example.Name", kSessionBus);
//   StringArgument script("...");
//   bus.Send(internals::MethodCallMessage({"org.dest", "/path", "org.iface", "Member"}, script));
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace internals

class Connection {
 public:
  // A private connection to the bus; a non-empty name is requested with replacement allowed.
  // Throws std::runtime_error when the bus cannot be reached or the request fails.
  Connection(const std::string& name, int bus_type);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  virtual ~Connection();

  // Queues the message, then blocks until the outgoing queue is written.
  void Send(const internals::MessageBase& message);
  // Queues the message; a failure is only logged.
  void SendMesage(void* message_handle);

 private:
  void* connection_ = nullptr;
};

class Dbus final : public Connection {
 public:
  Dbus(const std::string& name, int bus_type);
};

}  // namespace quor::appcore::dbus
