// The client handle over the two process-wide pools. Built as C++20, like the pools.
#include "websocket/client_handle.h"

#include <mutex>

#include "core/text/encoding.h"
#include "core/text/internal_error.h"
#include "websocket/client_support.h"
#include "websocket/clients_pool.h"

namespace quor::websocket {

// Keeps at most one connection, as a pool and the connection's id in it. `Connect` picks the pool
// by the URL's scheme and fills both fields, `Disconnect` clears them, and the calls that need a
// connection go through `WithConnection`. A null `pool_` is the mark of having none. `Client` only
// passes its calls on to this object, which its copies share.
class Client::Impl {
 public:
  Impl(const Handlers& handlers, EnumFlags<ClientModFlag> flags)
      : handlers_(handlers), flags_(flags) {}
  // Runs when the last `Client` copy lets go of the shared object.
  ~Impl() { Disconnect(); }

  void Connect(const ConnectionInfo& info) {
    const bool secure = detail::IsSecureUrl(ToUtf8(info.Url));
    // Found before the lock is taken, so other calls on this client don't wait for it.
    std::shared_ptr<ClientsPool> pool = RunningPoolFor(secure, flags_);
    std::lock_guard lock(mutex_);
    // Locks the same mutex a second time on this thread, which is why it is recursive.
    Disconnect();
    id_ = pool->Get().AddConnection(info, handlers_);
    // Set last: if AddConnection throws, `pool_` is still null after the Disconnect above and the
    // client counts as unconnected.
    pool_ = std::move(pool);
  }

  void Disconnect() {
    std::lock_guard lock(mutex_);
    if (!pool_) return;
    // The pool must be used before the reset, which may drop the last reference to it.
    pool_->Get().CloseConnection(id_);
    pool_.reset();
    id_.clear();
  }

  // Calls `operation` with the pool and id of the current connection; `otherwise` without one.
  template <class Operation, class Result>
  Result WithConnection(Operation&& operation, Result otherwise) const {
    // Held for the whole operation, so another thread can't disconnect or replace the connection
    // halfway through.
    std::lock_guard lock(mutex_);
    if (!pool_) return otherwise;
    return operation(pool_->Get(), id_);
  }

  std::wstring GetId() const {
    std::lock_guard lock(mutex_);
    if (!pool_) {
      ThrowInternalError(
          -1, L"Запрошен идентификатор клиента WebSocket, не имеющего активного соединения");
    }
    return id_;
  }

 private:
  // Kept for the object's whole life, because a later Connect hands the same handlers to the new
  // connection.
  const Handlers handlers_;
  const EnumFlags<ClientModFlag> flags_;
  mutable std::recursive_mutex mutex_;
  std::shared_ptr<ClientsPool> pool_;
  std::wstring id_;
};

Client::Client(const Handlers& handlers, EnumFlags<ClientModFlag> flags)
    : impl_(std::make_shared<Impl>(handlers, flags)) {}

Client::~Client() = default;

void Client::Connect(const ConnectionInfo& info) { impl_->Connect(info); }

void Client::Disconnect() { impl_->Disconnect(); }

bool Client::Terminate() {
  return impl_->WithConnection(
      [](ClientsPool::Impl& pool, const std::wstring& id) { return pool.TerminateConnection(id); },
      false);
}

bool Client::Send(const std::string& text) {
  return impl_->WithConnection(
      [&](ClientsPool::Impl& pool, const std::wstring& id) {
        // The view only points into `text`, which lives until this call returns.
        return pool.SendText(id, BinaryStringView(text.data(), text.size()));
      },
      false);
}

bool Client::Ping(const std::string& payload) {
  return impl_->WithConnection(
      [&](ClientsPool::Impl& pool, const std::wstring& id) { return pool.Ping(id, payload); },
      false);
}

bool Client::Pong(const std::string& payload) {
  return impl_->WithConnection(
      [&](ClientsPool::Impl& pool, const std::wstring& id) { return pool.Pong(id, payload); },
      false);
}

std::wstring Client::GetId() const { return impl_->GetId(); }

std::string Client::GetResponseHeader(const std::string& name) const {
  return impl_->WithConnection(
      [&](ClientsPool::Impl& pool, const std::wstring& id) { return pool.ResponseHeader(id, name); },
      std::string());
}

std::vector<std::pair<std::string, std::string>> Client::GetResponseHeaders() const {
  return impl_->WithConnection(
      [](ClientsPool::Impl& pool, const std::wstring& id) { return pool.ResponseHeaders(id); },
      std::vector<std::pair<std::string, std::string>>());
}

}  // namespace quor::websocket
