// The platform's WebSocket client: one object owns one client endpoint of the WebSocket library
// and its I/O loop, opens connections through it (directly or through an HTTP proxy), sends
// frames on them and reports what happens to them through one set of callbacks.
//   auto client = MakePlainClient(ClientModFlag::LogMessageText);
//   client->Start(handlers, IClient::Timeouts{});      // then client->Run() on a thread of its own
//   auto handle = client->Connect(info);                // OnOpen follows, or OnFail
//   client->SendText(handle, "hello");  client->Close(handle, 1000, "bye");  client->Stop(false);
// The library's headers stay out of here; the implementations live in two source files. This
// header also builds as C++17, for those two files: the connection's description, which does
// not, is in websocket/connection_info.h.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <websocketpp/common/connection_hdl.hpp>

#include "core/text/enum_flags.h"
#include "core/text/string_view.h"
#include "rpc/http/http_status.h"

namespace boost::asio {
class io_context;
}

namespace quor::websocket {

enum class ClientModFlag : std::uint32_t {
  // Successfully sent text messages are logged with their text (the first 200 characters).
  LogMessageText = 1,
};

// Periodic tasks run on the client's loop. A task is attached (has a timer on the current loop)
// after Start or ScheduleTask, detached after Stop and while the endpoint is replaced.
class TaskManager {
 public:
  using TaskId = std::array<std::uint8_t, 16>;
  class TaskTimer;  // a steady timer on the loop; defined where the loop is known

  class Task {
   public:
    // true from Action means "run again one period later".
    static std::shared_ptr<Task> Create(std::chrono::steady_clock::duration period,
                                        std::function<bool()> action,
                                        std::function<void()> onFinished = {});
    ~Task();

    std::mutex Mutex;  // guards Timer
    std::unique_ptr<TaskTimer> Timer;
    std::chrono::steady_clock::duration Period{};
    std::function<bool()> Action;
    std::function<void()> OnFinished;

    // A new timer on the loop, due one period from now, replacing the old one (whose wait ends
    // cancelled); the wait holds the task.
    void Attach(boost::asio::io_context& loop);
    void Detach();

    // When a run that was due at `due` and has returned at `now` runs next: a period after the
    // previous due time, so that a run a little late does not move the later ones, but not
    // before now, so that missed periods are not made up. Held at the clock's limits.
    static std::chrono::steady_clock::time_point NextDue(std::chrono::steady_clock::time_point due,
                                                         std::chrono::steady_clock::duration period,
                                                         std::chrono::steady_clock::time_point now);

   private:
    Task() = default;
    void Wait();
    std::weak_ptr<Task> Self;
  };

  virtual ~TaskManager() = default;
  virtual void ScheduleTask(const std::shared_ptr<Task>& task) = 0;

  // Adds the task and schedules it; a task of the same identifier is detached and replaced.
  void AddTask(const TaskId& id, const std::shared_ptr<Task>& task);
  // Detaches and forgets the task; false when there was none.
  bool RemoveTask(const TaskId& id);

 protected:
  void AttachTasks(boost::asio::io_context& loop);
  void DetachTasks();

  std::map<TaskId, std::shared_ptr<Task>> Tasks;
  std::mutex TasksMutex;  // taken before any task's own mutex
};

struct ConnectionInfo;  // websocket/connection_info.h

class IClient : public TaskManager {
 public:
  using Handle = websocketpp::connection_hdl;

  // Called on the thread that runs Run. An empty member is not installed; OnMessage must be set
  // whenever messages can arrive.
  struct Handlers {
    std::function<void(Handle)> OnOpen;
    std::function<void(Handle, const std::string& payload, bool isText)> OnMessage;
    std::function<void(Handle)> OnClose;
    // Just before OnClose, with the close code recorded for this side.
    std::function<void(Handle, std::uint16_t closeCode)> OnCloseError;
    // A connection that ended before it was open.
    std::function<void(Handle)> OnFail;
    // true answers the ping with a pong; without it every ping is answered.
    std::function<bool(Handle, const std::string& payload)> OnPing;
    std::function<void(Handle, const std::string& payload)> OnPong;
    std::function<void(Handle, const std::string& payload)> OnPongTimeout;
  };

  // Milliseconds; -1 leaves a value unchanged (each starts at 5000).
  struct Timeouts {
    std::int64_t DnsResolve = -1;
    std::int64_t TcpConnect = -1;
    std::int64_t SocketPostInit = -1;
    std::int64_t Proxy = -1;
    std::int64_t OpenHandshake = -1;
    std::int64_t CloseHandshake = -1;
    std::int64_t SocketShutdown = -1;
    std::int64_t Pong = -1;
  };

  explicit IClient(EnumFlags<ClientModFlag> flags) : Flags(flags) {}

  // A fresh endpoint and loop with these handlers and limits; the loop waits for work until Stop.
  virtual void Start(const Handlers& handlers, const Timeouts& timeouts) = 0;
  // Runs the loop on the calling thread until it is stopped or has nothing left to do.
  virtual void Run() = 0;
  // hard: the loop ends at once; otherwise once its connections and timers are done.
  virtual void Stop(bool hard) = 0;
  // Starts one connection. Throws when it cannot be set up; later failures come as OnFail.
  virtual Handle Connect(const ConnectionInfo& info) = 0;
  // After OnFail: when the proxy asked for credentials that can be given, a new connection
  // through the same proxy state; its handle replaces `handle`.
  virtual bool RetryProxyAuthentication(Handle& handle, const ConnectionInfo& info) = 0;
  // Starts the closing handshake of an open connection; false in any other state.
  virtual bool Close(Handle handle, std::uint16_t code, const std::string& reason) = 0;
  // Ends the connection at once (OnFail while connecting, OnCloseError and OnClose after).
  virtual bool Terminate(Handle handle) = 0;
  virtual bool SendText(Handle handle, BinaryStringView text) = 0;
  virtual bool SendBinary(Handle handle, BinaryStringView data) = 0;
  virtual bool Ping(Handle handle, const std::string& payload) = 0;
  virtual bool Pong(Handle handle, const std::string& payload) = 0;
  virtual bool IsSameConnection(Handle a, Handle b) = 0;
  // UTF-8 text of the connection's last error.
  virtual std::string GetErrorMessage(Handle handle) = 0;
  virtual HttpStatus GetHttpStatus(Handle handle) = 0;
  virtual std::string GetSubprotocol(Handle handle) = 0;
  // "scheme://host[:port]/resource", or the fallback for a connection that is gone.
  virtual std::string GetUri(Handle handle, const std::string& fallback) = 0;
  // A header of the server's handshake response; empty when absent or the connection is gone.
  virtual std::string GetResponseHeader(Handle handle, const std::string& name) = 0;
  // Every header of the server's handshake response (names as received); empty when the
  // connection is gone.
  virtual std::vector<std::pair<std::string, std::string>> GetResponseHeaders(Handle handle) = 0;

  std::uint32_t ErrorChannels = 0;
  std::uint32_t AccessChannels = 0;
  std::function<void(int level, BinaryStringView text)> LogSink;
  EnumFlags<ClientModFlag> Flags;
};

// The client of ws:// connections and the one of wss:// connections, whose TLS checks the
// server's certificate against the system's trust store and its host name.
std::unique_ptr<IClient> MakePlainClient(EnumFlags<ClientModFlag> flags);
std::unique_ptr<IClient> MakeSecureClient(EnumFlags<ClientModFlag> flags);

}  // namespace quor::websocket
