// The two process-wide WebSocket client pools and their service threads. Built as C++20: it
// reaches the platform's headers; the library's own headers stay in the client's sources.
#include "websocket/clients_pool.h"

#include <exception>
#include <thread>

#include "core/log/log_level.h"
#include "core/log/log_pipeline.h"
#include "core/text/encoding.h"
#include "core/text/error_log.h"
#include "core/text/exception.h"
#include "core/text/uuid.h"
#include "websocket/client_support.h"

namespace quor::websocket {

namespace {

// The platform level of the pool's records ("расширенный").
constexpr int kPoolLogLevel = logging::kLevelExtended;

// An owner's handler that throws loses only that notification: the loop and the pool's other
// connections go on.
template <class Call>
void CallOwner(Call&& call) noexcept {
  try {
    call();
  } catch (...) {
    // Describing or logging the exception can throw as well, and an exception leaving this
    // noexcept function would end the process, so a second failure is dropped.
    try {
      quor::LogError(L"Исключение в обработчике клиента WebSocket: " +
                     DescribeCurrentException().value_or(L"неизвестное исключение"));
    } catch (...) {
    }
  }
}

// The service thread of one pool.
class RunningPool {
 public:
  // The comma operator runs KeepLoggingBeyondPool before the pool is made. StartClient comes
  // before the thread, because Run goes straight into the client's loop and needs it started.
  RunningPool(bool secure, EnumFlags<ClientModFlag> flags)
      : pool_((KeepLoggingBeyondPool(),
               std::make_shared<ClientsPool>(std::make_shared<ClientsPool::Impl>(secure, flags)))) {
    pool_->Get().StartClient();
    thread_ = std::thread([this] { Run(); });
  }
  // The service thread captures this, so the object must stay at one address. Deleting the copy
  // operations also leaves the class without implicit moves.
  RunningPool(const RunningPool&) = delete;
  RunningPool& operator=(const RunningPool&) = delete;
  ~RunningPool() {
    // Runs at exit, when the main thread's log context (a thread-local object) is gone already,
    // and the shutdown logs: it runs on a thread of its own.
    std::thread([this] {
      // The loop ends once its close handshakes are done.
      pool_->Get().CloseAll(false);
      // The thread is joined before the reset, because Run works on the Impl through a plain
      // reference. A caller that still holds the pointer from Pool() keeps the pool itself alive
      // beyond this point.
      thread_.join();
      pool_.reset();
    }).join();
  }

  const std::shared_ptr<ClientsPool>& Pool() const noexcept { return pool_; }

 private:
  // The pool is a static that logs while it is destroyed at exit: the logging's own statics are
  // made first, so that they are destroyed after it.
  static void KeepLoggingBeyondPool() {
    log::GetLogPipelineHolder();
    log::IsLevelEnabled(kPoolLogLevel);
  }

  // Body of the service thread. An exception from the loop is logged, handed to Restart as the
  // reason the owners will see, and the loop is entered again on the restarted client.
  void Run() {
    ClientsPool::Impl& pool = pool_->Get();
    detail::LogInfo(kPoolLogLevel, L"Запуск потока обслуживания клиентов websocket");
    for (;;) {
      std::wstring text;
      try {
        pool.RunClient();
        // A normal return, as after CloseAll at exit, ends the thread; only an exception reaches
        // the restart below.
        break;
      } catch (const Exception& e) {
        text = L"Исключение в потоке обслуживания клиентов websocket: " + e.Details();
      } catch (const std::exception& e) {
        text = L"Исключение C++ в потоке обслуживания клиентов websocket: " + FromUtf8(e.what());
      } catch (...) {
        text = L"Неизвестное исключение в потоке обслуживания клиентов websocket";
      }
      quor::LogError(text);
      pool.Restart(text);
    }
    detail::LogInfo(kPoolLogLevel, L"Выход из потока обслуживания клиентов websocket");
  }

