// The two process-wide WebSocket client pools (secure and plain). Each owns one client of the
// library and the thread that runs its loop, holds every connection its clients made, keyed by
// a generated id, and forwards each notification to the handlers of the connection's owner.
//   std::shared_ptr<ClientsPool> pool = RunningPoolFor(/*secure=*/false, flags);
//   std::wstring id = pool->Get().AddConnection(info, handlers);
//   pool->Get().SendText(id, "hello");  pool->Get().CloseConnection(id);
// Lock order: a client handle's lock before the pool's. Handlers run on the service thread,
// without the pool's lock (but for the dropped-connection notices of DropAll).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/text/enum_flags.h"
#include "core/text/string_view.h"
#include "websocket/client.h"
#include "websocket/client_handle.h"
#include "websocket/connection_info.h"

namespace quor::websocket {

class ClientsPool {
 public:
  class Impl;

  explicit ClientsPool(std::shared_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
  Impl& Get() const noexcept { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

class ClientsPool::Impl {
 public:
  struct Connection {
    std::wstring id;
    IClient::Handle handle;
    Client::Handlers handlers;
    // Failed for good: terminated rather than closed.
    bool failed = false;
    ConnectionInfo info;
  };

  Impl(bool secure, EnumFlags<ClientModFlag> flags);
  // Drops what is left ("пул клиентов уничтожен"), then the client.
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Throws what IClient::Connect throws; nothing is added then.
  std::wstring AddConnection(const ConnectionInfo& info, const Client::Handlers& handlers);
  // An unknown id is ignored.
  void CloseConnection(const std::wstring& id);
  // Ends the connection at once and keeps it; false for an unknown id.
  bool TerminateConnection(const std::wstring& id);
  // false for an unknown id, else the client's result.
  bool SendText(const std::wstring& id, BinaryStringView text);
  bool Ping(const std::wstring& id, const std::string& payload);
  bool Pong(const std::wstring& id, const std::string& payload);
  std::string ResponseHeader(const std::wstring& id, const std::string& name);
  std::vector<std::pair<std::string, std::string>> ResponseHeaders(const std::wstring& id);
  // Closes every connection, then stops the client's loop (once its work is done unless hard).
  void CloseAll(bool hard);
  // Terminates every connection and tells each owner's OnError "Соединение разорвано: <reason>"
  // with status 8, under the pool's lock.
  void DropAll(const std::wstring& reason);

  // The service thread's side: start the client with the dispatchers, run its loop, and after
  // an exception of the loop drop every connection and start the client again.
  void StartClient();
  void RunClient();
  void Restart(const std::wstring& reason);

  // For tests: what waits for its close notification, what is live, a task on the client's
  // loop (one whose action throws ends the loop with that exception).
  std::size_t ClosingCount();
  std::size_t ConnectionCount();
  void AddLoopTask(const TaskManager::TaskId& id, const std::shared_ptr<TaskManager::Task>& task);

 private:
  using ConnectionPtr = std::shared_ptr<Connection>;

  ConnectionPtr FindByHandle(const IClient::Handle& handle);
  ConnectionPtr FindById(const std::wstring& id);
  void StopConnection(Connection& connection);
  // Takes out of `closing` the connections the handle denotes, and those the library let go of.
  void ForgetClosing(const IClient::Handle& handle);

  void HandleOpen(IClient::Handle handle);
  void HandleMessage(IClient::Handle handle, const std::string& payload, bool isText);
  void HandleClose(IClient::Handle handle);
  void HandleFail(IClient::Handle handle);
  bool HandlePing(IClient::Handle handle, const std::string& payload);
  void HandlePong(IClient::Handle handle, const std::string& payload);
  void HandlePongTimeout(IClient::Handle handle, const std::string& payload);

  std::recursive_mutex mutex_;
  std::unique_ptr<IClient> client_;
  std::map<std::wstring, ConnectionPtr> connections_;
  std::list<ConnectionPtr> closing_;
  IClient::Handlers handlers_;
};

// The process-wide pool of secure (wss, https) or plain URLs with its running service thread,
// made on the first call with that call's flags; later calls share it whatever their flags.
std::shared_ptr<ClientsPool> RunningPoolFor(bool secure, EnumFlags<ClientModFlag> flags);

}  // namespace quor::websocket