  std::shared_ptr<ClientsPool> pool_;
  std::thread thread_;
};

}  // namespace

// The handlers capture this, so the Impl must not move and must outlive the client's loop. They
// are only stored here: StartClient and Restart pass the same set to the client.
ClientsPool::Impl::Impl(bool secure, EnumFlags<ClientModFlag> flags)
    : client_(secure ? MakeSecureClient(flags) : MakePlainClient(flags)) {
  handlers_.OnOpen = [this](IClient::Handle handle) { HandleOpen(std::move(handle)); };
  handlers_.OnMessage = [this](IClient::Handle handle, const std::string& payload, bool isText) {
    HandleMessage(std::move(handle), payload, isText);
  };
  handlers_.OnClose = [this](IClient::Handle handle) { HandleClose(std::move(handle)); };
  handlers_.OnFail = [this](IClient::Handle handle) { HandleFail(std::move(handle)); };
  handlers_.OnPing = [this](IClient::Handle handle, const std::string& payload) {
    return HandlePing(std::move(handle), payload);
  };
  handlers_.OnPong = [this](IClient::Handle handle, const std::string& payload) {
    HandlePong(std::move(handle), payload);
  };
  handlers_.OnPongTimeout = [this](IClient::Handle handle, const std::string& payload) {
    HandlePongTimeout(std::move(handle), payload);
  };
}

ClientsPool::Impl::~Impl() {
  // Runs before the reset, because it terminates the connections through client_ and tells their
  // owners the reason.
  DropAll(L"пул клиентов уничтожен");
  std::lock_guard lock(mutex_);
  client_.reset();
}

void ClientsPool::Impl::StartClient() {
  std::lock_guard lock(mutex_);
  // Every limit at the client's own value.
  client_->Start(handlers_, IClient::Timeouts{});
}

void ClientsPool::Impl::RunClient() {
  // Not under the lock: the loop calls the dispatchers, which take it.
  client_->Run();
}

// Called by the service thread between two runs of the loop. The lock is held throughout, so no
// other thread can add a connection or send between Stop and Start. Connections are not reopened:
// an owner learns of the loss through OnError and has to call AddConnection again.
void ClientsPool::Impl::Restart(const std::wstring& reason) {
  std::lock_guard lock(mutex_);
  // DropAll locks mutex_ again on this thread, so the mutex has to be a recursive one.
  DropAll(reason);
  client_->Stop(true);
  client_->Start(handlers_, IClient::Timeouts{});
}

// Starts a connection and returns the fresh UUID under which the owner addresses it in later
// calls. The result of the attempt comes later through the handlers.
std::wstring ClientsPool::Impl::AddConnection(const ConnectionInfo& info,
                                              const Client::Handlers& handlers) {
  auto connection = std::make_shared<Connection>();
  connection->id = ToWString(GenerateUuid());
  connection->handlers = handlers;
  // Kept as a copy for later: HandleFail needs it to retry with proxy authentication.
  connection->info = info;
  std::lock_guard lock(mutex_);
  // Under the lock: a notification of the new connection waits until it is in the map.
  connection->handle = client_->Connect(connection->info);
  // Stored only after Connect has returned, so a Connect that throws leaves no entry behind.
  connections_.emplace(connection->id, connection);
  return connection->id;
}

// Expects the caller to hold mutex_, as FindByHandle does. The shared pointer it returns keeps the
// connection alive even when the caller then erases it from the map.
ClientsPool::Impl::ConnectionPtr ClientsPool::Impl::FindById(const std::wstring& id) {
  const auto found = connections_.find(id);
  return found == connections_.end() ? nullptr : found->second;
}

// The map is keyed by id, so this walks the connections and lets the client compare handles. A
// connection moved to closing_ is no longer found, which is why notifications arriving after
// CloseConnection do not reach its owner.
ClientsPool::Impl::ConnectionPtr ClientsPool::Impl::FindByHandle(const IClient::Handle& handle) {
  for (const auto& [id, connection] : connections_) {
    if (client_->IsSameConnection(connection->handle, handle)) return connection;
  }
  return nullptr;
}

// Expects mutex_ to be held and a connection that has not failed to be in closing_ already. A
// failed one has nothing to shake hands over and is terminated at once.
void ClientsPool::Impl::StopConnection(Connection& connection) {
  if (connection.failed) {
    detail::LogInfo(kPoolLogLevel, L"Принудительно закрываем соединение " + connection.id);
    client_->Terminate(connection.handle);
    return;
  }
  // 1000 is the WebSocket code for a normal closure. When Close succeeds, the entry stays in
  // closing_ until HandleClose or HandleFail reports the end.
  if (client_->Close(connection.handle, 1000, "Client closed connection")) {
    detail::LogInfo(kPoolLogLevel, L"Закрываем соединение " + connection.id);
    return;
  }
  // Not open (still connecting, or already closing): ended now, so that nothing opens later
  // without an owner and nothing waits in `closing` for a close that may never be told.
  client_->Terminate(connection.handle);
  closing_.remove_if([&](const ConnectionPtr& waiting) { return waiting.get() == &connection; });
}

// Drops the entry that matches the handle and, on the way, those whose handle has expired, since
// no later notification could be matched to them.
void ClientsPool::Impl::ForgetClosing(const IClient::Handle& handle) {
  closing_.remove_if([&](const ConnectionPtr& waiting) {
    return waiting->handle.expired() || client_->IsSameConnection(waiting->handle, handle);
  });
}

void ClientsPool::Impl::CloseConnection(const std::wstring& id) {
  std::lock_guard lock(mutex_);
  const ConnectionPtr connection = FindById(id);
  if (!connection) return;
  // Added before StopConnection, which takes the entry out again when Close returns false. A
  // failed connection is terminated directly, so there is no close to wait for.
  if (!connection->failed) closing_.push_back(connection);
  connections_.erase(id);
  // The local shared pointer keeps the object valid here, although the map has already let it go.
  StopConnection(*connection);
}

// Unlike CloseConnection, this leaves the entry in the map, so the owner can still be notified and
// should still close the id.
bool ClientsPool::Impl::TerminateConnection(const std::wstring& id) {
  std::lock_guard lock(mutex_);
  const ConnectionPtr connection = FindById(id);
  return connection && client_->Terminate(connection->handle);
}

// False means either an unknown id or a refusal by the client; Ping and Pong answer the same way.
bool ClientsPool::Impl::SendText(const std::wstring& id, BinaryStringView text) {
  std::lock_guard lock(mutex_);
  const ConnectionPtr connection = FindById(id);
  return connection && client_->SendText(connection->handle, text);
}

bool ClientsPool::Impl::Ping(const std::wstring& id, const std::string& payload) {
  std::lock_guard lock(mutex_);
  const ConnectionPtr connection = FindById(id);
  return connection && client_->Ping(connection->handle, payload);
}

bool ClientsPool::Impl::Pong(const std::wstring& id, const std::string& payload) {
  std::lock_guard lock(mutex_);
  const ConnectionPtr connection = FindById(id);
  return connection && client_->Pong(connection->handle, payload);
}

std::string ClientsPool::Impl::ResponseHeader(const std::wstring& id, const std::string& name) {
  std::lock_guard lock(mutex_);
  const ConnectionPtr connection = FindById(id);
  // An unknown id gives an empty string.
  return connection ? client_->GetResponseHeader(connection->handle, name) : std::string();
}

std::vector<std::pair<std::string, std::string>> ClientsPool::Impl::ResponseHeaders(
    const std::wstring& id) {
  std::lock_guard lock(mutex_);
  const ConnectionPtr connection = FindById(id);
  return connection ? client_->GetResponseHeaders(connection->handle)
                    : std::vector<std::pair<std::string, std::string>>();
}

void ClientsPool::Impl::CloseAll(bool hard) {
  {
    std::lock_guard lock(mutex_);
    // StopConnection changes closing_ but not connections_, so the iteration stays valid; the map
    // is emptied only afterwards. With the entries gone, the owners get no OnClose for these
    // connections.
    for (const auto& [id, connection] : connections_) {
      if (!connection->failed) closing_.push_back(connection);
      StopConnection(*connection);
    }
    connections_.clear();
  }
  // Called after the lock is released, because dispatchers on the service thread take it while the
  // remaining closes are carried out.
  client_->Stop(hard);
}

// Ends everything without close handshakes. Owners of connections in the map are told through
// OnError; those in closing_ were already given up by their owners and end silently.
void ClientsPool::Impl::DropAll(const std::wstring& reason) {
  std::lock_guard lock(mutex_);
  // Iterates over a copy: OnError runs here with mutex_ held, and a handler that calls
  // CloseConnection on this thread erases from connections_.
  const std::map<std::wstring, ConnectionPtr> dropped = connections_;
  for (const auto& [id, connection] : dropped) {
    client_->Terminate(connection->handle);
    if (connection->handlers.OnError) {
      // The binding by name: clang before 16 cannot capture a structured binding.
      CallOwner([&, &connection = connection] {
        connection->handlers.OnError(L"Соединение разорвано: " + reason,
                                     static_cast<HttpStatus>(8));
      });
    }
  }
  connections_.clear();
  // A copy again, so that a ForgetClosing reached during Terminate could not invalidate the loop.
  const std::list<ConnectionPtr> waiting = closing_;
  for (const ConnectionPtr& connection : waiting) client_->Terminate(connection->handle);
  closing_.clear();
}

// Sets the pattern of the dispatchers: find the connection and copy its handler under the lock,
// then call the copy after releasing it. A slow owner so does not block other threads, and the
// handler stays valid if the connection is removed meanwhile.
void ClientsPool::Impl::HandleOpen(IClient::Handle handle) {
  std::function<void()> onOpen;
  {
    std::lock_guard lock(mutex_);
    const ConnectionPtr connection = FindByHandle(handle);
    if (!connection) return;
    detail::LogInfo(kPoolLogLevel, L"Установлено соединение с клиентом WebSocket " + connection->id);
    onOpen = connection->handlers.OnOpen;
  }
  if (onOpen) CallOwner(onOpen);
}

void ClientsPool::Impl::HandleMessage(IClient::Handle handle, const std::string& payload,
                                      bool isText) {
  std::function<void(const std::string&)> onMessage;
  {
    std::lock_guard lock(mutex_);
    const ConnectionPtr connection = FindByHandle(handle);
    if (!connection) return;
    onMessage = isText ? connection->handlers.OnTextMessage : connection->handlers.OnBinaryMessage;
  }
  // Capturing by reference is enough, because CallOwner makes the call before it returns.
  if (onMessage) CallOwner([&] { onMessage(payload); });
}

// The entry stays in connections_ after the peer's close, so the owner can still use the id until
// it calls CloseConnection.
void ClientsPool::Impl::HandleClose(IClient::Handle handle) {
  std::function<void()> onClose;
  {
    std::lock_guard lock(mutex_);
    // Must come before the lookup: a connection closed by its owner is only in closing_, and the
    // early return below would leave it there.
    ForgetClosing(handle);
    const ConnectionPtr connection = FindByHandle(handle);
    if (!connection) return;
    detail::LogInfo(kPoolLogLevel, L"Завершено соединение с клиентом WebSocket " + connection->id);
    onClose = connection->handlers.OnClose;
  }
  if (onClose) CallOwner(onClose);
}

void ClientsPool::Impl::HandleFail(IClient::Handle handle) {
  std::function<void(const std::wstring&, HttpStatus)> onError;
  std::wstring message;
  HttpStatus status{};
  {
    std::lock_guard lock(mutex_);
    ForgetClosing(handle);
    const ConnectionPtr connection = FindByHandle(handle);
    if (!connection) return;
    IClient::Handle retry = handle;
    // On a retry the entry takes over the new handle, so later notifications are matched to the
    // new attempt. The owner hears nothing of the first failure.
    if (client_->RetryProxyAuthentication(retry, connection->info)) {
      connection->handle = retry;
      return;
    }
    if (!connection->handlers.OnError) return;
    // Makes a later CloseConnection terminate at once, with no close handshake and no entry in
    // closing_.
    connection->failed = true;
    onError = connection->handlers.OnError;
    message = FromUtf8(client_->GetErrorMessage(handle));
    status = client_->GetHttpStatus(handle);
  }
  // onError needs no check here, since an empty one has already returned above.
  CallOwner([&] { onError(message, status); });
}

// The result goes back to the client. It is true for an unknown connection, for an owner without
// OnPing and for a handler that throws, because answer starts as true and CallOwner swallows the
// exception.
bool ClientsPool::Impl::HandlePing(IClient::Handle handle, const std::string& payload) {
  std::function<bool(const std::string&)> onPing;
  {
    std::lock_guard lock(mutex_);
    const ConnectionPtr connection = FindByHandle(handle);
    if (!connection) return true;
    onPing = connection->handlers.OnPing;
  }
  if (!onPing) return true;
  bool answer = true;
  CallOwner([&] { answer = onPing(payload); });
  return answer;
}

void ClientsPool::Impl::HandlePong(IClient::Handle handle, const std::string& payload) {
  std::function<void(const std::string&)> onPong;
  {
    std::lock_guard lock(mutex_);
    const ConnectionPtr connection = FindByHandle(handle);
    if (!connection) return;
    onPong = connection->handlers.OnPong;
  }
  if (onPong) CallOwner([&] { onPong(payload); });
}

void ClientsPool::Impl::HandlePongTimeout(IClient::Handle handle, const std::string& payload) {
  std::function<void(const std::string&)> onPongTimeout;
  {
    std::lock_guard lock(mutex_);
    const ConnectionPtr connection = FindByHandle(handle);
    if (!connection) return;
    onPongTimeout = connection->handlers.OnPongTimeout;
  }
  if (onPongTimeout) CallOwner([&] { onPongTimeout(payload); });
}

// Counts connections given up by their owners whose end has not been reported yet.
std::size_t ClientsPool::Impl::ClosingCount() {
  std::lock_guard lock(mutex_);
  return closing_.size();
}

// Includes failed and closed connections until their owners close them by id.
std::size_t ClientsPool::Impl::ConnectionCount() {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

// The lock keeps the task from being added between the Stop and Start of a Restart on another
// thread.
void ClientsPool::Impl::AddLoopTask(const TaskManager::TaskId& id,
                                    const std::shared_ptr<TaskManager::Task>& task) {
  std::lock_guard lock(mutex_);
  client_->AddTask(id, task);
}

std::shared_ptr<ClientsPool> RunningPoolFor(bool secure, EnumFlags<ClientModFlag> flags) {
  if (secure) {
    static RunningPool pool(true, flags);
    return pool.Pool();
  }
  static RunningPool pool(false, flags);
  return pool.Pool();
}

}  // namespace quor::websocket
